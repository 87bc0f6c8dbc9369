/*
 * Translates the Transact-SQL EXEC forms: procedure calls with arguments, sp_executesql, EXEC of a
 * string and the call escape. Constructors walk the parse tree and throw on any token shape they
 * do not handle; Exec2 collects ExecArgument records that Exec1 renders as a call. Dynamic SQL
 * goes through TranslateDynamic, which runs the translator on the statement while saving and
 * restoring the shared BaseClass state, and inside a function through EmbedStatement so that
 * EXECUTE can run it.
 */
#include "call_execute.h"

#include "addfunc.h"
#include "expression.h"
#include "proc_funcs.h"
#include "table.h"
#include "translator.h"

namespace kavra {

namespace {

// The statement of a string literal ('...' or N'...') as the user wrote it: the doubled quotes
// and the backslashes doubled for the output undone. False when the text is not one literal.
bool LiteralBody(const std::wstring& literal, std::wstring& body) {
  // Example: "'it''s'" gives it's and "''" an empty body; a lone "'" or "N'" is rejected, having
  // no closing quote.
  size_t start = 0;
  if (literal.starts_with(L"N'"))
    start = 2;
  else if (literal.starts_with(L"'"))
    start = 1;
  else
    return false;
  if (literal.size() < start + 1 || literal.back() != L'\'') return false;
  const size_t end = literal.size() - 1;
  body.clear();
  body.reserve(end - start);
  for (size_t i = start; i < end; ++i) {
    const wchar_t c = literal[i];
    if (c == L'\'') {
      // An undoubled quote before the last character ends the literal early, so the text is more
      // than one literal.
      if (i + 1 >= end || literal[i + 1] != L'\'') return false;  // not one literal
      ++i;
    } else if (c == L'\\' && i + 1 < end && literal[i + 1] == L'\\') {
      ++i;
    }
    body += c;
  }
  return true;
}

// A declared parameter: its name with the "@", and whether its declaration mentions OUT.
struct Parameter {
  std::wstring name;  // as written, @a
  bool output = false;
};

// The parameters of an sp_executesql definition such as N'@a int, @b money OUTPUT': each name
// runs from an "@" to the next blank (or comma, quote or bracket).
std::vector<Parameter> ParameterDefinitions(const std::wstring& definition) {
  std::vector<Parameter> out;
  // Example: "@a int, @b money OUTPUT" gives @a, not output, and @b, output.
  for (size_t at = definition.find(L'@'); at != std::wstring::npos; at = definition.find(L'@', at + 1)) {
    size_t end = at + 1;
    while (end < definition.size()) {
      const wchar_t c = definition[end];
      if (c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == L',' || c == L'\'' || c == L'(' || c == L')') break;
      ++end;
    }
    out.push_back(Parameter{definition.substr(at, end - at)});
    // the words up to the next parameter: its type and perhaps OUTPUT
    const size_t next = definition.find(L'@', end);
    // The output flag is a substring test on the upper-cased words up to the next "@", so OUT and
    // OUTPUT both count.
    const std::wstring rest = ToUpper(definition.substr(end, next == std::wstring::npos ? std::wstring::npos : next - end));
    out.back().output = rest.find(L"OUT") != std::wstring::npos;
    at = end - 1;
  }
  return out;
}

// A parameter's rendered name from its name as written (@a gives _a).
std::wstring RenderedParameter(const std::wstring& written) {
  return written.starts_with(L"@") ? L"_" + written.substr(1) : written;
}

// Used on translatestring's output: either prefix marks a failure report instead of SQL.
bool IsTranslationError(const std::wstring& text) {
  return text.starts_with(L"ERROR! Could not translate query:") || text.starts_with(L"Grammar error!");
}

const wchar_t kNotThatWay[] = L"ERROR! sp_executesql is not implemented in such way!";

// The first variable (@name, in the letter case written) that the Transact-SQL `statement`
// reads outside literals, quoted names and comments and that is none of `parameters`; empty
// when there is none. Global variables (@@name) are not variables.
std::wstring UndeclaredVariable(const std::wstring& statement, const std::vector<Parameter>& parameters) {
  auto word = [](wchar_t c) {
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'_' ||
           c == L'#' || c == L'$' || c >= 0x80;
  };
  const size_t n = statement.size();
  for (size_t i = 0; i < n; ++i) {
    const wchar_t c = statement[i];
    // An unclosed quoted span runs to the end and hides everything after it.
    if (c == L'\'' || c == L'"' || c == L'[') {
      const wchar_t close = c == L'[' ? L']' : c;
      for (++i; i < n; ++i) {
        if (statement[i] != close) continue;
        if (i + 1 < n && statement[i + 1] == close) {
          ++i;  // a doubled closing character stands for itself
          continue;
        }
        break;
      }
    } else if (c == L'-' && i + 1 < n && statement[i + 1] == L'-') {
      while (i < n && statement[i] != L'\n') ++i;
    } else if (c == L'/' && i + 1 < n && statement[i + 1] == L'*') {
      const size_t end = statement.find(L"*/", i + 2);
      i = end == std::wstring::npos ? n : end + 1;
    } else if (c == L'@') {
      size_t j = i + 1;
      const bool global = j < n && statement[j] == L'@';
      if (global) ++j;
      while (j < n && word(statement[j])) ++j;
      const std::wstring name = statement.substr(i, j - i);
      i = j - 1;
      // Globals such as @@ROWCOUNT and a lone "@" are skipped; names match case-insensitively.
      if (global || name.size() < 2) continue;
      bool declared = false;
      for (const Parameter& p : parameters) declared = declared || ToUpper(p.name) == ToUpper(name);
      if (!declared) return name;
    }
  }
  return std::wstring();
}

}  // namespace

// ---------------------------------------------------------------------------- dynamic SQL

std::wstring TranslateDynamic(const std::wstring& statement,
                              const std::vector<std::pair<std::wstring, std::wstring>>& substitutions) {
  // The nested batch shares the context; what it changes of the enclosing statement's is put
  // back (a batch clears the collected declarations, pops its lock entry, and so on).
  struct Saved {
    // Members copy the shared state as saved is built, before any change below; lists the nested
    // batch only grows are kept as sizes.
    size_t locks = BaseClass::lockstrings.size();
    std::wstring declarations = BaseClass::declare_cursor;
    int need_transaction = BaseClass::NeedTrans;
    std::vector<DeclareCursor*> cursors = BaseClass::cursors;
    bool function_body = BaseClass::function_body;
    bool nocount = BaseClass::nocount;  // SET NOCOUNT in dynamic SQL ends with it
    int loops = BaseClass::loops;
    ReturnStyle style = BaseClass::return_style;
    std::wstring rows = BaseClass::return_rows;
    std::vector<std::wstring>* capture = BaseClass::column_capture;
    size_t variables = BaseClass::variables.size();
    size_t declared = BaseClass::declared_types.size();
    std::wstring tablename = BaseClass::tablename;
    std::pair<std::wstring, std::wstring> identity = BaseClass::identity_sequence;
    // Runs on return and on any throw, including the one for a translation error, so the enclosing
    // translation resumes with its own state.
    ~Saved() {
      std::wstring nested_locks;
      // The entry at index locks is the one pushed for the nested batch; its text moves onto the
      // enclosing statement's last entry unless already there, so lock statements are neither lost
      // nor repeated.
      if (BaseClass::lockstrings.size() > locks) nested_locks = BaseClass::lockstrings[locks];
      BaseClass::lockstrings.resize(locks);
      // the lock statements of a statement that stands in the batch's place are the batch's
      if (!nested_locks.empty() && !BaseClass::lockstrings.empty() &&
          BaseClass::lockstrings.back().find(nested_locks) == std::wstring::npos)
        BaseClass::lockstrings.back() += nested_locks;
      BaseClass::declare_cursor = std::move(declarations);
      BaseClass::NeedTrans = need_transaction;
      BaseClass::cursors = std::move(cursors);
      BaseClass::function_body = function_body;
      BaseClass::nocount = nocount;
      BaseClass::loops = loops;
      BaseClass::return_style = style;
      BaseClass::return_rows = std::move(rows);
      BaseClass::column_capture = capture;
      BaseClass::variables.resize(variables);
      BaseClass::declared_types.resize(declared);
      BaseClass::tablename = std::move(tablename);
      BaseClass::identity_sequence = std::move(identity);
      --BaseClass::dynamic_level;
    }
  } saved;
  ++BaseClass::dynamic_level;
  BaseClass::lockstrings.emplace_back();
  // The nested batch starts without cursors, loops, return style or column capture; declarations,
  // transaction need, NOCOUNT, table name and identity sequence carry in and are restored
  // afterwards.
  BaseClass::cursors.clear();
  BaseClass::function_body = false;
  BaseClass::loops = 0;
  BaseClass::return_style = ReturnStyle::kNone;
  BaseClass::column_capture = nullptr;
  // The substitutions exist only during the nested translation; the destructor's resize drops
  // them.
  BaseClass::variables.insert(BaseClass::variables.end(), substitutions.begin(), substitutions.end());
  std::wstring out;
  translatestring(statement, out);
  if (IsTranslationError(out)) throw ENotImplemented(out);
  return out;
}

// Outside a function the parameters are replaced by their values during translation and the text
// is returned as is; inside one they become $1, $2, ... and EXECUTE runs the text with the values
// spliced in by EmbedStatement.
std::wstring DynamicSqlCall(const std::vector<ExecArgument>& args, bool in_function) {
  if (args.empty()) throw ENotImplemented(std::wstring(L"ERROR! sp_executesql without a statement!"));
  std::wstring statement, definition;
  // raw is set only for a variable, so a statement held in a variable or passed by name is
  // refused.
  if (!args[0].raw.empty() || !args[0].name.empty()) throw ENotImplemented(std::wstring(kNotThatWay));
  if (!LiteralBody(args[0].text, statement))
    throw ENotImplemented(
        std::wstring(L"ERROR! sp_executesql with a statement that is not a string literal is not implemented!"));
  std::vector<Parameter> parameters;
  if (args.size() > 1) {
    if (!args[1].raw.empty() || !args[1].name.empty() || !LiteralBody(args[1].text, definition))
      throw ENotImplemented(std::wstring(kNotThatWay));
    parameters = ParameterDefinitions(definition);
  }
  // one value for each parameter: by position first, then by name
  std::vector<std::wstring> values(parameters.size());
  std::vector<bool> given(parameters.size(), false);
  size_t position = 0;
  // Unnamed values fill parameters in order; a named one matches the rendered parameter name
  // case-insensitively (@Rate matches _rate). A name matching none leaves k past the end and is
  // reported as too many values.
  for (size_t i = 2; i < args.size(); ++i) {
    const ExecArgument& a = args[i];
    size_t k = parameters.size();
    if (a.name.empty()) {
      k = position++;
    } else {
      for (size_t p = 0; p < parameters.size(); ++p)
        if (ToUpper(RenderedParameter(parameters[p].name)) == ToUpper(a.name)) k = p;
    }
    if (k >= parameters.size())
      throw ENotImplemented(std::wstring(L"ERROR! sp_executesql is given more values than it declares parameters!"));
    if (a.is_output || parameters[k].output)
      throw ENotImplemented(std::wstring(L"ERROR! sp_executesql with OUTPUT parameters is not translated!"));
    if (a.is_default)
      throw ENotImplemented(L"ERROR! sp_executesql: the parameter " + parameters[k].name + L" has no default!");
    values[k] = a.text;
    given[k] = true;
  }
  for (size_t p = 0; p < parameters.size(); ++p)
    if (!given[p]) throw ENotImplemented(L"ERROR! sp_executesql: the parameter " + parameters[p].name + L" has no value!");
  // a variable that is no parameter is one the statement declares itself; else it would be a
  // name the server does not know
  const std::wstring undeclared = UndeclaredVariable(statement, parameters);
  // DECLARE is searched in the whole upper-cased statement, so its presence anywhere skips the
  // check.
  if (!undeclared.empty() && ToUpper(statement).find(L"DECLARE") == std::wstring::npos)
    throw ENotImplemented(L"ERROR! sp_executesql: the statement reads " + undeclared +
                          L", which is neither a declared parameter nor declared in the statement!");

  std::vector<std::pair<std::wstring, std::wstring>> substitutions;
  substitutions.reserve(parameters.size());
  for (size_t p = 0; p < parameters.size(); ++p)
    substitutions.emplace_back(parameters[p].name, in_function ? L"$" + std::to_wstring(p + 1) : values[p]);
  const std::wstring text = TranslateDynamic(statement, substitutions);
  if (!in_function) return text;
  // A statement that needs a function of its own would hold the markers inside its body, where
  // nothing splices them.
  if (!parameters.empty() && text.starts_with(L"CREATE OR REPLACE FUNCTION temp_proc_"))
    throw ENotImplemented(std::wstring(
        L"ERROR! sp_executesql with parameters inside a procedure or a batch with variables takes one statement "
        L"without variables or control flow!"));
  // Example: a value 5 for $1 enters the executed text as quote_nullable(5) between copies of the
  // tag.
  return L"EXECUTE " + EmbedStatement(text, &values);
}

// ---------------------------------------------------------------------------- EXEC arguments

Exec2::Exec2(const TokenStruct* node) {
  // Tokens drive a small state machine: a value fills current, "=" turns the variable before it
  // into the parameter name, and a comma or the end stores the argument. Example: "@p = @v OUTPUT,
  // 5" gives {name _p, value @v, output} and {value 5}.
  ExecArgument current;
  bool started = false, has_value = false, minus = false, national = false;
  auto finish = [&]() {
    // Throws for an argument without a value: a leading or doubled comma, "@p =" with nothing
    // after, or a lone minus or N.
    if (!has_value) throw EUnknownRule(node);
    arguments.push_back(std::move(current));
    current = ExecArgument();
    started = has_value = minus = national = false;
  };
  auto value = [&](std::wstring text) {
    // Two values without a comma between them are refused.
    if (has_value) throw EUnknownRule(node);
    current.text = std::move(text);
    has_value = started = true;
  };
  // The arguments as the tokens come, whichever way the grammar nests them.
  WalkList(node, NT_EXEC2, [&](const TokenStruct* c) {
    switch (c->symbol) {
      case SYM_COMMA: finish(); break;
      case SYM_VARS:
        value(Vars(c).make_string());
        // raw keeps the variable as written, so "=" and OUTPUT can tell a variable from a literal.
        current.raw = c->text;
        break;
      case SYM_EQ:
        // the variable before "=" names the parameter
        if (!has_value || current.raw.empty() || !current.name.empty()) throw EUnknownToken(c);
        current.name = RenderedParameter(current.raw);
        current.raw.clear();
        current.text.clear();
        has_value = false;
        break;
      case SYM_OUTPUT:
        if (current.raw.empty()) throw EUnknownToken(c);
        current.is_output = true;
        break;
      case SYM_DEFAULT:
        value(std::wstring());
        current.is_default = true;
        break;
      case SYM_ID:  // a word alone is a character string
        value(QuoteLiteral(ClassId(c).get_ms_id()));
        break;
      // minus affects only integer, real and money literals, N only string ones; both reset when
      // the argument is stored.
      case SYM_MINUS: minus = started = true; break;
      case SYM_INTEGERLITERAL:
      case SYM_REALLITERAL: value((minus ? L"-" : L"") + std::wstring(c->text)); break;
      case SYM_MONEYLITERAL: value((minus ? L"-" : L"") + std::wstring(c->text + 1)); break;
      case SYM_N: national = started = true; break;
      case SYM_STRINGLITERAL: value((national ? L"N" : L"") + stringliteral(c->text)); break;
      case SYM_NULL: value(L"NULL"); break;
      default: throw EUnknownToken(c);
    }
  });
  // An empty list stores nothing, and a trailing comma adds no argument.
  if (started) finish();
}

std::vector<std::wstring> Exec2::get_params() const {
  std::vector<std::wstring> out;
  out.reserve(arguments.size());
  // An OUTPUT argument leaves an empty string in its place, so positions still match the
  // arguments.
  for (const ExecArgument& a : arguments) out.push_back(a.is_output ? std::wstring() : a.text);
  return out;
}

std::wstring Exec2::get_output() const {
  std::wstring out;
  for (const ExecArgument& a : arguments) {
    if (!a.is_output) continue;
    if (!out.empty()) out += L", ";
    out += a.text;
  }
  return out;
}

// ---------------------------------------------------------------------------- EXEC procedure

Exec1::Exec1(const TokenStruct* node) {
  if (node->rule != 899) throw ENotImplemented(node);  // EXEC of a procedure named by a variable, lists
  for (int i = 0; i < child_count(node); ++i) {
    const TokenStruct* c = child(node, i);
    switch (c->symbol) {
      case NT_FULLID:
        name = std::make_unique<FullId>(c);
        // Only a name rendered exactly as "sp_executesql" in double quotes takes the dynamic path.
        executesql = name->make_string() == L"\"sp_executesql\"";
        break;
      case NT_EXEC2:
        // With rule 912 args stays null, which the renderers treat as no arguments.
        if (c->rule != 912) args = std::make_unique<Exec2>(c);
        break;
      default: throw EUnknownToken(c);
    }
  }
  if (!name) throw EUnknownRule(node);
  if (!executesql) {
    ++procedure_calls;
    ++named_reasons_built;
  }
}

Exec1::~Exec1() = default;

// DEFAULT arguments are omitted so the callee's default applies; named ones are written name =>
// value. Example: "EXEC p 1, DEFAULT, @c = 3" gives p(1, _c => 3), p in its rendered form.
std::wstring Exec1::make_string() {
  const std::wstring procedure = RoutineName(*name);
  std::wstring list;
  bool skipped_default = false;
  if (args) {
    for (const ExecArgument& a : args->get_arguments()) {
      if (a.is_output) continue;  // the call's row gives it back
      if (a.is_default) {
        // the parameter's default: PostgreSQL takes it for an argument left out
        if (a.name.empty()) skipped_default = true;
        continue;
      }
      // After a positional DEFAULT is left out, a later positional argument would shift into its
      // place.
      if (a.name.empty() && skipped_default)
        throw ENotImplemented(L"ERROR! EXEC " + procedure + L" with DEFAULT before another argument is not translated: "
                              L"name the arguments after it!");
      if (!list.empty()) list += L", ";
      if (!a.name.empty()) list += a.name + L" => ";
      list += a.text;
    }
  }
  return procedure + L"(" + list + L")";
}

// sp_executesql goes to DynamicSqlCall and three system procedures map directly; the rest pick
// PERFORM, SELECT, SELECT * FROM or SELECT ... INTO by status and OUTPUT arguments.
std::wstring Exec1::render(bool in_function, const std::wstring& status) {
  const std::wstring& run = in_function ? L"PERFORM " : L"SELECT ";
  if (executesql) {
    if (!status.empty()) throw ENotImplemented(std::wstring(L"ERROR! EXEC @status = sp_executesql is not translated!"));
    return DynamicSqlCall(args ? args->get_arguments() : std::vector<ExecArgument>(), in_function);
  }
  const std::wstring procedure = name->make_string();
  const std::vector<std::wstring> params = args ? args->get_params() : std::vector<std::wstring>();
  std::wstring joined;
  for (const std::wstring& p : params) joined += (joined.empty() ? L"" : L", ") + p;
  // system procedures
  if (procedure == L"\"sp_rename\"") return run + L"OBJ_RENAME(" + joined + L")";
  // sp_dboption becomes NULL inside a function and a blank statement outside.
  if (procedure == L"\"sp_dboption\"") return in_function ? L"NULL" : L" ";
  if (procedure == L"\"sp_helpdb\"")
    return run + L"datname,dattablespace,rolname FROM pg_database,pg_authid WHERE " +
           (params.empty() ? std::wstring() : L"datname=" + params[0] + L" AND ") + L"pg_authid.oid=pg_database.datdba";

  const std::wstring call = make_string();
  std::wstring outputs, named;
  // outputs lists the receiving variables; named lists kavra_out columns for named OUTPUT
  // arguments, a positional one adding only a separator.
  bool positional_output = false;
  if (args) {
    for (const ExecArgument& a : args->get_arguments()) {
      if (!a.is_output) continue;
      if (!outputs.empty()) {
        outputs += L", ";
        named += L", ";
      }
      outputs += a.text;
      if (a.name.empty())
        positional_output = true;
      else
        named += L"kavra_out." + a.name;
    }
  }
  if (!status.empty()) {
    if (!outputs.empty())
      throw ENotImplemented(std::wstring(L"ERROR! EXEC @status = procedure with OUTPUT arguments is not translated!"));
    // a procedure without RETURN returns nothing, which is the status 0
    if (in_function) return status + L" := COALESCE(NULLIF((" + call + L")::text, '')::integer, 0)";
    return run + call;
  }
  // at batch level the call is a row source: a procedure's rows (RETURNS SETOF) come back as the
  // rows of its table, a status or OUT values as columns
  if (outputs.empty()) return in_function ? run + call : L"SELECT * FROM " + call;
  // Example: "EXEC p @o = @v OUTPUT" gives SELECT kavra_out._o INTO the rendered @v FROM p() AS
  // kavra_out.
  if (!positional_output) return L"SELECT " + named + L" INTO " + outputs + L" FROM " + call + L" AS kavra_out";
  // named contains "kavra_out." only when some OUTPUT argument was named, so mixing with a
  // positional one is refused; positional ones alone take the row's columns in order.
  if (!named.empty() && named.find(L"kavra_out.") != std::wstring::npos)
    throw ENotImplemented(std::wstring(L"ERROR! EXEC with OUTPUT arguments both by position and by name is not translated!"));
  return L"SELECT * INTO " + outputs + L" FROM " + call;
}

ExecuteExp::ExecuteExp(const TokenStruct* node) {
  for (int i = 0; i < child_count(node); ++i) {
    const TokenStruct* c = child(node, i);
    switch (c->symbol) {
      case NT_EXEC: break;
      case NT_EXEC1:
        if (c->rule == 901) {  // @status = procedure arguments
          const TokenStruct* inner = nullptr;
          for (int k = 0; k < child_count(c); ++k) {
            const TokenStruct* part = child(c, k);
            if (part->symbol == SYM_VARS)
              status = Vars(part).make_string();
            else if (part->symbol == NT_EXEC1)
              inner = part;
            else if (part->symbol != SYM_EQ)
              throw EUnknownToken(part);
          }
          // The status form must wrap an inner procedure call.
          if (!inner) throw EUnknownRule(c);
          call = std::make_unique<Exec1>(inner);
        } else {
          call = std::make_unique<Exec1>(c);
        }
        break;
      case NT_WITH_RECOMPILE:
        if (c->rule != 885) throw ENotImplemented(c);
        break;
      default: throw EUnknownToken(c);
    }
  }
  if (!call) throw EUnknownRule(node);
}

ExecuteExp::~ExecuteExp() = default;

// ---------------------------------------------------------------------------- EXEC of a string

ExecList::ExecList(const TokenStruct* node) {
  // Literal bodies joined by "+" are concatenated; only one variable is taken.
  bool literal = false;
  WalkList(node, NT_EXECLIST, [&](const TokenStruct* c) {
    switch (c->symbol) {
      case SYM_STRINGLITERAL: {
        std::wstring body;
        if (!LiteralBody(c->text, body)) throw EUnknownToken(c);
        text += body;
        literal = true;
        break;
      }
      case SYM_VARS:
        if (variable) throw ENotImplemented(c);
        variable = std::make_unique<Vars>(c);
        break;
      case SYM_PLUS: break;
      default: throw ENotImplemented(c);  // N''name'' pieces
    }
  });
  if (literal && variable)
    throw ENotImplemented(std::wstring(
        L"ERROR! EXEC of a string built with variables is not translated: the statement is known only when it runs!"));
}

ExecList::~ExecList() = default;

std::wstring ExecList::render(bool in_function) {
  // a statement in a variable is known only when it runs: it runs as it is
  if (variable) return L"EXECUTE (" + variable->make_string() + L")";
  // No substitutions and, inside a function, no values, so any $n stays quote_nullable($n).
  const std::wstring translated = TranslateDynamic(text, {});
  if (!in_function) return translated;
  return L"EXECUTE (" + EmbedStatement(translated) + L")";
}

// NT_EXECLIST2 and NT_ATSERVER children are accepted only as rules 891 and 887.
ExecuteParan::ExecuteParan(const TokenStruct* node) {
  for (int i = 0; i < child_count(node); ++i) {
    const TokenStruct* c = child(node, i);
    switch (c->symbol) {
      case SYM_LPAREN: case SYM_RPAREN: case NT_EXEC: break;
      case NT_EXECLIST: list = std::make_unique<ExecList>(c); break;
      case NT_EXECLIST2:
        if (c->rule != 891) throw ENotImplemented(c);
        break;
      case NT_ATSERVER:
        if (c->rule != 887) throw ENotImplemented(c);
        break;
      default: throw EUnknownToken(c);
    }
  }
  if (!list) throw EUnknownRule(node);
}

ExecuteParan::~ExecuteParan() = default;

// ---------------------------------------------------------------------------- call escape

CallClause1::CallClause1(const TokenStruct* node) {
  for (int i = 0; i < child_count(node); ++i) {
    const TokenStruct* c = child(node, i);
    switch (c->symbol) {
      case SYM_LBRACE:
      case SYM_RBRACE:
      case SYM_CALL:
        break;
      case NT_VALUE:
        switch (c->rule) {
          case 979: case 980: case 981: case 988: case 989: case 990: case 991: case 992: case 994:
            value = Value::create(c);
            break;
          default:
            throw ENotImplemented(c);
        }
        break;
      default:
        throw EUnknownToken(c);
    }
  }
}

CallClause1::~CallClause1() = default;

// Dynamic SQL passes through; any other value not matching a system procedure becomes a {CALL}
// escape.
std::wstring CallClause1::make_string() {
  const std::wstring c = value->make_string();
  // substr(12, size - 13) drops the 11-character quoted name, the next character and the last one:
  // "\"sp_helpdb\"('db')" yields 'db'.
  if (c.starts_with(L"\"sp_helpdb\"") && c.size() > 12)
    return L"SELECT datname,dattablespace,rolname FROM pg_database,pg_authid WHERE datname=" +
           c.substr(12, c.size() - 13) + L" AND pg_authid.oid=pg_database.datdba";
  if (c.starts_with(L"\"sp_dboption\"")) return L" ";
  if (c.starts_with(L"\"sp_rename\"")) return L"SELECT OBJ_RENAME" + c.substr(11);
  if (value->is_dynamic_sql()) return c;
  // A value not starting with a double quote is wrapped whole: p(1) gives {CALL "p(1)"}.
  return L"{CALL " + (!c.empty() && c.front() == L'"' ? c : L"\"" + c + L"\"") + L"}";
}

}  // namespace kavra
