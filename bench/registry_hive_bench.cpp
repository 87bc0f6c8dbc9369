// One registry step on a given hive file, timed: the measuring half of registry_hive.sh, which
// makes a large hive and runs this under /usr/bin/time for the memory figure.
//   registry_hive_bench HIVE read KEY NAME | values KEY | exists KEY | write KEY NAME VALUE
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/registry.h"

int main(int argc, char** argv) {
  using namespace kavra::platform;
  const bool ok =
      argc >= 4 &&
      ((!std::strcmp(argv[2], "read") && argc == 5) || (!std::strcmp(argv[2], "values") && argc == 4) ||
       (!std::strcmp(argv[2], "exists") && argc == 4) || (!std::strcmp(argv[2], "write") && argc == 6));
  if (!ok) {
    std::fprintf(stderr, "usage: %s HIVE read KEY NAME | values KEY | exists KEY | write KEY NAME VALUE\n",
                 argv[0]);
    return 2;
  }
  ::setenv("KAVRA_MACHINE_REGISTRY", argv[1], 1);
  const std::string step = argv[2], key = argv[3];
  const auto start = std::chrono::steady_clock::now();
  std::string result;
  if (step == "read") {
    auto value = ReadValue(Hive::LocalMachine, key, argv[4]);
    result = value ? "value \"" + *value + "\"" : "no value";
  } else if (step == "values") {
    auto values = ReadValues(Hive::LocalMachine, key);
    result = values ? std::to_string(values->size()) + " values" : "no key";
  } else if (step == "exists") {
    result = KeyExists(Hive::LocalMachine, key) ? "key exists" : "no key";
  } else {
    int rc = WriteValue(Hive::LocalMachine, key, argv[4], argv[5]);
    result = rc == 0 ? "written" : std::string("failed: ") + std::strerror(rc);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%s %s: %s in %.3f s\n", step.c_str(), key.c_str(), result.c_str(), seconds);
  return 0;
}
