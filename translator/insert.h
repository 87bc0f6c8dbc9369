// INSERT with VALUES, with a query and with DEFAULT VALUES.
//
// A row is inserted into a permanent table through its insert companion ("_insert_<name>",
// table.h), whose rule forwards it to the table with the identity columns left to their
// sequences; positional values therefore match the columns other than identity and computed
// columns. Temporary tables and table variables have no companion and are addressed directly.
#ifndef KAVRA_INSERT_H
#define KAVRA_INSERT_H

#include <memory>
#include <string>
#include <vector>

#include "classesgram.h"

namespace kavra {

class Expression;  // expression.h
class Selectstm;   // select.h

// <insert_source>: a table or a table variable.
class Ins_source : public BaseClass {
 public:
  explicit Ins_source(const TokenStruct* node);
  ~Ins_source() override;
  std::wstring make_string() override;

 private:
  std::unique_ptr<FullId> table;
  std::unique_ptr<Vars> variable;
};

// <vals>: the elements of a VALUES list, DEFAULT or an expression each.
class Vals : public BaseClass {
 public:
  explicit Vals(const TokenStruct* node);
  ~Vals() override;
  std::wstring make_string() override;

 private:
  struct Element {
    std::wstring text;                       // "DEFAULT", or empty
    std::unique_ptr<Expression> expression;  // absent for DEFAULT
  };
  std::vector<Element> elements;
};

// <ins_vals>: VALUES ( ... )
class Ins_vals : public BaseClass {
 public:
  explicit Ins_vals(const TokenStruct* node);
  ~Ins_vals() override;
  std::wstring make_string() override;

 private:
  std::unique_ptr<Vals> values;
};

// INSERT [INTO] target [(columns)] VALUES (...); InsertSelect and InsertDefaults share the
// construction and differ in their text.
class InsertValues : public BaseClass {
 public:
  explicit InsertValues(const TokenStruct* node);
  ~InsertValues() override;
  std::wstring make_string() override;

 protected:
  std::wstring head();  // "INSERT INTO " + target + column list

  std::unique_ptr<Ins_source> target;
  std::unique_ptr<IdList2> columns;
  std::unique_ptr<Ins_vals> values;
  std::unique_ptr<Selectstm> query;
};

class InsertSelect : public InsertValues {
 public:
  using InsertValues::InsertValues;
  std::wstring make_string() override;
};

class InsertDefaults : public InsertValues {
 public:
  using InsertValues::InsertValues;
  std::wstring make_string() override;
};

}  // namespace kavra

#endif
