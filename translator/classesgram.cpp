#include "classesgram.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <span>

#include "addfunc.h"
#include "address_sanitizer.h"
#include "call_execute.h"
#include "condition_loop.h"
#include "cursors.h"
#include "delete.h"
#include "select.h"
#include "set.h"
#include "update.h"
#include "expression.h"
#include "index.h"
#include "insert.h"
#include "proc_funcs.h"
#include "table.h"
#include "view.h"

namespace kavra {

namespace {

// A name that needs no quotes anywhere: letters (ASCII and Cyrillic), digits and underscores.
bool IsPlainName(std::wstring_view name) {
  if (name.empty()) return false;
  for (wchar_t c : name)
    if (!((c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'_' ||
          (c >= 0x400 && c <= 0x4FF)))
      return false;
  return true;
}

}  // namespace

// ---------------------------------------------------------------- the arena of the nodes

namespace {

thread_local ObjectArena* thread_arena = nullptr;

// Every object is aligned for any object and has right in front of it the name of its arena
// (null: a heap block), so that Free knows the kind. In a chunk an object takes that mark and its
// size rounded up to the alignment, so the next mark again ends on a boundary (a chunk starts
// with the address of the chunk before it, a mark's size); a heap block keeps a whole alignment
// unit in front of its object.
constexpr std::size_t kAlign = alignof(std::max_align_t);
constexpr std::size_t kMark = sizeof(ObjectArena*);
static_assert(kMark <= kAlign && sizeof(void*) == kMark);
// Chunks small enough for the allocator's per-thread cache, in another size class than the parse
// tree's chunks (the cache keeps a few blocks of each size); a larger node is a heap block.
constexpr std::size_t kObjectChunk = 1008;
constexpr std::size_t kLargeObject = 256;

std::size_t Rounded(std::size_t bytes) { return (bytes + kAlign - 1) / kAlign * kAlign; }

ObjectArena*& MarkOf(void* object) { return *reinterpret_cast<ObjectArena**>(static_cast<char*>(object) - kMark); }

}  // namespace

ObjectArena::ObjectArena() : outer_(thread_arena) { thread_arena = this; }

ObjectArena::~ObjectArena() {
  thread_arena = outer_;
  while (void* chunk = last_chunk_) {
#ifdef KAVRA_ADDRESS_SANITIZER
    __asan_unpoison_memory_region(chunk, kObjectChunk);
#endif
    last_chunk_ = *static_cast<void**>(chunk);
    std::free(chunk);
  }
}

void ObjectArena::NewChunk() {
  // each chunk starts with the address of the one before it
  void* chunk = std::malloc(kObjectChunk);
  if (!chunk) throw std::bad_alloc();
  *static_cast<void**>(chunk) = last_chunk_;
  last_chunk_ = chunk;
  next_ = static_cast<char*>(chunk) + kMark;  // the first mark follows the chunk's link
  end_ = static_cast<char*>(chunk) + kObjectChunk;
}

inline void* ObjectArena::Take(std::size_t bytes) {
  if (static_cast<std::size_t>(end_ - next_) < bytes) NewChunk();
  void* p = next_;
  next_ += bytes;
  return p;
}

void* ObjectArena::Allocate(std::size_t bytes) {
  const std::size_t total = kMark + Rounded(bytes);
  ObjectArena* arena = total <= kLargeObject ? thread_arena : nullptr;
  void* object = arena ? static_cast<char*>(arena->Take(total)) + kMark
                       : static_cast<char*>(::operator new(kAlign + Rounded(bytes))) + kAlign;
  MarkOf(object) = arena;
  return object;
}

void ObjectArena::Free(void* p, std::size_t bytes) noexcept {
  if (!p) return;
  if (!MarkOf(p)) {
    ::operator delete(static_cast<char*>(p) - kAlign);
    return;
  }
  // an arena's block goes with the arena; under AddressSanitizer a use after this is caught
#ifdef KAVRA_ADDRESS_SANITIZER
  __asan_poison_memory_region(static_cast<char*>(p) - kMark, kMark + Rounded(bytes));
#else
  (void)bytes;
#endif
}

// ---------------------------------------------------------------- BaseClass and shared context

thread_local std::vector<std::wstring> BaseClass::lockstrings;
thread_local std::wstring BaseClass::session_id;
thread_local std::wstring BaseClass::tablename;
thread_local std::pair<std::wstring, std::wstring> BaseClass::identity_sequence;
thread_local std::wstring BaseClass::declare_cursor;
thread_local std::vector<std::wstring> BaseClass::TableNames;
thread_local int BaseClass::NeedTrans = 0;
thread_local std::vector<std::pair<std::wstring, std::wstring>> BaseClass::variables;
thread_local std::vector<std::pair<std::wstring, std::wstring>> BaseClass::declared_types;
thread_local int BaseClass::nesting = 0;
thread_local std::vector<std::wstring>* BaseClass::column_capture = nullptr;
thread_local bool BaseClass::function_body = false;
thread_local int BaseClass::loops = 0;
thread_local bool BaseClass::quoted_identifier = true;
thread_local std::vector<DeclareCursor*> BaseClass::cursors;
thread_local int BaseClass::returns_built = 0;
thread_local ReturnStyle BaseClass::return_style = ReturnStyle::kNone;
thread_local int BaseClass::results_built = 0;
thread_local std::map<int, std::wstring>* BaseClass::result_cursors = nullptr;
thread_local int BaseClass::procedure_calls = 0;
thread_local bool BaseClass::named_results = false;
thread_local int BaseClass::results_base = 0;
thread_local bool BaseClass::nocount = false;
thread_local int BaseClass::named_opened = 0;
thread_local int BaseClass::named_reasons_built = 0;
thread_local std::wstring BaseClass::return_rows;
thread_local int BaseClass::dynamic_level = 0;

RoutineScope::RoutineScope()
    : lock_level(BaseClass::lockstrings.size()),
      outer_cursors(std::move(BaseClass::cursors)),
      outer_loops(BaseClass::loops),
      returns_before(BaseClass::returns_built),
      outer_nocount(BaseClass::nocount) {
  BaseClass::nocount = false;  // a routine's SET NOCOUNT is its own
  BaseClass::lockstrings.emplace_back();
  BaseClass::cursors.clear();
  BaseClass::loops = 0;
}

RoutineScope::~RoutineScope() {
  BaseClass::lockstrings.resize(lock_level);
  BaseClass::cursors = std::move(outer_cursors);
  BaseClass::loops = outer_loops;
  BaseClass::nocount = outer_nocount;
}

std::wstring RoutineScope::locks() const {
  return lock_level < BaseClass::lockstrings.size() ? LocksInFunction(BaseClass::lockstrings[lock_level])
                                                     : std::wstring();
}

RoutineRendering::RoutineRendering(ReturnStyle style, std::wstring rows)
    : outer_declarations(std::move(BaseClass::declare_cursor)),
      outer_style(BaseClass::return_style),
      outer_rows(std::move(BaseClass::return_rows)),
      outer_results(BaseClass::result_cursors),
      outer_named(BaseClass::named_results),
      outer_base(BaseClass::results_base) {
  BaseClass::result_cursors = nullptr;  // a routine's rows are its own
  BaseClass::named_results = false;
  BaseClass::declare_cursor.clear();
  BaseClass::return_style = style;
  BaseClass::return_rows = std::move(rows);
}

RoutineRendering::~RoutineRendering() {
  BaseClass::declare_cursor = std::move(outer_declarations);
  BaseClass::return_style = outer_style;
  BaseClass::return_rows = std::move(outer_rows);
  BaseClass::result_cursors = outer_results;
  BaseClass::named_results = outer_named;
  BaseClass::results_base = outer_base;
}

std::wstring NextResultName() {
  return L"'kavra_p' || set_config('kavra.results', (COALESCE(NULLIF(current_setting('kavra.results', true), ''), "
         L"'0')::bigint + 1)::text, false)";
}

namespace {

// Leaves the routine being rendered (its status unknown).
std::wstring StopRoutine() {
  return BaseClass::return_style == ReturnStyle::kStatus ? L"RETURN NULL" : L"RETURN";
}

}  // namespace

std::wstring ErrorResult(const wchar_t* suffix) {
  if (BaseClass::declare_cursor.find(L"kavra_e text;\n") == std::wstring::npos)
    BaseClass::declare_cursor += L"kavra_e text;\nkavra_s text;\n";
  return L"kavra_rs := " + NextResultName() + L" || '_" + suffix + L"';\nOPEN kavra_rs FOR SELECT kavra_s, kavra_e";
}

std::wstring LocksInFunction(std::wstring locks) {
  static const std::wstring kSelectLock = L"SELECT kavra_lock_table";
  for (size_t pos = locks.find(kSelectLock); pos != std::wstring::npos; pos = locks.find(kSelectLock, pos + 7))
    locks.replace(pos, 6, L"PERFORM");
  return locks;
}

NestingGuard::NestingGuard() {
  if (++BaseClass::nesting > kMaxNesting) {
    --BaseClass::nesting;
    throw ENotImplemented(std::wstring(
        L"Some part of your SQL statement is nested too deeply. Rewrite the query or break it up "
        L"into smaller queries."));
  }
}

std::wstring BaseClass::make_string() { return std::wstring(); }

std::wstring BaseClass::make_string_func() { return make_string(); }

std::wstring BaseClass::stringliteral(const wchar_t* text) {
  std::wstring out(text ? text : L"");
  DoubleSymbol(out, L'\\');
  return out;
}

void BaseClass::reset_context() {
  lockstrings.clear();
  tablename.clear();
  identity_sequence.first.clear();
  identity_sequence.second.clear();
  declare_cursor.clear();
  variables.clear();
  TableNames.clear();
  NeedTrans = 0;
  declared_types.clear();
  nesting = 0;
  column_capture = nullptr;
  function_body = false;
  loops = 0;
  quoted_identifier = true;
  cursors.clear();
  returns_built = 0;
  return_style = ReturnStyle::kNone;
  results_built = 0;
  result_cursors = nullptr;
  procedure_calls = 0;
  named_results = false;
  results_base = 0;
  nocount = false;
  named_reasons_built = 0;
  named_opened = 0;
  return_rows.clear();
  dynamic_level = 0;
}

// ---------------------------------------------------------------- Queries_start

Queries_start::Queries_start(const TokenStruct* node) {
  switch (node->rule) {
    case 0:
      // the cursors of a batch are its own
      cursors.clear();
      queries = std::make_unique<Queries>(child(node, 0));
      break;
    case 1:  // CREATE PROCEDURE: a batch part of its own
      routine = std::make_unique<CreateProc>(child(node, 0));
      break;
    case 2:  // ALTER PROCEDURE
      throw ENotImplemented(child(node, 0));
    case 3:  // CREATE TRIGGER: a batch part of its own
      routine = std::make_unique<CreateTrigger>(child(node, 0));
      break;
    case 4:  // ALTER TRIGGER
      throw ENotImplemented(child(node, 0));
    case 5:
    case 6: {
      // <part> GO and <part> GO <part>: the parts in source order, collected in a loop; the
      // parse tree of a part goes once it is built
      struct Pending {
        const TokenStruct* parent;
        int index;
      };
      std::vector<Pending> pending{{nullptr, 0}};
      while (!pending.empty()) {
        const Pending p = pending.back();
        pending.pop_back();
        const TokenStruct* n = p.parent ? child(p.parent, p.index) : node;
        if (n->rule == 5) {
          pending.push_back({n, 0});
        } else if (n->rule == 6) {
          pending.push_back({n, 2});
          pending.push_back({n, 0});
        } else {
          parts.push_back(std::make_unique<Queries_start>(n));
          if (p.parent) ReleaseChild(p.parent, p.index);
        }
      }
      break;
    }
    default:
      throw EUnknownRule(node);
  }
}

std::wstring Queries_start::get_result() {
  if (queries) return queries->get_result();
  if (routine) return routine->make_string();
  // The parts render from the last to the first: the context reported to the caller is the one
  // left by the first part of the batch.
  std::vector<std::wstring> texts(parts.size());
  size_t size = 0;
  for (size_t i = parts.size(); i-- > 0;) {
    texts[i] = parts[i]->get_result();
    size += texts[i].size() + 2;
  }
  std::wstring out;
  out.reserve(size);
  for (const std::wstring& t : texts) {
    if (&t != &texts.front()) out += L";\n";
    out += t;
  }
  return out;
}

// ---------------------------------------------------------------- Queries

Queries::Queries(const TokenStruct* node) {
  const int results_before = results_built;
  const int reasons_before = named_reasons_built;
  const TokenStruct* walked = node;
  for (int i = 0; i < child_count(walked); ++i) {
    const TokenStruct* c = child(walked, i);
    if (is_terminal(c)) {
      if (c->symbol != SYM_SEMICOLON) throw EUnknownToken(c);
      continue;
    }
    if (c->rule >= 7 && c->rule <= 10) {  // the rest of the list
      walked = c;
      i = -1;
      continue;
    }
    switch (c->rule) {
      case 12:  // ALTER DATABASE
      case 30:  // ALTER VIEW
      case 33:  // ALTER FUNCTION
      case 42:  // ENABLE TRIGGER
      case 43:  // DISABLE TRIGGER
      case 47:  // SAVE TRAN
      case 57:  // PRINT
        throw ENotImplemented(c);
      default:
        break;
    }
    if ((c->rule < 7 || c->rule > 64) && c->rule != 1018 && c->rule != 1019) throw EUnknownRule(c);
    query_list.push_back(std::make_unique<Query>(c));
    // the statement's node holds all it needs: a long batch never keeps both trees whole
    ReleaseChild(walked, i);
  }
  selects_rows = results_built > results_before;
  named_reasons = named_reasons_built > reasons_before;
  // ROLLBACK TRAN RETURN n: the status goes with the rollback
  for (size_t k = 0; k + 1 < query_list.size(); ++k) {
    auto* rollback = dynamic_cast<RollbackTran*>(query_list[k]->get_statement());
    auto* following = dynamic_cast<ReturnExp*>(query_list[k + 1]->get_statement());
    if (rollback && following) rollback->set_return(following);
  }
}

namespace {

// Renders the statements from the last to the first (rendering changes the shared context, and
// the caller sees what the first statement leaves), skips the hoisted declarations and the texts
// that `render` leaves empty, and joins the rest in source order with ";\n". With `room` the
// joined text gets capacity for what the caller puts around it in place (a function around a
// batch: half as much again and a little more; room that is not written costs no memory).
//
// A long list's texts wait for the join as bytes when they are ASCII (all but names and literals
// in other scripts): a quarter of their size as wide text, so that a long batch is not held twice
// over in wide characters.
template <class Render>
std::wstring JoinStatements(const std::vector<std::unique_ptr<Query>>& list, Render render, bool room = false) {
  constexpr size_t kPackFrom = 4096;  // characters rendered before texts are kept as bytes
  struct Piece {
    bool packed;    // in `bytes` from `at`, else wide[at]
    size_t at, length;
  };
  std::vector<Piece> pieces;
  pieces.reserve(list.size());
  std::vector<std::wstring> wide;
  std::string bytes;
  size_t size = 0;
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if ((*it)->get_is_declare()) continue;
    std::wstring text = render(**it);
    if (text.empty()) continue;
    size += text.size() + 2;
    if (size > kPackFrom && IsAscii(text)) {
      pieces.push_back({true, bytes.size(), text.size()});
      bytes.append(text.begin(), text.end());
    } else {
      pieces.push_back({false, wide.size(), text.size()});
      wide.push_back(std::move(text));
    }
  }
  std::wstring result;
  result.reserve(room ? size + size / 2 + 1024 : size);
  for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
    if (!result.empty()) result += L";\n";
    if (it->packed) {
      const size_t from = result.size();
      result.resize(from + it->length);
      std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(it->at),
                bytes.begin() + static_cast<std::ptrdiff_t>(it->at + it->length), result.begin() + from);
    } else {
      result += wide[it->at];
    }
  }
  return result;
}

}  // namespace

std::wstring Queries::make_string() {
  std::wstring result = JoinStatements(query_list, [](Query& q) {
    std::wstring text = q.make_string();
    if (text.starts_with(L"UPDATE ")) text = L"SELECT UPDATEWITHSAVEROWCOUNT(" + EmbedStatement(text) + L"::text)";
    return text == L" " ? std::wstring() : text;
  });
  if (result.empty()) return L" ";
  return result;
}

std::wstring Queries::make_string_func() { return function_text(false); }

std::wstring Queries::function_text(bool wrapped) {
  struct FunctionBody {
    bool outer = function_body;
    FunctionBody() { function_body = true; }
    ~FunctionBody() { function_body = outer; }
  } inside;
  // a batch's body gets room for the function that get_result puts around it
  return JoinStatements(query_list, [](Query& q) { return q.make_string_func(); }, wrapped);
}

int Queries::base_of_results() const { return query_list.empty() ? 0 : query_list.front()->results_seen; }

std::wstring Queries::get_declare() {
  std::wstring out;
  for (auto& q : query_list)
    if (q->get_is_declare()) out += q->make_string() + L";\n";
  return out;
}

bool Queries::has_return() const {
  for (auto& q : query_list)
    if (q->get_is_return()) return true;
  return false;
}

std::vector<Query*> Queries::get_queries() const {
  std::vector<Query*> out;
  out.reserve(query_list.size());
  for (auto& q : query_list) out.push_back(q.get());
  return out;
}

std::wstring Queries::get_result() {
  if (lockstrings.empty()) lockstrings.emplace_back();
  declare_cursor.clear();
  std::wstring s = make_string();
  std::wstring d = get_declare() + declare_cursor;
  // a batch that begins with a function definition stays as it is (dynamic SQL in the place of
  // a statement may begin with one of its own: that batch is wrapped)
  const bool routine_first = !query_list.empty() && dynamic_cast<CreateFuncScalar*>(query_list.front()->get_statement());
  const bool wrapped = !d.empty() && !routine_first;
  if (!wrapped) {
    if (!lockstrings.empty() && !lockstrings.back().empty()) NeedTrans = 1;
    return s;
  }
  std::wstring().swap(s);  // the batch renders again as a function body
  const std::wstring locks = LocksInFunction(lockstrings.back());
  // The rows of its SELECT statements reach the client through cursors of the batch's own
  // names, which the batch's text fetches after the call, in the order of the statements, and
  // closes. (Dynamic SQL inside a function runs through EXECUTE, which keeps no rows.)
  std::map<int, std::wstring> results;
  // A batch that calls procedures opens its own result cursors as they do, so that all the rows
  // arrive in statement order, the procedures' included; so does a batch whose changes report
  // their row counts or whose errors arrive between its result sets, and one whose loop returns
  // rows (a cursor per turn).
  bool named = selects_rows && named_reasons && dynamic_level == 0;
  std::wstring body;
  {
    struct Collect {
      std::map<int, std::wstring>* outer = result_cursors;
      ReturnStyle outer_style = return_style;
      bool outer_named = named_results;
      int outer_base = results_base;
      Collect(std::map<int, std::wstring>* mine, bool selects, bool named, int base) {
        result_cursors = named ? nullptr : mine;
        named_results = named;
        results_base = base;
        if (mine && selects && !named) return_style = ReturnStyle::kBatch;
      }
      ~Collect() {
        result_cursors = outer;
        return_style = outer_style;
        named_results = outer_named;
        results_base = outer_base;
      }
    };
    const int opened_before = named_opened;
    {
      Collect collect(dynamic_level == 0 ? &results : nullptr, selects_rows, named, base_of_results());
      body = function_text(true);
    }
    // the SELECT statements that count may all be those of cursors and subqueries
    if (named && named_opened == opened_before) {
      named = false;
      std::wstring().swap(body);
      Collect collect(dynamic_level == 0 ? &results : nullptr, selects_rows, false, base_of_results());
      body = function_text(true);
    }
  }
  if (named) d += L"kavra_rs refcursor;\n";
  if (named && body.find(L"kavra_n = ROW_COUNT") != std::wstring::npos) d += L"kavra_n bigint;\n";
  if (named && body.find(L"kavra_e := SQLERRM") != std::wstring::npos) d += L"kavra_e text;\nkavra_s text;\n";
  // PL/pgSQL has no empty statement: a batch of nothing but declarations runs NULL
  if (body.find_first_not_of(L" \n") == std::wstring::npos) body = L"NULL";
  std::wstring fetches;
  if (results.empty() && body.find(L"EXIT kavra_batch") == std::wstring::npos) {
    body = WithRollback(std::move(body), ReturnStyle::kNone);
  } else {
    // RETURN leaves the labelled block; a cursor whose SELECT did not run (a branch not
    // taken, a RETURN before it, work undone by ROLLBACK) gives a result of no columns
    body = WithRollback(std::move(body), ReturnStyle::kBatch);
    body.insert(0, L"<<kavra_batch>>\nBEGIN\n");
    body += L";\nEND kavra_batch";
    for (const auto& [number, cursor] : results) {
      d += cursor + L" refcursor := '" + cursor + L"';\n";
      body += L";\nIF NOT EXISTS (SELECT 1 FROM pg_cursors WHERE name = '" + cursor + L"') THEN\nOPEN " + cursor +
              L" FOR SELECT WHERE false;\nEND IF";
      fetches += L"; FETCH ALL FROM " + cursor + L"; CLOSE " + cursor;
    }
  }
  if (body.find(L"GET DIAGNOSTICS __rowcount = ROW_COUNT;") != std::wstring::npos) d += L"__rowcount integer;\n";
  // dynamic SQL that runs inside the function of its batch has a function of its own
  const std::wstring name =
      L"temp_proc_" + session_id + (dynamic_level > 0 ? L"_" + std::to_wstring(dynamic_level) : std::wstring());
  const std::wstring start = L"CREATE OR REPLACE FUNCTION " + name + L"() RETURNS VOID AS ";
  // with result cursors the call itself is no result set: it selects no columns
  const std::wstring call = L" LANGUAGE plpgsql; SELECT " + std::wstring(fetches.empty() ? L"" : L"FROM ") + name +
                            L"()" + fetches + L"; DROP FUNCTION " + name + L"()";
  // The body may be most of a long batch: the text is put together around it, in the room it
  // was rendered with, rather than copied.
  std::wstring result = std::move(body);
  result.insert(0, start + L"\nDECLARE\n" + d + L"BEGIN\n" + locks);
  result += L";\nEND;\n";
  // "$$" unless the function body holds it (in a literal or a name)
  const std::wstring tag = DollarTag(std::wstring_view(result).substr(start.size()), true);
  result.insert(start.size(), tag);
  result += tag;
  result += call;
  lockstrings.pop_back();
  NeedTrans = 0;
  return result;
}

// ---------------------------------------------------------------- Query

Query::Query(const TokenStruct* node) : in_loop(loops > 0), results_seen(results_built + procedure_calls) {
  bool change = false;  // an INSERT, UPDATE or DELETE
  for (int i = 0; i < child_count(node); ++i) {
    const TokenStruct* c = child(node, i);
    if (is_terminal(c)) {
      switch (c->symbol) {
        case SYM_BREAK:
          statement = std::make_unique<BreakToken>();
          break;
        case SYM_CONTINUE:
          if (loops == 0)
            throw ENotImplemented(std::wstring(L"Cannot use a CONTINUE statement outside the scope of a WHILE statement."));
          statement = std::make_unique<ContinueToken>();
          break;
        case SYM_LABEL:  // a label alone changes nothing; a GOTO to it is refused
          statement = std::make_unique<NoStatement>();
          break;
        case SYM_GOTO: {
          // PL/pgSQL has no jump to a label
          const TokenStruct* label = child(node, i + 1);
          throw ENotImplemented(L"ERROR! GOTO " + std::wstring(label->text) + L" (line " + std::to_wstring(c->line) +
                                L", column " + std::to_wstring(c->column) +
                                L") is not translated: PL/pgSQL has no jump to a label!");
        }
        default:
          throw EUnknownToken(c);
      }
      break;
    }
    switch (c->rule) {
      case 86: case 87: case 88: case 89:             // CREATE DATABASE with files
      case 302: case 305: case 306: case 307:         // ALTER TABLE forms
      case 372: case 373: case 374: case 375:         // schemas
      case 395:                                       // CREATE XML INDEX
      case 564: case 565: case 566: case 567:         // roles
      case 917: case 918:                             // CASE as a statement
        throw EUnknownRule(c);
      case 84: case 85:                               // CREATE DATABASE
        statement = std::make_unique<Createdb>(c);
        break;
      case 454:                                       // SELECT
        statement = std::make_unique<Selectstm>(c);
        may_fail = true;
        break;
      case 201:                                       // DROP DATABASE
        statement = std::make_unique<Dropdb>(c);
        break;
      case 225:                                       // CREATE TABLE
        statement = std::make_unique<CreateTable>(c);
        break;
      case 303:                                       // ALTER TABLE ADD
        statement = std::make_unique<AlterTableAdd>(c);
        break;
      case 304:                                       // ALTER TABLE DROP
        statement = std::make_unique<AlterTableDrop>(c);
        break;
      case 326:                                       // DROP TABLE
        statement = std::make_unique<DropTable>(c);
        break;
      case 393: case 394:                             // CREATE INDEX
        statement = std::make_unique<CreateIndex>(c);
        break;
      case 396:                                       // DROP INDEX
        statement = std::make_unique<DropIndex>(c);
        break;
      case 612:                                       // INSERT ... VALUES
        statement = std::make_unique<InsertValues>(c);
        change = true;
        break;
      case 613:                                       // INSERT ... SELECT
        statement = std::make_unique<InsertSelect>(c);
        change = true;
        break;
      case 614:                                       // INSERT ... DEFAULT VALUES
        statement = std::make_unique<InsertDefaults>(c);
        change = true;
        break;
      case 636:                                       // CREATE VIEW
        statement = std::make_unique<CreateView>(c);
        break;
      case 638:                                       // DROP VIEW
        statement = std::make_unique<DropView>(c);
        break;
      case 665:                                       // CREATE FUNCTION
        statement = std::make_unique<CreateFuncScalar>(child(c, 0));
        break;
      case 666:
        statement = std::make_unique<CreateFuncInline>(child(c, 0));
        break;
      case 667:
        statement = std::make_unique<CreateFuncMult>(child(c, 0));
        break;
      case 686:                                       // DROP FUNCTION
        statement = std::make_unique<DropFunc>(c);
        break;
      case 760:                                       // DROP PROCEDURE
        statement = std::make_unique<DropProc>(c);
        break;
      case 839:                                       // DROP TRIGGER
        statement = std::make_unique<DropTrigger>(c);
        break;
      case 615:                                       // INSERT ... EXEC
      case 668:                                       // CREATE FUNCTION ... EXTERNAL NAME
      case 837: case 838:                             // DROP TRIGGER ... ON ALL SERVER, ON DATABASE
      case 859: case 860: case 861: case 862:         // named, marked, distributed
      case 864: case 865: case 867:                   // transactions
      case 869: case 870: case 872:
      case 914: case 915:                             // EXEC (...) AS LOGIN, AS USER
        throw ENotImplemented(c);
      case 595:                                       // UPDATE
        statement = std::make_unique<UpdateStmt>(c);
        change = true;
        break;
      case 625:                                       // DELETE
        statement = std::make_unique<DeleteStmt>(c);
        change = true;
        break;
      case 802: case 803: case 1039:                  // DECLARE CURSOR, SET @c = CURSOR
        statement = std::make_unique<DeclareCursor>(c);
        break;
      case 804:
        statement = std::make_unique<OpenCursor>(c);
        break;
      case 805: case 806:
        statement = std::make_unique<FetchCursor>(c);
        break;
      case 807:
        statement = std::make_unique<CloseCursor>(c);
        break;
      case 808:
        statement = std::make_unique<DeallocateCursor>(c);
        break;
      case 913:                                       // EXEC ('statement')
        statement = std::make_unique<ExecuteParan>(c);
        break;
      case 916:                                       // EXEC procedure arguments
        statement = std::make_unique<ExecuteExp>(c);
        may_fail = true;
        is_call = true;
        break;
      case 1009:                                      // ODBC call escape
        statement = std::make_unique<CallClause1>(c);
        break;
      case 858:
        statement = std::make_unique<BeginTran>(c);
        break;
      case 863: case 866:
        statement = std::make_unique<CommitTran>(c);
        break;
      case 868: case 871:
        statement = std::make_unique<RollbackTran>(c);
        break;
      case 930:
        statement = std::make_unique<RaiseError>(c);
        ++named_reasons_built;
        break;
      case 1010:
        statement = std::make_unique<UseExp>(c);
        break;
      case 1011:
        statement = std::make_unique<DumpTran>(c);
        break;
      case 1012: case 1013:
        statement = std::make_unique<ReturnExp>(c);
        is_return = true;
        ++returns_built;
        break;
      case 1014:
        statement = std::make_unique<CopyExp>(c);
        break;
      case 1015:
        statement = std::make_unique<DBCC>(c);
        break;
      case 1016:
        statement = std::make_unique<TruncateTable>(c);
        break;
      case 875: case 876:                             // WHILE
        statement = std::make_unique<WhileClass>(c);
        break;
      case 877: case 878:                             // IF
        statement = std::make_unique<IfElseClass>(c);
        break;
      case 922: {
        statement = std::make_unique<SetNocount>(c);
        for (int k = 0; k < child_count(c); ++k)
          if (child(c, k)->symbol == NT_ON_OFF) nocount = child(child(c, k), 0)->symbol == SYM_ON;
        break;
      }
      case 923: case 927: statement = std::make_unique<SetExpE>(c); may_fail = true; break;
      case 924: case 925: statement = std::make_unique<SetExp>(c); may_fail = true; break;
      case 926: statement = std::make_unique<SetTransaction>(c); break;
      case 928: statement = std::make_unique<SetVars>(c); may_fail = true; break;
      case 929:                                       // DECLARE
        statement = std::make_unique<Declare>(c);
        // A table variable renders as CREATE TEMPORARY TABLE and stays in place.
        is_declare = !static_cast<Declare*>(statement.get())->declares_table();
        break;
      default:
        throw EUnknownRule(c);
    }
  }
  if (change) {
    reports_count = !nocount;
    may_fail = true;
    ++named_reasons_built;
  }
}

std::wstring Query::make_string() {
  if (!statement) throw ENotImplemented(std::wstring(L"ERROR! base class is not initialized!\n"));
  return statement->make_string();
}

namespace {

// Whether a statement of a function body reads @@ROWCOUNT as a value (__ROWCOUNT, in any case,
// as a word of its own).
bool reads_row_count(const std::wstring& text) {
  static const std::wstring kName = L"__ROWCOUNT";
  const std::wstring upper = ToUpper(text);
  auto word_char = [](wchar_t c) {
    return c == L'_' || c == L'$' || (c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'Z') ||
           (c >= L'a' && c <= L'z') || c > 127;
  };
  for (size_t pos = upper.find(kName); pos != std::wstring::npos; pos = upper.find(kName, pos + 1)) {
    const size_t end = pos + kName.size();
    if ((pos == 0 || !word_char(upper[pos - 1])) && (end == upper.size() || !word_char(upper[end])))
      return true;
  }
  return false;
}

}  // namespace

std::wstring Query::make_string_func() {
  if (!statement) throw ENotImplemented(std::wstring(L"ERROR! base class is not initialized!\n"));
  const bool results_before = in_loop || results_seen > results_base;
  std::wstring text = statement->make_string_func();
  if (reports_count && named_results) {
    // the count reaches the client as an empty cursor whose name carries it (ROW_COUNT stays the
    // change's for an @@ROWCOUNT after it: neither assignments nor OPEN set it)
    if (declare_cursor.find(L"kavra_n bigint;\n") == std::wstring::npos) declare_cursor += L"kavra_n bigint;\n";
    text += L";\nGET DIAGNOSTICS kavra_n = ROW_COUNT;\nkavra_rs := " + NextResultName() +
            L" || '_' || kavra_n;\nOPEN kavra_rs FOR SELECT WHERE false";
  }
  if (may_fail && named_results && results_before && text.find_first_not_of(L" \n") != std::wstring::npos) {
    // An error of the statement is a result of its own after the results that may be open
    // before it (which a failing call would take with it): the block undoes the statement's work
    // and keeps the cursors opened before it; the routine ends there, and the driver ends the
    // batch at that result. After a procedure's call the error it left ends the caller too.
    // ROLLBACK's condition passes through to the routine's own block.
    text = L"BEGIN\n" + text + L";\nEXCEPTION WHEN SQLSTATE 'KR001' THEN\nRAISE;\nWHEN OTHERS THEN\nkavra_s := SQLSTATE;\n"
           L"kavra_e := SQLERRM;\n" + ErrorResult(L"f") + L";\n" + StopRoutine() + L";\nEND";
  }
  if (is_call && named_results) {
    text += L";\nIF EXISTS (SELECT FROM pg_cursors WHERE name LIKE 'kavra\\_p%\\_f') THEN\n" + StopRoutine() + L";\nEND IF";
  }
  // @@ROWCOUNT as a value: the count of the statement before, which PL/pgSQL keeps as a
  // diagnostics item, read into the function's variable __rowcount right before the statement
  if (reads_row_count(text)) text = L"GET DIAGNOSTICS __rowcount = ROW_COUNT;\n" + text;
  return text;
}

// ---------------------------------------------------------------- names

namespace {

// The name that a delimited identifier stands for: [name] or "name" without its delimiters, the
// closing delimiter written twice inside it taken once ([a]]b] is a]b, "a""b" is a"b); any other
// text as it is.
std::wstring DelimitedName(std::wstring_view text) {
  if (text.size() < 2) return std::wstring(text);
  wchar_t close;
  if (text.front() == L'[' && text.back() == L']')
    close = L']';
  else if (text.front() == L'"' && text.back() == L'"')
    close = L'"';
  else
    return std::wstring(text);
  std::wstring name;
  name.reserve(text.size() - 2);
  for (size_t i = 1; i + 1 < text.size(); ++i) {
    name += text[i];
    if (text[i] == close && i + 2 < text.size() && text[i + 1] == close) ++i;
  }
  return name;
}

}  // namespace

ClassId::ClassId(const TokenStruct* node) {
  if (!is_terminal(node) || node->symbol != SYM_ID) throw EUnknownToken(node);
  ms_id = node->text;
  // The name that the text stands for (as DelimitedName reads it), quoted (as QuoteName writes
  // it) and lower-cased, made in one pass.
  std::wstring_view text = ms_id;
  wchar_t close = 0;
  if (text.size() >= 2 && text.front() == L'[' && text.back() == L']')
    close = L']';
  else if (text.size() >= 2 && text.front() == L'"' && text.back() == L'"')
    close = L'"';
  if (!close && text.starts_with(L"#") && !text.starts_with(L"##")) {
    // #name: a temporary table of the session. ##name, a global temporary table that every
    // session sees, stays a plain table named "##name".
    text.remove_prefix(1);
    tmp = true;
  }
  id.reserve(text.size() + 2);
  id += L'"';
  if (close) {
    for (size_t i = 1; i + 1 < text.size(); ++i) {
      if (text[i] == L'"') id += L'"';
      id += text[i];
      if (text[i] == close && i + 2 < text.size() && text[i + 1] == close) ++i;
    }
  } else {
    for (wchar_t c : text) {
      if (c == L'"') id += L'"';
      id += c;
    }
  }
  id += L'"';
  ToLower(id);
}

std::wstring ClassId::make_string(const std::wstring& prefix) const {
  if (!prefix.empty() && prefix.front() == L'"')
    return prefix.substr(0, prefix.size() - 1) + id.substr(1);
  return L'"' + prefix + id.substr(1);
}

std::wstring ClassId::make_string_r(const std::wstring& suffix) const {
  std::wstring s = suffix;
  if (s.size() >= 2 && s.front() == L'"' && s.back() == L'"') s = s.substr(1, s.size() - 2);
  return id.substr(0, id.size() - 1) + s + L'"';
}

std::wstring ClassId::get_ms_id() const { return DelimitedName(ms_id); }

std::wstring QuoteName(std::wstring_view name) {
  std::wstring out;
  out.reserve(name.size() + 2);
  out += L'"';
  for (wchar_t c : name) {
    if (c == L'"') out += L'"';
    out += c;
  }
  out += L'"';
  return out;
}

void ClassId::set_id(const std::wstring& text) {
  id = text;
  if (id.empty() || id.front() != L'"') id.insert(id.begin(), L'"');
  if (id.size() < 2 || id.back() != L'"') id.push_back(L'"');
}

FullId::FullId(const TokenStruct* node) {
  // the children that hold the parts of the name, by rule
  static constexpr int k204[] = {0, 3}, k205[] = {0, 2, 4}, k206[] = {0, 2}, k207[] = {0, 2, 4, 6},
                       k208[] = {0, 3, 5}, k211[] = {0};
  std::span<const int> taken;
  switch (node->rule) {
    case 204: taken = k204; level = 2; break;
    case 205: taken = k205; level = 2; break;
    case 206: taken = k206; level = 1; break;
    case 207: taken = k207; level = 3; break;
    case 208: taken = k208; level = 2; break;
    case 211: taken = k211; level = 0; break;
    case 209:
    case 210:
      throw ENotImplemented(node);
    default:
      throw EUnknownRule(node);
  }
  parts.reserve(taken.size());
  for (int i : taken) parts.push_back(std::make_unique<ClassId>(child(node, i)));
  auto is = [this](size_t i, const wchar_t* name) { return parts[i]->has_id(name); };
  if (level == 1 && parts.size() == 2 && is(0, L"\"dbo\"")) {
    parts.erase(parts.begin());
    level = 0;
  } else if (level == 2 && parts.size() == 3 && is(1, L"\"dbo\"")) {
    parts.erase(parts.begin() + 1);
    level = 1;
  } else if (level == 2 && parts.size() == 2 && is(0, L"\"master\"")) {
    parts.erase(parts.begin());
    level = 0;
  } else if (level == 2 && parts.size() == 2 && is(0, L"\"tempdb\"")) {
    level = 1;
    // tempdb..##g: a global temporary table is a plain table of the database
    if (is(1, L"\"sysobjects\"") || parts[1]->get_ms_id().starts_with(L"##")) {
      parts.erase(parts.begin());
      level = 0;
    } else {
      parts[0]->set_id(L"pg_temp");
    }
  } else if (level == 3 && parts.size() == 4 && is(1, L"\"dbo\"")) {
    parts.erase(parts.begin() + 1);
    level = 2;
  }
}

template <class Render>
std::wstring FullId::render(Render last) {
  const size_t n = parts.size();
  if (n == 1) return last(*parts[0]);
  if (n == 2 && (level == 2 || level == 1)) return parts[0]->make_string() + L"." + last(*parts[1]);
  if (n == 3 && level == 2)
    return parts[0]->make_string() + L"." + parts[1]->make_string() + L"." + last(*parts[2]);
  return std::wstring();
}

std::wstring FullId::make_string() {
  return render([](ClassId& id) { return id.make_string(); });
}

std::wstring FullId::make_string(const std::wstring& prefix) {
  return render([&prefix](ClassId& id) { return id.make_string(prefix); });
}

std::wstring FullId::make_string_r(const std::wstring& suffix) {
  return render([&suffix](ClassId& id) { return id.make_string_r(suffix); });
}

bool FullId::is_tmp() const { return !parts.empty() && parts.back()->is_tmp(); }

std::vector<ClassId*> FullId::get_ids() const {
  std::vector<ClassId*> out;
  for (auto& p : parts) out.push_back(p.get());
  return out;
}

FullIdList::FullIdList(const TokenStruct* node) {
  WalkList(node, NT_FULLIDLIST, [this](const TokenStruct* c) {
    if (c->symbol == NT_FULLID)
      names.push_back(std::make_unique<FullId>(c));
    else if (c->symbol != SYM_COMMA)
      throw EUnknownToken(c);
  });
}

std::wstring FullIdList::make_string() { return JoinTexts(names, L", "); }

std::vector<FullId*> FullIdList::get_names() const {
  std::vector<FullId*> out;
  out.reserve(names.size());
  for (auto& n : names) out.push_back(n.get());
  return out;
}

IdList::IdList(const TokenStruct* node) {
  WalkList(node, NT_IDLIST, [this](const TokenStruct* c) {
    switch (c->symbol) {
      case SYM_ID: items.push_back(Item{std::make_unique<ClassId>(c), std::wstring()}); break;
      case NT_ORDERTYPE:
        if (!items.empty()) items.back().order = c->rule == 934 ? L"ASC " : c->rule == 935 ? L"DESC " : L"";
        break;
      case SYM_COMMA:
      case SYM_LPAREN:
      case SYM_RPAREN:
        break;
      default:
        throw EUnknownToken(c);
    }
  });
}

std::wstring IdList::make_string() {
  std::wstring out;
  for (const Item& item : items) {
    if (&item != &items.front()) out += L", ";
    out += item.name->make_string();
    if (!item.order.empty()) out += L" " + item.order;
  }
  return out;
}

std::vector<std::wstring> IdList::get_names() const {
  std::vector<std::wstring> out;
  out.reserve(items.size());
  for (const Item& item : items) out.push_back(item.name->make_string());
  return out;
}

std::wstring IdList2::make_string() { return L"(" + IdList::make_string() + L")"; }

Vars::Vars(const TokenStruct* node) {
  if (!is_terminal(node) || node->symbol != SYM_VARS) throw EUnknownToken(node);
  name = node->text;
  for (const auto& [from, to] : variables)
    if (name == from) name = to;
  if (!name.empty() && name.front() == L'@') name.front() = L'_';
}

// @@TRANCOUNT: the open BEGIN TRAN statements of the transaction, kept in a transaction-local
// setting (a batch's BEGIN TRAN sets it to 1, a routine's counts it up, COMMIT down; the end of
// the transaction clears it)
constexpr const wchar_t* kTranCount = L"COALESCE(NULLIF(current_setting('kavra.trancount', true), ''), '0')::integer";

GlobalVars::GlobalVars(const TokenStruct* node) {
  if (!is_terminal(node) || node->symbol != SYM_GLOBALVARS) throw EUnknownToken(node);
  name = node->text;
  name.replace(0, 2, L"__");
  const std::wstring upper = ToUpper(name);
  // the statement-level counters are read where they stand (the row count, the FETCH status)
  if (upper == L"__ROWCOUNT" || upper == L"__FETCH_STATUS") return;
  static const std::pair<const wchar_t*, const wchar_t*> kValues[] = {
      // the last value an identity column took in the session (a support function)
      {L"__IDENTITY", L"kavra_identity()"},
      // a statement that fails ends the batch: a statement that reads @@ERROR follows one that
      // completed
      {L"__ERROR", L"0"},
      {L"__TRANCOUNT", kTranCount},
      {L"__VERSION", L"version()"},
      {L"__SPID", L"pg_backend_pid()"},
      {L"__SERVERNAME", L"current_setting('cluster_name')"},
      {L"__MAX_CONNECTIONS", L"current_setting('max_connections')::integer"},
      {L"__LANGUAGE", L"'us_english'"},
      {L"__DATEFIRST", L"7"},
  };
  for (const auto& [from, to] : kValues) {
    if (upper == from) {
      name = to;
      return;
    }
  }
  throw ENotImplemented(L"ERROR! The global variable " + std::wstring(node->text) + L" is not translated!");
}

// ---------------------------------------------------------------- type names

std::wstring TypeName::get_params(const TokenStruct* node) {
  std::wstring out;
  bool open = false;
  for (int i = 0; i < child_count(node); ++i) {
    const TokenStruct* c = child(node, i);
    if (c->symbol == SYM_LPAREN) open = true;
    if (open && c->text) out += c->text;
  }
  return out;
}

std::wstring TypeName::to_typename(const std::wstring& name) {
  std::wstring n = DelimitedName(name);
  static const std::pair<const wchar_t*, const wchar_t*> kTypes[] = {
      {L"CHAR", L"Mchar "}, {L"VARCHAR", L"Mvarchar "}, {L"MONEY", L"DECIMAL(19,4)"},
      {L"DATETIME", L"TIMESTAMP"}, {L"BIT", L"MS_BIT"}, {L"IMAGE", L"BYTEA"},
  };
  const std::wstring upper = ToUpper(n);
  for (const auto& [from, to] : kTypes)
    if (upper == from) return to;
  // A user-written type name with other characters than a plain name's stays one name.
  return IsPlainName(n) ? n : QuoteName(n);
}

TypeName::TypeName(const TokenStruct* node) {
  switch (node->rule) {
    case 327: type = L"BIGINT"; break;
    case 328: type = L"DECIMAL"; break;
    case 329: case 330: type = L"DECIMAL" + get_params(node); break;
    case 331: type = L"NUMERIC"; break;
    case 332: case 333: type = L"NUMERIC" + get_params(node); break;
    case 334: type = L"INT"; break;
    case 335: type = L"INTEGER"; break;
    case 336: type = L"SMALLINT"; break;
    case 337: type = L"DECIMAL(19,4)"; break;
    case 338: type = L"TINYINT"; break;
    case 339: type = L"DECIMAL(10,4)"; break;
    case 340: type = L"MS_BIT"; break;
    case 341: type = L"FLOAT"; break;
    case 342: type = L"REAL"; break;
    case 344: type = L"MCHAR " + get_params(node); break;
    case 345: type = L"MCHAR"; break;
    case 346: type = L"MVARCHAR " + get_params(node); break;
    case 347: type = L"MVARCHAR"; break;
    case 348: type = L"MCHAR"; break;
    case 349: type = L"MCHAR " + get_params(node); break;
    case 350: type = L"TEXT"; break;
    case 351: type = L"MVARCHAR"; break;
    case 352: type = L"MVARCHAR " + get_params(node); break;
    case 354: type = L"BYTEA"; break;
    case 355: type = L"BIT VARYING"; break;
    case 356: type = L"CURSOR"; break;
    case 359: type = L"oid"; break;
    case 360: type = L"TABLE"; break;
    case 361: type = L"XML"; break;
    case 362: type = to_typename(child(node, 0)->text); break;
    case 363: case 364: type = to_typename(child(node, 0)->text) + get_params(node); break;
    case 343:  // SMALLDATETIME
    case 353:  // BINARY
    case 357:  // TIMESTAMP
    case 358:  // SQL_VARIANT
      throw ENotImplemented(node);
    default:
      throw EUnknownRule(node);
  }
}

// ---------------------------------------------------------------- utility statements

namespace {

// Walks a statement's children: `build` takes the parts it knows and returns true; the symbols
// in `skipped` are the statement's own words; anything else is unexpected.
template <class Build>
void WalkChildren(const TokenStruct* node, std::initializer_list<int> skipped, Build build) {
  for (int i = 0; i < child_count(node); ++i) {
    const TokenStruct* c = child(node, i);
    if (build(c)) continue;
    bool skip = false;
    for (int s : skipped) skip = skip || c->symbol == s;
    if (!skip) throw EUnknownToken(c);
  }
}


}  // namespace

Createdb::Createdb(const TokenStruct* node) {
  WalkChildren(node, {SYM_CREATE, SYM_DATABASE, SYM_COLLATE, NT_COLLATION_NAME}, [&](const TokenStruct* c) {
    if (c->symbol == SYM_ID) {
      name = std::make_unique<ClassId>(c);
      return true;
    }
    if (c->symbol == NT_DBCONTSOPT) {
      if (c->rule != 91) throw ENotImplemented(c);
      return true;
    }
    return false;
  });
}

std::wstring Createdb::make_string() { return L"CREATE DATABASE " + name->make_string(); }

Dropdb::Dropdb(const TokenStruct* node) {
  WalkChildren(node, {SYM_DROP, SYM_DATABASE}, [&](const TokenStruct* c) {
    if (c->symbol != NT_IDLIST) return false;
    names = std::make_unique<IdList>(c);
    return true;
  });
}

std::wstring Dropdb::make_string() {
  std::wstring out;
  for (const std::wstring& name : names->get_names()) {
    if (!out.empty()) out += L";\n";
    out += L"DROP DATABASE " + name;
  }
  return out;
}

UseExp::UseExp(const TokenStruct* node) {
  WalkChildren(node, {SYM_USE}, [&](const TokenStruct* c) {
    if (c->symbol != SYM_ID) return false;
    name = std::make_unique<ClassId>(c);
    return true;
  });
}

// The driver switches to the named database. A plain name goes as it is; any other goes quoted,
// so that nothing of it can be read as a statement of its own (the driver unquotes it).
std::wstring UseExp::make_string() {
  const std::wstring quoted = name->make_string();
  const std::wstring_view inner = std::wstring_view(quoted).substr(1, quoted.size() - 2);
  return L"USE " + (IsPlainName(inner) ? std::wstring(inner) : quoted);
}

ReturnExp::ReturnExp(const TokenStruct* node) {
  WalkChildren(node, {SYM_RETURN}, [&](const TokenStruct* c) {
    if (c->symbol != NT_EXPRESSION) return false;
    value = std::make_unique<Expression>(c);
    return true;
  });
}

ReturnExp::~ReturnExp() = default;

std::wstring ReturnExp::make_string() {
  // RETURN exists only inside a function: make the batch wrap
  if (declare_cursor.empty()) declare_cursor = L" ";
  return make_string_func();
}

std::wstring ReturnExp::make_string_func() {
  switch (return_style) {
    case ReturnStyle::kStatus:  // a procedure without a value returns the status 0
      return value ? L"RETURN " + value->make_string() : L"RETURN 0";
    case ReturnStyle::kTrigger:
      return L"RETURN NULL";
    case ReturnStyle::kRows:
      return return_rows;
    case ReturnStyle::kBatch:
      return L"EXIT kavra_batch";
    case ReturnStyle::kNone:
      break;
  }
  // a function that returns nothing (or its OUT parameters, or rows it has given) takes no value
  return L"RETURN";
}

std::wstring BeginTran::make_string_func() {
  return std::wstring(L"PERFORM set_config('kavra.trancount', (") + kTranCount + L" + 1)::text, true)";
}

std::wstring CommitTran::make_string_func() {
  return std::wstring(L"PERFORM set_config('kavra.trancount', greatest(") + kTranCount + L" - 1, 0)::text, true)";
}

std::wstring RollbackTran::make_string_func() {
  if (return_style == ReturnStyle::kTrigger)
    return L"RAISE EXCEPTION 'The transaction ended in the trigger. The batch has been aborted.'";
  std::wstring status = L"'0'";
  if (following_return && following_return->get_value() && return_style == ReturnStyle::kStatus)
    status = L"(" + following_return->get_value()->make_string() + L")::text";
  return L"RAISE EXCEPTION USING ERRCODE = 'KR001', MESSAGE = " + status;
}

std::wstring WithRollback(std::wstring body, ReturnStyle style) {
  if (body.find(L"ERRCODE = 'KR001'") == std::wstring::npos) return body;
  const wchar_t* back = style == ReturnStyle::kStatus  ? L"RETURN SQLERRM::integer"
                        : style == ReturnStyle::kBatch ? L"NULL"
                                                       : L"RETURN";
  body.insert(0, L"BEGIN\n");
  body += L";\nEXCEPTION WHEN SQLSTATE 'KR001' THEN\n";
  body += back;
  body += L";\nEND";
  return body;
}

RaiseError::RaiseError(const TokenStruct* node) {
  WalkChildren(node, {SYM_RAISERROR, SYM_LPAREN, SYM_RPAREN}, [&](const TokenStruct* c) {
    if (c->symbol != NT_EXPRLIST) return false;
    arguments = std::make_unique<ExpList>(c);
    return true;
  });
}

RaiseError::~RaiseError() = default;

std::wstring RaiseError::make_string() {
  // RAISE exists only in PL/pgSQL: the batch runs as a function
  if (declare_cursor.empty()) declare_cursor = L" ";
  return make_string_func();
}

std::wstring RaiseError::make_string_func() {
  const std::wstring raise = raise_text();
  if (!named_results) return raise;
  // Beside result cursors the error is a result of its own, in its place among them, and the
  // statements after it run (as on SQL Server): the error's state and message go to the client
  // through a cursor named with "_e".
  return L"BEGIN\n" + raise + L";\nEXCEPTION WHEN OTHERS THEN\nkavra_s := SQLSTATE;\nkavra_e := SQLERRM;\nEND;\n" +
         ErrorResult(L"e");
}

std::wstring RaiseError::raise_text() {
  const std::vector<std::wstring> e = arguments->get_expressions();
  const std::wstring& first = e.front();
  const bool number = !first.empty() && first.front() >= L'0' && first.front() <= L'9';
  if (!number && e.size() == 3) return L"RAISE EXCEPTION USING MESSAGE = " + first;
  if (!first.empty() && first.front() == L'\'' && e.size() > 3) {
    // "%s" and "%d" placeholders become the "%" of PL/pgSQL
    std::wstring format;
    format.reserve(first.size());
    // (the closing apostrophe is never taken for a placeholder's letter)
    for (size_t i = 0; i < first.size(); ++i) {
      format += first[i];
      if (first[i] == L'%' && i + 2 < first.size()) ++i;
    }
    std::wstring out = L"RAISE EXCEPTION " + format;
    for (size_t i = 3; i < e.size(); ++i) out += L", " + e[i];
    return out;
  }
  if (number) return L"RAISE EXCEPTION USING MESSAGE = (SELECT text FROM sysmessages WHERE message_id=" + first + L")";
  throw ENotImplemented(std::wstring(L"ERROR! Unknown RAISERROR instruction!"));
}

DBCC::DBCC(const TokenStruct* node) {
  WalkChildren(node, {SYM_DBCC}, [&](const TokenStruct* c) {
    if (c->symbol == SYM_ID) {
      command = std::make_unique<ClassId>(c);
      return true;
    }
    if (c->symbol == NT_EXPRESSION) {
      argument = std::make_unique<Expression>(c);
      return true;
    }
    return false;
  });
}

DBCC::~DBCC() = default;

// DBCC DBREINDEX ('table'): the server-side kavra_reindex resolves the name as SQL Server writes
// it and rebuilds the table's indexes.
std::wstring DBCC::make_string() { return L"SELECT " + reindex_call(); }

std::wstring DBCC::make_string_func() { return L"PERFORM " + reindex_call(); }

std::wstring DBCC::reindex_call() {
  const std::wstring x = argument->make_string();
  if (command->make_string() == L"\"dbreindex\"" && !x.empty() && x.front() == L'(')
    return L"kavra_reindex" + x;
  throw ENotImplemented(std::wstring(L"ERROR! DBCC is not fully implemented!"));
}

TruncateTable::TruncateTable(const TokenStruct* node) {
  WalkChildren(node, {SYM_TRUNCATE, SYM_TABLE}, [&](const TokenStruct* c) {
    if (c->symbol != NT_FULLID) return false;
    table = std::make_unique<FullId>(c);
    return true;
  });
}

std::wstring TruncateTable::make_string() { return L"TRUNCATE TABLE " + table->make_string(); }

CopyExp::CopyExp(const TokenStruct* node) {
  WalkChildren(node, {SYM_COPY, SYM_FROM, SYM_DELIMITER, SYM_AS, SYM_NULL}, [&](const TokenStruct* c) {
    if (c->symbol == SYM_ID) {
      ids.push_back(std::make_unique<ClassId>(c));
      return true;
    }
    if (c->symbol == SYM_STRINGLITERAL) {
      std::wstring literal = c->text;
      DoubleSymbol(literal, L'\\');
      literals.push_back(std::move(literal));
      return true;
    }
    return false;
  });
}

std::wstring CopyExp::make_string() {
  return L"COPY " + ids[0]->make_string() + L" FROM " + literals[0] + L" DELIMITER AS " + literals[1] +
         L" NULL AS " + literals[2] + L" " + ids[1]->make_string();
}

DumpTran::DumpTran(const TokenStruct* node) {
  WalkChildren(node, {SYM_DUMP, SYM_WITH, SYM_TRUNCATE_ONLY, NT_TRANS, SYM_ID}, [](const TokenStruct*) { return false; });
}

}  // namespace kavra
