#include "translator.h"

#include <cstdlib>
#include <memory>
#include <string>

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

// SET QUOTED_IDENTIFIER is a setting of the parse: it applies to the tokens after it. Text in
// double quotes is read as a name (Id) while it is on, as a string while it is off; the string
// gets the apostrophes of a literal ("it's" becomes 'it''s'), so that every reader of string
// literals sees one kind.
struct QuotedIdentifierWatch {
  bool* on;
  int seen = 0;  // 1 after SET, 2 after SET QUOTED_IDENTIFIER
};

bool IsWord(const wchar_t* text, const wchar_t* upper) {
  for (; *text && *upper; ++text, ++upper)
    if (ToUpperChar(*text) != *upper) return false;
  return !*text && !*upper;
}

bool SeeToken(void* context, TokenStruct* token) {
  auto& watch = *static_cast<QuotedIdentifierWatch*>(context);
  if (token->symbol == SYM_STRINGLITERAL && token->text && token->text[0] == L'"') {
    if (*watch.on) {
      token->symbol = SYM_ID;
    } else {
      const std::wstring_view quoted(token->text);
      std::wstring literal = L"'";
      for (size_t i = 1; i + 1 < quoted.size(); ++i) {
        if (quoted[i] == L'"' && quoted[i + 1] == L'"') ++i;  // "" stands for "
        if (quoted[i] == L'\'') literal += L'\'';
        literal += quoted[i];
      }
      literal += L'\'';
      auto* text = static_cast<wchar_t*>(std::malloc((literal.size() + 1) * sizeof(wchar_t)));
      if (!text) return false;
      literal.copy(text, literal.size());
      text[literal.size()] = L'\0';
      ReplaceTokenText(token, text);
    }
  }
  if (watch.seen == 2 && (token->symbol == SYM_ON || token->symbol == SYM_OFF))
    *watch.on = token->symbol == SYM_ON;
  if (token->symbol == SYM_SET)
    watch.seen = 1;
  else if (watch.seen == 1 && token->symbol == SYM_ID && IsWord(token->text, L"QUOTED_IDENTIFIER"))
    watch.seen = 2;
  else
    watch.seen = 0;
  return true;
}

}  // namespace

std::wstring ParseIntoClass(const TokenStruct* root) {
  if (!root) return L"Grammar error!";
  ObjectArena arena;  // goes after the batch's nodes
  Queries_start batch(root);
  return batch.get_result();
}

int translatestring(std::wstring input, std::wstring& output, bool keep_settings) {
  // a batch translated while another one renders (dynamic SQL) leaves the outer one's settings
  const bool outer_quoted_identifier = BaseClass::quoted_identifier;
  QuotedIdentifierWatch watch{&BaseClass::quoted_identifier};
  const TokenWatcher watcher{SeeToken, &watch};
  TokenStruct* token = nullptr;
  const int code = Parse(input.c_str(), static_cast<int>(input.size()), 0, 0, &token, &watcher);
  std::unique_ptr<TokenStruct, TreeDeleter> tree(token);
  if (code != PARSE_ACCEPT) {
    output = ErrorHead(input) + ShowErrorMessage(tree.get(), code);
  } else {
    // The tree holds copies of its tokens: the batch's text is needed again only for a report of
    // failure, and a long one waits for that as bytes when it is ASCII.
    constexpr size_t kPackFrom = 4096;
    std::string packed;
    if (input.size() > kPackFrom && IsAscii(input)) {
      packed.assign(input.begin(), input.end());
      std::wstring().swap(input);
    }
    auto head = [&] { return ErrorHead(packed.empty() ? input : std::wstring(packed.begin(), packed.end())); };
    try {
      output = ParseIntoClass(tree.get());
    } catch (const ETranslation& e) {
      output = head() + e.GetTextError();
    } catch (...) {
      output = head() + L"Unknown exception!\n";
    }
  }
  if (!keep_settings) BaseClass::quoted_identifier = outer_quoted_identifier;
  return static_cast<int>(output.size());
}

}  // namespace kavra
