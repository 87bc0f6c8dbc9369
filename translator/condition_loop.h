// Control flow (WHILE, IF ... ELSE, BREAK) and the CASE expression.
//
// Inside a routine body (make_string_func) WHILE and IF become PL/pgSQL LOOP and IF statements.
// At batch level (make_string) IF becomes one SELECT whose CASE runs the chosen branch through
// the server-side exec_query, or, when it tests the previous statement's row count or fetch
// status, a call of UPDATEIFSAVEROWCOUNT.
#ifndef KAVRA_CONDITION_LOOP_H
#define KAVRA_CONDITION_LOOP_H

#include <memory>
#include <string>
#include <vector>

#include "classesgram.h"
#include "expression.h"

namespace kavra {

// WHILE condition statement | WHILE condition BEGIN statements END
class WhileClass : public BaseClass {
 public:
  explicit WhileClass(const TokenStruct* node);
  std::wstring make_string() override;
  std::wstring make_string_func() override;

 private:
  std::unique_ptr<Expression> condition;
  std::unique_ptr<Queries> block;
  std::unique_ptr<Query> statement;
};

class IfElseClass_Else;

// IF condition statement-or-block [ELSE ...]
class IfElseClass : public BaseClass {
 public:
  explicit IfElseClass(const TokenStruct* node);
  ~IfElseClass() override;
  std::wstring make_string() override;
  std::wstring make_string_func() override;

 private:
  std::unique_ptr<Expression> condition;
  std::unique_ptr<Queries> block;
  std::unique_ptr<Query> statement;
  std::unique_ptr<IfElseClass_Else> else_part;
  bool selects_rows = false;  // a branch holds a SELECT that returns rows
};

// ELSE statement | ELSE BEGIN statements END. An ELSE whose single statement is an IF joins
// that IF's branches to the enclosing one.
class IfElseClass_Else : public BaseClass {
 public:
  explicit IfElseClass_Else(const TokenStruct* node);
  std::wstring make_string() override;
  std::wstring make_string_func() override;
  // The body's batch-level text as a literal for the server to run (EmbedStatement).
  std::wstring make_string_embedded();

 private:
  std::unique_ptr<Queries> block;
  std::unique_ptr<Query> statement;
  bool nested_if = false;
};

class BreakToken : public BaseClass {
 public:
  BreakToken() = default;
  std::wstring make_string() override { return L"EXIT"; }
};

// CONTINUE inside WHILE: the next turn of the loop.
class ContinueToken : public BaseClass {
 public:
  ContinueToken() = default;
  std::wstring make_string() override { return L"CONTINUE"; }
};

// A statement that does nothing (a label): no text at batch level, NULL in a function body.
class NoStatement : public BaseClass {
 public:
  NoStatement() = default;
  std::wstring make_string() override { return std::wstring(); }
  std::wstring make_string_func() override { return L"NULL"; }
};

class CaseWhenThen;

// CASE [operand] WHEN ... THEN ... [ELSE ...] END
class CaseExp : public BaseClass {
 public:
  explicit CaseExp(const TokenStruct* node);
  ~CaseExp() override;
  std::wstring make_string() override;

 private:
  std::unique_ptr<Expression> operand;
  std::unique_ptr<CaseWhenThen> when_list;
};

// WHEN condition THEN result ... [ELSE result]: all the arms of one CASE, in order.
class CaseWhenThen : public BaseClass {
 public:
  explicit CaseWhenThen(const TokenStruct* node);
  ~CaseWhenThen() override;
  std::wstring make_string() override;

 private:
  std::vector<std::unique_ptr<Expression>> expressions;  // condition, result, condition, ...
  std::unique_ptr<Expression> otherwise;                 // the ELSE result
};

}  // namespace kavra

#endif
