// Stored procedures, user-defined functions and triggers: CREATE PROCEDURE, CREATE FUNCTION
// (scalar, inline table-valued, multi-statement table-valued), CREATE TRIGGER, DROP PROCEDURE,
// DROP FUNCTION and DROP TRIGGER.
//
// A procedure or function becomes a PostgreSQL function (PL/pgSQL; an inline table-valued one
// SQL) and is registered in the support table pg_func_names, once per name. The parameters are
// the function's; a procedure's OUTPUT parameters are OUT parameters, whose values the call
// returns as its row. Dropping goes through the support function DROP_FUNCTION, which also drops
// what a table-valued function was made with.
#ifndef KAVRA_PROC_FUNCS_H
#define KAVRA_PROC_FUNCS_H

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "classesgram.h"

namespace kavra {

class ProcArgs;       // set.h
class Selectstm;      // select.h
class ColumnDefList;  // table.h

// The name a procedure is created, called and dropped under: a temporary procedure (#name)
// carries the session number, so that every session has its own.
std::wstring RoutineName(FullId& name);

// The statement that registers a routine in pg_func_names (name and signature as literals).
std::wstring RegisterRoutine(const std::wstring& name, const std::wstring& signature);

// `text` with every variable of `values` (rendered, "_p", in any letter case) that stands as a
// word of its own outside literals and quoted names replaced by its value.
std::wstring ReplaceVariables(const std::wstring& text, const std::vector<std::pair<std::wstring, std::wstring>>& values);

// CREATE PROCEDURE name [parameters] AS body
class CreateProc : public BaseClass {
 public:
  explicit CreateProc(const TokenStruct* node);
  ~CreateProc() override;
  std::wstring make_string() override;

 private:
  std::unique_ptr<FullId> name;
  std::unique_ptr<ProcArgs> args;
  std::unique_ptr<Queries> body;
  std::wstring locks;          // the lock statements of the body (PERFORM form)
  bool has_return = false;     // the body holds RETURN
};

// One parameter of a function: name, type and default.
class FuncArg : public BaseClass {
 public:
  explicit FuncArg(const TokenStruct* node);
  ~FuncArg() override;
  std::wstring make_string() override;
  // "name type := name;\n", the local copy of the parameter.
  std::wstring make_declare();
  std::wstring get_name() const;
  const std::wstring& get_type() const { return type; }
  bool has_default() const { return !default_value.empty(); }
  // A parameter without a default after one with a default gets NULL as its default.
  void default_null() { default_value = L"NULL"; }

 private:
  std::unique_ptr<Vars> name;
  std::wstring type;
  std::wstring default_value;
};

// The parameters of a function.
class FuncArgs : public BaseClass {
 public:
  explicit FuncArgs(const TokenStruct* node);
  ~FuncArgs() override;
  std::wstring make_string() override;
  std::wstring make_declare();
  // Each parameter with a typed NULL, the row type of an inline function's query.
  std::vector<std::pair<std::wstring, std::wstring>> null_values() const;

 private:
  std::vector<std::unique_ptr<FuncArg>> args;
};

// CREATE FUNCTION name (parameters) RETURNS type AS BEGIN body END. The inline and the
// multi-statement table-valued forms share the construction and differ in their text.
class CreateFuncScalar : public BaseClass {
 public:
  explicit CreateFuncScalar(const TokenStruct* node);
  ~CreateFuncScalar() override;
  std::wstring make_string() override;

 protected:
  // The DECLARE section's items: the body's declarations, the cursors and the parameters' copies.
  std::wstring declarations(const std::wstring& body_text);

  std::unique_ptr<FullId> name;
  std::unique_ptr<FuncArgs> args;
  std::unique_ptr<TypeName> return_type;
  std::unique_ptr<Queries> body;
  std::unique_ptr<Selectstm> query;
  std::unique_ptr<Vars> table_variable;
  std::unique_ptr<ColumnDefList> table;
  std::wstring locks;
};

// CREATE FUNCTION name (parameters) RETURNS TABLE AS RETURN query: an SQL function returning
// the rows of a view that only gives the query's row type.
class CreateFuncInline : public CreateFuncScalar {
 public:
  explicit CreateFuncInline(const TokenStruct* node) : CreateFuncScalar(node) {}
  std::wstring make_string() override;
};

// CREATE FUNCTION name (parameters) RETURNS @t TABLE (columns) AS BEGIN body END: the rows of
// a temporary table that the body fills, of a composite type made for the function.
class CreateFuncMult : public CreateFuncScalar {
 public:
  explicit CreateFuncMult(const TokenStruct* node) : CreateFuncScalar(node) {}
  std::wstring make_string() override;
};

// DROP PROCEDURE a, b, ...
class DropProc : public BaseClass {
 public:
  explicit DropProc(const TokenStruct* node);
  ~DropProc() override;
  std::wstring make_string() override { return render(L"SELECT "); }
  std::wstring make_string_func() override { return render(L"PERFORM "); }

 protected:
  std::wstring render(const std::wstring& call);
  bool temporary_names = true;  // #name: the session's procedure
  const wchar_t* drop_function = L"DROP_FUNCTION";  // the support function that drops one

 private:
  std::unique_ptr<FullIdList> names;
};

// DROP FUNCTION a, b, ...
class DropFunc : public DropProc {
 public:
  explicit DropFunc(const TokenStruct* node) : DropProc(node) { temporary_names = false; }
};

// <trigger_action>: INSERT, UPDATE, DELETE separated by commas.
class TriggerAction : public BaseClass {
 public:
  explicit TriggerAction(const TokenStruct* node);
  // "INSERT OR UPDATE ..." in the order written
  std::wstring make_string() override;

 private:
  std::vector<std::wstring> events;
};

// CREATE TRIGGER name ON table FOR events AS body: an AFTER statement trigger that runs a
// function holding the body. The pseudo-tables inserted and deleted are the support's views,
// filled by the table's two auxiliary triggers (one pair per table, whatever the number of
// triggers on it: they record every change, and a second trigger replaces them).
class CreateTrigger : public BaseClass {
 public:
  explicit CreateTrigger(const TokenStruct* node);
  ~CreateTrigger() override;
  std::wstring make_string() override;

 private:
  std::unique_ptr<FullId> name;
  std::unique_ptr<FullId> table;
  std::unique_ptr<TriggerAction> action;
  std::unique_ptr<Queries> body;
  std::wstring locks;
};

// DROP TRIGGER a, b, ...: the support's DROP_TRIGGER drops each with its function, and the
// table's auxiliary triggers with its last trigger.
class DropTrigger : public DropProc {
 public:
  explicit DropTrigger(const TokenStruct* node) : DropProc(node) {
    temporary_names = false;
    drop_function = L"DROP_TRIGGER";
  }
};

}  // namespace kavra

#endif
