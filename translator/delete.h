// DELETE: the target and the statement.
//
// A DELETE whose FROM clause joins the target with other tables becomes PostgreSQL's
// DELETE ... USING: the target is taken out of the join, the other tables form the USING list and
// the target's join condition moves into the WHERE clause (the placement is UPDATE's, update.h).
#ifndef KAVRA_DELETE_H
#define KAVRA_DELETE_H

#include <memory>
#include <string>

#include "classesgram.h"

namespace kavra {

class FromExp;      // from.h
class updWhereExp;  // select.h

// <delete_source>: a table name or a table variable; hints, OPENQUERY and OPENROWSET are refused.
class DeleteSource : public BaseClass {
 public:
  explicit DeleteSource(const TokenStruct* node);
  ~DeleteSource() override;
  std::wstring make_string() override;

 private:
  std::unique_ptr<FullId> name;
  std::unique_ptr<Vars> variable;
};

// <Delete Stm>
class DeleteStmt : public BaseClass {
 public:
  explicit DeleteStmt(const TokenStruct* node);
  ~DeleteStmt() override;
  std::wstring make_string() override;
  // SET ROWCOUNT n: at most `count` rows go.
  void set_row_limit(const std::wstring& count) { row_limit = count; }

 private:
  std::wstring row_limit;
  std::unique_ptr<DeleteSource> target;
  std::unique_ptr<FromExp> from;
  std::unique_ptr<updWhereExp> where;
};

}  // namespace kavra

#endif
