/*
 * Translates CREATE TABLE, ALTER TABLE ADD and DROP, DROP TABLE and table variables into
 * PostgreSQL statements joined by ";\n". Constructors walk parse nodes into a ColumnDefList of
 * ColumnDefs entries, each of which holds at most one column and one table constraint, and they
 * throw on tokens or rules they do not handle. TableNaming is built once from the table's name,
 * and every generated identifier (constraints, sequences, indexes, the trigger function) comes
 * from its unquoted raw name and schema prefix. TableDefinition emits the sequences, the table, a
 * companion insert table with its rule for non-temporary tables, and a trigger for computed
 * columns. The ALTER and DROP renderings keep the companion and the pg_indexes_name rows in step.
 */
#include "table.h"

#include "addfunc.h"
#include "expression.h"

namespace kavra {

namespace {

// Example: {a, b, c} with ", " gives "a, b, c"; the address test leaves out the separator only
// before the first item, and an empty list gives empty text.
std::wstring Join(const std::vector<std::wstring>& items, std::wstring_view separator) {
  std::wstring out;
  for (const std::wstring& item : items) {
    if (&item != &items.front()) out += separator;
    out += item;
  }
  return out;
}

// Gives the identifier's rendered text without its double quotes; derived names are built from it.
std::wstring RawOf(ClassId& id) { return UnquoteName(id.make_string()); }

// The options of an identity column's sequence from <identity_addons>. IDENTITY without seed and
// increment is IDENTITY(1,1). A sequence that starts at or beyond the end PostgreSQL gives it
// by default (MINVALUE 1 ascending, MAXVALUE -1 descending) gets its start as that end.
std::wstring IdentityOptions(const TokenStruct* node) {
  // Rule 246 is IDENTITY without arguments, and rules 241 to 244 carry a seed and an increment. A
  // minus sign marks the literal that follows it.
  if (node->rule == 245) throw ENotImplemented(node);  // NOT FOR REPLICATION
  if (node->rule == 246) return L" INCREMENT BY 1 START WITH 1";
  if (node->rule < 241 || node->rule > 244) throw EUnknownRule(node);
  std::wstring number[2];
  bool negative[2] = {false, false};
  int k = 0;
  for (int i = 0; i < child_count(node); ++i) {
    const TokenStruct* c = child(node, i);
    switch (c->symbol) {
      case SYM_MINUS: negative[k] = true; break;
      case SYM_INTEGERLITERAL: number[k++] = c->text; break;
      case SYM_LPAREN: case SYM_RPAREN: case SYM_COMMA: break;
      default: throw EUnknownToken(c);
    }
  }
  const std::wstring seed = (negative[0] ? L"-" : L"") + number[0];
  const std::wstring step = (negative[1] ? L"-" : L"") + number[1];
  // Example: IDENTITY(-5,1) gives " INCREMENT BY 1 START WITH -5 MINVALUE -5", IDENTITY(10,-1)
  // gives " INCREMENT BY -1 START WITH 10 MAXVALUE 10", and IDENTITY(1,1) adds neither bound.
  std::wstring out = L" INCREMENT BY " + step + L" START WITH " + seed;
  // A seed made only of zeros, such as 0 or 00, lies below the default MINVALUE 1 and above the
  // default MAXVALUE -1, so it needs the bound whichever way the sequence runs.
  const bool zero = number[0].find_first_not_of(L'0') == std::wstring::npos;
  if (!negative[1] && (negative[0] || zero)) out += L" MINVALUE " + seed;
  if (negative[1] && (!negative[0] || zero)) out += L" MAXVALUE " + seed;
  return out;
}

// The digits of an expression that is a hexadecimal literal alone, possibly in parentheses.
bool HexLiteralAlone(const TokenStruct* node, std::wstring& digits, bool& parenthesised) {
  std::vector<const TokenStruct*> leaves;
  std::vector<const TokenStruct*> stack{node};
  // This is a depth-first walk that pushes children in reverse so that leaves come out in source
  // order. It stops once four leaves are found, because no accepted shape has more than three.
  while (!stack.empty() && leaves.size() <= 3) {
    const TokenStruct* n = stack.back();
    stack.pop_back();
    if (is_terminal(n)) {
      leaves.push_back(n);
      continue;
    }
    for (int i = child_count(n); i-- > 0;) stack.push_back(child(n, i));
  }
  // Nodes are left on the stack only when the walk stopped early, that is, when there are too many
  // leaves.
  if (!stack.empty()) return false;
  const TokenStruct* hex = nullptr;
  if (leaves.size() == 1) {
    hex = leaves[0];
    parenthesised = false;
  } else if (leaves.size() == 3 && leaves[0]->symbol == SYM_LPAREN && leaves[2]->symbol == SYM_RPAREN) {
    hex = leaves[1];
    parenthesised = true;
  }
  // On a false return, digits and parenthesised are left untouched.
  if (!hex || hex->symbol != SYM_HEXLITERAL) return false;
  // Drops the literal's two-character prefix and keeps only the digits.
  digits = std::wstring(hex->text).substr(2);
  return true;
}

const wchar_t kDefaultForOutsideAlter[] =
    L"ERROR! A DEFAULT constraint FOR a column is added by ALTER TABLE ADD, not in a table definition!";

}  // namespace

// Each quote and backslash is doubled: O'Brien becomes 'O''Brien' and a\b becomes 'a\\b'.
std::wstring QuoteLiteral(std::wstring_view text) {
  std::wstring out;
  out.reserve(text.size() + 2);
  out += L'\'';
  for (wchar_t c : text) {
    if (c == L'\'' || c == L'\\') out += c;
    out += c;
  }
  out += L'\'';
  return out;
}

// Example: "a""b" becomes a"b. Text that is not wrapped in double quotes, or is shorter than two
// characters, comes back unchanged.
std::wstring UnquoteName(std::wstring_view quoted) {
  if (quoted.size() < 2 || quoted.front() != L'"' || quoted.back() != L'"') return std::wstring(quoted);
  std::wstring out;
  out.reserve(quoted.size());
  for (size_t i = 1; i + 1 < quoted.size(); ++i) {
    out += quoted[i];
    // A doubled quote inside the name stands for one quote, so the second quote of the pair is
    // skipped.
    if (quoted[i] == L'"') ++i;
  }
  return out;
}

// ---------------------------------------------------------------------------- TableNaming

TableNaming TableNaming::of(FullId& name) {
  TableNaming t;
  t.rendered = name.make_string();
  // A name on a linked server has no text here: refuse it rather than lose the statement.
  if (t.rendered.empty()) throw ENotImplemented(std::wstring(L"ERROR! A table on another server is not supported!"));
  const std::wstring last = name.get_ids().back()->make_string();
  t.raw = UnquoteName(last);
  // The schema is everything in front of the last identifier, separator included, which relies on
  // the rendered name ending with that identifier's text. Example: "dbo"."t" gives raw t and
  // schema "dbo".; a one-part name gives an empty schema.
  t.schema = t.rendered.substr(0, t.rendered.size() - last.size());
  t.temporary = name.is_tmp();
  return t;
}

// The name stays as given in the rendered text but is lowercased as the raw part of derived names.
// The table is always temporary and has no schema.
TableNaming TableNaming::of_variable(const std::wstring& name) {
  TableNaming t;
  t.rendered = name;
  t.raw = name;
  ToLower(t.raw);
  t.temporary = true;
  return t;
}

std::wstring TableNaming::beside(std::wstring_view prefix, std::wstring_view suffix) const {
  return schema + local(prefix, suffix);
}

// local quotes prefix, raw name and suffix without a schema, and beside puts the table's schema in
// front. Example: the sequence of column id of "dbo"."t" is "dbo". followed by the quoted
// sec_t_id.
std::wstring TableNaming::local(std::wstring_view prefix, std::wstring_view suffix) const {
  std::wstring name;
  name.reserve(prefix.size() + raw.size() + suffix.size());
  name += prefix;
  name += raw;
  name += suffix;
  return QuoteName(name);
}

// The table's raw name is appended, so constraint pk on table t becomes pk_t, and one constraint
// name used on two tables gives two distinct names.
std::wstring TableNaming::constraint(const std::wstring& name) const { return QuoteName(name + L"_" + raw); }

std::wstring TableNaming::sequence(const std::wstring& column) const { return beside(L"sec_", L"_" + column); }

std::wstring TableNaming::computed_function() const {
  // A temporary table without a schema lives in pg_temp, so its trigger function goes there too;
  // other tables get the function in their own schema.
  if (temporary && schema.empty()) return L"pg_temp." + local(L"", L"kavra_trigfunc_computed");
  return beside(L"", L"kavra_trigfunc_computed");
}

// ---------------------------------------------------------------------------- Actions

Actions::Actions(const TokenStruct* node) {
  // ON DELETE a ON UPDATE b ...: the nested <actions> are walked in a loop
  WalkList(node, NT_ACTIONS, [this](const TokenStruct* c) {
    // Example: ON DELETE CASCADE ON UPDATE NO ACTION. A space separates each further ON clause,
    // and the words of an action are joined by single spaces.
    switch (c->symbol) {
      case SYM_ON:
        if (!text.empty()) text += L' ';
        text += L"ON ";
        break;
      case SYM_DELETE: text += L"DELETE "; break;
      case SYM_UPDATE: text += L"UPDATE "; break;
      case SYM_NOT: throw ENotImplemented(c);  // NOT FOR REPLICATION
      case NT_ACTION:
        if (c->rule < 269 || c->rule > 272) throw EUnknownRule(c);
        for (int i = 0; i < child_count(c); ++i) {
          if (i > 0) text += L' ';
          text += child(c, i)->text;
        }
        break;
      default: throw EUnknownToken(c);
    }
  });
}

// ---------------------------------------------------------------------------- constraints

TableConstraint1::TableConstraint1(const TokenStruct* node) {
  // Keywords, index options and storage clauses are skipped and the parts are kept in members.
  // What is rendered from them depends on the body of the subclass in use.
  for (int i = 0; i < child_count(node); ++i) {
    const TokenStruct* c = child(node, i);
    switch (c->symbol) {
      case SYM_LPAREN: case SYM_RPAREN: case SYM_CHECK: case SYM_DEFAULT: case SYM_FOR: case SYM_FOREIGN:
      case SYM_KEY: case SYM_PRIMARY: case SYM_REFERENCES: case SYM_UNIQUE: case SYM_VALUES: case SYM_WITH:
      case NT_TAB_OPT: case NT_WITH_EXP:
        break;  // index options and storage clauses are PostgreSQL's own
      case NT_CONSTRAINT_NAME:
        // Rule 228 is a CONSTRAINT clause with a name, and its second child is the identifier.
        if (c->rule == 228) name = std::make_unique<ClassId>(child(c, 1));
        break;
      // Rule 219 marks a clustered key; only a clustered primary or unique key leads to a CLUSTER
      // ON statement.
      case NT_CLUSTER: clustered = c->rule == 219; break;
      case NT_IDLIST: columns = std::make_unique<IdList>(c); break;
      case NT_IDLIST2:
        if (c->rule == 217) ref_columns = std::make_unique<IdList2>(c);
        break;
      case NT_REF_COLUMN:
        if (c->rule == 252) ref_column = std::make_unique<ClassId>(child(c, 1));
        break;
      case NT_ACTIONS: actions = std::make_unique<Actions>(c); break;
      case NT_EXPRESSION: expression = std::make_unique<Expression>(c); break;
      case NT_FULLID: target = std::make_unique<FullId>(c); break;
      default: throw EUnknownToken(c);
    }
  }
}

TableConstraint1::~TableConstraint1() = default;

void TableConstraint1::set_name(std::unique_ptr<ClassId> constraint_name) { name = std::move(constraint_name); }

// The name is made specific to the table through TableNaming::constraint, while get_conname_real
// keeps the application's own name for the pg_indexes_name rows.
std::wstring TableConstraint1::get_conname(const TableNaming& table) const {
  return name ? table.constraint(RawOf(*name)) : std::wstring();
}

std::wstring TableConstraint1::get_conname_real() const { return name ? name->get_ms_id() : std::wstring(); }

// A named key uses its constraint name. Otherwise PostgreSQL's default is reproduced: t_pkey for a
// primary key, t_a_b_key for a unique key on columns a and b, and t_col_key for a key declared on
// column col.
std::wstring TableConstraint1::index_name(const TableNaming& table, const std::wstring& column) const {
  if (name) return get_conname(table);
  if (is_primary_key()) return table.local(L"", L"_pkey");
  std::wstring key;
  if (columns) {
    for (const std::wstring& c : columns->get_names()) key += L"_" + UnquoteName(c);
  } else {
    key = L"_" + column;
  }
  return table.local(L"", key + L"_key");
}

std::wstring TableConstraint1::render(const TableNaming& table, const std::wstring& column) {
  // A DEFAULT FOR constraint is rendered without a CONSTRAINT name.
  if (is_default()) return body(table);
  // A clustered key that the application left unnamed is named as PostgreSQL would name it, so
  // that the CLUSTER statement can name its index.
  std::wstring constraint_name = get_conname(table);
  if (constraint_name.empty() && clustered && (is_primary_key() || is_unique()))
    constraint_name = index_name(table, column);
  return constraint_name.empty() ? body(table) : L"CONSTRAINT " + constraint_name + L" " + body(table);
}

std::wstring TableConstraint1::column_names() const {
  // PostgreSQL's key column lists take no ASC or DESC
  return columns ? Join(columns->get_names(), L", ") : std::wstring();
}

// The base class renders a primary key. Subclasses replace only body, so render's naming applies
// to every kind.
std::wstring TableConstraint1::body(const TableNaming&) { return L"PRIMARY KEY (" + column_names() + L")"; }

std::wstring TableConstraint2::body(const TableNaming&) { return L"UNIQUE (" + column_names() + L")"; }

std::wstring TableConstraint3::body(const TableNaming&) {
  // The referenced columns and the ON actions follow only when they were given.
  std::wstring out = L"FOREIGN KEY (" + column_names() + L") REFERENCES " + target->make_string();
  if (ref_columns) out += L" " + ref_columns->make_string();
  if (actions) out += L" " + actions->make_string();
  return out;
}

std::wstring TableConstraint4::body(const TableNaming&) { return L"CHECK (" + expression->make_string() + L")"; }

std::wstring TableConstraint6::target_column() const { return target->make_string(); }

std::wstring TableConstraint6::default_value() const { return expression->make_string(); }

std::wstring TableConstraint6::body(const TableNaming&) {
  // A DEFAULT FOR constraint becomes an ALTER column action that is valid only inside ALTER TABLE,
  // and TableDefinition refuses it.
  return L"ALTER " + target_column() + L" SET DEFAULT " + default_value();
}

std::wstring Constraint1::body(const TableNaming&) { return L"PRIMARY KEY"; }

std::wstring Constraint2::body(const TableNaming&) { return L"UNIQUE"; }

std::wstring Constraint3::body(const TableNaming&) {
  std::wstring out = L"REFERENCES " + target->make_string();
  // A column-level reference names at most one referenced column, in parentheses.
  if (ref_column) out += L"(" + ref_column->make_string() + L")";
  if (actions) out += L" " + actions->make_string();
  return out;
}

ColumnConstraint::ColumnConstraint(const TokenStruct* node) {
  // Rules 256 and 257 and the two named rule constants all become a column REFERENCES clause.
  switch (node->rule) {
    case 254: constraint = std::make_unique<Constraint1>(node); break;
    case 255: constraint = std::make_unique<Constraint2>(node); break;
    case 256: case 257: case kRuleReferences: case kRuleForeignKeyReferences:
      constraint = std::make_unique<Constraint3>(node);
      break;
    default: throw EUnknownRule(node);
  }
}

// Wraps a constraint made in code, such as the primary key that ColumnDef1 builds from a bare
// PRIMARY KEY.
ColumnConstraint::ColumnConstraint(std::unique_ptr<TableConstraint1> made) : constraint(std::move(made)) {}

ColumnConstraint::~ColumnConstraint() = default;

// ---------------------------------------------------------------------------- columns

ColumnDef1::ColumnDef1(const TokenStruct* node) {
  // In a column with a DEFAULT, a CONSTRAINT name in front of DEFAULT names the default (which
  // PostgreSQL does not name); one behind it names the column's constraint.
  const bool has_default = node->rule == 236 || node->rule == kRuleDefaultWithValues;
  bool after_default = false;
  bool primary_key = false;
  bool primary_key_clustered = false;
  std::unique_ptr<ClassId> constraint_name;
  for (int i = 0; i < child_count(node); ++i) {
    const TokenStruct* c = child(node, i);
    switch (c->symbol) {
      case SYM_ID: name = std::make_unique<ClassId>(c); break;
      case NT_TYPENAME: type = std::make_unique<TypeName>(c); break;
      case NT_COLLATION: break;  // COLLATE is dropped
      // The rule number is kept: 214 renders NULL, 215 renders NOT NULL, and any other number
      // renders nothing.
      case NT_NULLABLE: nullable = c->rule; break;
      case NT_CONSTRAINT_NAME:
        // Example: in CONSTRAINT d DEFAULT 0 CONSTRAINT u UNIQUE, d is dropped and u names the
        // unique key. In a column without DEFAULT, any name counts.
        if (c->rule == 228 && (!has_default || after_default)) constraint_name = std::make_unique<ClassId>(child(c, 1));
        break;
      case SYM_DEFAULT: after_default = true; break;
      case SYM_AS: case SYM_IDENTITY: case SYM_NOT: case SYM_NULL: case SYM_KEY: case NT_WITH_EXP: case NT_TAB_OPT:
        break;
      // Either token marks WITH VALUES, which keeps ALTER TABLE ADD from splitting the default
      // off.
      case SYM_WITH: case SYM_VALUES: with_values = true; break;
      case SYM_PRIMARY: primary_key = true; break;
      case NT_CLUSTER: primary_key_clustered = c->rule == 219; break;
      case NT_COLUMN_CONSTRAINT:
        // Rule 258 is not kept as a constraint.
        if (c->rule != 258) constraint = std::make_unique<ColumnConstraint>(c);
        break;
      case NT_EXPRESSION:
        // Digits are recorded only when the expression is a lone hexadecimal literal;
        // default_value uses them for BYTEA columns.
        HexLiteralAlone(c, hex_default, hex_parenthesised);
        expression = std::make_unique<Expression>(c);
        break;
      case NT_IS_ROWGUID:
        if (c->rule != 240) throw ENotImplemented(c);  // ROWGUIDCOL
        break;
      case NT_PERSIST:
        if (c->rule != 275) throw ENotImplemented(c);  // PERSISTED
        break;
      case NT_IDENTITY_ADDONS: identity_options = IdentityOptions(c); break;
      default: throw EUnknownToken(c);
    }
  }
  // A PRIMARY KEY written directly in the column replaces any constraint parsed before it and
  // keeps the clustered flag.
  if (primary_key) {  // PRIMARY KEY ... NOT NULL
    auto key = std::make_unique<Constraint1>();
    key->set_clustered(primary_key_clustered);
    constraint = std::make_unique<ColumnConstraint>(std::move(key));
  }
  // A name with no constraint to take it is kept as unused_name, which ColumnDefs can hand to the
  // entry's table constraint.
  if (constraint)
    constraint->get()->set_name(std::move(constraint_name));
  else
    unused_name = std::move(constraint_name);
}

ColumnDef1::~ColumnDef1() = default;

std::wstring ColumnDef1::get_colname() const { return name->make_string(); }

std::wstring ColumnDef1::raw_name() const { return RawOf(*name); }

std::wstring ColumnDef1::head() const { return get_colname() + L" " + type->make_string(); }

std::wstring ColumnDef1::nullability() const {
  if (nullable == 214) return L" NULL";
  if (nullable == 215) return L" NOT NULL";
  return std::wstring();
}

std::wstring ColumnDef1::constraint_part(const TableNaming& table) {
  return constraint ? L" " + constraint->get()->render(table, raw_name()) : std::wstring();
}

std::wstring ColumnDef1::default_value() {
  if (!expression) return std::wstring();
  // A binary default written in hexadecimal keeps its bytes.
  if (!hex_default.empty() && type && type->make_string() == L"BYTEA") {
    const std::wstring bytes = L"E'\\\\x" + hex_default + L"'::bytea";
    return hex_parenthesised ? L"(" + bytes + L")" : bytes;
  }
  return expression->make_string();
}

// True for a plain default that, in SQL Server, would reach new rows only: there is a default, the
// column is not computed, there is no WITH VALUES, it is not NOT NULL and it is not a primary key.
bool ColumnDef1::spares_existing_rows() const {
  const TableConstraint1* c = get_constraint();
  return expression && !is_computed() && !with_values && nullable != 215 && !(c && c->is_primary_key());
}

std::wstring ColumnDef1::render(const TableNaming& table) { return head() + nullability() + constraint_part(table); }

// Gives the column as the companion table holds it: name, type and any default, without
// constraints or nullability.
std::wstring ColumnDef1::companion_column() {
  const std::wstring value = default_value();
  return value.empty() ? head() : head() + L" DEFAULT " + value;
}

// Each column becomes a local variable set from the new row, so that computed expressions can name
// columns directly.
std::wstring ColumnDef1::get_declare_for_trigger() {
  return head() + L" := NEW." + get_colname() + L";\n";
}

std::wstring ColumnDef2::render(const TableNaming& table) {
  // Always ends in NOT NULL, placed after any constraint.
  return head() + nullability() + constraint_part(table) + L" NOT NULL";
}

std::wstring ColumnDef3::render(const TableNaming& table) {
  // The values come from the sequence that TableDefinition or ALTER TABLE ADD creates beforehand,
  // and its name is passed to nextval as a string literal.
  return head() + nullability() + L" DEFAULT nextval(" + QuoteLiteral(table.sequence(raw_name())) + L")" +
         constraint_part(table);
}

std::wstring ColumnDef4::render(const TableNaming& table) {
  std::wstring out = head() + nullability();
  if (!default_later) out += L" DEFAULT " + default_value();
  return out + constraint_part(table);
}

std::wstring ColumnDef4::render_for_add(const TableNaming& table) {
  // Example: ADD c INT NULL DEFAULT 0 becomes "ADD c INT NULL, ALTER c SET DEFAULT 0", so rows
  // already in the table keep NULL.
  if (!spares_existing_rows()) return L"ADD " + render(table);
  // SQL Server fills a nullable column's default only into new rows (unless WITH VALUES);
  // PostgreSQL would fill it into the rows the table has: the default follows the column.
  default_later = true;
  // default_later suppresses the DEFAULT only for this one render call and is reset before the
  // return.
  const std::wstring added = L"ADD " + render(table);
  default_later = false;
  return added + L", ALTER " + get_colname() + L" SET DEFAULT " + default_value();
}

std::wstring ColumnDef1::render_for_add(const TableNaming& table) { return L"ADD " + render(table); }

std::wstring ComputedColumnDef::render(const TableNaming& table) {
  // A computed column is stored as text with default '' and gets its value from the BEFORE trigger
  // that TableDefinition creates.
  return get_colname() + L" text DEFAULT ''" + constraint_part(table);
}

std::wstring ComputedColumnDef::get_column_assignment() {
  // Gives NEW.col:=expression; the expression reads the columns through the variables that
  // get_declare_for_trigger declares.
  return L"NEW." + get_colname() + L":=" + expression->make_string() + L";\n";
}

// ---------------------------------------------------------------------------- column lists

ColumnDefs::ColumnDefs(const TokenStruct* node) {
  for (int i = 0; i < child_count(node); ++i) {
    const TokenStruct* c = child(node, i);
    switch (c->symbol) {
      case NT_COLUMN_DEF:
        // Rule numbers choose the column kind: 234 plain, 235 and the primary-key constant
        // ColumnDef2 with NOT NULL, 236 and the WITH VALUES constant ColumnDef4 with DEFAULT, and
        // 237 and 238 ColumnDef3 with a sequence.
        switch (c->rule) {
          case 233: throw ENotImplemented(c);  // ROWGUIDCOL
          case 234: column = std::make_unique<ColumnDef1>(c); break;
          case 235: case kRulePrimaryKeyNotNull: column = std::make_unique<ColumnDef2>(c); break;
          case 236: case kRuleDefaultWithValues: column = std::make_unique<ColumnDef4>(c); break;
          case 237: case 238: column = std::make_unique<ColumnDef3>(c); break;
          default: throw EUnknownRule(c);
        }
        break;
      case NT_COMPUTED_COLUMN_DEF:
        if (c->rule != 276) throw EUnknownRule(c);
        column = std::make_unique<ComputedColumnDef>(c);
        break;
      case NT_TABLE_CONSTRAINT:
        switch (c->rule) {
          case 259: constraint = std::make_unique<TableConstraint1>(c); break;
          case 260: constraint = std::make_unique<TableConstraint2>(c); break;
          case 261: case 262: constraint = std::make_unique<TableConstraint3>(c); break;
          case 263: constraint = std::make_unique<TableConstraint4>(c); break;
          case 264: constraint = std::make_unique<TableConstraint5>(c); break;
          case 265: case 266: throw ENotImplemented(c);  // NOT FOR REPLICATION, WITH VALUES
          case 267: constraint = std::make_unique<TableConstraint6>(c); break;
          // Rule 268 adds no constraint to the entry.
          case 268: break;
          default: throw EUnknownRule(c);
        }
        break;
      default: throw EUnknownToken(c);
    }
  }
  // An unnamed table constraint takes the CONSTRAINT name that the column could not use.
  if (column && constraint && constraint->get_conname_real().empty())
    if (std::unique_ptr<ClassId> n = column->take_constraint_name()) constraint->set_name(std::move(n));
}

ColumnDefs::~ColumnDefs() = default;

std::wstring ColumnDefs::render(const TableNaming& table) {
  std::wstring out;
  // Either part may be missing. An entry with neither gives empty text, which get_names leaves
  // out.
  if (column) out = column->render(table);
  if (constraint) {
    if (column) out += L' ';
    out += constraint->render(table, column ? column->raw_name() : std::wstring());
  }
  return out;
}

ColumnDefList::ColumnDefList(const TokenStruct* node) {
  WalkList(node, NT_COLUMN_DEFSLIST, [this](const TokenStruct* c) {
    if (c->symbol == SYM_COMMA) return;
    if (c->symbol != NT_COLUMN_DEFS) throw EUnknownToken(c);
    // Only entry rules 230 to 232 are accepted.
    if (c->rule < 230 || c->rule > 232) throw EUnknownRule(c);
    entries.push_back(std::make_unique<ColumnDefs>(c));
  });
}

ColumnDefList::~ColumnDefList() = default;

std::vector<std::wstring> ColumnDefList::get_names(const TableNaming& table) {
  std::vector<std::wstring> out;
  out.reserve(entries.size());
  for (auto& e : entries) {
    std::wstring text = e->render(table);
    if (!text.empty()) out.push_back(std::move(text));
  }
  return out;
}

std::wstring ColumnDefList::render(const TableNaming& table) { return Join(get_names(table), L", "); }

namespace {

// The clustered key of an entry and the column it belongs to, or null.
const TableConstraint1* ClusteredKey(const ColumnDefs& e, std::wstring& column) {
  // The column's own constraint is checked before the entry's table constraint. The column name is
  // reported only for the former, because index_name needs it only for a key without a column
  // list.
  for (const TableConstraint1* c : {e.get_column() ? e.get_column()->get_constraint() : nullptr, e.get_constraint()}) {
    if (c && c->is_clustered() && (c->is_primary_key() || c->is_unique())) {
      column = e.get_column() && c == e.get_column()->get_constraint() ? e.get_column()->raw_name() : std::wstring();
      return c;
    }
  }
  return nullptr;
}

}  // namespace

// is_cluster tells whether any entry has a clustered key; clustered_index names the first one
// found.
bool ColumnDefList::is_cluster() const {
  std::wstring column;
  for (auto& e : entries)
    if (ClusteredKey(*e, column)) return true;
  return false;
}

std::wstring ColumnDefList::clustered_index(const TableNaming& table) const {
  std::wstring column;
  for (auto& e : entries)
    if (const TableConstraint1* key = ClusteredKey(*e, column)) return key->index_name(table, column);
  return std::wstring();
}

std::vector<std::wstring> ColumnDefList::get_companion_columns() {
  std::vector<std::wstring> out;
  for (auto& e : entries) {
    // Entries that hold only a table constraint have no column and add nothing.
    if (!e->get_column()) continue;
    std::wstring text = e->get_column()->companion_column();
    if (!text.empty()) out.push_back(std::move(text));
  }
  return out;
}

std::wstring ColumnDefList::get_columns_assignment() {
  std::wstring out;
  for (auto& e : entries)
    if (e->get_column()) out += e->get_column()->get_column_assignment();
  return out;
}

std::wstring ColumnDefList::get_declare_for_trigger() {
  std::wstring out;
  for (auto& e : entries)
    if (e->get_column()) out += e->get_column()->get_declare_for_trigger();
  return out;
}

// ---------------------------------------------------------------------------- table definitions

std::wstring TableDefinition(const TableNaming& table, ColumnDefList& list, const TableDefinitionStyle& style) {
  const std::wstring temporary = table.temporary ? L"TEMPORARY " : L"";
  std::vector<ColumnDef1*> identities;
  std::vector<ColumnDef1*> inserted;  // the columns an INSERT fills
  for (auto& e : list.get_entries()) {
    // A DEFAULT FOR constraint has no place in a table definition and stops the whole translation.
    if (e->get_constraint() && e->get_constraint()->is_default())
      throw ENotImplemented(std::wstring(kDefaultForOutsideAlter));
    ColumnDef1* column = e->get_column();
    if (!column) continue;
    if (!column->sequence_options().empty()) identities.push_back(column);
    // inserted lists the columns whose companion text is not empty; the companion's INSERT rule
    // copies exactly these columns.
    if (!column->companion_column().empty()) inserted.push_back(column);
  }

  std::vector<std::wstring> out;
  // A table variable lives for its batch: one left by an earlier batch of the transaction goes.
  if (style.variable)
    out.push_back(L"IF to_regclass(" + QuoteLiteral(L"pg_temp." + table.rendered) + L") IS NOT NULL THEN DROP TABLE pg_temp." +
                  table.rendered + L"; END IF");
  // Sequences come before the table because the identity defaults call nextval on them. OWNED BY
  // follows the table, which must exist by then, so dropping the table also drops its sequences.
  for (ColumnDef1* c : identities)
    out.push_back(L"CREATE " + temporary + L"SEQUENCE " + table.sequence(c->raw_name()) + c->sequence_options());
  out.push_back(L"CREATE " + temporary + L"TABLE " + table.rendered + L" (" + list.render(table) + L")" +
                (style.tablespace ? L" TABLESPACE pg_default" : L"") + (style.variable ? L" ON COMMIT DROP" : L""));
  for (ColumnDef1* c : identities)
    out.push_back(L"ALTER SEQUENCE " + table.sequence(c->raw_name()) + L" OWNED BY " + table.rendered + L"." + c->get_colname());
  // CLUSTER ON names the key's index, whose name render made explicit for an unnamed clustered
  // key.
  if (list.is_cluster()) out.push_back(L"ALTER TABLE " + table.rendered + L" CLUSTER ON " + list.clustered_index(table));

  // Only permanent tables get a companion: a table of the companion columns with their defaults,
  // and a rule that turns an INSERT into it into an INSERT into the real table.
  if (!table.temporary) {
    const std::wstring companion = table.companion();
    out.push_back(L"CREATE TABLE " + companion + L" (" + Join(list.get_companion_columns(), L", ") + L")");
    std::wstring names, values;
    for (ColumnDef1* c : inserted) {
      if (!names.empty()) {
        names += L", ";
        values += L", ";
      }
      names += c->get_colname();
      values += L"NEW." + c->get_colname();
    }
    // Example: for columns a and b the rule inserts (a, b) VALUES (NEW.a, NEW.b); with no such
    // column it inserts DEFAULT VALUES.
    out.push_back(L"CREATE RULE " + table.companion_rule() + L" AS ON INSERT TO " + companion +
                  L" DO INSTEAD INSERT INTO " + table.rendered +
                  (names.empty() ? L" DEFAULT VALUES" : L" (" + names + L") VALUES (" + values + L")"));
    // PL/pgSQL refuses a SELECT whose result goes nowhere, so inside a function the call uses
    // PERFORM.
    out.push_back((style.in_function ? L"PERFORM" : L"SELECT") + std::wstring(L" pg_create_trigger_for_update(") +
                  QuoteLiteral(table.rendered) + L")");
  }

  // Computed columns: a trigger computes them from the new row, whose columns the function
  // declares as variables of the same names for the expressions to read.
  const std::wstring assignments = list.get_columns_assignment();
  // Only tables with computed columns get the trigger, and its function declares every column, not
  // only the computed ones.
  if (!assignments.empty()) {
    const std::wstring function = table.computed_function();
    const std::wstring body = L"\nDECLARE\n" + list.get_declare_for_trigger() + L"BEGIN\n" + assignments + L"RETURN NEW;\nEND\n";
    // DollarTag chooses the dollar-quote tag that wraps the function body.
    const std::wstring tag = DollarTag(body, true);
    out.push_back(L"CREATE FUNCTION " + function + L"() RETURNS TRIGGER AS " + tag + body + tag + L" LANGUAGE plpgsql");
    out.push_back(L"CREATE TRIGGER " + table.computed_trigger() + L" BEFORE UPDATE OR INSERT ON " + table.rendered +
                  L" FOR EACH ROW EXECUTE PROCEDURE " + function + L"()");
  }
  // The statements are joined by ";\n", and the last one has no terminator.
  return Join(out, L";\n");
}

// ---------------------------------------------------------------------------- CREATE TABLE

CreateTable::CreateTable(const TokenStruct* node) {
  for (int i = 0; i < child_count(node); ++i) {
    const TokenStruct* c = child(node, i);
    switch (c->symbol) {
      case SYM_CREATE: case SYM_TABLE: case SYM_LPAREN: case SYM_RPAREN: break;
      case NT_FULLID: name = std::make_unique<FullId>(c); break;
      case NT_COLUMN_DEFSLIST: columns = std::make_unique<ColumnDefList>(c); break;
      // Any table option except rule 296 asks for TABLESPACE pg_default.
      case NT_TAB_OPT: tab_opt = c->rule != 296; break;
      default: throw EUnknownToken(c);
    }
  }
  // Both the name and the column list are required; without either, the node is treated as an
  // unknown rule.
  if (!name || !columns) throw EUnknownRule(node);
}

CreateTable::~CreateTable() = default;

// Inside a function the companion trigger call uses PERFORM instead of SELECT.
std::wstring CreateTable::render(bool in_function) {
  TableDefinitionStyle style;
  style.in_function = in_function;
  style.tablespace = tab_opt;
  return TableDefinition(TableNaming::of(*name), *columns, style);
}

// ---------------------------------------------------------------------------- ALTER TABLE

AlterDropExp::AlterDropExp(const TokenStruct* node) {
  for (int i = 0; i < child_count(node); ++i) {
    const TokenStruct* c = child(node, i);
    switch (c->symbol) {
      case SYM_ID: name = std::make_unique<ClassId>(c); break;
      case SYM_CONSTRAINT: kind = L"CONSTRAINT "; break;
      case SYM_COLUMN: kind = L"COLUMN "; break;
      default: throw EUnknownToken(c);
    }
  }
}

AlterDropExp::~AlterDropExp() = default;

std::wstring AlterDropExp::render(const TableNaming& table) const {
  // A column is dropped by its own name, and a constraint by the table-specific name that
  // TableNaming::constraint gave it when it was created.
  if (is_column()) return L"COLUMN " + get_name();
  return L"CONSTRAINT " + table.constraint(RawOf(*name));
}

AlterDropList::AlterDropList(const TokenStruct* node) {
  WalkList(node, NT_ALTERDROPLIST, [this](const TokenStruct* c) {
    if (c->symbol == SYM_COMMA) return;
    if (c->symbol != NT_ALTERDROPEXP) throw EUnknownToken(c);
    items.push_back(std::make_unique<AlterDropExp>(c));
  });
  std::wstring previous;
  for (auto& item : items) {
    // Each item is passed the kind of the item before it, in list order, so the first item
    // receives an empty kind.
    item->inherit_kind(previous);
    previous = item->get_kind();
  }
}

AlterDropList::~AlterDropList() = default;

std::vector<std::wstring> AlterDropList::get_dropitems(const TableNaming& table) const {
  std::vector<std::wstring> out;
  for (auto& item : items) out.push_back(item->render(table));
  return out;
}

std::vector<std::wstring> AlterDropList::get_droprelname() const {
  std::vector<std::wstring> out;
  for (auto& item : items) out.push_back(item->get_name());
  return out;
}

bool AlterDropList::drops_column() const {
  for (auto& item : items)
    if (item->is_column()) return true;
  return false;
}

AlterTableAdd::AlterTableAdd(const TokenStruct* node) {
  for (int i = 0; i < child_count(node); ++i) {
    const TokenStruct* c = child(node, i);
    switch (c->symbol) {
      case SYM_ALTER: case SYM_TABLE: case SYM_ADD: case SYM_DROP: case NT_WITH_CHECK: break;
      case NT_FULLID: name = std::make_unique<FullId>(c); break;
      case NT_COLUMN_DEFSLIST: columns = std::make_unique<ColumnDefList>(c); break;
      case NT_ALTERDROPLIST: drops = std::make_unique<AlterDropList>(c); break;
      default: throw EUnknownToken(c);
    }
  }
  // Besides the name, a column list or a drop list is required.
  if (!name || (!columns && !drops)) throw EUnknownRule(node);
}

AlterTableAdd::~AlterTableAdd() = default;

std::wstring AlterTableAdd::render(bool in_function) {
  const TableNaming table = TableNaming::of(*name);
  const std::wstring temporary = table.temporary ? L"TEMPORARY " : L"";
  const std::wstring call = in_function ? L"PERFORM " : L"SELECT ";
  std::vector<std::wstring> before, items, after, rows;
  std::vector<std::wstring> added;  // columns the insert companion gets
  bool defaults_changed = false;

  // Only a primary key that the application named gets a row in pg_indexes_name, holding its own
  // name, the table and the PostgreSQL constraint name, in that order.
  auto record_key = [&](const TableConstraint1* key) {
    // primary keys by the name the application gave them (an unnamed one has none to be found by)
    if (!key || !key->is_primary_key() || key->get_conname_real().empty()) return;
    rows.push_back(L"INSERT INTO pg_indexes_name VALUES(" + QuoteLiteral(key->get_conname_real()) + L", " +
                   QuoteLiteral(table.rendered) + L", " + QuoteLiteral(key->get_conname(table)) + L")");
  };

  for (auto& e : columns->get_entries()) {
    ColumnDef1* column = e->get_column();
    TableConstraint1* constraint = e->get_constraint();
    if (column) {
      if (column->is_computed())
        throw ENotImplemented(std::wstring(L"ERROR! ALTER TABLE ADD of a computed column is not implemented!"));
      // An identity column needs its sequence before the ALTER and OWNED BY after it. Other
      // columns are reported to the companion sync by their raw names.
      if (!column->sequence_options().empty()) {
        const std::wstring sequence = table.sequence(column->raw_name());
        before.push_back(L"CREATE " + temporary + L"SEQUENCE " + sequence + column->sequence_options());
        after.push_back(L"ALTER SEQUENCE " + sequence + L" OWNED BY " + table.rendered + L"." + column->get_colname());
      } else {
        added.push_back(column->raw_name());
      }
      // render_for_add may split a default off into a separate ALTER action of the same statement.
      items.push_back(column->render_for_add(table));
      record_key(column->get_constraint());
    }
    if (constraint) {
      // A DEFAULT FOR constraint renders as ALTER column SET DEFAULT without ADD, and the
      // companion then needs a sync as well.
      if (constraint->is_default()) {
        items.push_back(constraint->render(table, std::wstring()));
        defaults_changed = true;
      } else {
        items.push_back(L"ADD " + constraint->render(table, column ? column->raw_name() : std::wstring()));
        record_key(constraint);
      }
    }
  }
  if (columns->is_cluster()) after.push_back(L"ALTER TABLE " + table.rendered + L" CLUSTER ON " + columns->clustered_index(table));
  // Example: adding columns a and b to table t gives kavra_companion_sync('t', ARRAY['a',
  // 'b']::text[]); a default change alone gives an empty array.
  if (!table.temporary && (!added.empty() || defaults_changed)) {
    std::wstring names;
    for (const std::wstring& n : added) names += (names.empty() ? L"" : L", ") + QuoteLiteral(n);
    after.push_back(call + L"kavra_companion_sync(" + QuoteLiteral(table.rendered) + L", ARRAY[" + names + L"]::text[])");
  }
  // Bookkeeping rows are written for permanent tables only, and only after the ALTER has created
  // the keys.
  if (!table.temporary) after.insert(after.end(), rows.begin(), rows.end());

  // The final order is the sequences, the single ALTER TABLE with all items, then OWNED BY,
  // CLUSTER ON, the companion sync and the bookkeeping rows.
  before.push_back(L"ALTER TABLE " + table.rendered + L" " + Join(items, L", "));
  before.insert(before.end(), after.begin(), after.end());
  return Join(before, L";\n");
}

std::wstring AlterTableDrop::render(bool in_function) {
  const TableNaming table = TableNaming::of(*name);
  const std::wstring call = in_function ? L"PERFORM " : L"SELECT ";
  // Only dropping a column of a permanent table touches the companion.
  const bool companion = !table.temporary && drops->drops_column();
  std::vector<std::wstring> out;
  // the companion's rule names the table's columns: it goes first and is made again after
  if (companion) out.push_back(call + L"kavra_companion_detach(" + QuoteLiteral(table.rendered) + L")");
  std::vector<std::wstring> items = drops->get_dropitems(table);
  // Example: COLUMN a and CONSTRAINT pk on table t give ALTER TABLE t DROP COLUMN a, DROP
  // CONSTRAINT followed by the name made from pk_t.
  for (std::wstring& item : items) item.insert(0, L"DROP ");
  out.push_back(L"ALTER TABLE " + table.rendered + L" " + Join(items, L", "));
  // An empty array re-makes the companion after the detach above without naming new columns.
  if (companion) out.push_back(call + L"kavra_companion_sync(" + QuoteLiteral(table.rendered) + L", ARRAY[]::text[])");
  // the bookkeeping rows of the table's indexes that went with the constraints and columns
  if (!table.temporary)
    out.push_back(L"DELETE FROM pg_indexes_name WHERE tabname = " + QuoteLiteral(table.rendered) + L" AND to_regclass(" +
                  (table.schema.empty() ? std::wstring() : QuoteLiteral(table.schema) + L" || ") + L"indexname) IS NULL");
  return Join(out, L";\n");
}

// ---------------------------------------------------------------------------- DROP TABLE

DropTable::DropTable(const TokenStruct* node) {
  for (int i = 0; i < child_count(node); ++i) {
    const TokenStruct* c = child(node, i);
    switch (c->symbol) {
      case SYM_DROP: case SYM_TABLE: break;
      case NT_FULLIDLIST: names = std::make_unique<FullIdList>(c); break;
      default: throw EUnknownToken(c);
    }
  }
  if (!names) throw EUnknownRule(node);
}

DropTable::~DropTable() = default;

std::wstring DropTable::make_string() {
  std::vector<std::wstring> out;
  for (FullId* n : names->get_names()) {
    const TableNaming table = TableNaming::of(*n);
    // The computed-column function is dropped first for every table, and CASCADE takes its trigger
    // along; IF EXISTS lets tables without one pass.
    out.push_back(L"DROP FUNCTION IF EXISTS " + table.computed_function() + L"() CASCADE");
    // A temporary table has no companion and no bookkeeping rows, so only the table itself is
    // dropped.
    if (table.temporary) {
      out.push_back(L"DROP TABLE " + table.rendered);
      continue;
    }
    // The companion is dropped before the table, and the table's pg_indexes_name rows are removed
    // after it.
    out.push_back(L"DROP TABLE IF EXISTS " + table.companion());
    out.push_back(L"DROP TABLE " + table.rendered + L" CASCADE");
    out.push_back(L"DELETE FROM pg_indexes_name WHERE tabname = " + QuoteLiteral(table.rendered));
  }
  return Join(out, L";\n");
}

}  // namespace kavra
