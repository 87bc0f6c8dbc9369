// Files: the system directory, whole-file reads and atomic writes, copy, move and delete, and
// moves delayed to the next restart of the system.
//
// Functions that can fail return 0 or an errno value.
#ifndef KAVRA_PLATFORM_FILES_H
#define KAVRA_PLATFORM_FILES_H

#include <string>
#include <string_view>
#include <vector>

namespace kavra::platform {

// The folder of the shared system libraries: $KAVRA_SYSTEM_DIR, default /usr/local/lib.
std::string SystemDirectory();
// `name` in the system directory.
std::string SystemFile(const std::string& name);

// Whether a directory entry `path` exists (a dangling symbolic link counts).
bool FileExists(const std::string& path);

int ReadWholeFile(const std::string& path, std::string& out);

// Replaces `path` (the target of a symbolic link) with `data` atomically: a temporary file in the
// same folder is written, flushed and renamed over it, so that readers see the old or the new
// file, never a half-written one. An existing file keeps its mode and, when run as root, its
// owner; a new file gets `new_mode`, and its missing folders are created.
int WriteFileAtomic(const std::string& path, std::string_view data, unsigned new_mode);

// Creates `path` and its missing parents with `mode`.
int MakeDirectories(const std::string& path, unsigned mode);

// Copies the regular file `from` with its permission bits. The target appears whole or not at
// all. With `fail_if_exists` an existing target is kept and EEXIST returned.
int CopyFile(const std::string& from, const std::string& to, bool fail_if_exists);

enum MoveFlags : unsigned {
  kMoveReplaceExisting = 1,  // an existing target is replaced (else EEXIST)
  kMoveWriteThrough = 2,     // return only after the move is on disk
};
// Renames `from` to `to`; across file systems the file is copied and the source removed.
int MoveFile(const std::string& from, const std::string& to, unsigned flags);

int DeleteFile(const std::string& path);

// Delayed moves. The list is kept, in order, in the local machine hive under
// kPendingMovesKey (values "<n>.From", "<n>.To", "<n>.Replace" for the n-th move), and carried
// out by RunPendingMoves(), which the programs run as an explicit step after a restart.
inline constexpr const char* kPendingMovesKey = "System\\PendingFileMoves";

struct PendingMove {
  std::string from;
  std::string to;
  bool replace_existing = false;
};
struct PendingMoveResult {
  PendingMove move;
  int error = 0;  // 0 when the move was done
};

// Appends a move to the list; 0 or the error of writing the local machine hive.
int ScheduleMoveAtRestart(const std::string& from, const std::string& to, bool replace_existing);
// The list, in order; empty when there is none or the hive can't be read.
std::vector<PendingMove> PendingMoves();
// Carries out every listed move in order (a failed move does not stop the others, and a move
// that must not replace fails when its target exists), then removes those moves from the list.
// `results` (optional) receives one entry per move. 0, or the error of reading or writing the
// local machine hive (the moves are then left listed).
int RunPendingMoves(std::vector<PendingMoveResult>* results = nullptr);

}  // namespace kavra::platform

#endif
