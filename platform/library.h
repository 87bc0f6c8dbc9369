// A loaded shared library, unloaded when its owner lets it go.
#ifndef KAVRA_PLATFORM_LIBRARY_H
#define KAVRA_PLATFORM_LIBRARY_H

#include <memory>
#include <string>

namespace kavra::platform {

class Library {
 public:
  // Loads a library by path, or by name through the system's library search when `name` has no
  // "/". Null on failure, with the loader's message in *error when given.
  static std::unique_ptr<Library> Open(const std::string& name, std::string* error = nullptr);

  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  ~Library();

  // The address of an exported symbol, or null.
  void* Symbol(const char* symbol) const;
  // An exported function as a pointer of type F, or null.
  template <class F>
  F Function(const char* symbol) const {
    return reinterpret_cast<F>(Symbol(symbol));
  }

  const std::string& name() const { return name_; }

 private:
  Library(void* handle, std::string name) : handle_(handle), name_(std::move(name)) {}
  void* handle_;
  std::string name_;
};

}  // namespace kavra::platform

#endif
