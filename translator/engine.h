// Table-driven tokenizer (DFA) and LALR(1) parser over the generated grammar tables.
#ifndef KAVRA_ENGINE_H
#define KAVRA_ENGINE_H

namespace kavra {

struct NodeChunk;

// One node of the parse tree. The parser hands nodes out of chunks of memory in the order it makes
// them, each node with its child array or text behind it; a chunk goes when its last node is
// freed, so a subtree freed early (ReleaseChild) gives its memory back. A text that a watcher put
// in place (ReplaceTokenText) is a malloc'ed block of its own. The tree is released with
// DeleteTokens.
struct TokenStruct {
  int rule;                // reduction that made the node, -1 for a terminal
  TokenStruct** children;  // one per right-hand-side symbol, null for a terminal
  int symbol;              // symbol number (on a syntax error: the LALR state)
  wchar_t* text;           // a terminal's characters as written, null for a nonterminal
  int line;                // from 1
  int column;              // from 1
  NodeChunk* chunk = nullptr;  // the parser's chunk that holds the node
};

// Parse stack element; the stack is a singly linked list whose head is the top.
struct TokenStackItem {
  TokenStruct* token;
  int lalr_state;  // the state below this token
  TokenStackItem* next;
};

enum ParseResult {
  PARSE_ACCEPT = 0,
  PARSE_LEXICAL_ERROR = 1,
  PARSE_TOKENIZER_ERROR = 2,
  PARSE_SYNTAX_ERROR = 3,
  PARSE_COMMENT_ERROR = 4,
  PARSE_OUT_OF_MEMORY = 5,
};

enum ParseTokenResult {
  PARSE_TOKEN_OUT_OF_MEMORY = 0,
  PARSE_TOKEN_SYNTAX_ERROR = 1,
  PARSE_TOKEN_ACCEPT = 2,
  PARSE_TOKEN_SHIFT = 3,
  PARSE_TOKEN_GOTO = 4,
};

// Called with every token that reaches the parser (not whitespace or comments), before the parser
// sees it; it may change the token's symbol, and its text for another malloc'ed one
// (ReplaceTokenText). Returns
// false when memory runs out (the parse then ends with PARSE_OUT_OF_MEMORY).
struct TokenWatcher {
  bool (*see)(void* context, TokenStruct* token);
  void* context;
};

// Parses `length` characters of `input`. *result receives the tree (accept), the offending
// token (errors) or null. `watcher` may be null.
int Parse(const wchar_t* input, int length, int trim_reductions, int debug, TokenStruct** result,
          const TokenWatcher* watcher = nullptr);

// Whether the parser in `state` with the parse stack `stack` can take a token of `symbol` (shift
// or accept it, after the reductions it leads to). The reductions are followed on a copy of the
// states; the stack and its tree stay as they are.
bool TokenFits(int state, const TokenStackItem* stack, int symbol);

void DeleteTokens(TokenStruct* token);

// Gives `token` the malloc'ed `text` (the tree owns it from then on) in place of its own.
void ReplaceTokenText(TokenStruct* token, wchar_t* text);

// Frees the subtree of child `index` of `parent` and leaves a null in its place, so that a part
// of the tree that is no longer needed does not stay in memory until the whole tree goes.
void ReleaseChild(const TokenStruct* parent, int index);

wchar_t* RetrieveToken(const wchar_t* input, int length, int* position, int* line, int* column,
                       int* symbol);
wchar_t* ReadString(const wchar_t* input, int length, int* position, int* line, int* column,
                    int count);
int FindChar(wchar_t c, const wchar_t* set, int size);
// 1 when `c` lies in one of the `count` ranges (pairs of first and last character, ascending).
int FindRange(wchar_t c, const wchar_t* ranges, int count);

}  // namespace kavra

#endif
