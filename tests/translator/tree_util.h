// Parse-tree helpers for the translator's unit tests.
#ifndef KAVRA_TESTS_TREE_UTIL_H
#define KAVRA_TESTS_TREE_UTIL_H

#include <memory>
#include <string>
#include <vector>

#include "classesgram.h"
#include "engine.h"

namespace kavra::test {

struct TreeDeleter {
  void operator()(TokenStruct* t) const { DeleteTokens(t); }
};
using Tree = std::unique_ptr<TokenStruct, TreeDeleter>;

struct ParseOutcome {
  int code;
  Tree tree;
};

inline ParseOutcome ParseText(const std::wstring& text) {
  TokenStruct* t = nullptr;
  int code = Parse(text.c_str(), static_cast<int>(text.size()), 0, 0, &t);
  return {code, Tree(t)};
}

// The first node (preorder) with the given symbol, or null.
inline const TokenStruct* FindSymbol(const TokenStruct* node, int symbol) {
  if (!node) return nullptr;
  if (node->symbol == symbol) return node;
  for (int i = 0; i < child_count(node); ++i)
    if (const TokenStruct* found = FindSymbol(child(node, i), symbol)) return found;
  return nullptr;
}

// The rules of the nonterminals in preorder.
inline void CollectRules(const TokenStruct* node, std::vector<int>& out) {
  if (!node || node->rule < 0) return;
  out.push_back(node->rule);
  for (int i = 0; i < child_count(node); ++i) CollectRules(child(node, i), out);
}

inline std::vector<int> Rules(const TokenStruct* node) {
  std::vector<int> out;
  CollectRules(node, out);
  return out;
}

// Builds a node of class T from the first node with `symbol` in the parse of `text`, and returns
// its rendering, or the report of the error its construction or rendering threw.
template <class T>
std::wstring Render(const std::wstring& text, int symbol) {
  auto p = ParseText(text);
  if (p.code != PARSE_ACCEPT) return L"<parse error>";
  const TokenStruct* node = FindSymbol(p.tree.get(), symbol);
  if (!node) return L"<no node>";
  try {
    T object(node);
    return object.make_string();
  } catch (const ETranslation& e) {
    return e.GetTextError();
  }
}

}  // namespace kavra::test

#endif
