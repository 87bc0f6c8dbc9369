// FROM clause: table sources, aliases, table hints and joins.
//
// Besides the clause text a FROM clause feeds the shared context while it is built: the names
// of the tables it reads go to TableNames and the lock statements that stand in for the locking
// hints go to the last entry of lockstrings.
#ifndef KAVRA_FROM_H
#define KAVRA_FROM_H

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "classesgram.h"

namespace kavra {

class Expression;        // expression.h
class Query_expression;  // select.h
class TableSource;
class TableSource1;
class JoinTable;
class JoinType;
class AsAlias;
class FromWith;
class TableHints;
class ArgList;  // expression.h

// (name, source text) of the tables of a FROM clause that UPDATE and DELETE join with.
using JoinedTables = std::vector<std::pair<std::wstring, std::wstring>>;

// FROM <table_source>
class FromExp : public BaseClass {
 public:
  explicit FromExp(const TokenStruct* node);
  ~FromExp() override;
  std::wstring make_string() override;
  // prefix, " ", the source text (DELETE's form).
  std::wstring make_string_del(const std::wstring& prefix);
  JoinedTables get_joined_tables();

 private:
  std::unique_ptr<TableSource> source;
};

// <table_source>: one source, or a comma list of them.
class TableSource : public BaseClass {
 public:
  explicit TableSource(const TokenStruct* node);
  ~TableSource() override;
  std::wstring make_string() override;
  JoinedTables get_joined_tables();
  std::wstring get_lockstring();

 private:
  std::vector<std::unique_ptr<TableSource1>> list;  // comma list only, in source order
  std::unique_ptr<TableSource1> single;
};

// A table (with alias and hints), a join, a derived table, a table variable or a table-valued
// function with its arguments.
class TableSource1 : public BaseClass {
 public:
  explicit TableSource1(const TokenStruct* node);
  ~TableSource1() override;
  std::wstring make_string() override;
  JoinedTables get_joined_tables();
  std::wstring get_lockstring();

 private:
  std::unique_ptr<FullId> table;
  std::unique_ptr<AsAlias> alias;
  std::unique_ptr<JoinTable> join;
  std::unique_ptr<FromWith> hints;
  std::unique_ptr<Query_expression> derived;
  std::unique_ptr<Vars> variable;
  bool function = false;               // the name is a table-valued function's
  std::unique_ptr<ArgList> arguments;  // its arguments (none when absent)
};

// WITH ( <table_hints> ) or ( <table_hints> )
class FromWith : public BaseClass {
 public:
  explicit FromWith(const TokenStruct* node);
  // The hint list in parentheses right after a table name.
  explicit FromWith(std::unique_ptr<TableHints> hints);
  ~FromWith() override;
  std::wstring make_string() override;

 private:
  std::unique_ptr<TableHints> hints;
};

// A hint list. Only the locking hints carry text; they select the lock statement.
class TableHints : public BaseClass {
 public:
  explicit TableHints(const TokenStruct* node);
  ~TableHints() override;
  std::wstring make_string() override;

 private:
  std::wstring text;  // the hints' texts, separated as written (", " or " ")
};

// <joined_table>. The grammar groups a run of joins to the left ((a JOIN b ON x) JOIN c ON y);
// the whole run is one object: the first source and the joins that follow it in order.
class JoinTable : public BaseClass {
 public:
  explicit JoinTable(const TokenStruct* node);
  ~JoinTable() override;
  std::wstring make_string() override;
  JoinedTables get_joined_tables();
  std::wstring get_lockstring();

 private:
  struct Join {
    std::unique_ptr<JoinType> type;  // null for CROSS JOIN
    std::unique_ptr<TableSource> source;
    std::unique_ptr<Expression> condition;
  };
  std::unique_ptr<TableSource> first;
  std::vector<Join> joins;
  std::unique_ptr<JoinTable> inner;  // ( <joined_table> )
};

// <join_type>: "INNER JOIN", "LEFT OUTER JOIN", ... (a bare JOIN gives " JOIN").
class JoinType : public BaseClass {
 public:
  explicit JoinType(const TokenStruct* node);
  std::wstring make_string() override { return text; }

 private:
  std::wstring text;
};

// <as_alias> of a table or a select-list item.
class AsAlias : public BaseClass {
 public:
  explicit AsAlias(const TokenStruct* node);
  // An alias in its AS form with the given text (already a valid name).
  explicit AsAlias(std::wstring text);
  ~AsAlias() override;
  std::wstring make_string() override;
  std::wstring make_string_with_as();

 private:
  std::unique_ptr<ClassId> name;
  bool as = false;
  std::wstring literal;
};

}  // namespace kavra

#endif
