// UPDATE: the target, the SET list and the statement.
//
// An UPDATE whose FROM clause joins the target with other tables becomes PostgreSQL's
// UPDATE ... FROM: the target is taken out of the join, the other tables form the FROM list and
// the target's join condition moves into the WHERE clause. Local variables assigned in the SET
// list (SET @v = column = expression) are filled by SELECT INTO statements in front of the
// UPDATE. The placement of the target is shared with DELETE (delete.h).
#ifndef KAVRA_UPDATE_H
#define KAVRA_UPDATE_H

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "classesgram.h"

namespace kavra {

class Expression;   // expression.h
class FromExp;      // from.h
class updWhereExp;  // select.h

// The clauses UPDATE and DELETE share: builds the FROM and WHERE clauses and refuses the WITH,
// TOP, OUTPUT and OPTION clauses they do not translate. False when `c` is none of them.
bool build_dml_clause(const TokenStruct* c, std::unique_ptr<FromExp>& from, std::unique_ptr<updWhereExp>& where);

// The target of an UPDATE or DELETE placed among the tables of its FROM clause, as the pieces of
// "UPDATE head SET ... FROM list WHERE ..." and "DELETE FROM head USING list WHERE ...".
struct TargetPlacement {
  std::wstring head;       // the target as the statement names it, with its alias when it has one
  std::wstring list;       // the FROM (USING) list without the target; empty when none is left
  std::wstring condition;  // the target's join condition, for the WHERE clause; empty when none
  bool condition_first = false;  // "WHERE condition AND where" instead of "WHERE where AND condition"

  // `target` is the target's text; `from` is the statement's FROM clause (null when it has none)
  // and `from_text` its text.
  static TargetPlacement place(const std::wstring& target, FromExp* from, std::wstring_view from_text);
  // " WHERE ..." (or empty) with the statement's own WHERE text `where` ("WHERE ..." or empty).
  std::wstring where_text(const std::wstring& where) const;
};

// <upd_target>: a table name; hints are refused.
class UpdTarget : public BaseClass {
 public:
  explicit UpdTarget(const TokenStruct* node);
  ~UpdTarget() override;
  std::wstring make_string() override;

 private:
  std::unique_ptr<FullId> name;
};

// <upd_set clause>: column = expression, column = DEFAULT, @v = expression, @v = column = expression.
class UpdSet : public BaseClass {
 public:
  explicit UpdSet(const TokenStruct* node);
  ~UpdSet() override;
  std::wstring make_string() const;
  // the same text through a BaseClass pointer
  std::wstring make_string() override { return std::as_const(*this).make_string(); }
  // (variable, expression) when the clause assigns a variable and a column at once, else two
  // empty texts.
  std::pair<std::wstring, std::wstring> get_vars_assignment() const;
  // SET @v = expression: a variable alone, computed from each updated row.
  bool assigns_variable_only() const { return !column && variable; }

 private:
  std::unique_ptr<FullId> column;
  std::unique_ptr<Expression> expression;
  std::wstring default_text;  // DEFAULT as written
  std::unique_ptr<Vars> variable;
};

// <upd_set list>
class UpdSetList : public BaseClass {
 public:
  explicit UpdSetList(const TokenStruct* node);
  ~UpdSetList() override;
  std::wstring make_string() const;
  // the same text through a BaseClass pointer
  std::wstring make_string() override { return std::as_const(*this).make_string(); }
  std::vector<std::pair<std::wstring, std::wstring>> get_vars_assignment() const;
  // The text of the column assignments alone (SET @v = expression left out); empty when there
  // are none.
  std::wstring make_string_columns() const;
  // (variable, expression) of each SET @v = expression, in order.
  std::vector<std::pair<std::wstring, std::wstring>> get_variable_updates() const;

 private:
  std::vector<std::unique_ptr<UpdSet>> sets;
};

// <Update Stm>
class UpdateStmt : public BaseClass {
 public:
  explicit UpdateStmt(const TokenStruct* node);
  ~UpdateStmt() override;
  std::wstring make_string() override;
  // SET ROWCOUNT n: at most `count` rows change.
  void set_row_limit(const std::wstring& count) { row_limit = count; }

 private:
  std::wstring row_limit;
  std::unique_ptr<UpdTarget> target;
  std::unique_ptr<UpdSetList> set_list;
  std::unique_ptr<FromExp> from;
  std::unique_ptr<updWhereExp> where;
};

// The WHERE clause (with its leading blank) that limits a statement on `target` to `count` of
// the rows that `where` chooses (SET ROWCOUNT); `what` names the statement in the report for a
// statement that joins other tables.
std::wstring limited_where(const TargetPlacement& p, const std::wstring& target, const std::wstring& where,
                           const std::wstring& count, const wchar_t* what);

}  // namespace kavra

#endif
