/*
 * Hands the command line to RunManager and returns its exit status.
 */
#include "Startup.h"

int main(int argc, char** argv) { return kavra::manager::RunManager(argc, argv); }
