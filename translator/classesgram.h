// Statement tree core: the node base class with the shared translation context, the batch,
// statement list and statement classes, names and type names.
#ifndef KAVRA_CLASSESGRAM_H
#define KAVRA_CLASSESGRAM_H

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine.h"
#include "exceptions.h"
#include "grammar_symbols.h"
#include "grammar_tables.h"

namespace kavra {

class DeclareCursor;  // cursors.h

// The memory of the nodes of one batch: handed out in order from chunks and given back all at
// once when the arena goes, after the nodes (ParseIntoClass makes one around the batch). While it
// exists it is the thread's arena: the nodes made on the thread come from it (an arena made
// while another exists, for dynamic SQL translated during rendering, takes over until it goes).
class ObjectArena {
 public:
  ObjectArena();
  ~ObjectArena();
  ObjectArena(const ObjectArena&) = delete;
  ObjectArena& operator=(const ObjectArena&) = delete;

  // `bytes` for a node (aligned for any object) from the thread's arena, or from the heap when
  // the thread has none or the node is large; Free takes back either kind.
  static void* Allocate(std::size_t bytes);
  static void Free(void* p, std::size_t bytes) noexcept;

 private:
  void* Take(std::size_t bytes);
  void NewChunk();

  ObjectArena* outer_;
  char* next_ = nullptr;
  char* end_ = nullptr;
  void* last_chunk_ = nullptr;
};

// What RETURN gives back in a generated function body: kStatus, the value (a procedure's return
// status, 0 without one; a scalar function's value); kNone, nothing (a batch, a procedure with
// OUTPUT parameters or one that returns rows); kTrigger, NULL (a trigger function); kRows, the
// rows of a multi-statement table function (BaseClass::return_rows).
// What RETURN gives back: a procedure's status, nothing, a trigger's NULL, the rows of a
// table-valued function; kBatch leaves the body of a batch that still fetches its result cursors.
enum class ReturnStyle { kStatus, kNone, kTrigger, kRows, kBatch };

// Base of every statement, clause and expression node. A node builds its children from the
// parse tree in its constructor and owns them.
class BaseClass {
 public:
  BaseClass() = default;
  BaseClass(const BaseClass&) = delete;
  BaseClass& operator=(const BaseClass&) = delete;
  virtual ~BaseClass() = default;

  // Nodes live in the batch's arena (ObjectArena).
  static void* operator new(std::size_t bytes) { return ObjectArena::Allocate(bytes); }
  static void operator delete(void* p, std::size_t bytes) noexcept { ObjectArena::Free(p, bytes); }

  // The node's PostgreSQL text.
  virtual std::wstring make_string();
  // The node's text inside a generated PL/pgSQL function body.
  virtual std::wstring make_string_func();

  // A literal's token text with every backslash doubled.
  static std::wstring stringliteral(const wchar_t* text);

  // Shared translation context, one set per calling thread: a translation runs on one thread
  // from start to end, so the nodes of one batch share it and translations on other threads
  // never see it. reset_context clears all but session_id.
  static thread_local std::vector<std::wstring> lockstrings;
  static thread_local std::wstring session_id;
  static thread_local std::wstring tablename;
  static thread_local std::pair<std::wstring, std::wstring> identity_sequence;
  static thread_local std::wstring declare_cursor;
  static thread_local std::vector<std::wstring> TableNames;
  static thread_local int NeedTrans;
  static thread_local std::vector<std::pair<std::wstring, std::wstring>> variables;
  // The declared variables of the batch or routine with their rendered types ("_n", "INT").
  static thread_local std::vector<std::pair<std::wstring, std::wstring>> declared_types;
  // How deeply the nodes under construction nest (see NestingGuard).
  static thread_local int nesting;
  // While set, column references render as the fields of the row a loop reads (kavra_row.kavra_cN,
  // N the place of the reference's text in the vector, which collects them).
  static thread_local std::vector<std::wstring>* column_capture;
  // True while the statements of a generated PL/pgSQL function body render
  // (Queries::make_string_func), where a few values read otherwise than in a plain statement.
  static thread_local bool function_body;
  // How many WHILE loops enclose the nodes under construction (CONTINUE needs one).
  static thread_local int loops;
  // SET QUOTED_IDENTIFIER of the batch being translated (text in double quotes is a name when
  // on, a string when off). The parse leaves the batch's last setting here; translate() takes it
  // from and gives it back to the session's settings. reset_context sets it on.
  static thread_local bool quoted_identifier;
  // The cursors declared (DECLARE CURSOR, SET @c = CURSOR) in the batch or routine under
  // construction, in source order; the cursor statements after them find theirs here.
  static thread_local std::vector<DeclareCursor*> cursors;
  // How many RETURN statements have been built (a routine counts those of its body).
  static thread_local int returns_built;
  // What RETURN gives back in the function body being rendered (see ReturnStyle).
  static thread_local ReturnStyle return_style;
  // The text that a RETURN of a multi-statement table function stands for.
  static thread_local std::wstring return_rows;
  // How deeply dynamic SQL (EXEC of a string, sp_executesql) is being translated: a batch of
  // dynamic SQL that runs as a generated function gets a name of its own level.
  static thread_local int dynamic_level;
  // The SELECT statements that return rows, numbered in source order as they are built (with
  // whether a WHILE loop encloses them), and the cursors that carry the rows of those rendered
  // in a batch that runs as a function (null while no batch collects them).
  static thread_local int results_built;
  static thread_local std::map<int, std::wstring>* result_cursors;
  // How many EXEC statements of a procedure (not of dynamic SQL) have been built.
  static thread_local int procedure_calls;
  // While set, a SELECT that returns rows in a generated function body opens a cursor named
  // kavra_p<n>, n from the session's counter (the setting kavra.results), and leaves it open: a
  // procedure's rows and those of the procedures it calls reach the client in the order the
  // cursors were opened (the driver finds them in pg_cursors after the call).
  static thread_local bool named_results;
  // The count of row-returning SELECT statements and procedure calls built before the first
  // statement of the body being rendered: a statement built after more of them may run while a
  // result cursor is open.
  static thread_local int results_base;
  // How many SELECT statements have rendered as such cursors.
  static thread_local int named_opened;
  // SET NOCOUNT ON in the batch or routine under construction, up to the statement being built.
  static thread_local bool nocount;
  // How many statements have been built that make a batch with rows of its own open named
  // result cursors (see Queries::get_result): calls of procedures, INSERT, UPDATE and DELETE,
  // RAISERROR, and SELECT statements returning rows inside a WHILE loop.
  static thread_local int named_reasons_built;
  static void reset_context();
};

// While the body of a procedure, function or trigger is built: its lock statements collect in a
// fresh lockstrings entry (taken by locks()), it sees the cursors of its own body only, and a
// CONTINUE in it needs a loop of its own.
class RoutineScope {
 public:
  RoutineScope();
  ~RoutineScope();
  RoutineScope(const RoutineScope&) = delete;
  RoutineScope& operator=(const RoutineScope&) = delete;
  // The lock statements of the body, as they stand inside a function (PERFORM).
  std::wstring locks() const;
  // Whether the body holds a RETURN (at any depth).
  bool has_return() const { return BaseClass::returns_built > returns_before; }

 private:
  size_t lock_level;
  std::vector<DeclareCursor*> outer_cursors;
  int outer_loops;
  int returns_before;
  bool outer_nocount;
};

// While a routine's body renders: the declarations it collects start empty (and the enclosing
// batch's come back afterwards), RETURN gives back what the routine returns, and the statements
// read as a function body's.
class RoutineRendering {
 public:
  explicit RoutineRendering(ReturnStyle style, std::wstring rows = std::wstring());
  ~RoutineRendering();
  RoutineRendering(const RoutineRendering&) = delete;
  RoutineRendering& operator=(const RoutineRendering&) = delete;

 private:
  std::wstring outer_declarations;
  ReturnStyle outer_style;
  std::wstring outer_rows;
  std::map<int, std::wstring>* outer_results;
  bool outer_named;
  int outer_base;
};

// The expression of the next result cursor's name, kavra_p<n>: n counts up the session's setting
// kavra.results.
std::wstring NextResultName();

// Opens the next result cursor, named with "_" + suffix, on the error in kavra_s (its SQLSTATE)
// and kavra_e (its message), declaring the two in the routine under construction: "e" for an
// error the batch goes on after (RAISERROR), "f" for one that ends it.
std::wstring ErrorResult(const wchar_t* suffix);

// "SELECT kavra_lock_table" of a lock text turned into PERFORM, for a function body.
std::wstring LocksInFunction(std::wstring locks);

// The deepest nesting of expressions, subqueries and statement blocks that a batch may have.
// Nodes are built and rendered recursively along true nesting (lists are built in loops), so
// this bounds the stack that one translation needs; SQL Server refuses such statements too.
constexpr int kMaxNesting = 200;

// Held by a node's constructor while it builds children that may nest further; one more level
// than kMaxNesting ends the translation with SQL Server's message for it.
class NestingGuard {
 public:
  NestingGuard();
  ~NestingGuard() { --BaseClass::nesting; }
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;
};

// Parse tree access shared by the node classes.
inline int child_count(const TokenStruct* node) {
  return node->rule < 0 ? 0 : kGrammar.rules[node->rule].symbol_count;
}
inline const TokenStruct* child(const TokenStruct* node, int i) { return node->children[i]; }
inline bool is_terminal(const TokenStruct* node) { return node->rule < 0; }

// The texts of `items` joined by `separator`.
template <class Item>
std::wstring JoinTexts(const std::vector<std::unique_ptr<Item>>& items, std::wstring_view separator) {
  if (items.empty()) return std::wstring();
  // the first text is the start of the result itself: one item (the usual case) is not copied
  std::wstring out = items.front()->make_string();
  for (size_t i = 1; i < items.size(); ++i) {
    out += separator;
    out += items[i]->make_string();
  }
  return out;
}

// Calls `take` on the children of a list node in source order, walking into every child that is
// the list's own symbol (the rest of a right- or left-recursive list) instead of handing it over,
// so that a list of any length is built in a loop rather than by one recursion per element. A
// child's part of the parse tree is freed once `take` has built from it. The path lives on the
// heap only: nested expressions pass through several walks per level, and a path kept in the
// frame made 200 levels of CASE overflow a 1 MB stack in the sanitizer build.
template <class Take>
void WalkList(const TokenStruct* node, int list_symbol, Take take) {
  struct Position {
    const TokenStruct* node;
    int next;
  };
  std::vector<Position> path{{node, 0}};
  while (!path.empty()) {
    Position& top = path.back();
    if (top.next >= child_count(top.node)) {
      path.pop_back();
      continue;
    }
    const TokenStruct* c = child(top.node, top.next++);
    if (is_terminal(c) || c->symbol != list_symbol) {
      take(c);
      ReleaseChild(top.node, top.next - 1);
    } else if (top.next >= child_count(top.node)) {
      top = Position{c, 0};  // the rest of a right-recursive list: nothing follows it here
    } else {
      path.push_back(Position{c, 0});
    }
  }
}

class Queries;
class Query;

// A batch or batch part. A batch split at GO holds its parts in source order.
class Queries_start : public BaseClass {
 public:
  explicit Queries_start(const TokenStruct* node);
  std::wstring get_result();

 private:
  std::unique_ptr<Queries> queries;
  std::unique_ptr<BaseClass> routine;
  std::vector<std::unique_ptr<Queries_start>> parts;
};

// A statement list.
class Queries : public BaseClass {
 public:
  explicit Queries(const TokenStruct* node);
  std::wstring make_string() override;
  std::wstring make_string_func() override;
  std::wstring get_result();
  std::wstring get_declare();
  bool has_return() const;
  bool get_selects_rows() const { return selects_rows; }
  // results_base for rendering this list as a body of its own
  int base_of_results() const;
  std::vector<Query*> get_queries() const;

 private:
  // make_string_func's text; `wrapped`: with room for get_result's function around it
  std::wstring function_text(bool wrapped);
  std::vector<std::unique_ptr<Query>> query_list;
  bool selects_rows = false;  // a SELECT that returns rows was built in it
  bool named_reasons = false;  // a statement counted by named_reasons_built was built in it
};

// One statement, dispatched by the rule of its <Query> child.
class Query : public BaseClass {
 public:
  explicit Query(const TokenStruct* node);
  std::wstring make_string() override;
  std::wstring make_string_func() override;
  bool get_is_declare() const { return is_declare; }
  bool get_is_return() const { return is_return; }
  BaseClass* get_statement() const { return statement.get(); }

 private:
  std::unique_ptr<BaseClass> statement;
  bool is_declare = false;
  bool is_return = false;
  // An INSERT, UPDATE or DELETE built while SET NOCOUNT was off: with named result cursors its
  // row count reaches the client as a result of its own.
  bool reports_count = false;
  // A change, a call, a SELECT or an assignment: beside named result cursors its error is a
  // result of its own after the results before it.
  bool may_fail = false;
  bool is_call = false;  // an EXEC of a procedure
  bool in_loop = false;  // inside a WHILE loop
  // row-returning SELECT statements and procedure calls built before this statement
  int results_seen = 0;

  friend class Queries;
};

// `name` as a PostgreSQL quoted identifier: in double quotes, with each double quote doubled, so
// that no character of it can end the name.
std::wstring QuoteName(std::wstring_view name);

// One identifier: lower case, double-quoted; "#" of a temporary table removed.
class ClassId : public BaseClass {
 public:
  explicit ClassId(const TokenStruct* node);
  std::wstring make_string() override { return id; }
  bool has_id(std::wstring_view quoted) const { return id == quoted; }
  std::wstring make_string(const std::wstring& prefix) const;
  std::wstring make_string_r(const std::wstring& suffix) const;
  std::wstring get_ms_id() const;
  bool is_tmp() const { return tmp; }
  void set_id(const std::wstring& text);

 private:
  std::wstring id;
  std::wstring ms_id;
  bool tmp = false;
};

// A dotted, possibly qualified object name.
class FullId : public BaseClass {
 public:
  explicit FullId(const TokenStruct* node);
  std::wstring make_string() override;
  std::wstring make_string(const std::wstring& prefix);
  std::wstring make_string_r(const std::wstring& suffix);
  bool is_tmp() const;
  std::vector<ClassId*> get_ids() const;
  int get_level() const { return level; }

 private:
  template <class Render>
  std::wstring render(Render last);
  std::vector<std::unique_ptr<ClassId>> parts;
  int level = 0;
};

class FullIdList : public BaseClass {
 public:
  explicit FullIdList(const TokenStruct* node);
  std::wstring make_string() override;
  std::vector<FullId*> get_names() const;

 private:
  std::vector<std::unique_ptr<FullId>> names;
};

class IdList : public BaseClass {
 public:
  explicit IdList(const TokenStruct* node);
  std::wstring make_string() override;
  std::vector<std::wstring> get_names() const;

 protected:
  struct Item {
    std::unique_ptr<ClassId> name;
    std::wstring order;  // "ASC ", "DESC " or empty
  };
  std::vector<Item> items;
};

class IdList2 : public IdList {
 public:
  explicit IdList2(const TokenStruct* node) : IdList(node) {}
  std::wstring make_string() override;
};

// A local variable: "@name" renders as "_name".
class Vars : public BaseClass {
 public:
  explicit Vars(const TokenStruct* node);
  std::wstring make_string() override { return name; }

 private:
  std::wstring name;
};

// A global variable: "@@NAME" renders as "__NAME".
class GlobalVars : public BaseClass {
 public:
  explicit GlobalVars(const TokenStruct* node);
  std::wstring make_string() override { return name; }

 private:
  std::wstring name;
};

// A SQL Server data type rendered as the PostgreSQL type.
class TypeName : public BaseClass {
 public:
  explicit TypeName(const TokenStruct* node);
  std::wstring make_string() override { return type; }
  void set_type(const std::wstring& text) { type = text; }
  static std::wstring get_params(const TokenStruct* node);
  static std::wstring to_typename(const std::wstring& name);

 private:
  std::wstring type;
};

// ---------------------------------------------------------------- utility statements

class Expression;
class ExpList;

// CREATE DATABASE name
class Createdb : public BaseClass {
 public:
  explicit Createdb(const TokenStruct* node);
  std::wstring make_string() override;

 private:
  std::unique_ptr<ClassId> name;
};

// DROP DATABASE a, b, ...
class Dropdb : public BaseClass {
 public:
  explicit Dropdb(const TokenStruct* node);
  std::wstring make_string() override;

 private:
  std::unique_ptr<IdList> names;
};

// USE name: the database name, unquoted, for the driver to switch to.
class UseExp : public BaseClass {
 public:
  explicit UseExp(const TokenStruct* node);
  std::wstring make_string() override;

 private:
  std::unique_ptr<ClassId> name;
};

// RETURN [value]: PL/pgSQL's RETURN, so a batch that holds one runs as a function (a RETURN inside
// a batch-level IF then ends the batch, as in SQL Server).
class ReturnExp : public BaseClass {
 public:
  explicit ReturnExp(const TokenStruct* node);
  ~ReturnExp() override;
  std::wstring make_string() override;
  std::wstring make_string_func() override;
  Expression* get_value() const { return value.get(); }

 private:
  std::unique_ptr<Expression> value;
};

class RaiseError : public BaseClass {
 public:
  explicit RaiseError(const TokenStruct* node);
  ~RaiseError() override;
  std::wstring make_string() override;
  std::wstring make_string_func() override;

 private:
  // The RAISE statement that ends the function with the error.
  std::wstring raise_text();
  std::unique_ptr<ExpList> arguments;
};

class DBCC : public BaseClass {
 public:
  explicit DBCC(const TokenStruct* node);
  ~DBCC() override;
  std::wstring make_string() override;
  std::wstring make_string_func() override;

 private:
  std::wstring reindex_call();
  std::unique_ptr<ClassId> command;
  std::unique_ptr<Expression> argument;
};

class TruncateTable : public BaseClass {
 public:
  explicit TruncateTable(const TokenStruct* node);
  std::wstring make_string() override;

 private:
  std::unique_ptr<FullId> table;
};

// COPY table FROM 'file' DELIMITER AS 'x' NULL AS 'y' format
class CopyExp : public BaseClass {
 public:
  explicit CopyExp(const TokenStruct* node);
  std::wstring make_string() override;

 private:
  std::vector<std::unique_ptr<ClassId>> ids;
  std::vector<std::wstring> literals;
};

// DUMP TRAN name WITH TRUNCATE_ONLY: nothing to do on the server.
class DumpTran : public BaseClass {
 public:
  explicit DumpTran(const TokenStruct* node);
  std::wstring make_string() override { return L" "; }
};

// The transaction statements. A batch sends them as they are; inside a function (a procedure,
// a trigger, a batch that runs as a function) the work runs in the caller's transaction:
// BEGIN TRAN and COMMIT only count @@TRANCOUNT up and down, and ROLLBACK raises the condition KR001, which
// the routine catches around its body (WithRollback), so that its work is undone and it
// returns (a RETURN right after the ROLLBACK gives the status). In a trigger ROLLBACK ends the
// statement that fired it with an error, as SQL Server ends the batch.
class BeginTran : public BaseClass {
 public:
  explicit BeginTran(const TokenStruct*) {}
  std::wstring make_string() override { return L"START TRANSACTION;\nSET LOCAL kavra.trancount = 1"; }
  std::wstring make_string_func() override;
};

class CommitTran : public BaseClass {
 public:
  explicit CommitTran(const TokenStruct*) {}
  std::wstring make_string() override { return L"COMMIT"; }
  std::wstring make_string_func() override;
};

class RollbackTran : public BaseClass {
 public:
  explicit RollbackTran(const TokenStruct*) {}
  std::wstring make_string() override { return L"ROLLBACK TRANSACTION"; }
  std::wstring make_string_func() override;
  // the RETURN that follows the ROLLBACK in its statement list
  void set_return(ReturnExp* r) { following_return = r; }

 private:
  ReturnExp* following_return = nullptr;
};

// A routine body with the handler of ROLLBACK (the condition KR001) around it when it holds one:
// the body's work is undone and the routine returns in the `style` of its RETURN.
std::wstring WithRollback(std::wstring body, ReturnStyle style);

}  // namespace kavra

#endif
