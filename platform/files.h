// Files: the system directory, whole-file reads and atomic writes, copy, move and delete, and
// moves delayed to the next restart of the system.
//
// Functions that can fail return 0 or an errno value.
#ifndef KAVRA_PLATFORM_FILES_H
#define KAVRA_PLATFORM_FILES_H

#include <string>
#include <string_view>
#include <vector>

#include "unique_fd.h"

namespace kavra::platform {

// The folder of the shared system libraries: $KAVRA_SYSTEM_DIR, default /usr/local/lib.
std::string SystemDirectory();
// `name` in the system directory.
std::string SystemFile(const std::string& name);

// Whether a directory entry `path` exists (a dangling symbolic link counts).
bool FileExists(const std::string& path);

// Reads the file into `out`, leaving room for `spare` more bytes.
int ReadWholeFile(const std::string& path, std::string& out, size_t spare = 0);

// The file that `path` names once its symbolic links are followed, also when the last link
// dangles (then the file that link names, which is created by a write through it). ELOOP when
// the links go round.
int ResolveLinks(const std::string& path, std::string& out);

// Whether this process may write the file `path` itself (not only its folder): 0, ENOENT when
// there is no such file, else the refusal (EACCES, EROFS, ...).
int CheckWritable(const std::string& path);

// Replaces `path` (the target of a symbolic link) with `data` atomically: a temporary file in the
// same folder is written, flushed and renamed over it, so that readers see the old or the new
// file, never a half-written one. An existing file keeps its mode and, when run as root, its
// owner, and is left alone when this process may not write it (EACCES); a new file gets
// `new_mode`, and its missing folders are created.
int WriteFileAtomic(const std::string& path, std::string_view data, unsigned new_mode);

// An exclusive lock for changing the file `path` (links already followed), to be held from
// reading the file to the rename of its new version: flock() on the lock file ".<name>.lock"
// beside it, made when missing (with the file's mode and owner, else `new_mode`) and never
// removed. Other processes and other threads of this process that lock the same file wait for
// it. 0 or an errno value (ENOENT when the folder is missing); closing `lock` releases it.
int LockForChange(const std::string& path, unsigned new_mode, UniqueFd& lock);

// Creates `path` and its missing parents with `mode`.
int MakeDirectories(const std::string& path, unsigned mode);
// Creates the missing folders of the file `path` that is to get `file_mode`: they get search
// rights wherever the file gets read rights.
int MakeParentDirectories(const std::string& path, unsigned file_mode);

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
