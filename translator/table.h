// CREATE TABLE with its columns and constraints, ALTER TABLE ADD and DROP, DROP TABLE.
//
// A permanent table gets an insert companion: the table "_insert_<name>" beside it with the
// columns that an INSERT may name (all but identity and computed columns) and their defaults,
// and the rule "_rule_insert_<name>" that forwards each row inserted into it to the table,
// naming those columns, so identity columns take their sequences and computed columns their
// trigger. INSERT statements address the companion (insert.h).
//
// Names that the translation derives from a table's name (constraints, sequences, the companion,
// its rule, the computed-column trigger and its function) are made from the unquoted names and
// quoted once. Everything a statement derives is computed from the statement itself, so any
// number of tables can be created in one batch.
#ifndef KAVRA_TABLE_H
#define KAVRA_TABLE_H

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "classesgram.h"

namespace kavra {

class Expression;  // expression.h

// The rules that follow the grammar's original ones (tsql.grm).
constexpr int kRuleReferences = 1020;             // <column_constraint> ::= REFERENCES <Full Id> <ref_column>
constexpr int kRuleForeignKeyReferences = 1021;   // ... FOREIGN KEY REFERENCES <Full Id> <ref_column>
constexpr int kRulePrimaryKeyNotNull = 1022;      // <column_def> ::= ... PRIMARY KEY ... NOT NULL
constexpr int kRuleDefaultWithValues = 1023;      // <column_def> ::= ... DEFAULT <Expression> WITH VALUES

// `text` as a string literal: in apostrophes, with apostrophes and backslashes doubled (the
// server reads literals with standard_conforming_strings off).
std::wstring QuoteLiteral(std::wstring_view text);
// The name that a quoted identifier stands for ("a""b" gives a"b).
std::wstring UnquoteName(std::wstring_view quoted);

// The names that statements on one table derive from the table's name.
struct TableNaming {
  std::wstring rendered;  // the table as statements name it: "t", "s"."t", _tv
  std::wstring schema;    // the qualifier with its dot ("s".), empty for a one-part name
  std::wstring raw;       // the table's own name, unquoted and lower case: t
  bool temporary = false;

  static TableNaming of(FullId& name);
  // A table variable, named by its variable text.
  static TableNaming of_variable(const std::wstring& name);

  // prefix + name + suffix as one quoted name in the table's schema.
  std::wstring beside(std::wstring_view prefix, std::wstring_view suffix) const;
  // The same without the schema: names of constraints, indexes, rules and triggers, which
  // belong to the table or its schema anyway.
  std::wstring local(std::wstring_view prefix, std::wstring_view suffix) const;
  // PostgreSQL's name of the constraint (or index) the application calls `name`.
  std::wstring constraint(const std::wstring& name) const;
  std::wstring companion() const { return beside(L"_insert_", L""); }
  std::wstring companion_rule() const { return local(L"_rule_insert_", L""); }
  // The sequence of an identity column (`column` unquoted).
  std::wstring sequence(const std::wstring& column) const;
  // The function and trigger that compute computed columns. A temporary table's function is a
  // temporary one too, so that sessions do not share it.
  std::wstring computed_function() const;
  std::wstring computed_trigger() const { return local(L"", L"kavra_trig_computed"); }
};

// <actions>: ON DELETE and ON UPDATE with their actions, as written.
class Actions : public BaseClass {
 public:
  explicit Actions(const TokenStruct* node);
  std::wstring make_string() override { return text; }

 private:
  std::wstring text;
};

// A constraint. TableConstraint1 is PRIMARY KEY (columns); the subclasses differ in their text:
// TableConstraint2 UNIQUE, TableConstraint3 FOREIGN KEY, TableConstraint4 and 5 CHECK,
// TableConstraint6 DEFAULT ... FOR (ALTER TABLE ADD only), and the column constraints
// Constraint1 PRIMARY KEY, Constraint2 UNIQUE, Constraint3 REFERENCES. A column constraint is
// named by its column's CONSTRAINT clause.
class TableConstraint1 : public BaseClass {
 public:
  explicit TableConstraint1(const TokenStruct* node);
  ~TableConstraint1() override;
  std::wstring make_string() override { return render(TableNaming(), std::wstring()); }
  // The constraint in a table definition; `column` is the column of a column constraint.
  std::wstring render(const TableNaming& table, const std::wstring& column);
  // PostgreSQL's name of the constraint (empty when it has none of its own).
  std::wstring get_conname(const TableNaming& table) const;
  // The name as written, without square brackets; empty when unnamed.
  std::wstring get_conname_real() const;
  bool is_clustered() const { return clustered; }
  virtual bool is_primary_key() const { return true; }
  virtual bool is_unique() const { return false; }
  // DEFAULT ... FOR: the column and the default's text.
  virtual bool is_default() const { return false; }
  // The index that PostgreSQL makes for a primary key or unique constraint (`column` as above).
  std::wstring index_name(const TableNaming& table, const std::wstring& column) const;
  void set_name(std::unique_ptr<ClassId> constraint_name);
  void set_clustered(bool value) { clustered = value; }

 protected:
  TableConstraint1() = default;
  virtual std::wstring body(const TableNaming& table);
  std::wstring column_names() const;  // the column list without ASC/DESC

  std::unique_ptr<ClassId> name;
  bool clustered = false;
  std::unique_ptr<IdList> columns;
  std::unique_ptr<ClassId> ref_column;
  std::unique_ptr<IdList2> ref_columns;
  std::unique_ptr<Actions> actions;
  std::unique_ptr<Expression> expression;
  std::unique_ptr<FullId> target;
};

class TableConstraint2 : public TableConstraint1 {  // UNIQUE (columns)
 public:
  using TableConstraint1::TableConstraint1;
  bool is_primary_key() const override { return false; }
  bool is_unique() const override { return true; }

 protected:
  std::wstring body(const TableNaming& table) override;
};

class TableConstraint3 : public TableConstraint1 {  // FOREIGN KEY (columns) REFERENCES ...
 public:
  using TableConstraint1::TableConstraint1;
  bool is_primary_key() const override { return false; }

 protected:
  std::wstring body(const TableNaming& table) override;
};

class TableConstraint4 : public TableConstraint1 {  // CHECK (expression)
 public:
  using TableConstraint1::TableConstraint1;
  bool is_primary_key() const override { return false; }

 protected:
  std::wstring body(const TableNaming& table) override;
};

class TableConstraint5 : public TableConstraint4 {  // CHECK expression
 public:
  using TableConstraint4::TableConstraint4;
};

class TableConstraint6 : public TableConstraint1 {  // DEFAULT expression FOR column
 public:
  using TableConstraint1::TableConstraint1;
  bool is_primary_key() const override { return false; }
  bool is_default() const override { return true; }
  std::wstring target_column() const;
  std::wstring default_value() const;

 protected:
  std::wstring body(const TableNaming& table) override;
};

class Constraint1 : public TableConstraint1 {  // PRIMARY KEY of a column
 public:
  using TableConstraint1::TableConstraint1;
  Constraint1() = default;

 protected:
  std::wstring body(const TableNaming& table) override;
};

class Constraint2 : public TableConstraint1 {  // UNIQUE of a column
 public:
  using TableConstraint1::TableConstraint1;
  bool is_primary_key() const override { return false; }
  bool is_unique() const override { return true; }

 protected:
  std::wstring body(const TableNaming& table) override;
};

class Constraint3 : public TableConstraint1 {  // REFERENCES of a column
 public:
  using TableConstraint1::TableConstraint1;
  bool is_primary_key() const override { return false; }

 protected:
  std::wstring body(const TableNaming& table) override;
};

// <column_constraint>: the constraint of one column.
class ColumnConstraint : public BaseClass {
 public:
  explicit ColumnConstraint(const TokenStruct* node);
  // PRIMARY KEY written between the column's type and NOT NULL
  explicit ColumnConstraint(std::unique_ptr<TableConstraint1> made);
  ~ColumnConstraint() override;
  std::wstring make_string() override { return constraint->make_string(); }
  TableConstraint1* get() const { return constraint.get(); }

 private:
  std::unique_ptr<TableConstraint1> constraint;
};

// A column definition. ColumnDef1 is name, type, NULL/NOT NULL and a column constraint; the
// subclasses: ColumnDef2 (the constraint followed by NOT NULL), ColumnDef3 (IDENTITY),
// ColumnDef4 (DEFAULT), ComputedColumnDef (AS expression).
class ColumnDef1 : public BaseClass {
 public:
  explicit ColumnDef1(const TokenStruct* node);
  ~ColumnDef1() override;
  std::wstring make_string() override { return render(TableNaming()); }
  // The column in the table definition.
  virtual std::wstring render(const TableNaming& table);
  // The column in ALTER TABLE: "ADD " + the column, and what else adding it takes.
  virtual std::wstring render_for_add(const TableNaming& table);
  // The quoted name; the name unquoted.
  std::wstring get_colname() const;
  // name + " " + type, a field of a composite type.
  std::wstring name_and_type() const { return head(); }
  std::wstring raw_name() const;
  // The column in the insert companion: name, type and default; empty for the columns that an
  // INSERT does not fill (identity and computed columns).
  virtual std::wstring companion_column();
  // "name type := NEW.name;\n" for the computed-column trigger; empty for computed columns.
  virtual std::wstring get_declare_for_trigger();
  // "NEW.name:=expression;\n" for a computed column, else empty.
  virtual std::wstring get_column_assignment() { return std::wstring(); }
  // IDENTITY: the options of its sequence, else empty.
  const std::wstring& sequence_options() const { return identity_options; }
  virtual bool is_computed() const { return false; }
  TableConstraint1* get_constraint() const { return constraint ? constraint->get() : nullptr; }
  // The default's text, empty without one.
  std::wstring default_value();
  // ALTER TABLE ADD: a nullable column with a default that SQL Server leaves NULL in the rows
  // the table already has (no WITH VALUES).
  bool spares_existing_rows() const;
  // A CONSTRAINT name that no column constraint took: in "a INT CONSTRAINT ck CHECK (a > 0)"
  // it names the CHECK that follows the column.
  std::unique_ptr<ClassId> take_constraint_name() { return std::move(unused_name); }

 protected:
  std::wstring head() const;         // name + " " + type
  std::wstring nullability() const;  // " NULL", " NOT NULL" or nothing
  std::wstring constraint_part(const TableNaming& table);  // " " + the constraint, or nothing

  std::unique_ptr<ClassId> name;
  std::unique_ptr<TypeName> type;
  int nullable = -1;  // the rule of <Nullable>: 214 NULL, 215 NOT NULL, 216 none; -1 without
  std::unique_ptr<ColumnConstraint> constraint;
  std::unique_ptr<Expression> expression;
  std::wstring hex_default;    // the digits of a default written as a hexadecimal literal
  bool hex_parenthesised = false;
  bool with_values = false;    // DEFAULT ... WITH VALUES
  std::wstring identity_options;
  std::unique_ptr<ClassId> unused_name;
};

class ColumnDef2 : public ColumnDef1 {
 public:
  using ColumnDef1::ColumnDef1;
  std::wstring render(const TableNaming& table) override;
};

class ColumnDef3 : public ColumnDef1 {
 public:
  using ColumnDef1::ColumnDef1;
  std::wstring render(const TableNaming& table) override;
  std::wstring companion_column() override { return std::wstring(); }
};

class ColumnDef4 : public ColumnDef1 {
 public:
  using ColumnDef1::ColumnDef1;
  std::wstring render(const TableNaming& table) override;
  std::wstring render_for_add(const TableNaming& table) override;

 private:
  bool default_later = false;  // the default is set after the column is added
};

class ComputedColumnDef : public ColumnDef1 {
 public:
  using ColumnDef1::ColumnDef1;
  std::wstring render(const TableNaming& table) override;
  std::wstring companion_column() override { return std::wstring(); }
  std::wstring get_declare_for_trigger() override { return std::wstring(); }
  std::wstring get_column_assignment() override;
  bool is_computed() const override { return true; }
};

// <column_defs>: a column, a table constraint, or a column followed by a table constraint.
class ColumnDefs : public BaseClass {
 public:
  explicit ColumnDefs(const TokenStruct* node);
  ~ColumnDefs() override;
  std::wstring make_string() override { return render(TableNaming()); }
  std::wstring render(const TableNaming& table);
  ColumnDef1* get_column() const { return column.get(); }
  TableConstraint1* get_constraint() const { return constraint.get(); }

 private:
  std::unique_ptr<ColumnDef1> column;
  std::unique_ptr<TableConstraint1> constraint;
};

// <Column_defs List>
class ColumnDefList : public BaseClass {
 public:
  explicit ColumnDefList(const TokenStruct* node);
  ~ColumnDefList() override;
  std::wstring make_string() override { return render(TableNaming()); }
  // The entries separated by ", ".
  std::wstring render(const TableNaming& table);
  // The entries' texts in order.
  std::vector<std::wstring> get_names(const TableNaming& table);
  // True when a primary key or unique constraint is CLUSTERED.
  bool is_cluster() const;
  // The index of the first clustered key.
  std::wstring clustered_index(const TableNaming& table) const;
  const std::vector<std::unique_ptr<ColumnDefs>>& get_entries() const { return entries; }
  // The columns an INSERT fills, for the insert companion ("name type[ DEFAULT value]").
  std::vector<std::wstring> get_companion_columns();
  std::wstring get_columns_assignment();
  std::wstring get_declare_for_trigger();

 private:
  std::vector<std::unique_ptr<ColumnDefs>> entries;
};

// How the statements of a table definition are made.
struct TableDefinitionStyle {
  bool in_function = false;    // inside a generated function body: PERFORM, not SELECT
  bool tablespace = false;     // ON filegroup: TABLESPACE pg_default
  bool variable = false;       // a table variable: a fresh temporary table of the batch
};

// The statements that create a table from its column list (CREATE TABLE, table variables).
std::wstring TableDefinition(const TableNaming& table, ColumnDefList& list, const TableDefinitionStyle& style);

// CREATE TABLE name (columns) [ON filegroup]
class CreateTable : public BaseClass {
 public:
  explicit CreateTable(const TokenStruct* node);
  ~CreateTable() override;
  std::wstring make_string() override { return render(false); }
  std::wstring make_string_func() override { return render(true); }

 private:
  std::wstring render(bool in_function);

  std::unique_ptr<FullId> name;
  std::unique_ptr<ColumnDefList> columns;
  bool tab_opt = false;
};

// <AlterDrop exp>: a constraint or a column to drop.
class AlterDropExp : public BaseClass {
 public:
  explicit AlterDropExp(const TokenStruct* node);
  ~AlterDropExp() override;
  std::wstring make_string() override { return render(TableNaming()); }
  // "CONSTRAINT name" (PostgreSQL's name) or "COLUMN name".
  std::wstring render(const TableNaming& table) const;
  // The quoted name as written.
  std::wstring get_name() const { return name->make_string(); }
  bool is_column() const { return kind == L"COLUMN "; }
  // A bare name takes the kind of the item before it (DROP COLUMN a, b drops two columns);
  // a bare name first in the list is a constraint, as SQL Server reads it.
  void inherit_kind(const std::wstring& previous) { if (kind.empty()) kind = previous.empty() ? L"CONSTRAINT " : previous; }
  const std::wstring& get_kind() const { return kind; }

 private:
  std::unique_ptr<ClassId> name;
  std::wstring kind;  // "CONSTRAINT ", "COLUMN " or empty (a bare name)
};

// <AlterDrop list>
class AlterDropList : public BaseClass {
 public:
  explicit AlterDropList(const TokenStruct* node);
  ~AlterDropList() override;
  std::vector<std::wstring> get_dropitems(const TableNaming& table) const;
  std::vector<std::wstring> get_droprelname() const;
  bool drops_column() const;

 private:
  std::vector<std::unique_ptr<AlterDropExp>> items;
};

// ALTER TABLE name ADD ... and ALTER TABLE name DROP ...
class AlterTableAdd : public BaseClass {
 public:
  explicit AlterTableAdd(const TokenStruct* node);
  ~AlterTableAdd() override;
  std::wstring make_string() override { return render(false); }
  std::wstring make_string_func() override { return render(true); }

 protected:
  virtual std::wstring render(bool in_function);

  std::unique_ptr<FullId> name;
  std::unique_ptr<ColumnDefList> columns;
  std::unique_ptr<AlterDropList> drops;
};

class AlterTableDrop : public AlterTableAdd {
 public:
  using AlterTableAdd::AlterTableAdd;

 protected:
  std::wstring render(bool in_function) override;
};

// DROP TABLE a, b, ...
class DropTable : public BaseClass {
 public:
  explicit DropTable(const TokenStruct* node);
  ~DropTable() override;
  std::wstring make_string() override;

 private:
  std::unique_ptr<FullIdList> names;
};

}  // namespace kavra

#endif
