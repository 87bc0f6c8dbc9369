// kavracmd: the console tool. Converts a database to or from a CSV dump, switches the system on
// or off, and uploads a script dump; see "kavracmd -?" and the README.
#include <iostream>

#include "kavracmd_actions.h"

int main(int argc, char** argv) {
  return kavra::console::RunKavracmd(argc, argv, std::cin, std::cout, std::cerr);
}
