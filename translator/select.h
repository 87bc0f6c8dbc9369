// SELECT: the statement, its query expression with set operations, the query_specification,
// the select list and the clauses other than FROM (from.h).
#ifndef KAVRA_SELECT_H
#define KAVRA_SELECT_H

#include <memory>
#include <string>
#include <vector>

#include "classesgram.h"
#include "from.h"

namespace kavra {

class Expression;  // expression.h
class ExpList;
class Query_expression;
class Query_adds;
class Query_specification;
class Select_list;
class ColumnSource;
class IntoExp;
class TopExp;
class OrderBy;
class OrderByExp;
class updWhereExp;
class WhereExp;
class GroupByExp;
class HavingExp;

// <Select Stm>: the query expression, ORDER BY, and the LIMIT taken from the first TOP.
class Selectstm : public BaseClass {
 public:
  explicit Selectstm(const TokenStruct* node);
  ~Selectstm() override;
  std::wstring make_string() override;
  // The statement with `extra` added to the select list of the first query_specification.
  std::wstring make_string(const std::wstring& extra);
  // Inside a function body SELECT ... INTO table becomes CREATE TABLE ... AS SELECT.
  std::wstring make_string_func() override;

 private:
  std::wstring tail();  // " ORDER BY ..." and " LIMIT ..."

  std::unique_ptr<Query_expression> query;
  std::unique_ptr<OrderBy> order_by;
  int result_number = 0;  // a SELECT that returns rows: its number in the batch
  bool in_loop = false;   // inside a WHILE loop
};

// <query_expression>: a query_specification followed by set operations.
class Query_expression : public BaseClass {
 public:
  explicit Query_expression(const TokenStruct* node);
  ~Query_expression() override;
  std::wstring make_string() override;
  std::wstring make_string(const std::wstring& extra);
  std::wstring get_top_string();
  Query_specification* get_first() const { return first.get(); }
  bool has_adds() const { return adds != nullptr; }

 private:
  friend class Selectstm;
  std::wstring render(bool with_into);

  std::unique_ptr<Query_specification> first;
  std::unique_ptr<Query_adds> adds;
};

// The UNION, UNION ALL, EXCEPT and INTERSECT steps that follow the first query_specification.
class Query_adds : public BaseClass {
 public:
  explicit Query_adds(const TokenStruct* node);
  ~Query_adds() override;
  std::wstring make_string() override;
  bool empty() const { return steps.empty(); }

 private:
  struct Step {
    std::wstring op;
    std::unique_ptr<Query_specification> query;
    bool parenthesis = false;  // the step carries its own TOP: "(SELECT ... LIMIT n)"
  };
  std::vector<Step> steps;
};

// SELECT ... INTO ... FROM ... WHERE ... GROUP BY ... HAVING ...
class Query_specification : public BaseClass {
 public:
  explicit Query_specification(const TokenStruct* node);
  ~Query_specification() override;
  std::wstring make_string() override;
  std::wstring make_string(const std::wstring& extra);
  std::wstring get_top_string();
  std::wstring make_string_with_rollup();
  std::wstring make_string_with_cube();

  // The text with `tail` (ORDER BY, LIMIT of the statement) placed where it belongs: inside
  // the assignment of a variable-assigning SELECT, else behind the text. Without the INTO
  // clause when `with_into` is false.
  std::wstring make_string_tail(const std::wstring& tail, bool with_into = true);
  // The INTO target, or null.
  IntoExp* get_into() const { return into.get(); }
  bool assigns_variables();
  // A variable-assigning SELECT whose expressions read an assigned variable (SELECT @total =
  // @total + qty FROM ...): SQL Server assigns once per row, so it becomes a loop over the rows.
  bool accumulates_variables();
  // GROUP BY ... WITH ROLLUP or WITH CUBE.
  bool groups_with_totals() const;
  // TOP with a row count.
  bool has_limit() const;

  static std::wstring string_from_vector(const std::vector<std::wstring>& items,
                                         const std::wstring& separator);
  static bool item_in_vector(const std::wstring& item, const std::vector<std::wstring>& items);
  static std::wstring int_to_binary(int value, int width);

 private:
  std::wstring clause_tail(bool with_into);  // " INTO ..." " FROM ..." ... " HAVING ..."
  std::wstring make_string_loop(const std::wstring& tail);
  std::wstring from_where();                   // " FROM ..." " WHERE ..."
  // Gives every ungrouped item without alias a numbered alias; returns the item column texts.
  std::vector<std::wstring> number_ungrouped(const std::vector<ColumnSource*>& items,
                                             const std::vector<std::wstring>& groups);

  std::unique_ptr<Select_list> select_list;
  std::unique_ptr<TopExp> top;
  std::wstring quantifier;  // "", "ALL " or "DISTINCT "
  std::unique_ptr<IntoExp> into;
  std::unique_ptr<FromExp> from;
  std::unique_ptr<WhereExp> where;
  std::unique_ptr<GroupByExp> group_by;
  std::unique_ptr<HavingExp> having;
};

// <select_list>
class Select_list : public BaseClass {
 public:
  explicit Select_list(const TokenStruct* node);
  ~Select_list() override;
  std::wstring make_string() override;
  // The assigned variables ("_a, _b"), or empty.
  std::wstring get_varnames();
  std::vector<ColumnSource*> get_columns() const;

 private:
  std::vector<std::unique_ptr<ColumnSource>> items;
};

// A select-list item. Used itself for "*".
class ColumnSource : public BaseClass {
 public:
  explicit ColumnSource(const TokenStruct* node);
  ~ColumnSource() override;
  std::wstring make_string() override;
  // The variable the item assigns, or empty.
  virtual std::wstring get_varname();

  // The name, else the expression, else the variable.
  std::wstring get_column();
  // The alias without "AS "; for "name = expression" the name. Empty when there is none.
  std::wstring get_alias();
  void set_alias(const std::wstring& text);

 protected:
  std::wstring alias_suffix();  // " AS alias" or empty

  std::unique_ptr<ClassId> name;
  std::unique_ptr<Expression> expression;
  std::unique_ptr<AsAlias> alias;
  std::unique_ptr<Vars> variable;
};

// Id . *
class ColumnSourceDot : public ColumnSource {
 public:
  explicit ColumnSourceDot(const TokenStruct* node) : ColumnSource(node) {}
  std::wstring make_string() override;
};

// ( <Expression> )
class ColumnSourceExp : public ColumnSource {
 public:
  explicit ColumnSourceExp(const TokenStruct* node) : ColumnSource(node) {}
  std::wstring make_string() override;
};

// <Expression> <as_alias>
class ColumnSourceExpAlias : public ColumnSource {
 public:
  explicit ColumnSourceExpAlias(const TokenStruct* node) : ColumnSource(node) {}
  std::wstring make_string() override;
};

// Id = <Expression> and Vars = <Expression>
class ColumnSourceEQ : public ColumnSource {
 public:
  explicit ColumnSourceEQ(const TokenStruct* node) : ColumnSource(node) {}
  std::wstring make_string() override;
  std::wstring get_varname() override;
};

// INTO <Full Id>
class IntoExp : public BaseClass {
 public:
  explicit IntoExp(const TokenStruct* node);
  ~IntoExp() override;
  std::wstring make_string() override;
  FullId* get_target() const { return target.get(); }

 private:
  std::unique_ptr<FullId> target;
};

// TOP n: "LIMIT n"; TOP 100 PERCENT gives no text.
class TopExp : public BaseClass {
 public:
  explicit TopExp(const TokenStruct* node);
  ~TopExp() override;
  std::wstring make_string() override;
  bool has_count() const { return count != nullptr; }

 private:
  std::unique_ptr<Expression> count;
};

// ORDER BY <order_by_expression>
class OrderBy : public BaseClass {
 public:
  explicit OrderBy(const TokenStruct* node);
  ~OrderBy() override;
  std::wstring make_string() override;
  // The opposite order: the last row comes first.
  std::wstring make_string_reversed();

 private:
  std::unique_ptr<OrderByExp> list;
};

class OrderByExp : public BaseClass {
 public:
  explicit OrderByExp(const TokenStruct* node);
  ~OrderByExp() override;
  std::wstring make_string() override;
  std::wstring make_string_reversed();

 private:
  std::wstring render(bool reversed);

  struct Item {
    std::unique_ptr<Expression> expression;
    std::wstring direction;  // "", "ASC" or "DESC"
  };
  std::vector<Item> items;
};

// <upd_WHERE Clause>: WHERE condition, or WHERE CURRENT OF cursor.
class updWhereExp : public BaseClass {
 public:
  explicit updWhereExp(const TokenStruct* node);
  ~updWhereExp() override;
  std::wstring make_string() override;

 private:
  std::unique_ptr<Expression> condition;
  bool cursor = false;
};

// <Where Clause>
class WhereExp : public updWhereExp {
 public:
  explicit WhereExp(const TokenStruct* node) : updWhereExp(child(node, 0)) {}
};

// GROUP BY <Expr List> [WITH ROLLUP | WITH CUBE]
class GroupByExp : public BaseClass {
 public:
  explicit GroupByExp(const TokenStruct* node);
  ~GroupByExp() override;
  std::wstring make_string() override;
  ExpList* get_explist() const { return list.get(); }
  bool is_with_rollup() const { return rollup; }
  bool is_with_cube() const { return cube; }

 private:
  std::unique_ptr<ExpList> list;
  bool rollup = false;
  bool cube = false;
};

// HAVING <Expression>
class HavingExp : public BaseClass {
 public:
  explicit HavingExp(const TokenStruct* node);
  ~HavingExp() override;
  std::wstring make_string() override;

 private:
  std::unique_ptr<Expression> condition;
};

}  // namespace kavra

#endif
