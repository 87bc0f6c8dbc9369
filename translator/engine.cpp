// Tokenizer and LALR(1) driver. Plain procedural code over the constant tables; every block it
// allocates is either part of the returned tree or freed before Parse returns.
#include "engine.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <vector>

#include "address_sanitizer.h"
#include "grammar_symbols.h"
#include "grammar_tables.h"

namespace kavra {

namespace {

const Grammar& G = kGrammar;

const wchar_t* SymbolName(int symbol) {
  return symbol >= 0 && symbol < G.symbol_count ? G.symbols[symbol].name : L"?";
}

}  // namespace

// A chunk of parse tree nodes: the count of its nodes not yet freed, plus one while the parser
// still hands nodes out of it; the nodes follow the header.
struct NodeChunk {
  size_t live;
  size_t bytes;  // of the whole block
};

namespace {

// Small enough for the allocator's per-thread cache, so that handing out and giving back the
// chunks of a short batch costs next to nothing.
constexpr size_t kChunkBytes = 1024;
constexpr size_t kChunkHeader = (sizeof(NodeChunk) + alignof(TokenStruct) - 1) / alignof(TokenStruct) * alignof(TokenStruct);
// A node larger than this (a long literal) gets a chunk of its own.
constexpr size_t kLargeNode = kChunkBytes / 4;

void ReleaseNodeMemory(NodeChunk* chunk) {
  if (--chunk->live > 0) return;
#ifdef KAVRA_ADDRESS_SANITIZER
  __asan_unpoison_memory_region(chunk, chunk->bytes);
#endif
  std::free(chunk);
}

// The memory of one parse: the chunk that nodes are handed out of, and the stack elements that
// the parser has done with, kept for the next tokens (the stack's depth, not the number of tokens,
// is what they cost). Whatever it holds goes with it; the nodes stay with their tree.
class ParseMemory {
 public:
  ParseMemory() = default;
  ParseMemory(const ParseMemory&) = delete;
  ParseMemory& operator=(const ParseMemory&) = delete;
  ~ParseMemory() {
    Retire();
    while (spare_) {
      TokenStackItem* next = spare_->next;
      std::free(spare_);
      spare_ = next;
    }
  }

  // `bytes` for a node, aligned for one (null when memory runs out); *chunk receives its chunk.
  void* Allocate(size_t bytes, NodeChunk** chunk) {
    bytes = (bytes + alignof(TokenStruct) - 1) / alignof(TokenStruct) * alignof(TokenStruct);
    if (bytes > kLargeNode) {
      auto* own = static_cast<NodeChunk*>(std::malloc(kChunkHeader + bytes));
      if (!own) return nullptr;
      own->live = 1;
      own->bytes = kChunkHeader + bytes;
      *chunk = own;
      return reinterpret_cast<char*>(own) + kChunkHeader;
    }
    if (!current_ || static_cast<size_t>(end_ - next_) < bytes) {
      auto* fresh = static_cast<NodeChunk*>(std::malloc(kChunkBytes));
      if (!fresh) return nullptr;
      Retire();
      fresh->live = 1;  // the parser's own hold
      fresh->bytes = kChunkBytes;
      current_ = fresh;
      next_ = reinterpret_cast<char*>(fresh) + kChunkHeader;
      end_ = reinterpret_cast<char*>(fresh) + kChunkBytes;
    }
    ++current_->live;
    *chunk = current_;
    void* p = next_;
    next_ += bytes;
    return p;
  }

  TokenStackItem* NewItem(TokenStruct* token, int state) {
    TokenStackItem* item = spare_;
    if (item)
      spare_ = item->next;
    else
      item = static_cast<TokenStackItem*>(std::malloc(sizeof(TokenStackItem)));
    if (item) *item = TokenStackItem{token, state, nullptr};
    return item;
  }

  // Takes back a stack element whose token has gone elsewhere (or is freed).
  void DropItem(TokenStackItem* item) {
    item->next = spare_;
    spare_ = item;
  }

 private:
  void Retire() {
    if (current_) ReleaseNodeMemory(current_);
    current_ = nullptr;
  }

  NodeChunk* current_ = nullptr;
  char* next_ = nullptr;
  char* end_ = nullptr;
  TokenStackItem* spare_ = nullptr;
};

// A node and what it holds: a nonterminal's `count` children (null) or a terminal's `count`
// characters of `text` and a NUL right behind the node. DeleteTokens knows them by the address
// (a text that a watcher put in place later is a block of its own).
TokenStruct* NewNode(ParseMemory& memory, int rule, int symbol, int line, int column, int count,
                     const wchar_t* text) {
  const size_t extra = text ? (static_cast<size_t>(count) + 1) * sizeof(wchar_t)
                            : static_cast<size_t>(count) * sizeof(TokenStruct*);
  NodeChunk* chunk = nullptr;
  auto* t = static_cast<TokenStruct*>(memory.Allocate(sizeof(TokenStruct) + extra, &chunk));
  if (!t) return nullptr;
  *t = TokenStruct{rule, nullptr, symbol, nullptr, line, column, chunk};
  if (text) {
    t->text = reinterpret_cast<wchar_t*>(t + 1);
    std::copy(text, text + count, t->text);
    t->text[count] = L'\0';
  } else if (count > 0) {
    t->children = reinterpret_cast<TokenStruct**>(t + 1);
    std::fill(t->children, t->children + count, nullptr);
  }
  return t;
}

bool OwnChildren(const TokenStruct* t) { return t->children != reinterpret_cast<TokenStruct* const*>(t + 1); }
bool OwnText(const TokenStruct* t) { return t->text != reinterpret_cast<const wchar_t*>(t + 1); }

// Gives back the memory of node `t` (its own blocks are gone already). Under AddressSanitizer the
// node's bytes are poisoned, so that a use after the free is caught while its chunk stays.
void ReleaseNode(TokenStruct* t) {
  NodeChunk* chunk = t->chunk;
#ifdef KAVRA_ADDRESS_SANITIZER
  size_t bytes = sizeof(TokenStruct);
  if (t->rule >= 0 && !OwnChildren(t))
    bytes += static_cast<size_t>(G.rules[t->rule].symbol_count) * sizeof(TokenStruct*);
  else if (t->rule < 0 && t->text && !OwnText(t))
    bytes += (std::wcslen(t->text) + 1) * sizeof(wchar_t);
  __asan_poison_memory_region(t, bytes);
#endif
  ReleaseNodeMemory(chunk);
}

void Push(TokenStackItem** stack, TokenStackItem* item) {
  item->next = *stack;
  *stack = item;
}

TokenStackItem* Pop(TokenStackItem** stack) {
  TokenStackItem* item = *stack;
  if (item) *stack = item->next;
  return item;
}

void FreeItem(ParseMemory& memory, TokenStackItem* item) {
  if (!item) return;
  DeleteTokens(item->token);
  memory.DropItem(item);
}

// The action of `state` on `symbol` through the direct index (null: none).
const GrammarLalrAction* FindAction(int state, int symbol) {
  if (static_cast<unsigned>(symbol) >= static_cast<unsigned>(G.symbol_count)) return nullptr;
  const GrammarLalrState& st = G.lalr_states[state];
  const int i = st.index_base + symbol;
  if (G.action_check[i] != st.index_key) return nullptr;
  return &st.actions[G.action_slot[i]];
}

}  // namespace

int FindChar(wchar_t c, const wchar_t* set, int size) {
  if (size <= 10) {
    for (int i = 0; i < size; ++i)
      if (set[i] == c) return 1;
    return 0;
  }
  int lo = 0, hi = size - 1;
  while (lo <= hi) {
    int mid = lo + (hi - lo) / 2;
    if (set[mid] == c) return 1;
    if (set[mid] < c)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return 0;
}

int FindRange(wchar_t c, const wchar_t* ranges, int count) {
  int lo = 0, hi = count - 1;
  while (lo <= hi) {
    int mid = lo + (hi - lo) / 2;
    if (c < ranges[2 * mid])
      hi = mid - 1;
    else if (c > ranges[2 * mid + 1])
      lo = mid + 1;
    else
      return 1;
  }
  return 0;
}

wchar_t* ReadString(const wchar_t* input, int length, int* position, int* line, int* column,
                    int count) {
  auto* out = static_cast<wchar_t*>(std::malloc((static_cast<size_t>(count) + 1) * sizeof(wchar_t)));
  if (!out) return nullptr;
  for (int i = 0; i < count; ++i) {
    int p = *position;
    wchar_t c = p < length ? input[p] : L'\0';
    out[i] = c;
    if (c == L'\n' || (c == L'\r' && p + 1 < length && input[p + 1] != L'\n')) {
      ++*line;
      *column = 0;
    }
    ++*position;
    ++*column;
  }
  out[count] = L'\0';
  return out;
}

namespace {

// The longest token at `position` (as RetrieveToken cuts it): its symbol and length; symbol 1
// (Error) and length 1 when none begins there.
int MatchToken(const wchar_t* input, int length, int position, int* symbol) {
  int state = G.initial_dfa_state;
  int taken = 0;
  int accepted = -1, accepted_length = 0;
  for (;;) {
    const GrammarDfaState& st = G.dfa_states[state];
    if (st.accept_symbol != -1) {
      accepted = st.accept_symbol;
      accepted_length = taken;
    }
    if (position + taken >= length) break;
    const wchar_t c = input[position + taken];
    int next = -1;
    if (static_cast<unsigned>(c) < 128) {
      next = st.class_targets[G.ascii_class[c]];
    } else {
      for (int e = 0; e < st.edge_count; ++e) {
        const GrammarDfaEdge& edge = st.edges[e];
        if (FindRange(c, edge.ranges, edge.range_count)) {
          next = edge.target;
          break;
        }
      }
    }
    if (next < 0) break;
    state = next;
    ++taken;
  }
  if (accepted == -1) {
    *symbol = 1;  // Error
    return 1;
  }
  *symbol = accepted;
  return accepted_length;
}

// The position of the first character from `position` on that is not whitespace or inside a
// comment (as Parse skips them), or `length`.
int SkipBlanks(const wchar_t* input, int length, int position) {
  int depth = 0;
  while (position < length) {
    int symbol = 1;
    const int n = MatchToken(input, length, position, &symbol);
    const int kind = G.symbols[symbol].kind;
    if (kind == SYMBOL_COMMENT_START) {
      ++depth;
    } else if (depth > 0) {
      if (kind == SYMBOL_COMMENT_END) --depth;
    } else if (kind == SYMBOL_COMMENT_LINE) {
      while (position < length && input[position] != L'\r' && input[position] != L'\n') ++position;
      continue;
    } else if (kind != SYMBOL_WHITESPACE) {
      return position;
    }
    position += n > 0 ? n : 1;
  }
  return length;
}

}  // namespace

namespace {

// For each symbol, its first context that looks right after the token and its first that looks
// beyond the blanks (-1: none), made once from the tables.
struct ContextIndex {
  std::vector<int> next_to, beyond;
};

const ContextIndex& Contexts() {
  static const ContextIndex index = [] {
    ContextIndex made{std::vector<int>(static_cast<size_t>(G.symbol_count), -1),
                      std::vector<int>(static_cast<size_t>(G.symbol_count), -1)};
    for (int i = G.context_count; i-- > 0;) {
      const GrammarTokenContext& c = G.contexts[i];
      if (c.symbol >= 0 && c.symbol < G.symbol_count)
        (c.beyond_blanks ? made.beyond : made.next_to)[static_cast<size_t>(c.symbol)] = i;
    }
    return made;
  }();
  return index;
}

// The length and symbol of the token at `position` (end of input: 0 and symbol 0), as
// RetrieveToken reads it.
int CutToken(const wchar_t* input, int length, int position, int* symbol) {
  if (!input || input[0] == L'\0' || position >= length) {
    *symbol = 0;
    return 0;
  }
  const int count = MatchToken(input, length, position, symbol);
  // (a context that looks beyond the blanks is the parser's)
  const int c = *symbol >= 0 && *symbol < G.symbol_count ? Contexts().next_to[static_cast<size_t>(*symbol)] : -1;
  if (c >= 0) {
    const GrammarTokenContext& context = G.contexts[c];
    const int after = position + count;
    if (after >= length || !FindChar(input[after], context.follow, context.follow_count)) *symbol = context.otherwise;
  }
  return count;
}

// Moves over `count` characters as ReadString does, without copying them.
void Advance(const wchar_t* input, int length, int* position, int* line, int* column, int count) {
  for (int i = 0; i < count; ++i) {
    const int p = *position;
    const wchar_t c = p < length ? input[p] : L'\0';
    if (c == L'\n' || (c == L'\r' && p + 1 < length && input[p + 1] != L'\n')) {
      ++*line;
      *column = 0;
    }
    ++*position;
    ++*column;
  }
}

}  // namespace

wchar_t* RetrieveToken(const wchar_t* input, int length, int* position, int* line, int* column,
                       int* symbol) {
  const int count = CutToken(input, length, *position, symbol);
  if (*symbol == 0 && count == 0) return nullptr;
  return ReadString(input, length, position, line, column, count);
}

namespace {

// The symbol that the parser reads `token` as: a keyword that has a fallback is read as the
// fallback where only that fits (a name where the grammar has no place for the keyword). A
// keyword whose context looks beyond the blanks after it (a function's name, when no "(" follows)
// prefers the context's symbol, and is read as the keyword only where only that fits.
int ReadAs(const TokenStruct* token, int state, const TokenStackItem* stack, const wchar_t* input,
           int length, int position) {
  const int symbol = token->symbol;
  if (!G.fallback || symbol < 0 || symbol >= G.symbol_count || G.fallback[symbol] < 0) return symbol;
  int first = symbol, second = G.fallback[symbol];
  const int c = Contexts().beyond[static_cast<size_t>(symbol)];
  if (c >= 0) {
    const GrammarTokenContext& context = G.contexts[c];
    const int after = SkipBlanks(input, length, position);
    if (after >= length || !FindChar(input[after], context.follow, context.follow_count)) {
      first = context.otherwise;
      second = symbol;
    }
  }
  if (TokenFits(state, stack, first)) return first;
  if (TokenFits(state, stack, second)) return second;
  return symbol;
}

}  // namespace

void DeleteTokens(TokenStruct* token) {
  if (!token) return;
  // Iterative, so that long right-recursive lists cannot exhaust the stack; a small subtree (the
  // usual case) needs no heap block for the nodes still to go.
  constexpr size_t kRoom = 64;
  TokenStruct* room[kRoom];
  size_t in_room = 0;
  std::vector<TokenStruct*> more;
  auto push = [&](TokenStruct* t) {
    if (in_room < kRoom)
      room[in_room++] = t;
    else
      more.push_back(t);
  };
  push(token);
  while (in_room > 0 || !more.empty()) {
    TokenStruct* t;
    if (!more.empty()) {
      t = more.back();
      more.pop_back();
    } else {
      t = room[--in_room];
    }
    if (t->rule >= 0 && t->children) {
      int n = G.rules[t->rule].symbol_count;
      for (int i = 0; i < n; ++i)
        if (t->children[i]) push(t->children[i]);
      if (OwnChildren(t)) std::free(t->children);
    }
    if (t->text && OwnText(t)) std::free(t->text);
    ReleaseNode(t);
  }
}

void ReplaceTokenText(TokenStruct* token, wchar_t* text) {
  if (OwnText(token)) std::free(token->text);
  token->text = text;
}

void ReleaseChild(const TokenStruct* parent, int index) {
  // The tree belongs to whoever called Parse; its nodes are handed around as const only so that
  // readers cannot change them.
  TokenStruct*& slot = const_cast<TokenStruct*>(parent)->children[index];
  DeleteTokens(slot);
  slot = nullptr;
}

namespace {

int ParseToken(ParseMemory& memory, int* lalr_state, TokenStackItem** stack, TokenStackItem* token,
               int trim_reductions, int debug) {
  // A reduction is followed by the goto on its head and then by the lookahead again; the
  // lookahead's turn is a loop here rather than a recursive call, so that the depth does not
  // grow with the number of reductions one lookahead triggers.
  for (;;) {
    const int symbol = token->token->symbol;
    const GrammarLalrAction* action = FindAction(*lalr_state, symbol);
    if (!action) {
      if (debug > 0)
        std::printf("LALR Syntax error: symbol %d not found in LALR table %d.\n", symbol, *lalr_state);
      return PARSE_TOKEN_SYNTAX_ERROR;
    }
    switch (action->type) {
      case ACTION_ACCEPT:
        if (debug > 0) std::printf("LALR Accept: Target=%d\n", action->target);
        return PARSE_TOKEN_ACCEPT;
      case ACTION_SHIFT:
        *lalr_state = action->target;
        if (debug > 0) std::printf("LALR Shift: Lalr=%d\n", *lalr_state);
        return PARSE_TOKEN_SHIFT;
      case ACTION_GOTO:
        *lalr_state = action->target;
        if (debug > 0) std::printf("LALR Goto: Lalr=%d\n", *lalr_state);
        return PARSE_TOKEN_GOTO;
      case ACTION_REDUCE:
        break;
      default:
        return PARSE_TOKEN_SYNTAX_ERROR;
    }
    const int r = action->target;
    const GrammarRule& rule = G.rules[r];
    if (debug > 0)
      std::printf("LALR Reduce: Lalr=%d TargetRule=%ls[%d] ==> %ls\n", *lalr_state,
                  SymbolName(rule.head), rule.head, rule.description);
    TokenStackItem* reduced;
    if (trim_reductions && rule.symbol_count == 1 &&
        G.symbols[rule.symbols[0]].kind == SYMBOL_NONTERMINAL) {
      if (debug > 0) std::printf("LALR TrimReduction.\n");
      reduced = Pop(stack);
      *lalr_state = reduced->lalr_state;
      reduced->token->symbol = rule.head;
    } else {
      // The stack element of the first child carries the new node; an empty rule needs its own.
      TokenStruct* node = NewNode(memory, r, rule.head, token->token->line, token->token->column,
                                  rule.symbol_count, nullptr);
      TokenStackItem* item = nullptr;
      TokenStruct** children = node ? node->children : nullptr;
      if (node && rule.symbol_count == 0) item = memory.NewItem(node, 0);
      if (!node || (rule.symbol_count == 0 && !item)) {
        DeleteTokens(node);
        return PARSE_TOKEN_OUT_OF_MEMORY;
      }
      for (int i = rule.symbol_count - 1; i >= 0; --i) {
        TokenStackItem* popped = Pop(stack);
        if (!popped) break;  // cannot happen with consistent tables
        TokenStruct* child = popped->token;
        if (debug > 0) {
          if (child->text)
            std::printf("  + Symbol=%ls[%d] RuleSymbol=%ls[%d] Value='%ls' Lalr=%d\n",
                        SymbolName(child->symbol), child->symbol, SymbolName(rule.symbols[i]),
                        rule.symbols[i], child->text, popped->lalr_state);
          else
            std::printf("  + Symbol=%ls[%d] RuleSymbol=%ls[%d] Lalr=%d\n", SymbolName(child->symbol),
                        child->symbol, SymbolName(rule.symbols[i]), rule.symbols[i],
                        popped->lalr_state);
        }
        children[i] = child;
        *lalr_state = popped->lalr_state;
        node->line = child->line;
        node->column = child->column;
        if (i > 0) {
          memory.DropItem(popped);
        } else {
          popped->token = node;
          popped->next = nullptr;
          item = popped;
        }
      }
      item->lalr_state = *lalr_state;
      reduced = item;
    }
    if (debug > 0)
      std::printf("Calling Lalr 1: Lalr=%d Symbol=%ls[%d]\n", *lalr_state,
                  SymbolName(reduced->token->symbol), reduced->token->symbol);
    // the goto on the head (anything else, which consistent tables never give, takes the general
    // way)
    int result;
    const GrammarLalrAction* go = FindAction(*lalr_state, reduced->token->symbol);
    if (go && go->type == ACTION_GOTO) {
      *lalr_state = go->target;
      if (debug > 0) std::printf("LALR Goto: Lalr=%d\n", *lalr_state);
      result = PARSE_TOKEN_GOTO;
    } else {
      result = ParseToken(memory, lalr_state, stack, reduced, trim_reductions, debug);
    }
    Push(stack, reduced);
    if (result != PARSE_TOKEN_GOTO) return result;
    token->lalr_state = *lalr_state;
    if (debug > 0)
      std::printf("Calling Lalr 2: Lalr=%d Symbol=%ls[%d]\n", *lalr_state, SymbolName(symbol), symbol);
  }
}

}  // namespace

bool TokenFits(int state, const TokenStackItem* stack, int symbol) {
  // The states below the nonterminals that the followed reductions have put on the copy (without
  // a heap block: the parser reports running out of memory only through its result codes). One
  // lookahead's reductions replace the top of the stack and leave a few nonterminals at most;
  // more than the room here counts as no fit. (No cycle of reductions can run without end: each
  // LALR(1) reduction on one lookahead either consumes the stack or leads closer to the shift of
  // that lookahead.)
  constexpr int kRoom = 256;
  int pushed[kRoom];
  int pushed_count = 0;
  for (;;) {
    const GrammarLalrAction* action = FindAction(state, symbol);
    if (!action) return false;
    if (action->type == ACTION_SHIFT || action->type == ACTION_ACCEPT) return true;
    if (action->type != ACTION_REDUCE) return false;
    const GrammarRule& rule = G.rules[action->target];
    for (int i = 0; i < rule.symbol_count; ++i) {
      if (pushed_count > 0) {
        state = pushed[--pushed_count];
      } else if (stack) {
        state = stack->lalr_state;
        stack = stack->next;
      } else {
        return false;
      }
    }
    const GrammarLalrAction* go = FindAction(state, rule.head);
    if (!go || go->type != ACTION_GOTO || pushed_count == kRoom) return false;
    pushed[pushed_count++] = state;
    state = go->target;
  }
}

namespace {

void ParseCleanup(ParseMemory& memory, TokenStackItem* stack, TokenStackItem* error, TokenStruct** result) {
  *result = nullptr;
  if (TokenStackItem* top = Pop(&stack)) {
    *result = top->token;
    memory.DropItem(top);
  }
  if (error) {
    DeleteTokens(*result);
    *result = error->token;
    memory.DropItem(error);
  }
  while (TokenStackItem* item = Pop(&stack)) FreeItem(memory, item);
}

}  // namespace

int Parse(const wchar_t* input, int length, int trim_reductions, int debug, TokenStruct** result,
          const TokenWatcher* watcher) {
  *result = nullptr;
  if (!input || input[0] == L'\0' || length == 0) return PARSE_ACCEPT;
  ParseMemory memory;
  int lalr = G.initial_lalr_state;
  int line = 1, column = 1, position = 0;
  int depth = 0;
  TokenStackItem* stack = nullptr;
  TokenStackItem* error = nullptr;
  int code;
  for (;;) {
    int symbol = 0;
    const int start = position, start_line = line, start_column = column;
    const int count = CutToken(input, length, position, &symbol);
    const int kind = G.symbols[symbol].kind;
    if (debug > 0)
      std::printf("Token Read: Lalr=%d Symbol=%ls[%d] Value='%.*ls'\n", lalr, SymbolName(symbol), symbol, count,
                  input + start);
    // Blanks, line comments and the inside of a block comment leave nothing behind.
    if (depth == 0 ? kind == SYMBOL_WHITESPACE || kind == SYMBOL_COMMENT_LINE
                   : kind != SYMBOL_COMMENT_START && kind != SYMBOL_EOF) {
      Advance(input, length, &position, &line, &column, count);
      if (depth == 0 && kind == SYMBOL_COMMENT_LINE) {
        while (position < length && input[position] != L'\r' && input[position] != L'\n') ++position;
        if (position < length && input[position] == L'\r') ++position;
        if (position < length && input[position] == L'\n') ++position;
        ++line;
        column = 1;
      } else if (depth > 0 && kind == SYMBOL_COMMENT_END) {
        FreeItem(memory, Pop(&stack));
        --depth;
      }
      continue;
    }
    TokenStruct* token =
        NewNode(memory, -1, symbol, start_line, start_column, count, symbol != 0 ? input + start : nullptr);
    TokenStackItem* item = token ? memory.NewItem(token, lalr) : nullptr;
    if (!item) {
      DeleteTokens(token);
      code = PARSE_OUT_OF_MEMORY;
      break;
    }
    Advance(input, length, &position, &line, &column, count);
    if (depth == 0) {
      if (kind == SYMBOL_COMMENT_START) {
        if (debug > 0) std::printf("Parse: skipping comment.\n");
        Push(&stack, item);
        ++depth;
        continue;
      }
      if (kind == SYMBOL_ERROR) {
        error = item;
        code = PARSE_LEXICAL_ERROR;
        break;
      }
      if (kind == SYMBOL_NONTERMINAL) {
        if (debug > 0) std::printf("Error: tokenizer returned SYMBOLNONTERMINAL '%ls'.\n", token->text);
        error = item;
        code = PARSE_TOKENIZER_ERROR;
        break;
      }
      if (watcher && kind == SYMBOL_TERMINAL && !watcher->see(watcher->context, token)) {
        error = item;
        code = PARSE_OUT_OF_MEMORY;
        break;
      }
      // A keyword for which the grammar has no place here is read as its fallback (a name).
      const int read_as = ReadAs(token, lalr, stack, input, length, position);
      if (read_as != token->symbol) {
        if (debug > 0)
          std::printf("Fallback: Symbol=%ls[%d] read as %ls[%d]\n", SymbolName(token->symbol), token->symbol,
                      SymbolName(read_as), read_as);
        token->symbol = read_as;
      }
      int r = ParseToken(memory, &lalr, &stack, item, trim_reductions, debug);
      if (r == PARSE_TOKEN_OUT_OF_MEMORY) {
        error = item;
        code = PARSE_OUT_OF_MEMORY;
        break;
      }
      if (r == PARSE_TOKEN_SYNTAX_ERROR) {
        token->symbol = lalr;
        error = item;
        code = PARSE_SYNTAX_ERROR;
        break;
      }
      if (r == PARSE_TOKEN_ACCEPT) {
        FreeItem(memory, item);
        code = PARSE_ACCEPT;
        break;
      }
      Push(&stack, item);
      continue;
    }
    // inside a block comment: only nesting matters
    if (kind == SYMBOL_COMMENT_START) {
      Push(&stack, item);
      ++depth;
    } else {  // the end of the input
      FreeItem(memory, item);
      code = PARSE_COMMENT_ERROR;
      break;
    }
  }
  ParseCleanup(memory, stack, error, result);
  return code;
}

}  // namespace kavra
