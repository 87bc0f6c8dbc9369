// Procedure calls and dynamic SQL: EXEC of a procedure, EXEC of a string, sp_executesql, and the
// ODBC call escape.
//
// A procedure is a PostgreSQL function (proc_funcs.h): EXEC calls it with its arguments, by
// position or by name (_name => value); OUTPUT arguments are not passed, the call's row gives
// them back. Dynamic SQL whose text is known when the batch is translated is translated with the
// batch, as a batch of its own: at batch level its text takes the place of the EXEC (its rows
// reach the client); inside a generated function it is run by EXECUTE, dollar-quoted, and the
// values of sp_executesql's parameters are spliced into it as literals when it runs.
#ifndef KAVRA_CALL_EXECUTE_H
#define KAVRA_CALL_EXECUTE_H

#include <memory>
#include <string>
#include <vector>

#include "classesgram.h"

namespace kavra {

class Value;

// One argument of EXEC: by position or by name, a value, a variable, DEFAULT, or an OUTPUT
// variable.
struct ExecArgument {
  std::wstring name;   // the parameter's rendered name (_p) when passed by name, else empty
  std::wstring text;   // the value's text (a variable's, a literal's)
  std::wstring raw;    // the name of a variable as written (@v), else empty
  bool is_default = false;
  bool is_output = false;
};

// The translation of a dynamic statement (the body of a string literal as the user wrote it) as
// a batch of its own, sharing the batch's context. `substitutions` replace variables of the
// statement (name as written, replacement). A statement that cannot be translated ends the
// translation of the batch with its report.
std::wstring TranslateDynamic(const std::wstring& statement,
                              const std::vector<std::pair<std::wstring, std::wstring>>& substitutions);

// sp_executesql with its arguments: the statement (a string literal), the parameter definitions
// (a string literal) and a value for each parameter, by position or by name. At batch level
// (`in_function` false) the translated statement with the values in place of the parameters;
// inside a generated function EXECUTE of it, the values spliced in when it runs.
std::wstring DynamicSqlCall(const std::vector<ExecArgument>& args, bool in_function);

// The arguments of EXEC (<exec2>): a flat list whichever way the grammar nests them.
class Exec2 : public BaseClass {
 public:
  explicit Exec2(const TokenStruct* node);
  // The argument texts in order, one per argument (OUTPUT arguments included).
  std::vector<std::wstring> get_params() const;
  // The OUTPUT variables' texts joined by ", ".
  std::wstring get_output() const;
  const std::vector<ExecArgument>& get_arguments() const { return arguments; }

 private:
  std::vector<ExecArgument> arguments;
};

// <Full Id> <exec2>: the procedure and its arguments.
class Exec1 : public BaseClass {
 public:
  explicit Exec1(const TokenStruct* node);
  ~Exec1() override;
  // The call: the procedure (a temporary one with the session number) and the arguments passed.
  std::wstring make_string() override;
  bool has_params() const { return args && !args->get_arguments().empty(); }
  std::wstring get_output() const { return args ? args->get_output() : std::wstring(); }
  // The statement that calls the procedure; `status` is the variable of EXEC @status = p.
  std::wstring render(bool in_function, const std::wstring& status);

 private:
  std::unique_ptr<FullId> name;
  std::unique_ptr<Exec2> args;
  bool executesql = false;
};

// EXEC procedure arguments | EXEC @status = procedure arguments
class ExecuteExp : public BaseClass {
 public:
  explicit ExecuteExp(const TokenStruct* node);
  ~ExecuteExp() override;
  std::wstring make_string() override { return call->render(false, status); }
  std::wstring make_string_func() override { return call->render(true, status); }

 private:
  std::unique_ptr<Exec1> call;
  std::wstring status;  // the variable that takes the return status
};

// The string of EXEC ( ... ): literals, or a variable.
class ExecList : public BaseClass {
 public:
  explicit ExecList(const TokenStruct* node);
  ~ExecList() override;
  // At batch level the translated statement; inside a function EXECUTE of it.
  std::wstring render(bool in_function);
  std::wstring make_string() override { return render(false); }

 private:
  std::wstring text;  // the statement as written (the literals' contents)
  std::unique_ptr<Vars> variable;
};

// EXEC ( 'statement' )
class ExecuteParan : public BaseClass {
 public:
  explicit ExecuteParan(const TokenStruct* node);
  ~ExecuteParan() override;
  std::wstring make_string() override { return list->render(false); }
  std::wstring make_string_func() override { return list->render(true); }

 private:
  std::unique_ptr<ExecList> list;
};

// { CALL value }: a few system procedures get their PostgreSQL equivalents; any other call
// stays an ODBC call escape for the driver.
class CallClause1 : public BaseClass {
 public:
  explicit CallClause1(const TokenStruct* node);
  ~CallClause1() override;
  std::wstring make_string() override;

 private:
  std::unique_ptr<Value> value;
};

}  // namespace kavra

#endif
