/*
 * Binds the translator library's translate entry and wraps a single call of it, freeing the
 * buffers that call hands back.
 */
#include "TranslatorBinding.h"

#include <cstdlib>

#include "activation.h"

namespace kavra::manager {

bool TranslatorBinding::Load(const std::string& path) {
  // Reset first, so a failed load leaves loaded() false. A library without the entry is dropped,
  // so nothing stays half bound.
  translate_ = nullptr;
  library_ = platform::Library::Open(path + kTranslatorLibrary);
  if (!library_) return false;
  translate_ = library_->Function<TranslateFn>("translate");
  if (!translate_) library_.reset();
  return translate_ != nullptr;
}

std::string TranslatorBinding::Translate(const std::string& sql) const {
  if (!translate_) return {};
  char* result = nullptr;
  TranslationInfo info{};
  translate_(sql.c_str(), &result, &info);
  std::free(info.table_list);
  std::free(info.lock_text);
  // A null result gives an empty string.
  std::string out = result ? result : "";
  std::free(result);
  return out;
}

}  // namespace kavra::manager
