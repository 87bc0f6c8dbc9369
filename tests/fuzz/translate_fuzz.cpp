// libFuzzer target: translate() on arbitrary bytes must neither crash, leak nor hang.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "translator/kavra.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string batch(reinterpret_cast<const char*>(data), size);  // NUL-terminated copy
  char* out = nullptr;
  TranslationInfo info{};
  translate(batch.c_str(), &out, &info);
  std::free(out);
  std::free(info.table_list);
  std::free(info.lock_text);
  return 0;
}
