// The translator library as the test dialogs use it: loaded from the installation folder while
// the dialog is open, its entry `translate` bound.
#ifndef KAVRA_MANAGER_TRANSLATORBINDING_H
#define KAVRA_MANAGER_TRANSLATORBINDING_H

#include <memory>
#include <string>

#include "platform/library.h"
#include "translator/kavra.h"

namespace kavra::manager {

class TranslatorBinding {
 public:
  // Loads "Path" followed by the library's file name; false when it can't be loaded or has no
  // entry `translate`.
  bool Load(const std::string& path);
  bool loaded() const { return translate_ != nullptr; }
  // The translation of one batch (the side results are freed).
  std::string Translate(const std::string& sql) const;

 private:
  using TranslateFn = decltype(&translate);
  std::unique_ptr<platform::Library> library_;
  TranslateFn translate_ = nullptr;
};

}  // namespace kavra::manager

#endif
