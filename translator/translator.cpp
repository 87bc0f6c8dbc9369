#include "translator.h"

#include <memory>

#include "addfunc.h"
#include "classesgram.h"
#include "exceptions.h"

namespace kavra {

namespace {

struct TreeDeleter {
  void operator()(TokenStruct* t) const { DeleteTokens(t); }
};

std::wstring ErrorHead(const std::wstring& input) {
  return L"ERROR! Could not translate query:\n\"" + input + L"\",\n";
}

}  // namespace

std::wstring ParseIntoClass(const TokenStruct* root) {
  if (!root) return L"Grammar error!";
  Queries_start batch(root);
  return batch.get_result();
}

int translatestring(std::wstring input, std::wstring& output) {
  TokenStruct* token = nullptr;
  const int code = Parse(input.c_str(), static_cast<int>(input.size()), 0, 0, &token);
  std::unique_ptr<TokenStruct, TreeDeleter> tree(token);
  if (code != PARSE_ACCEPT) {
    output = ErrorHead(input) + ShowErrorMessage(tree.get(), code);
  } else {
    try {
      output = ParseIntoClass(tree.get());
    } catch (const ETranslation& e) {
      output = ErrorHead(input) + e.GetTextError();
    } catch (...) {
      output = ErrorHead(input) + L"Unknown exception!\n";
    }
  }
  return static_cast<int>(output.size());
}

}  // namespace kavra
