// DECLARE and the SET family, and the parameter items that DECLARE shares with procedure heads.
//
// Declarations are hoisted by the statement list into the declaration section of the function
// that wraps the batch; assignments become PL/pgSQL assignments there. Session options have no
// PostgreSQL counterpart and mostly vanish.
#ifndef KAVRA_SET_H
#define KAVRA_SET_H

#include <memory>
#include <string>
#include <vector>

#include "classesgram.h"
#include "expression.h"

namespace kavra {

// The default value of a parameter or variable: " = " and the literal.
class EqualDefault : public BaseClass {
 public:
  explicit EqualDefault(const TokenStruct* node);
  std::wstring make_string() override { return L" = " + value; }

 private:
  std::wstring value;
};

class ColumnDefList;  // table.h

// One parameter or declared variable: [OUT ]name type[  = default]; or a table variable,
// which is a temporary table of the batch.
class ProcArg : public BaseClass {
 public:
  explicit ProcArg(const TokenStruct* node);
  ~ProcArg() override;
  std::wstring make_string() override;
  bool is_table() const { return table != nullptr; }
  // "name type := name;\n" (a local copy of an input parameter); nothing for an OUT one.
  std::wstring make_declare();
  bool is_out() const { return !direction.empty(); }
  bool has_default() const { return default_value != nullptr; }
  // The parameter becomes an input parameter (a procedure whose OUTPUT is read as input).
  void make_input() { direction.clear(); }

 private:
  std::unique_ptr<Vars> name;
  std::unique_ptr<TypeName> type;
  std::wstring direction;  // "OUT " or empty
  std::unique_ptr<ColumnDefList> table;  // the columns of a table variable
  std::unique_ptr<EqualDefault> default_value;
};

// A comma list of parameters or declared variables.
class ProcArgs : public BaseClass {
 public:
  explicit ProcArgs(const TokenStruct* node);
  // The item texts joined by the separator; empty for an empty list.
  std::wstring make_string(const std::wstring& separator);
  using BaseClass::make_string;
  std::wstring make_declare();
  bool has_table() const;
  bool all_tables() const;
  bool has_out() const;
  // The parameters of a procedure's head, separated by ", ": an input parameter without a
  // default after one with a default gets the default NULL (PostgreSQL demands one; SQL Server
  // refuses the call without the argument). With `first_out_as_input` the first OUTPUT
  // parameter is an input one.
  std::wstring make_head(bool first_out_as_input);

 private:
  std::vector<std::unique_ptr<ProcArg>> args;
};

// DECLARE @a type, ...
class Declare : public BaseClass {
 public:
  explicit Declare(const TokenStruct* node);
  std::wstring make_string() override;
  // A table variable is a statement of its own, not a declaration for the function's head.
  bool declares_table() const { return args && args->has_table(); }

 private:
  std::unique_ptr<ProcArgs> args;
};

// The SET statements. One constructor collects the parts; the subclasses differ in their texts.
// SetExp itself is SET ROWCOUNT n statement SET ROWCOUNT 0.
class SetExp : public BaseClass {
 public:
  explicit SetExp(const TokenStruct* node);
  ~SetExp() override;
  std::wstring make_string() override;
  std::wstring make_string_func() override;

 protected:
  std::wstring limited(bool in_function);

  std::wstring count;
  std::unique_ptr<Query> query;
  std::vector<std::unique_ptr<ClassId>> ids;
  std::unique_ptr<Expression> expression;
  std::unique_ptr<Vars> var;
};

// SET NOCOUNT ON/OFF
class SetNocount : public SetExp {
 public:
  explicit SetNocount(const TokenStruct* node) : SetExp(node) {}
  std::wstring make_string() override { return std::wstring(); }
  std::wstring make_string_func() override { return L"NULL"; }
};

// SET option value | SET option ON/OFF
class SetExpE : public SetExp {
 public:
  explicit SetExpE(const TokenStruct* node) : SetExp(node) {}
  std::wstring make_string() override;
  std::wstring make_string_func() override;
};

// SET TRANSACTION ISOLATION LEVEL SERIALIZABLE
class SetTransaction : public SetExp {
 public:
  explicit SetTransaction(const TokenStruct* node) : SetExp(node) {}
  std::wstring make_string() override;
  std::wstring make_string_func() override { return make_string(); }
};

// SET @v = expression
class SetVars : public SetExp {
 public:
  explicit SetVars(const TokenStruct* node) : SetExp(node) {}
  std::wstring make_string() override { return L" "; }
  std::wstring make_string_func() override;
};

}  // namespace kavra

#endif
