/*
 * Wraps the dynamic loader: Open loads with dlopen and returns the sole owner of the handle, which
 * dlclose releases when the Library is destroyed.
 */
#include "library.h"

#include <dlfcn.h>

namespace kavra::platform {

std::unique_ptr<Library> Library::Open(const std::string& name, std::string* error) {
  // RTLD_NOW binds every symbol at load, so an unresolved one makes Open fail rather than a later
  // call.
  void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    if (error) {
      const char* message = ::dlerror();
      *error = message ? message : "cannot load " + name;
    }
    return nullptr;
  }
  return std::unique_ptr<Library>(new Library(handle, name));
}

Library::~Library() { ::dlclose(handle_); }

void* Library::Symbol(const char* symbol) const { return ::dlsym(handle_, symbol); }

}  // namespace kavra::platform
