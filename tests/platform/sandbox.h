// A private world for registry, file and ODBC tests: temporary hive files, system directory and
// installation folder, and a private unixODBC configuration.
#ifndef KAVRA_TESTS_PLATFORM_SANDBOX_H
#define KAVRA_TESTS_PLATFORM_SANDBOX_H

#include <dirent.h>
#include <ftw.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace kavra::test {

inline void RemoveTree(const std::string& path) {
  ::nftw(
      path.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
      FTW_DEPTH | FTW_PHYS);
}

class TempDir {
 public:
  TempDir() {
    std::string tmpl = "/tmp/kavra-test-XXXXXX";
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    path_ = tmpl;
  }
  ~TempDir() { RemoveTree(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path);
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The names in a folder.
inline std::vector<std::string> FolderEntries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

inline bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// The unixODBC configuration of this test process. libodbcinst fixes the folder of odbcinst.ini
// at its first use, so $ODBCSYSINI is set once, before any test runs.
class OdbcConfig {
 public:
  static OdbcConfig& Get() {
    static OdbcConfig config;
    return config;
  }
  std::string File() const { return dir_.path() + "/odbcinst.ini"; }
  void Reset(const std::string& text) { WriteFile(File(), text); }

 private:
  OdbcConfig() {
    ::setenv("ODBCSYSINI", dir_.path().c_str(), 1);
    ::unsetenv("ODBCINSTINI");
    WriteFile(File(), "");
  }
  TempDir dir_;
};

inline const bool kOdbcConfigured = (OdbcConfig::Get(), true);

// Fresh hives, system directory and installation folder, named by the environment.
class Sandbox {
 public:
  Sandbox() {
    for (const char* d : {"/user", "/machine", "/system", "/install"})
      ::mkdir((root_.path() + d).c_str(), 0755);
    ::setenv("KAVRA_USER_REGISTRY", UserHive().c_str(), 1);
    ::setenv("KAVRA_MACHINE_REGISTRY", MachineHive().c_str(), 1);
    ::setenv("KAVRA_SYSTEM_DIR", SystemDir().c_str(), 1);
    OdbcConfig::Get().Reset("");
  }
  ~Sandbox() {
    ::unsetenv("KAVRA_USER_REGISTRY");
    ::unsetenv("KAVRA_MACHINE_REGISTRY");
    ::unsetenv("KAVRA_SYSTEM_DIR");
  }
  const std::string& Root() const { return root_.path(); }
  std::string UserHive() const { return root_.path() + "/user/registry.ini"; }
  std::string MachineHive() const { return root_.path() + "/machine/registry.ini"; }
  std::string SystemDir() const { return root_.path() + "/system"; }
  std::string System(const std::string& name) const { return SystemDir() + "/" + name; }
  // The installation folder as the registry value "Path" holds it: with a final "/".
  std::string Install() const { return root_.path() + "/install/"; }

  // Makes a hive unreadable and unwritable: its path then lies under a regular file.
  void BreakUserHive() { Break("KAVRA_USER_REGISTRY"); }
  void BreakMachineHive() { Break("KAVRA_MACHINE_REGISTRY"); }

 private:
  void Break(const char* variable) {
    std::string blocker = root_.path() + "/blocker";
    WriteFile(blocker, "not a folder");
    ::setenv(variable, (blocker + "/registry.ini").c_str(), 1);
  }
  TempDir root_;
};

// While alive, this process can't make a file longer than `bytes` (reads, renames and deletes
// still work): the way to make writes fail even for root.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {bytes, old_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  struct rlimit old_;
  sighandler_t old_handler_;
};

class NoFileWrites : public FileSizeLimit {
 public:
  NoFileWrites() : FileSizeLimit(0) {}
};

// Runs `body` in a child process that ends with the value it returns (without running the test
// program's exit handlers); the child's process id, or -1 when fork() failed.
template <class Body>
pid_t StartChild(Body body) {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  return pid;
}

// The exit status of a child process, or -1 when it did not end normally.
inline int WaitChild(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace kavra::test

#endif
