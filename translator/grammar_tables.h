// Record layout of the generated parser tables (grammar_tables.cpp).
#ifndef KAVRA_GRAMMAR_TABLES_H
#define KAVRA_GRAMMAR_TABLES_H

namespace kavra {

// Symbol kinds.
enum SymbolKind {
  SYMBOL_NONTERMINAL = 0,
  SYMBOL_TERMINAL = 1,
  SYMBOL_WHITESPACE = 2,
  SYMBOL_EOF = 3,
  SYMBOL_COMMENT_START = 4,
  SYMBOL_COMMENT_END = 5,
  SYMBOL_COMMENT_LINE = 6,
  SYMBOL_ERROR = 7,
};

// LALR action types.
enum ActionType { ACTION_SHIFT = 1, ACTION_REDUCE = 2, ACTION_GOTO = 3, ACTION_ACCEPT = 4 };

struct GrammarSymbol {
  int kind;
  const wchar_t* name;
};

struct GrammarRule {
  int head;
  int symbol_count;
  const int* symbols;
  const wchar_t* description;
};

// The characters that lead along an edge: those below 128 in `charset`, the others in `ranges`.
struct GrammarDfaEdge {
  int target;
  int char_count;
  const wchar_t* charset;  // characters below 128, ascending, NUL-terminated
  int range_count;
  const wchar_t* ranges;   // characters from 128 on: range_count pairs (first, last), ascending
};

// A token that is its symbol only when one of the characters of `follow` comes right after it
// (or, with `beyond_blanks`, after the whitespace and comments that follow it); otherwise it is
// `otherwise` (N is the Unicode prefix of a string only right before its quote).
struct GrammarTokenContext {
  int symbol;
  int follow_count;
  const wchar_t* follow;
  int beyond_blanks;
  int otherwise;
};

struct GrammarDfaState {
  int accept_symbol;  // -1 when the state accepts nothing
  int edge_count;
  const GrammarDfaEdge* edges;
  // For states with many edges: the target for each ASCII character (-1: none), the same one the
  // edges give; null otherwise.
  const short* ascii_targets;
  // For every state: the target for each class of ASCII characters (Grammar::ascii_class), the
  // same one the edges give (-1: none). The tokenizer reads ASCII characters through this row and
  // scans the edges only for the others.
  const short* class_targets;
};

struct GrammarLalrAction {
  int symbol;
  int type;
  int target;  // state for shift and goto, rule for reduce
};

// The actions of a state, ascending by symbol (terminals, end of input, nonterminals). The action
// on `symbol`, if any, is also found directly: it is actions[action_slot[i]] where
// i = index_base + symbol and action_check[i] == index_key (Grammar).
struct GrammarLalrState {
  int action_count;
  const GrammarLalrAction* actions;
  int index_base;
  int index_key;
};

struct Grammar {
  int case_sensitive;
  int initial_symbol;
  int initial_dfa_state;
  int initial_lalr_state;
  int symbol_count;
  const GrammarSymbol* symbols;
  int rule_count;
  const GrammarRule* rules;
  int dfa_state_count;
  const GrammarDfaState* dfa_states;
  int lalr_state_count;
  const GrammarLalrState* lalr_states;
  int context_count;
  const GrammarTokenContext* contexts;
  // Per symbol: the terminal that the parser reads it as where the grammar has no place for it
  // (a keyword that SQL Server does not reserve is then a name), or -1.
  const int* fallback;
  // The class of each ASCII character for GrammarDfaState::class_targets.
  const unsigned char* ascii_class;
  // The direct action index (GrammarLalrState); it holds index_base + symbol_count entries for
  // every state, so an index from a symbol below symbol_count needs no bounds check.
  int action_index_size;
  const unsigned short* action_check;
  const unsigned char* action_slot;
};

extern const Grammar kGrammar;

}  // namespace kavra

#endif
