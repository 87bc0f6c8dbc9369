/*
 * Turns parsed DECLARE and SET statements and procedure parameter lists into PostgreSQL text. Each
 * constructor walks the children of a parse node, keeps the parts in members and throws on any
 * token or rule it does not handle. make_string gives the text for a plain batch and
 * make_string_func the text inside a PL/pgSQL function. ProcArgs owns its ProcArg items and
 * renders them as a function head, as local declarations or as a separated list. The SET classes
 * share SetExp's constructor and differ only in their renderings.
 */
#include "set.h"

#include "delete.h"
#include "select.h"
#include "table.h"
#include "update.h"
#include "addfunc.h"
#include "expression.h"

namespace kavra {

// ------------------------------------------------------------------------------ parameter items

EqualDefault::EqualDefault(const TokenStruct* node) {
  // Concatenates the literal's tokens in order, so an N prefix token puts its letter in front of
  // the converted string literal that follows it.
  for (int i = 0; i < child_count(node); ++i) {
    const TokenStruct* c = child(node, i);
    switch (c->symbol) {
      case SYM_EQ: break;
      case SYM_HEXLITERAL: value += Value::hex_literal(c->text); break;
      case SYM_INTEGERLITERAL: case SYM_REALLITERAL: case SYM_NULL: value += c->text; break;
      case SYM_N: value += L"N"; break;
      case SYM_STRINGLITERAL: value += stringliteral(c->text); break;
      default: throw EUnknownToken(c);
    }
  }
}

// Rules 749 and 751 go on; rule 750, a schema-qualified type, is refused before any child is read.
ProcArg::ProcArg(const TokenStruct* node) {
  switch (node->rule) {
    case 749: break;
    case 750:  // a schema-qualified type
      throw ENotImplemented(node);
    case 751: break;
    default:
      throw EUnknownRule(node);
  }
  for (int i = 0; i < child_count(node); ++i) {
    const TokenStruct* c = child(node, i);
    switch (c->symbol) {
      case SYM_VARS: name = std::make_unique<Vars>(c); break;
      case NT_IS_AS: break;
      // The type is compared by its rendered text, so TINYINT is widened to INTEGER and a cursor
      // becomes REFCURSOR.
      case NT_TYPENAME:
        type = std::make_unique<TypeName>(c);
        if (type->make_string() == L"TINYINT") type->set_type(L"INTEGER");
        // a cursor variable is PL/pgSQL's cursor reference
        if (type->make_string() == L"CURSOR") type->set_type(L"REFCURSOR");
        break;
      case NT_IS_VARYING:
        // Only rule 738 of the varying marker is accepted; any other form throws.
        if (c->rule != 738) throw ENotImplemented(c);
        break;
      case NT_EQUALDEFAULT:
        // Rule 745 is the form that carries no default, so no EqualDefault is made for it and
        // has_default stays false.
        if (c->rule != 745) default_value = std::make_unique<EqualDefault>(c);
        break;
      case NT_OUT:
        // Rules 746 and 747 mark an output parameter; the non-empty direction is what is_out
        // tests.
        if (c->rule == 746 || c->rule == 747) direction = L"OUT ";
        break;
      case SYM_TABLE: case SYM_LPAREN: case SYM_RPAREN: break;
      case NT_COLUMN_DEFSLIST: table = std::make_unique<ColumnDefList>(c); break;
      default: throw EUnknownToken(c);
    }
  }
  // Only items with both a name and a type are recorded in declared_types, so a table variable,
  // which has a column list instead of a type, is not.
  if (name && type) declared_types.emplace_back(name->make_string(), type->make_string());
}

ProcArg::~ProcArg() = default;

std::wstring ProcArg::make_string() {
  if (table) {
    // a temporary table of the batch; its statements make the batch a generated function
    declare_cursor += L' ';
    TableDefinitionStyle style;
    style.variable = true;
    // TableDefinition renders the variable's table: of_variable makes it temporary with a
    // lowercased raw name, and the variable style drops any leftover table of that name and adds
    // ON COMMIT DROP.
    return TableDefinition(TableNaming::of_variable(name->make_string()), *table, style);
  }
  std::wstring out = direction + name->make_string() + L" " + type->make_string();
  // PostgreSQL gives only input parameters a default
  if (default_value && !is_out()) out += L" " + default_value->make_string();
  return out;
}

std::wstring ProcArg::make_declare() {
  if (is_out() || table) return std::wstring();
  const std::wstring n = name->make_string();
  return n + L" " + type->make_string() + L" := " + n + L";\n";
}

ProcArgs::ProcArgs(const TokenStruct* node) {
  WalkList(node, NT_PROC_ARGS, [this](const TokenStruct* c) {
    switch (c->symbol) {
      case NT_PROC_ARG:
        // An item of rule 752 is not kept, so it adds nothing to any rendering.
        if (c->rule != 752) args.push_back(std::make_unique<ProcArg>(c));
        break;
      case SYM_COMMA: case SYM_LPAREN: case SYM_RPAREN: break;
      default: throw EUnknownToken(c);
    }
  });
}

std::wstring ProcArgs::make_string(const std::wstring& separator) {
  std::wstring out;
  for (auto& arg : args) {
    if (!out.empty()) out += separator;
    out += arg->make_string();
  }
  return out;
}

bool ProcArgs::has_table() const {
  for (auto& arg : args)
    if (arg->is_table()) return true;
  return false;
}

bool ProcArgs::all_tables() const {
  for (auto& arg : args)
    if (!arg->is_table()) return false;
  return true;
}

bool ProcArgs::has_out() const {
  for (auto& arg : args)
    if (arg->is_out()) return true;
  return false;
}

// Example: a with default 1, b without a default and c OUT give "a INT  = 1, b INT  = NULL, OUT c
// INT"; the two spaces come from ProcArg's " " before EqualDefault's " = ".
std::wstring ProcArgs::make_head(bool first_out_as_input) {
  std::wstring out;
  bool defaulted = false;
  for (auto& arg : args) {
    // make_input clears the direction for good, so that parameter then counts as an input here and
    // in any later make_declare call.
    if (first_out_as_input && arg->is_out()) {
      arg->make_input();
      first_out_as_input = false;
    }
    if (!out.empty()) out += L", ";
    out += arg->make_string();
    // OUT parameters neither take nor end the run of defaulted inputs.
    if (arg->is_out()) continue;
    if (arg->has_default())
      defaulted = true;
    else if (defaulted)
      out += L"  = NULL";
  }
  return out;
}

std::wstring ProcArgs::make_declare() {
  std::wstring out;
  for (auto& arg : args) out += arg->make_declare();
  return out;
}

// ------------------------------------------------------------------------------ DECLARE

Declare::Declare(const TokenStruct* node) {
  for (int i = 0; i < child_count(node); ++i) {
    const TokenStruct* c = child(node, i);
    if (c->symbol == SYM_DECLARE) continue;
    if (c->symbol != NT_PROC_ARGS) throw EUnknownToken(c);
    args = std::make_unique<ProcArgs>(c);
  }
  // Table variables stay statements in place, the other variables go to the function's head.
  if (args && args->has_table() && !args->all_tables())
    throw ENotImplemented(std::wstring(L"ERROR! Declare a table variable in a DECLARE statement of its own!"));
}

// The items are joined by ";\n"; a DECLARE without a list gives empty text.
std::wstring Declare::make_string() { return args ? args->make_string(L";\n") : std::wstring(); }

// ------------------------------------------------------------------------------ SET

SetExp::SetExp(const TokenStruct* node) {
  for (int i = 0; i < child_count(node); ++i) {
    const TokenStruct* c = child(node, i);
    switch (c->symbol) {
      case SYM_SEMICOLON: case SYM_EQ: case SYM_NOCOUNT: case SYM_ROWCOUNT: case SYM_SET:
      case SYM_TRANSACTION: case NT_ON_OFF:
        break;
      case SYM_ID: ids.push_back(std::make_unique<ClassId>(c)); break;
      case SYM_INTEGERLITERAL:
        // Only the first integer literal is taken as the row count; later ones are ignored.
        if (count.empty()) count = c->text;
        break;
      case SYM_VARS: var = std::make_unique<Vars>(c); break;
      case NT_EXPRESSION: expression = std::make_unique<Expression>(c); break;
      case NT_QUERY: query = std::make_unique<Query>(c); break;
      default: throw EUnknownToken(c);
    }
  }
}

SetExp::~SetExp() = default;

// SET ROWCOUNT n statement SET ROWCOUNT 0: an UPDATE or DELETE changes at most n rows, a SELECT
// returns at most n.
std::wstring SetExp::limited(bool in_function) {
  // Without a query there is nothing to limit and the text is empty.
  if (!query) return std::wstring();
  BaseClass* statement = query->get_statement();
  const bool changes = dynamic_cast<UpdateStmt*>(statement) || dynamic_cast<DeleteStmt*>(statement);
  // UPDATE and DELETE take the count themselves, and only a SELECT gets " LIMIT n" appended.
  // Example: SET ROWCOUNT 5 before a SELECT gives the SELECT's text plus " LIMIT 5".
  if (auto* update = dynamic_cast<UpdateStmt*>(statement)) update->set_row_limit(count);
  if (auto* remove = dynamic_cast<DeleteStmt*>(statement)) remove->set_row_limit(count);
  if (!changes && !dynamic_cast<Selectstm*>(statement))
    throw ENotImplemented(std::wstring(L"ERROR! SET ROWCOUNT is translated before SELECT, UPDATE and DELETE only!"));
  const std::wstring text = in_function ? query->make_string_func() : query->make_string();
  return changes ? text : text + L" LIMIT " + count;
}

std::wstring SetExp::make_string() { return limited(false); }

std::wstring SetExp::make_string_func() { return limited(true); }

namespace {

// Gives the first identifier as rendered, or empty text when there is none; the comparisons below
// expect the rendered form, lowercase in double quotes.
std::wstring option_name(const std::vector<std::unique_ptr<ClassId>>& ids) {
  return ids.empty() ? std::wstring() : ids[0]->make_string();
}

}  // namespace

std::wstring SetExpE::make_string() {
  const std::wstring option = option_name(ids);
  // DATEFIRST, TEXTSIZE and any ON/OFF option become a blank statement, LOCK_TIMEOUT becomes
  // SELECT 1, and any other option with a value throws.
  if (option == L"\"datefirst\"") return L" ";
  if (option == L"\"lock_timeout\"") return L"SELECT 1";
  if (option == L"\"textsize\"") return L" ";
  if (!expression) return L" ";  // SET option ON/OFF
  throw ENotImplemented(std::wstring(L"ERROR! Unknown SET expression!"));
}

std::wstring SetExpE::make_string_func() {
  const std::wstring option = option_name(ids);
  // Inside a function each accepted option becomes the expression NULL; the same options as in
  // make_string throw.
  if (option == L"\"datefirst\"" || option == L"\"lock_timeout\"" || option == L"\"textsize\"" ||
      !expression)
    return L"NULL";
  throw ENotImplemented(std::wstring(L"ERROR! Unknown SET expression!"));
}

std::wstring SetTransaction::make_string() {
  // Only the exact three words ISOLATION LEVEL SERIALIZABLE are translated; any other level, or a
  // longer or shorter form, throws.
  if (ids.size() == 3 && ids[0]->make_string() == L"\"isolation\"" &&
      ids[1]->make_string() == L"\"level\"" && ids[2]->make_string() == L"\"serializable\"")
    return L"SET TRANSACTION ISOLATION LEVEL SERIALIZABLE";
  throw ENotImplemented(std::wstring(L"ERROR! SET TRANSACTION in such way is not implemented yet!"));
}

std::wstring SetVars::make_string_func() {
  if (!var) throw ENotImplemented(std::wstring(L"ERROR! Null pointer to variable!"));
  // A missing expression gives an empty value. A value that reads __ROWCOUNT in any letter case
  // becomes a GET DIAGNOSTICS statement; any other value goes to AssignedValue together with the
  // target's name.
  const std::wstring value = expression ? expression->make_string_func() : std::wstring();
  // The row count of the previous statement is a diagnostics item of PL/pgSQL.
  if (ToUpper(value) == L"__ROWCOUNT") return L"GET DIAGNOSTICS " + var->make_string() + L" = ROW_COUNT";
  const std::wstring name = var->make_string();
  return name + L" = " + AssignedValue(name, value);
}

}  // namespace kavra
