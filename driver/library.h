// A shared library opened with dlopen and closed when its owner goes.
#ifndef KAVRA_DRIVER_LIBRARY_H
#define KAVRA_DRIVER_LIBRARY_H

#include <memory>
#include <string>

namespace kavra::driver {

class Library {
 public:
  // The library at `path`, or null with the loader's reason in *error. A `resident` library stays
  // mapped after it is closed (for libraries that can't be unloaded safely).
  static std::unique_ptr<Library> Open(const std::string& path, std::string* error, bool resident = false);
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  void* Symbol(const char* name) const;
  const std::string& path() const { return path_; }

 private:
  Library(void* handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  void* handle_;
  std::string path_;
};

// The folder of the driver's own file, ending with "/" (empty when unknown).
std::string DriverFolder();

}  // namespace kavra::driver

#endif
