/*
 * Builds the plain-text reports of the translation errors: the message on its own line, then, when
 * a node is attached, tab-indented label and value lines for its rule, position, symbol name or
 * text, read from the grammar tables. The three reports differ only in which of these lines they
 * write and in their order.
 */
#include "exceptions.h"

#include "grammar_tables.h"

namespace kavra {

namespace {

void AppendItem(std::wstring& out, const wchar_t* label, const std::wstring& value) {
  out += label;
  out += value;
  out += L'\n';
}

void AppendPosition(std::wstring& out, const TokenStruct* node) {
  AppendItem(out, L"\tline:\t", std::to_wstring(node->line));
  AppendItem(out, L"\tcolumn:\t", std::to_wstring(node->column));
}

std::wstring RuleDescription(const TokenStruct* node) {
  // A rule outside the table, such as -1 for a terminal, gives an empty description instead of
  // indexing past the rules.
  if (node->rule < 0 || node->rule >= kGrammar.rule_count) return std::wstring();
  return kGrammar.rules[node->rule].description;
}

}  // namespace

std::wstring EUnknownToken::GetTextError() const {
  std::wstring out = message_ + L'\n';
  if (!node_) return out;
  AppendPosition(out, node_);
  // A symbol number outside the table gets an empty name.
  const bool known = node_->symbol >= 0 && node_->symbol < kGrammar.symbol_count;
  AppendItem(out, L"\ttoken:\t", known ? kGrammar.symbols[node_->symbol].name : L"");
  AppendItem(out, L"\tdata:\t", node_->text ? node_->text : L"");
  return out;
}

std::wstring EUnknownRule::GetTextError() const {
  std::wstring out = message_ + L'\n';
  if (!node_) return out;
  AppendItem(out, L"\trule:\t", RuleDescription(node_));
  AppendPosition(out, node_);
  return out;
}

std::wstring ENotImplemented::GetTextError() const {
  std::wstring out = message_ + L'\n';
  if (!node_) return out;
  // A terminal (rule -1) writes no rule line; a nonterminal (null text) writes no data line.
  if (node_->rule >= 0) AppendItem(out, L"\trule:\t", RuleDescription(node_));
  if (node_->text) AppendItem(out, L"\tdata:\t", node_->text);
  AppendPosition(out, node_);
  return out;
}

}  // namespace kavra
