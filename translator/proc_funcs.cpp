#include "proc_funcs.h"

#include "addfunc.h"
#include "expression.h"
#include "select.h"
#include "set.h"
#include "table.h"

namespace kavra {

namespace {

// The statements of a procedure's or trigger's body, between an optional BEGIN and END.
std::unique_ptr<Queries> RoutineBody(const TokenStruct* node) {
  std::unique_ptr<Queries> body;
  for (int k = 0; k < child_count(node); ++k) {
    const TokenStruct* part = child(node, k);
    if (part->symbol == NT_QUERIES)
      body = std::make_unique<Queries>(part);
    else if (part->symbol != SYM_BEGIN && part->symbol != SYM_END)
      throw EUnknownToken(part);
  }
  return body;
}

// The Part's one procedure whose OUTPUT parameter is read as an input one.
const wchar_t kSetMaxId[] = L"\"_1sp__1suidctl_setmaxid\"";

bool IsWordChar(wchar_t c) {
  return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'_' || c == L'$' ||
         c >= 0x80;
}

// The function body text between two dollar-quote tags: "$$" unless the text holds it.
std::wstring DollarQuoted(const std::wstring& inner) {
  const std::wstring tag = DollarTag(inner, true);
  return tag + inner + tag;
}

// PL/pgSQL has no empty statement: a body of declarations only runs NULL.
std::wstring NonEmptyBody(std::wstring body) {
  if (body.find_first_not_of(L" \n") == std::wstring::npos) return L"NULL";
  return body;
}

// The declaration of the row count that a body reading @@ROWCOUNT keeps.
std::wstring RowCountDeclaration(const std::wstring& body) {
  return body.find(L"GET DIAGNOSTICS __rowcount = ROW_COUNT;") != std::wstring::npos ? L"__rowcount integer;\n"
                                                                                       : std::wstring();
}

// A body "SELECT * FROM <table> ..." that reads one table: `table` gets the table's name (a
// quoted name, possibly qualified), so that the procedure returns rows of that table's type.
bool SelectAllFromOneTable(const std::wstring& body, std::wstring& table) {
  static const std::wstring kHead = L"SELECT * FROM ";
  if (!body.starts_with(kHead)) return false;
  size_t i = kHead.size();
  for (;;) {
    if (i >= body.size() || body[i] != L'"') return false;
    ++i;
    while (i < body.size()) {
      if (body[i] == L'"') {
        if (i + 1 < body.size() && body[i + 1] == L'"') {
          i += 2;
          continue;
        }
        break;
      }
      ++i;
    }
    if (i >= body.size()) return false;
    ++i;  // the closing quote
    if (i < body.size() && body[i] == L'.') {
      ++i;
      continue;
    }
    break;
  }
  table = body.substr(kHead.size(), i - kHead.size());
  const std::wstring rest = ToUpper(body.substr(i));
  if (!rest.empty() && rest.front() != L' ') return false;
  // another table's columns would join the rows
  for (const wchar_t* other : {L"JOIN", L",", L"UNION", L"EXCEPT", L"INTERSECT", L";"})
    if (rest.find(other) != std::wstring::npos) return false;
  return true;
}

// The texts of a parameter default (<def_val>) as a function head writes it.
std::wstring DefaultValue(const TokenStruct* node) {
  std::wstring out;
  for (int i = 0; i < child_count(node); ++i) {
    const TokenStruct* c = child(node, i);
    switch (c->symbol) {
      case SYM_HEXLITERAL: out += Value::hex_literal(c->text); break;
      case SYM_INTEGERLITERAL: case SYM_REALLITERAL: case SYM_NULL: case SYM_MINUS: out += c->text; break;
      case SYM_N: out += L"N"; break;
      case SYM_STRINGLITERAL: out += BaseClass::stringliteral(c->text); break;
      default: throw EUnknownToken(c);
    }
  }
  return out;
}

}  // namespace

std::wstring RoutineName(FullId& name) {
  return name.is_tmp() ? name.make_string_r(BaseClass::session_id) : name.make_string();
}

std::wstring RegisterRoutine(const std::wstring& name, const std::wstring& signature) {
  const std::wstring n = QuoteLiteral(name);
  return L"INSERT INTO pg_func_names SELECT " + n + L", " + QuoteLiteral(signature) +
         L" WHERE NOT EXISTS (SELECT 1 FROM pg_func_names WHERE name = (" + n + L"))";
}

std::wstring ReplaceVariables(const std::wstring& text, const std::vector<std::pair<std::wstring, std::wstring>>& values) {
  std::vector<std::pair<std::wstring, std::wstring>> upper;
  upper.reserve(values.size());
  for (const auto& [name, value] : values) upper.emplace_back(ToUpper(name), value);
  std::wstring out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const wchar_t c = text[i];
    size_t end = i + 1;
    if (c == L'\'' || c == L'"') {
      // a literal (backslash escapes, as the server reads them) or a quoted name
      while (end < text.size()) {
        if (c == L'\'' && text[end] == L'\\') {
          end += 2;
          continue;
        }
        if (text[end++] != c) continue;
        if (end < text.size() && text[end] == c)
          ++end;
        else
          break;
      }
    } else if (IsWordChar(c) && (c != L'$' || i == 0 || !IsWordChar(text[i - 1]))) {
      while (end < text.size() && IsWordChar(text[end])) ++end;
      const std::wstring word = ToUpper(text.substr(i, end - i));
      bool replaced = false;
      for (const auto& [name, value] : upper) {
        if (word == name) {
          out += value;
          replaced = true;
          break;
        }
      }
      if (replaced) {
        i = end;
        continue;
      }
    }
    end = std::min(end, text.size());
    out.append(text, i, end - i);
    i = end;
  }
  return out;
}

// ---------------------------------------------------------------------------- CREATE PROCEDURE

CreateProc::CreateProc(const TokenStruct* node) {
  for (int i = 0; i < child_count(node); ++i) {
    const TokenStruct* c = child(node, i);
    switch (c->symbol) {
      case SYM_CREATE: case SYM_AS: case NT_PROC: break;
      case NT_FULLID: name = std::make_unique<FullId>(c); break;
      case NT_PROC_NUM:
        if (c->rule != 722) throw ENotImplemented(c);  // numbered procedures
        break;
      case NT_PROC_ARGS:
        args = std::make_unique<ProcArgs>(c);
        if (args->has_table())
          throw ENotImplemented(std::wstring(
              L"ERROR! A table-valued parameter of a procedure is not translated: pass the rows in a table!"));
        break;
      case NT_PROCEDURE_OPTION:
        if (c->rule != 731) throw ENotImplemented(c);  // WITH RECOMPILE, ENCRYPTION, EXECUTE AS
        break;
      case NT_IS_FOR_REPLICATION:
        if (c->rule != 733) throw ENotImplemented(c);
        break;
      case NT_SQL_STATEMENT: {
        if (c->rule != 735 && c->rule != 736) throw EUnknownRule(c);
        RoutineScope scope;
        body = RoutineBody(c);
        locks = scope.locks();
        has_return = scope.has_return();
        break;
      }
      default: throw EUnknownToken(c);  // a CLR procedure's <method_specifier> included
    }
  }
  if (!name || !args || !body) throw EUnknownRule(node);
}

CreateProc::~CreateProc() = default;

std::wstring CreateProc::make_string() {
  const std::wstring n = RoutineName(*name);
  const std::wstring a = args->make_head(name->make_string() == kSetMaxId && args->has_out());
  const bool out = args->has_out();

  // A body that is one SELECT * of a table returns that table's rows.
  const std::vector<Query*> statements = body->get_queries();
  const bool one_select = statements.size() == 1 && dynamic_cast<Selectstm*>(statements[0]->get_statement());
  std::wstring b, d, table;
  const ReturnStyle style = out || !has_return ? ReturnStyle::kNone : ReturnStyle::kStatus;
  auto render = [&](bool named) {
    RoutineRendering rendering(style);
    named_results = named;
    results_base = body->base_of_results();
    b = NonEmptyBody(body->make_string_func());
    d = body->get_declare() + declare_cursor + RowCountDeclaration(b);
  };
  // A body that may be one SELECT * of a table is read in its plain form first.
  const bool may_return_table = !out && one_select;
  if (may_return_table) render(false);
  const bool rows_of_table = may_return_table && SelectAllFromOneTable(b, table);
  // The rows of its other SELECT statements go to the client through cursors left open.
  if (body->get_selects_rows() && !rows_of_table) {
    const int opened_before = named_opened;
    render(true);
    // the SELECT statements that count may all be those of cursors and subqueries
    if (named_opened == opened_before) render(false);
  } else if (!may_return_table) {
    render(false);
  }
  std::wstring head = (name->is_tmp() ? L"CREATE OR REPLACE FUNCTION " : L"CREATE FUNCTION ") + n + L"(" + a + L")";
  std::wstring tail;
  if (!out) {
    if (rows_of_table) {
      head += L" RETURNS SETOF " + table;
      d += L"temp_rec RECORD;\n";
      // every row of the query, each through temp_rec
      b = L"FOR temp_rec IN " + b + L" LOOP\nRETURN NEXT temp_rec;\nEND LOOP";
    } else if (has_return) {
      head += L" RETURNS INTEGER";
      // a procedure that ends without RETURN returns the status 0
      if (statements.empty() || !statements.back()->get_is_return()) tail = L";\nRETURN 0";
    } else {
      head += L" RETURNS VOID";
    }
  }
  const std::wstring copies = args->make_declare();
  std::wstring declare;
  if (!d.empty())
    declare = L"DECLARE\n" + copies + d;
  else if (!copies.empty())
    declare = L"DECLARE\n" + copies;
  return head + L" AS " + DollarQuoted(L"\n" + declare + L"BEGIN\n" + locks + WithRollback(b + tail, style) + L";\nEND;\n") +
         L" LANGUAGE plpgsql;\n" + RegisterRoutine(n, n + L"(" + a + L")") + L";";
}

// ---------------------------------------------------------------------------- function parameters

FuncArg::FuncArg(const TokenStruct* node) {
  for (int i = 0; i < child_count(node); ++i) {
    const TokenStruct* c = child(node, i);
    switch (c->symbol) {
      case SYM_EQ: case NT_IS_AS: break;
      case SYM_VARS: name = std::make_unique<Vars>(c); break;
      case NT_TYPENAME: type = TypeName(c).make_string(); break;
      case NT_FULLID: {
        // a type written as a name: SQL Server's type names take their translation, any other
        // (a type of the database) stays a name
        const FullId id(c);
        type = TypeName::to_typename(id.get_ids().back()->get_ms_id());
        break;
      }
      case NT_DEF_VAL: default_value = DefaultValue(c); break;
      default: throw EUnknownToken(c);
    }
  }
  if (!name || type.empty()) throw EUnknownRule(node);
  declared_types.emplace_back(name->make_string(), type);
}

FuncArg::~FuncArg() = default;

std::wstring FuncArg::get_name() const { return name->make_string(); }

std::wstring FuncArg::make_string() {
  std::wstring out = name->make_string() + L" " + type;
  if (!default_value.empty()) out += L" = " + default_value;
  return out;
}

std::wstring FuncArg::make_declare() {
  const std::wstring n = name->make_string();
  return n + L" " + type + L" := " + n + L";\n";
}

FuncArgs::FuncArgs(const TokenStruct* node) {
  WalkList(node, NT_FNCT_ARGS, [this](const TokenStruct* c) {
    if (c->symbol == NT_FNCT_ARG) {
      if (c->rule != 660) args.push_back(std::make_unique<FuncArg>(c));
    } else if (c->symbol != SYM_COMMA) {
      throw EUnknownToken(c);
    }
  });
  bool defaulted = false;
  for (auto& arg : args) {
    if (arg->has_default())
      defaulted = true;
    else if (defaulted)
      arg->default_null();
  }
}

FuncArgs::~FuncArgs() = default;

std::wstring FuncArgs::make_string() { return JoinTexts(args, L", "); }

std::wstring FuncArgs::make_declare() {
  std::wstring out;
  for (auto& arg : args) out += arg->make_declare();
  return out;
}

std::vector<std::pair<std::wstring, std::wstring>> FuncArgs::null_values() const {
  std::vector<std::pair<std::wstring, std::wstring>> out;
  out.reserve(args.size());
  for (auto& arg : args) out.emplace_back(arg->get_name(), L"(NULL::" + arg->get_type() + L")");
  return out;
}

// ---------------------------------------------------------------------------- CREATE FUNCTION

namespace {

// The rendered table variable of a multi-statement function is the function's own: a caller's
// table variable of the same name stays untouched. Its name is the variable's followed by the
// function's name (its letters, digits and underscores).
std::wstring ResultTableVariable(const std::wstring& variable, FullId& function) {
  std::wstring suffix = UnquoteName(function.get_ids().back()->make_string());
  for (wchar_t& ch : suffix)
    if (!((ch >= L'a' && ch <= L'z') || (ch >= L'0' && ch <= L'9') || ch == L'_')) ch = L'_';
  return variable + L"__" + suffix;
}

}  // namespace

CreateFuncScalar::CreateFuncScalar(const TokenStruct* node) {
  const size_t substitutions = variables.size();
  struct Restore {
    size_t size;
    ~Restore() { BaseClass::variables.resize(size); }
  } restore{substitutions};
  for (int i = 0; i < child_count(node); ++i) {
    const TokenStruct* c = child(node, i);
    switch (c->symbol) {
      case SYM_LPAREN: case SYM_RPAREN: case SYM_BEGIN: case SYM_CREATE: case SYM_END: case SYM_FUNCTION:
      case SYM_RETURN: case SYM_RETURNS: case SYM_TABLE: case NT_IS_AS:
        break;
      case NT_FULLID: name = std::make_unique<FullId>(c); break;
      case NT_FNCT_ARGS: args = std::make_unique<FuncArgs>(c); break;
      case NT_TYPENAME: return_type = std::make_unique<TypeName>(c); break;
      case NT_QUERIES: {
        RoutineScope scope;
        body = std::make_unique<Queries>(c);
        locks = scope.locks();
        break;
      }
      case NT_SELECTSTM: {
        RoutineScope scope;  // an SQL function takes no lock statements
        query = std::make_unique<Selectstm>(c);
        break;
      }
      case SYM_VARS:
        if (name) variables.emplace_back(c->text, ResultTableVariable(c->text, *name));
        table_variable = std::make_unique<Vars>(c);
        break;
      case NT_COLUMN_DEFSLIST: table = std::make_unique<ColumnDefList>(c); break;
      case NT_FNCT_WITH:
        if (c->rule != 642) throw ENotImplemented(c);  // SCHEMABINDING, ENCRYPTION, ...
        break;
      default: throw EUnknownToken(c);
    }
  }
  if (!name || !args) throw EUnknownRule(node);
}

CreateFuncScalar::~CreateFuncScalar() = default;

std::wstring CreateFuncScalar::declarations(const std::wstring& body_text) {
  return body->get_declare() + declare_cursor + RowCountDeclaration(body_text) + args->make_declare();
}

std::wstring CreateFuncScalar::make_string() {
  const std::wstring n = name->make_string();
  const std::wstring a = args->make_string();
  std::wstring b, decl;
  {
    RoutineRendering rendering(ReturnStyle::kStatus);
    b = NonEmptyBody(body->make_string_func());
    decl = declarations(b);
  }
  const std::wstring declare = decl.empty() ? std::wstring() : L"DECLARE " + decl;
  return L"CREATE FUNCTION " + n + L"(" + a + L")" + L" RETURNS " + return_type->make_string() + L" AS " +
         DollarQuoted(L"\n" + declare + L"BEGIN\n" + locks + b + L";\nEND\n") + L" LANGUAGE plpgsql;\n" +
         RegisterRoutine(n, n + L"(" + a + L")");
}

std::wstring CreateFuncInline::make_string() {
  const std::wstring n = name->make_string();
  const std::wstring a = args->make_string();
  const std::wstring q = query->make_string();
  const std::wstring row_type = name->make_string_r(L"_kavratype");
  // The view gives the row type: the query with the parameters as NULLs of their types, no rows.
  return L"CREATE VIEW " + row_type + L" AS SELECT * FROM (" + ReplaceVariables(q, args->null_values()) +
         L") AS kavra_rowtype LIMIT 0;\nCREATE FUNCTION " + n + L"(" + a + L") RETURNS SETOF " + row_type + L" AS " +
         DollarQuoted(L"\n" + q + L"\n") + L" LANGUAGE sql;\n" + RegisterRoutine(n, n + L"(" + a + L")");
}

std::wstring CreateFuncMult::make_string() {
  const std::wstring n = name->make_string();
  const std::wstring a = args->make_string();
  const std::wstring t = table_variable->make_string();
  const std::wstring row_type = name->make_string_r(L"_kavratype");
  std::wstring fields;
  bool identity = false;
  for (const auto& entry : table->get_entries()) {
    ColumnDef1* column = entry->get_column();
    if (!column) continue;
    if (column->is_computed())
      throw ENotImplemented(std::wstring(L"ERROR! A computed column in the table of a table-valued function is not translated!"));
    identity = identity || !column->sequence_options().empty();
    if (!fields.empty()) fields += L", ";
    fields += column->name_and_type();
  }
  // RETURN gives the rows of the table; the one that ends the body is the function's end
  const std::wstring rows = L"RETURN QUERY SELECT * FROM " + t + L";\nRETURN";
  std::wstring b, decl;
  {
    RoutineRendering rendering(ReturnStyle::kRows, rows);
    b = body->make_string_func();
    decl = declarations(b);
  }
  if (b == rows)
    b.clear();
  else if (b.ends_with(L";\n" + rows))
    b.erase(b.size() - rows.size() - 2);
  std::wstring make_table;
  if (identity) {
    // the identity columns' sequences come and go with the table
    TableDefinitionStyle style;
    style.in_function = true;
    style.variable = true;
    make_table = TableDefinition(TableNaming::of_variable(t), *table, style) + L";\n";
  } else {
    make_table = L"DROP TABLE IF EXISTS " + t + L";\nCREATE TEMP TABLE " + t + L"(" + table->make_string() + L");\n";
  }
  const std::wstring declare = decl.empty() ? std::wstring() : L"DECLARE " + decl;
  return L"CREATE TYPE " + row_type + L" AS (" + fields + L");\nCREATE FUNCTION " + n + L"(" + a + L") RETURNS SETOF " +
         row_type + L" AS " +
         DollarQuoted(L"\n" + declare + L" BEGIN\n" + locks + make_table + (b.empty() ? L"" : b + L";\n") +
                      L"RETURN QUERY SELECT * FROM " + t + L";\nEND\n") +
         L" language plpgsql;\n" + RegisterRoutine(n, n + L"(" + a + L")");
}

// ---------------------------------------------------------------------------- DROP

DropProc::DropProc(const TokenStruct* node) {
  for (int i = 0; i < child_count(node); ++i) {
    const TokenStruct* c = child(node, i);
    switch (c->symbol) {
      case SYM_DROP: case SYM_FUNCTION: case NT_PROC: case SYM_TRIGGER: break;
      case NT_FULLIDLIST: names = std::make_unique<FullIdList>(c); break;
      default: throw EUnknownToken(c);
    }
  }
  if (!names) throw EUnknownRule(node);
}

DropProc::~DropProc() = default;

std::wstring DropProc::render(const std::wstring& call) {
  std::wstring out;
  for (FullId* name : names->get_names()) {
    if (!out.empty()) out += L";\n";
    out += call + drop_function + L"(" + QuoteLiteral(temporary_names ? RoutineName(*name) : name->make_string()) + L")";
  }
  return out;
}

// ---------------------------------------------------------------------------- triggers

TriggerAction::TriggerAction(const TokenStruct* node) {
  WalkList(node, NT_TRIGGER_ACTION, [this](const TokenStruct* c) {
    switch (c->symbol) {
      case SYM_INSERT: events.push_back(L"INSERT"); break;
      case SYM_UPDATE: events.push_back(L"UPDATE"); break;
      case SYM_DELETE: events.push_back(L"DELETE"); break;
      case SYM_COMMA: break;
      default: throw EUnknownToken(c);
    }
  });
}

std::wstring TriggerAction::make_string() {
  std::wstring out;
  for (const std::wstring& e : events) {
    // FOR INSERT, INSERT fires once
    if (out.find(e) != std::wstring::npos) continue;
    out += (out.empty() ? L"" : L" OR ") + e;
  }
  return out;
}

CreateTrigger::CreateTrigger(const TokenStruct* node) {
  if (node->rule != 830) throw ENotImplemented(node);  // server, database, NOT FOR REPLICATION
  for (int i = 0; i < child_count(node); ++i) {
    const TokenStruct* c = child(node, i);
    switch (c->symbol) {
      case SYM_CREATE: case SYM_TRIGGER: case SYM_ON: case SYM_AS: break;
      case NT_FULLID:
        (name ? table : name) = std::make_unique<FullId>(c);
        break;
      case NT_TRIGGER_WITH:
        if (c->rule != 823) throw ENotImplemented(c);  // ENCRYPTION, EXECUTE AS
        break;
      case NT_TRIGGER_WHEN:
        // FOR and AFTER: after the statement; INSTEAD OF has no statement-level form
        if (c->rule == 813) throw ENotImplemented(c);
        if (c->rule != 811 && c->rule != 812) throw EUnknownRule(c);
        break;
      case NT_TRIGGER_ACTION: action = std::make_unique<TriggerAction>(c); break;
      case NT_IS_WITH_APPEND:
        if (c->rule != 810) throw ENotImplemented(c);
        break;
      case NT_TRIGGER_BODY: {
        if (c->rule == 825) throw ENotImplemented(c);  // EXTERNAL NAME
        if (c->rule != 824 && c->rule != 826) throw EUnknownRule(c);
        RoutineScope scope;
        body = RoutineBody(c);
        locks = scope.locks();
        break;
      }
      default: throw EUnknownToken(c);
    }
  }
  if (!name || !table || !action || !body) throw EUnknownRule(node);
  if (table->is_tmp())
    throw ENotImplemented(std::wstring(L"ERROR! A trigger on a temporary table is not translated!"));
}

CreateTrigger::~CreateTrigger() = default;

std::wstring CreateTrigger::make_string() {
  const std::wstring tn = table->make_string();
  ClassId* table_id = table->get_ids().back();
  // a trigger is named without a schema: it belongs to its table
  const std::wstring tr = name->get_ids().back()->make_string();
  std::wstring prefix = name->get_ids().back()->make_string(L"trigfunc_");
  prefix = prefix.substr(1, prefix.size() - 2) + L"_";
  const std::wstring f = table->make_string(prefix);
  std::wstring b, d;
  {
    RoutineRendering rendering(ReturnStyle::kTrigger);
    b = NonEmptyBody(body->make_string_func());
    d = body->get_declare() + declare_cursor + RowCountDeclaration(b);
  }
  // The auxiliary triggers record the rows of every change: a second trigger of the table, for
  // other events, finds them in place and replaces them.
  std::wstring out;
  out += L"CREATE OR REPLACE TRIGGER " + table_id->make_string(L"__trig_kavra1_") + L" BEFORE INSERT OR UPDATE OR DELETE ON " +
         tn + L" FOR EACH STATEMENT EXECUTE PROCEDURE trig_kavra_f1();\n";
  out += L"CREATE OR REPLACE TRIGGER " + table_id->make_string(L"_trig_kavra2_") + L" BEFORE INSERT OR UPDATE OR DELETE ON " +
         tn + L" FOR EACH ROW EXECUTE PROCEDURE trig_kavra_f2();\n";
  out += L"CREATE FUNCTION " + f + L"() RETURNS trigger AS " +
         DollarQuoted(L"\n" + (d.empty() ? L"" : L"DECLARE\n" + d) + L"BEGIN\n" + locks + b + L";\nRETURN NULL;\nEND;\n") +
         L" LANGUAGE plpgsql;\n";
  out += L"CREATE TRIGGER " + tr + L" AFTER " + action->make_string() + L" ON " + tn +
         L" FOR EACH STATEMENT EXECUTE PROCEDURE " + f + L"()";
  return out;
}

}  // namespace kavra
