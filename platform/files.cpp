/*
 * File operations on POSIX that report 0 or an errno value. Whole-file writes and copies go
 * through TempFile: a hidden temporary beside the target is written and fsynced, then renamed over
 * the target, and the folder is fsynced afterwards; an early return unlinks the temporary.
 * LockForChange serialises read-modify-write cycles through flock on a sibling lock file, which
 * UpdateIniFile uses. Delayed moves are numbered values in the local machine hive.
 * ScheduleMoveAtRestart appends to them under that lock, and RunPendingMoves carries them out and
 * then deletes exactly those entries under the lock.
 */
#include "files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>

#include "ini_file.h"
#include "registry.h"
#include "unique_fd.h"

namespace kavra::platform {

namespace {

// Examples: "a" gives ".", "/a" gives "/", and "a/b/c" gives "a/b".
std::string DirName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Everything after the last slash: "a/b" gives "b", and "a/" gives "".
std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Loops over short writes and retries on EINTR; any other failure returns its errno.
int WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

// fsync on the folder makes a rename in it durable; failures are ignored.
void SyncDirectory(const std::string& dir) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) ::fsync(fd.get());
}

// A new temporary file beside `target`; removed again unless Release() was called.
class TempFile {
 public:
  int Create(const std::string& target) {
    // "/etc/k/x.ini" gives "/etc/k/.x.ini.XXXXXX"; keeping the same folder keeps the later rename
    // on one file system, where it is atomic. mkostemp fills in the Xs in place, so tmpl holds the
    // real name afterwards.
    std::string tmpl = DirName(target) + "/." + BaseName(target) + ".XXXXXX";
    int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) return errno;
    fd_.Reset(fd);
    path_ = tmpl;
    return 0;
  }
  ~TempFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  int fd() const { return fd_.get(); }
  const std::string& path() const { return path_; }
  // Flushes and closes the file.
  int Finish() {
    // The data must reach the disk before a rename publishes the file.
    if (::fsync(fd_.get()) != 0) return errno;
    return fd_.Close();
  }
  // Called once the temporary has been renamed, so the destructor no longer unlinks that name.
  void Release() { path_.clear(); }

 private:
  UniqueFd fd_;
  std::string path_;
};

// rename() that fails with EEXIST instead of replacing an existing target.
int RenameNoReplace(const std::string& from, const std::string& to) {
  // EINVAL means the file system lacks RENAME_NOREPLACE, and ENOSYS means the kernel lacks
  // renameat2; the link fallback below covers both.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without RENAME_NOREPLACE: a hard link fails on an existing target too.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

int Rename(const std::string& from, const std::string& to, bool replace) {
  // Plain rename replaces an existing target atomically.
  if (replace) return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  return RenameNoReplace(from, to);
}

}  // namespace

std::string SystemDirectory() {
  const char* dir = std::getenv("KAVRA_SYSTEM_DIR");
  return dir && *dir ? std::string(dir) : std::string("/usr/local/lib");
}

std::string SystemFile(const std::string& name) {
  std::string dir = SystemDirectory();
  // With the default folder, "x" gives "/usr/local/lib/x"; a folder already ending in '/' gets no
  // second slash.
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir + name;
}

bool FileExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// On a read error, `out` keeps what was read so far; IniFile::Load clears it.
int ReadWholeFile(const std::string& path, std::string& out, size_t spare) {
  out.clear();
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return errno;
  // Room for the whole file at once: growing the text by doubling would copy it and need up to
  // three times its size for a moment.
  struct stat st;
  // Only a regular file reports a useful size; pipes and similar files grow the string as they are
  // read. IniFile::Load passes 4096 as `spare` for edits in place.
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    out.reserve(static_cast<size_t>(st.st_size) + spare);
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    out.append(buffer, static_cast<size_t>(n));
  }
}

// Only the last component is followed, up to 40 links, the same limit Linux applies; the loop
// stops at the first name that is not a link or that does not exist.
int ResolveLinks(const std::string& path, std::string& out) {
  std::string p = path;
  for (int links = 0;; ++links) {
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    if (links == 40) return ELOOP;
    // A link's st_size is the length of its target; it is 0 for some special files, hence the 4095
    // fallback. The extra byte reveals truncation.
    std::vector<char> target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4095) + 1);
    ssize_t n = ::readlink(p.c_str(), target.data(), target.size());
    if (n < 0) return errno;
    if (static_cast<size_t>(n) == target.size()) continue;  // the link changed meanwhile: read it again
    std::string to(target.data(), static_cast<size_t>(n));
    // A relative target counts from the link's folder: link "/a/b/l" to "../c" gives "/a/b/../c",
    // which the realpath step below normalises.
    p = !to.empty() && to[0] == '/' ? to : DirName(p) + "/" + to;
  }
  // The folder without links, so that one file has one name (and one lock).
  if (char* dir = ::realpath(DirName(p).c_str(), nullptr)) {
    std::string d = dir;
    std::free(dir);
    p = (d == "/" ? d : d + "/") + BaseName(p);
  }
  out = p;
  return 0;
}

int CheckWritable(const std::string& path) {
  // AT_EACCESS checks with the effective IDs, the ones that open() uses.
  return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0 ? 0 : errno;
}

int MakeDirectories(const std::string& path, unsigned mode) {
  if (path.empty()) return 0;
  // Each prefix ending before a '/' is created in turn: "/a/b" tries "/a" then "/a/b". Starting
  // the search at 1 skips the root's slash, and EEXIST on existing components is accepted.
  for (size_t pos = 1;; ++pos) {
    pos = path.find('/', pos);
    std::string prefix = path.substr(0, pos);
    if (!prefix.empty() && ::mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) return errno;
    if (pos == std::string::npos) break;
  }
  struct stat st;
  // EEXIST may have come from a file, so the final path is checked to be a folder.
  if (::stat(path.c_str(), &st) != 0) return errno;
  return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

int MakeParentDirectories(const std::string& path, unsigned file_mode) {
  // File mode 0640 gives folders 0750: the read bits 0440 shifted right by 2 become 0110.
  return MakeDirectories(DirName(path), (file_mode & 0777) | ((file_mode & 0444) >> 2));
}

int WriteFileAtomic(const std::string& path, std::string_view data, unsigned new_mode) {
  std::string target;
  // The rename must replace the link's target, not the link itself.
  if (int rc = ResolveLinks(path, target)) return rc;
  struct stat st;
  const bool exists = ::stat(target.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  // Write rights on the folder allow replacing any file in it; the file's own rights decide.
  if (exists) {
    if (int rc = CheckWritable(target)) return rc;
  } else if (int rc = MakeParentDirectories(target, new_mode)) {
    return rc;
  }
  const std::string dir = DirName(target);
  TempFile temp;
  if (int rc = temp.Create(target)) return rc;
  if (int rc = WriteAll(temp.fd(), data.data(), data.size())) return rc;
  // mkostemp creates the file with mode 0600, so the intended mode is set before the rename makes
  // the file visible.
  if (::fchmod(temp.fd(), exists ? (st.st_mode & 07777) : new_mode) != 0) return errno;
  // As root, the temporary belongs to root; an existing file owned by another user or group gets
  // its owner and group back. Other processes cannot give files away, so they skip this.
  if (exists && ::geteuid() == 0 && (st.st_uid != 0 || st.st_gid != 0)) {
    if (::fchown(temp.fd(), st.st_uid, st.st_gid) != 0) return errno;
  }
  if (int rc = temp.Finish()) return rc;
  if (::rename(temp.path().c_str(), target.c_str()) != 0) return errno;
  temp.Release();
  // Makes the rename itself durable.
  SyncDirectory(dir);
  return 0;
}

// "/etc/x.ini" locks "/etc/.x.ini.lock". O_EXCL tells whether this call made the file, which
// decides the chown; the umask still applies to the 0666-masked mode.
int LockForChange(const std::string& path, unsigned new_mode, UniqueFd& lock) {
  struct stat file;
  const bool exists = ::stat(path.c_str(), &file) == 0;
  const std::string name = DirName(path) + "/." + BaseName(path) + ".lock";
  // O_NOFOLLOW: a link planted under the lock's name must not make us create or open another file.
  UniqueFd fd(::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                     exists ? file.st_mode & 0666 : new_mode & 0666));
  if (fd) {
    // Made by root for a file of another user, who must be able to take the lock too.
    if (exists && ::geteuid() == 0 && (file.st_uid != 0 || file.st_gid != 0))
      (void)!::fchown(fd.get(), file.st_uid, file.st_gid);
  } else if (errno == EEXIST) {
    fd.Reset(::open(name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    // flock() needs no write rights on the lock file.
    if (!fd && errno == EACCES) fd.Reset(::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  }
  // errno from the last open; ENOENT when the folder is missing, which UpdateIniFile handles by
  // creating it.
  if (!fd) return errno;
  // Blocks until the lock is free, retrying on EINTR.
  while (::flock(fd.get(), LOCK_EX) != 0)
    if (errno != EINTR) return errno;
  lock = std::move(fd);
  return 0;
}

int CopyFile(const std::string& from, const std::string& to, bool fail_if_exists) {
  UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return errno;
  struct stat st;
  // fstat on the open descriptor checks the same file that will be read.
  if (::fstat(in.get(), &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  // An early exit before copying; the no-replace rename at the end still returns EEXIST if a
  // target appears meanwhile.
  if (fail_if_exists && FileExists(to)) return EEXIST;
  TempFile temp;
  if (int rc = temp.Create(to)) return rc;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(in.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    if (int rc = WriteAll(temp.fd(), buffer, static_cast<size_t>(n))) return rc;
  }
  // Permission bits are copied; the owner is not.
  if (::fchmod(temp.fd(), st.st_mode & 07777) != 0) return errno;
  if (int rc = temp.Finish()) return rc;
  if (int rc = Rename(temp.path(), to, !fail_if_exists)) return rc;
  temp.Release();
  SyncDirectory(DirName(to));
  return 0;
}

int MoveFile(const std::string& from, const std::string& to, unsigned flags) {
  const bool replace = (flags & kMoveReplaceExisting) != 0;
  int rc = Rename(from, to, replace);
  // rename fails with EXDEV across file systems. If the copy succeeds but unlinking the source
  // fails, the file then exists at both places and that error is returned.
  if (rc == EXDEV) {
    rc = CopyFile(from, to, !replace);
    if (rc == 0 && ::unlink(from.c_str()) != 0) rc = errno;
  }
  if (rc != 0) return rc;
  // The source's folder is synced as well, since its entry was removed.
  if (flags & kMoveWriteThrough) {
    UniqueFd fd(::open(to.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd) ::fsync(fd.get());
    SyncDirectory(DirName(to));
    if (DirName(to) != DirName(from)) SyncDirectory(DirName(from));
  }
  return 0;
}

int DeleteFile(const std::string& path) { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

namespace {

constexpr unsigned kMachineHiveMode = 0644;

// The listed moves by number.
std::map<unsigned long, PendingMove> ListedMoves(const IniFile& hive) {
  std::map<unsigned long, PendingMove> moves;
  std::map<unsigned long, int> parts;
  auto values = hive.Values(kPendingMovesKey);
  if (!values) return moves;
  for (const auto& [name, value] : *values) {
    size_t dot = name.find('.');
    if (dot == 0 || dot == std::string::npos) continue;
    std::string number = name.substr(0, dot), field = name.substr(dot + 1);
    if (number.find_first_not_of("0123456789") != std::string::npos || number.size() > 9) continue;
    unsigned long n = std::stoul(number);
    PendingMove& move = moves[n];
    if (EqualNoCase(field, "From")) {
      move.from = value;
      parts[n] |= 1;
    } else if (EqualNoCase(field, "To")) {
      move.to = value;
      parts[n] |= 2;
    } else if (EqualNoCase(field, "Replace")) {
      // Only exactly "1" means replace; a missing Replace value means no replace.
      move.replace_existing = value == "1";
    }
  }
  // A move without both names is not a move.
  for (auto it = moves.begin(); it != moves.end();)
    it = parts[it->first] == 3 ? std::next(it) : moves.erase(it);
  return moves;
}

}  // namespace

int ScheduleMoveAtRestart(const std::string& from, const std::string& to, bool replace_existing) {
  return UpdateIniFile(HivePath(Hive::LocalMachine), kMachineHiveMode, [&](IniFile& hive) {
    // The number is one past the highest in use, so gaps are not reused and the new move runs
    // last: with 3.From and 7.To present, it gets 8. UpdateIniFile holds the lock, so two
    // processes scheduling at once cannot pick the same number.
    unsigned long next = 1;
    if (auto values = hive.Values(kPendingMovesKey)) {
      for (const auto& entry : *values) {
        const std::string& name = entry.first;
        size_t dot = name.find('.');
        std::string number = name.substr(0, dot);
        if (dot != std::string::npos && !number.empty() && number.size() <= 9 &&
            number.find_first_not_of("0123456789") == std::string::npos)
          next = std::max(next, std::stoul(number) + 1);
      }
    }
    const std::string n = std::to_string(next);
    hive.SetValue(kPendingMovesKey, n + ".From", from);
    hive.SetValue(kPendingMovesKey, n + ".To", to);
    hive.SetValue(kPendingMovesKey, n + ".Replace", replace_existing ? "1" : "0");
    return 0;
  });
}

std::vector<PendingMove> PendingMoves() {
  IniFile hive;
  std::vector<PendingMove> out;
  // Read without the lock, as a snapshot; a missing hive loads as empty.
  if (hive.Load(HivePath(Hive::LocalMachine)) != 0) return out;
  for (auto& [n, move] : ListedMoves(hive)) out.push_back(move);
  return out;
}

int RunPendingMoves(std::vector<PendingMoveResult>* results) {
  const std::string path = HivePath(Hive::LocalMachine);
  IniFile hive;
  // A hive that cannot be read stops the run before any move.
  if (int rc = hive.Load(path)) return rc;
  const auto moves = ListedMoves(hive);
  if (moves.empty()) return 0;
  for (const auto& [n, move] : moves) {
    // Every delayed move is written through.
    unsigned flags = kMoveWriteThrough | (move.replace_existing ? kMoveReplaceExisting : 0u);
    int rc = MoveFile(move.from, move.to, flags);
    if (results) results->push_back({move, rc});
  }
  // Remove what was carried out; moves scheduled meanwhile stay listed.
  return UpdateIniFile(path, kMachineHiveMode, [&](IniFile& current) {
    // Only the numbers just carried out are deleted; a move scheduled meanwhile got a number above
    // them, because these entries were still listed, so it stays.
    for (const auto& [n, move] : moves)
      for (const char* field : {".From", ".To", ".Replace"})
        current.DeleteValue(kPendingMovesKey, std::to_string(n) + field);
    // Values is empty only when the key exists with no entries; the key is then removed as well.
    if (auto rest = current.Values(kPendingMovesKey); rest && rest->empty())
      current.DeleteKeyTree(kPendingMovesKey);
    return 0;
  });
}

}  // namespace kavra::platform
