/*
 * Wraps a dlopen handle that the Library's destructor closes, and finds the folder of the shared
 * object that holds this code.
 */
#include "driver/library.h"

#include <dlfcn.h>

namespace kavra::driver {

std::unique_ptr<Library> Library::Open(const std::string& path, std::string* error, bool resident) {
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | (resident ? RTLD_NODELETE : 0));
  if (!h) {
    const char* why = dlerror();
    if (error) *error = why ? why : "cannot load " + path;
    return nullptr;
  }
  return std::unique_ptr<Library>(new Library(h, path));
}

Library::~Library() { dlclose(handle_); }

void* Library::Symbol(const char* name) const { return dlsym(handle_, name); }

std::string DriverFolder() {
  Dl_info info{};
  // Any address inside this object works here, because dladdr reports the file that maps it.
  static const int anchor = 0;
  if (!dladdr(&anchor, &info) || !info.dli_fname) return {};
  std::string path = info.dli_fname;
  const size_t slash = path.rfind('/');
  // A bare file name with no slash gives an empty folder.
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace kavra::driver
