// kavra-pending-moves: carries out the file moves that were scheduled "for the next restart".
//   kavra-pending-moves          carry them out in order and remove them from the list
//   kavra-pending-moves --list   print them only
// Exit status 0 when every move was done (or there were none), 1 otherwise, 2 on usage errors.
#include <cstdio>
#include <cstring>

#include "files.h"
#include "registry.h"

int main(int argc, char** argv) {
  using namespace kavra::platform;
  const bool list = argc == 2 && std::strcmp(argv[1], "--list") == 0;
  if (argc > 2 || (argc == 2 && !list)) {
    std::fprintf(stderr, "usage: %s [--list]\n", argv[0]);
    return 2;
  }
  if (list) {
    for (const PendingMove& m : PendingMoves())
      std::printf("%s -> %s%s\n", m.from.c_str(), m.to.c_str(), m.replace_existing ? " (replace)" : "");
    return 0;
  }
  std::vector<PendingMoveResult> results;
  int rc = RunPendingMoves(&results);
  int status = 0;
  for (const PendingMoveResult& r : results) {
    if (r.error == 0) {
      std::printf("moved %s -> %s\n", r.move.from.c_str(), r.move.to.c_str());
    } else {
      std::printf("failed %s -> %s: %s\n", r.move.from.c_str(), r.move.to.c_str(), std::strerror(r.error));
      status = 1;
    }
  }
  if (rc != 0) {
    std::fprintf(stderr, "%s: cannot update %s: %s\n", argv[0], HivePath(Hive::LocalMachine).c_str(),
                 std::strerror(rc));
    status = 1;
  }
  return status;
}
