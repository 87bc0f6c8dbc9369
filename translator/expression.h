// Expressions, predicates, operands and built-in functions.
//
// An <Expression> node becomes a tree of these classes: Expression (OR), AndExp (AND), NotExp
// (NOT), PredExp (one predicate or one signed operand), the predicate objects rooted at
// PredExpBetween, NegateExp (optional unary minus), Value and its subclasses (the operands),
// Tuple (parenthesised lists, subqueries, CASE, DISTINCT) and BuiltinFuncs (the built-in
// functions the grammar knows by keyword). Operand texts are joined with fixed operator
// fragments; no type information is used.
#ifndef KAVRA_EXPRESSION_H
#define KAVRA_EXPRESSION_H

#include <memory>
#include <string>
#include <vector>

#include "classesgram.h"

namespace kavra {

class AndExp;
class NotExp;
class PredExp;
class NegateExp;
class PredExpBetween;
class Value;
class Tuple;
class ExpList;
class BuiltinFuncs;
class CaseExp;  // condition_loop.h

// <Expression> (OR level): the AND terms joined with OR.
class Expression : public BaseClass {
 public:
  explicit Expression(const TokenStruct* node);
  ~Expression() override;
  std::wstring make_string() override;

 private:
  std::vector<std::unique_ptr<AndExp>> terms;
};

// <And Exp>: the NOT terms joined with AND.
class AndExp : public BaseClass {
 public:
  explicit AndExp(const TokenStruct* node);
  ~AndExp() override;
  std::wstring make_string() override;

 private:
  std::vector<std::unique_ptr<NotExp>> terms;
};

// <Not Exp>
class NotExp : public BaseClass {
 public:
  explicit NotExp(const TokenStruct* node);
  ~NotExp() override;
  std::wstring make_string() override;

 private:
  std::unique_ptr<PredExp> predicate;
  bool negated = false;
};

// <Pred Exp>: exactly one of the predicate object and the signed operand is set.
class PredExp : public BaseClass {
 public:
  explicit PredExp(const TokenStruct* node);
  ~PredExp() override;
  std::wstring make_string() override;

 private:
  std::unique_ptr<PredExpBetween> predicate;
  std::unique_ptr<NegateExp> operand;
};

// <Negate Exp>: an operand with an optional unary minus; a parameter marker keeps "?" itself.
class NegateExp : public BaseClass {
 public:
  explicit NegateExp(const TokenStruct* node);
  ~NegateExp() override;
  std::wstring make_string() override;

 private:
  std::unique_ptr<Value> operand;
  bool minus = false;
  std::wstring text;
};

// <Expr List>
class ExpList : public BaseClass {
 public:
  explicit ExpList(const TokenStruct* node);
  ~ExpList() override;
  std::wstring make_string() override;
  // The texts of the list's expressions in source order.
  std::vector<std::wstring> get_expressions() const;

 private:
  std::vector<std::unique_ptr<Expression>> expressions;
};

// The arguments of a function call that may hold DEFAULT (<default_args>, or a plain
// <Expr List>): PostgreSQL takes a parameter's default when its argument is left out, which only
// the last arguments can be.
class ArgList : public BaseClass {
 public:
  explicit ArgList(const TokenStruct* node);
  ~ArgList() override;
  // The texts of the arguments with the trailing DEFAULTs left out; a DEFAULT before another
  // argument of `function` is refused.
  std::vector<std::wstring> texts(const std::wstring& function);
  std::wstring make_string(const std::wstring& function);
  using BaseClass::make_string;

 private:
  std::vector<std::unique_ptr<Expression>> arguments;  // null for DEFAULT
};

// ------------------------------------------------------------------------------ predicates

// Root of the predicate objects (not a BaseClass). Used itself for BETWEEN.
class PredExpBetween {
 public:
  explicit PredExpBetween(const TokenStruct* node);
  PredExpBetween() = default;
  PredExpBetween(const PredExpBetween&) = delete;
  PredExpBetween& operator=(const PredExpBetween&) = delete;
  virtual ~PredExpBetween();
  virtual std::wstring make_string();

 protected:
  std::vector<std::unique_ptr<PredExp>> operands;  // the <Pred Exp> children in order
  std::unique_ptr<Value> value;                     // IS [NOT] NULL operand
  std::wstring pattern;                             // LIKE string literal
  std::unique_ptr<ClassId> identifier;
  std::unique_ptr<Tuple> tuple;  // IN list or subquery
  std::unique_ptr<Vars> variable;  // LIKE variable
};

class PredExpNotBetween : public PredExpBetween {
 public:
  explicit PredExpNotBetween(const TokenStruct* node) : PredExpBetween(node) {}
  std::wstring make_string() override;
};

class PredValueNull : public PredExpBetween {
 public:
  explicit PredValueNull(const TokenStruct* node) : PredExpBetween(node) {}
  std::wstring make_string() override;
};

class PredValueNotNull : public PredExpBetween {
 public:
  explicit PredValueNotNull(const TokenStruct* node) : PredExpBetween(node) {}
  std::wstring make_string() override;
};

// [NOT] LIKE 'pattern'
class PredLikeStr : public PredExpBetween {
 public:
  PredLikeStr(const TokenStruct* node, bool negated) : PredExpBetween(node), negated(negated) {}
  std::wstring make_string() override;

 protected:
  bool negated;
};

// [NOT] LIKE N'pattern'
class PredLikeNStr : public PredExpBetween {
 public:
  PredLikeNStr(const TokenStruct* node, bool negated) : PredExpBetween(node), negated(negated) {}
  std::wstring make_string() override;

 protected:
  bool negated;
};

// [NOT] LIKE @variable
class PredLikeVar : public PredExpBetween {
 public:
  PredLikeVar(const TokenStruct* node, bool negated) : PredExpBetween(node), negated(negated) {}
  std::wstring make_string() override;

 protected:
  bool negated;
};

class PredIn : public PredExpBetween {
 public:
  explicit PredIn(const TokenStruct* node) : PredExpBetween(node) {}
  std::wstring make_string() override;
};

class PredNotIn : public PredExpBetween {
 public:
  explicit PredNotIn(const TokenStruct* node) : PredExpBetween(node) {}
  std::wstring make_string() override;
};

// Comparison, arithmetic and bitwise operators. "+" becomes "||" when an operand is a string
// literal; "@@FETCH_STATUS = n", "@@ROWCOUNT = n" and "@@ROWCOUNT > n" become FOUND tests.
// The grammar groups a run of operators to the right (a + (b + (c ...))); the whole run is one
// object with its operands and operators in order.
class PredBinaryOp : public PredExpBetween {
 public:
  explicit PredBinaryOp(const TokenStruct* node);
  std::wstring make_string() override;
  // The operator text of a binary operator rule, or null for any other rule.
  static const wchar_t* operator_text(int rule);

 protected:
  std::vector<std::wstring> op_texts;  // op_texts[i] stands between operands i and i + 1
};

// ~ operand
class PredUnaryOp : public PredExpBetween {
 public:
  PredUnaryOp(const TokenStruct* node, std::wstring op_text)
      : PredExpBetween(node), op_text(std::move(op_text)) {}
  std::wstring make_string() override;

 protected:
  std::wstring op_text;
};

// ------------------------------------------------------------------------------ operands

// <Value>. The subclass that represents a node depends on the node's rule: use Value::create.
class Value : public BaseClass {
 public:
  explicit Value(const TokenStruct* node);
  ~Value() override;
  std::wstring make_string() override;

  // The value class for the node's rule (978-995, 1028); EUnknownRule for any other node.
  static std::unique_ptr<Value> create(const TokenStruct* node);
  // The decimal text of a hexadecimal literal (0x1F gives "31"). Up to eight digits the value
  // is a 32-bit integer (0xFFFFFFFF gives "-1"), up to sixteen a 64-bit one; a longer literal
  // throws ENotImplemented.
  static std::wstring hex_literal(const std::wstring& literal);
  // True after make_string when the value was an sp_executesql call (its text is the
  // translation of the embedded statement).
  bool is_dynamic_sql() const { return dynamic_sql; }

 protected:
  std::unique_ptr<Tuple> tuple;
  std::unique_ptr<FullId> qualified_name;
  std::unique_ptr<ClassId> identifier;
  std::wstring text;
  std::unique_ptr<ExpList> arguments;
  std::unique_ptr<ArgList> default_arguments;  // an argument list with DEFAULT (rule 1028)
  std::unique_ptr<BuiltinFuncs> builtin;
  std::unique_ptr<Vars> variable;
  std::unique_ptr<GlobalVars> global_variable;
  bool star = false;
  bool dynamic_sql = false;
};

class ValueTuple : public Value {
 public:
  explicit ValueTuple(const TokenStruct* node) : Value(node) {}
  std::wstring make_string() override;
};

class ValueFullId : public Value {
 public:
  explicit ValueFullId(const TokenStruct* node) : Value(node) {}
  std::wstring make_string() override;
};

class ValueVars : public Value {
 public:
  explicit ValueVars(const TokenStruct* node) : Value(node) {}
  std::wstring make_string() override;
};

// A call by name: f(), f(args), f(*); sp_executesql, suser_sname, object_id and datalength
// get their own texts.
class ValueIdParan : public Value {
 public:
  explicit ValueIdParan(const TokenStruct* node) : Value(node) {}
  std::wstring make_string() override;
};

class ValueParanTimes : public Value {
 public:
  explicit ValueParanTimes(const TokenStruct* node) : Value(node) {}
  std::wstring make_string() override;
};

class ValueN : public Value {
 public:
  explicit ValueN(const TokenStruct* node) : Value(node) {}
  std::wstring make_string() override;
};

class ValueBiultin : public Value {
 public:
  explicit ValueBiultin(const TokenStruct* node) : Value(node) {}
  std::wstring make_string() override;
};

// ODBC escape { d '...' }, passed through.
class ValueLRBrace : public Value {
 public:
  explicit ValueLRBrace(const TokenStruct* node) : Value(node) {}
  std::wstring make_string() override;
};

// <Tuple>
class Tuple : public BaseClass {
 public:
  explicit Tuple(const TokenStruct* node);
  ~Tuple() override;
  std::wstring make_string() override;

 private:
  std::unique_ptr<BaseClass> subquery;  // a Selectstm
  std::wstring prefix;                  // "", "EXISTS ", "ALL ", "ANY " or "DISTINCT "
  std::unique_ptr<ExpList> list;
  std::unique_ptr<CaseExp> case_exp;
  std::unique_ptr<Value> value;
};

// <built_in_fncts>: the whole translation is made by the constructor, except for the keywords
// whose argument list the grammar takes separately (rule 988): make_call completes those.
class BuiltinFuncs : public BaseClass {
 public:
  explicit BuiltinFuncs(const TokenStruct* node);
  ~BuiltinFuncs() override;
  std::wstring make_string() override;
  // The call of a keyword-only function with the argument texts in source order.
  std::wstring make_call(const std::vector<std::wstring>& args);

 private:
  int rule;
  std::wstring text;
  std::unique_ptr<TypeName> type;
  std::vector<std::unique_ptr<Expression>> arguments;
};

// GROUPING(g) in one branch of the ROLLUP and CUBE emulation, which has no grouping sets: the
// text with each GROUPING call of a grouping column replaced by 1 where the branch totals over
// that column (rolled_up[k] is '1' for groups[k]) and by 0 where it groups by it.
std::wstring grouping_in_branch(const std::wstring& text, const std::vector<std::wstring>& groups,
                                const std::wstring& rolled_up);

// A value assigned to a variable, converted as SQL Server converts it on assignment where
// PostgreSQL's assignment differs: a whole-number variable cuts toward zero (PostgreSQL rounds), a
// bit variable takes 1 for every value but 0, a character variable with a length cuts the text to
// it (PostgreSQL refuses a longer one).
std::wstring AssignedValue(const std::wstring& variable, const std::wstring& value);

}  // namespace kavra

#endif
