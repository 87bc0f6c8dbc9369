#include "expression.h"

#include <cstdint>
#include <optional>

#include "addfunc.h"
#include "condition_loop.h"
#include "select.h"
#include "translator.h"

namespace kavra {

namespace {

// The text of an operand, or nothing for a missing one.
template <class Node>
std::wstring text_of(const std::unique_ptr<Node>& node) {
  return node ? node->make_string() : std::wstring();
}

// Joins two operand texts with an operator. PostgreSQL reads "--" as the start of a comment and
// a run such as "&-" or "%-" as one (unknown) operator, so a sign that follows "-", "%", "&", "|"
// or "~" directly is set off by a blank.
std::wstring join_op(const std::wstring& a, const std::wstring& op, const std::wstring& b) {
  std::wstring out;
  out.reserve(a.size() + op.size() + b.size() + 1);
  out += a;
  out += op;
  if (!op.empty() && !b.empty() && (b.front() == L'-' || b.front() == L'+')) {
    const wchar_t last = op.back();
    if (last == L'-' || last == L'%' || last == L'&' || last == L'|' || last == L'~') out += L' ';
  }
  out += b;
  return out;
}

// A LIKE pattern for SIMILAR TO: the wildcards % and _ and the [...] classes mean the same
// there; the characters that only SIMILAR TO treats specially are put in brackets so that they
// match themselves, as they do in LIKE.
std::wstring similar_pattern(const std::wstring& literal) {
  static const std::wstring kSpecial = L"|*+?{}()";
  if (literal.find_first_of(kSpecial) == std::wstring::npos) return literal;
  std::wstring out;
  out.reserve(literal.size() + 8);
  const size_t open = literal.find(L'\'');
  const size_t close = literal.rfind(L'\'');
  bool in_class = false;
  for (size_t i = 0; i < literal.size(); ++i) {
    const wchar_t c = literal[i];
    if (i <= open || i >= close) {
      out += c;
    } else if (in_class) {
      out += c;
      if (c == L']') in_class = false;
    } else if (c == L'[') {
      out += c;
      in_class = true;
    } else if (kSpecial.find(c) != std::wstring::npos) {
      out += L'[';
      out += c;
      out += L']';
    } else {
      out += c;
    }
  }
  return out;
}

bool is_value_rule(int rule) { return rule >= 978 && rule <= 995; }

bool is_tuple_rule(int rule) { return rule >= 996 && rule <= 1002; }

}  // namespace

// ------------------------------------------------------------------------------ Expression

Expression::Expression(const TokenStruct* node) {
  NestingGuard nesting;
  WalkList(node, NT_EXPRESSION, [this](const TokenStruct* c) {
    if (c->symbol == NT_ANDEXP)
      terms.push_back(std::make_unique<AndExp>(c));
    else if (c->symbol != SYM_OR)
      throw EUnknownToken(c);
  });
}

Expression::~Expression() = default;

std::wstring Expression::make_string() {
  std::wstring out;
  for (auto& t : terms) {
    if (&t != &terms.front()) out += L" OR ";
    out += t->make_string();
  }
  return out;
}

AndExp::AndExp(const TokenStruct* node) {
  WalkList(node, NT_ANDEXP, [this](const TokenStruct* c) {
    if (c->symbol == NT_NOTEXP)
      terms.push_back(std::make_unique<NotExp>(c));
    else if (c->symbol != SYM_AND)
      throw EUnknownToken(c);
  });
}

AndExp::~AndExp() = default;

std::wstring AndExp::make_string() {
  std::wstring out;
  for (auto& t : terms) {
    if (&t != &terms.front()) out += L" AND ";
    out += t->make_string();
  }
  return out;
}

NotExp::NotExp(const TokenStruct* node) {
  for (int i = 0; i < child_count(node); ++i) {
    const TokenStruct* c = child(node, i);
    if (c->symbol == SYM_NOT)
      negated = true;
    else if (c->symbol == NT_PREDEXP)
      predicate = std::make_unique<PredExp>(c);
    else
      throw EUnknownToken(c);
  }
}

NotExp::~NotExp() = default;

std::wstring NotExp::make_string() {
  return negated ? L"NOT " + text_of(predicate) : text_of(predicate);
}

PredExp::PredExp(const TokenStruct* node) {
  const int rule = node->rule;
  if (rule == 975) {
    operand = std::make_unique<NegateExp>(child(node, 0));
    return;
  }
  if (PredBinaryOp::operator_text(rule)) {
    predicate = std::make_unique<PredBinaryOp>(node);
    return;
  }
  // the operands of these predicates are predicates again: each is one more level
  NestingGuard nesting;
  switch (rule) {
    case 943: predicate = std::make_unique<PredExpBetween>(node); break;
    case 944: predicate = std::make_unique<PredExpNotBetween>(node); break;
    case 945: predicate = std::make_unique<PredValueNotNull>(node); break;
    case 946: predicate = std::make_unique<PredValueNull>(node); break;
    case 947: case 950: predicate = std::make_unique<PredLikeStr>(node, rule == 950); break;
    case 948: case 951: predicate = std::make_unique<PredLikeNStr>(node, rule == 951); break;
    case 949: case 952: predicate = std::make_unique<PredLikeVar>(node, rule == 952); break;
    case 953: predicate = std::make_unique<PredIn>(node); break;
    case 954: predicate = std::make_unique<PredNotIn>(node); break;
    case 956: throw ENotImplemented(node);  // a cursor assigned inside an expression
    case 974: predicate = std::make_unique<PredUnaryOp>(node, L"~"); break;
    default: throw EUnknownRule(node);
  }
}

PredExp::~PredExp() = default;

std::wstring PredExp::make_string() {
  if (predicate) return predicate->make_string();
  return text_of(operand);
}

NegateExp::NegateExp(const TokenStruct* node) {
  for (int i = 0; i < child_count(node); ++i) {
    const TokenStruct* c = child(node, i);
    if (c->symbol == SYM_MINUS) {
      minus = true;
    } else if (c->symbol == NT_VALUE) {
      if (c->rule == 992)
        text = L"?";
      else
        operand = Value::create(c);
    } else {
      throw EUnknownToken(c);
    }
  }
}

NegateExp::~NegateExp() = default;

std::wstring NegateExp::make_string() {
  std::wstring x = operand ? operand->make_string() : text;
  if (!minus) return x;
  return join_op(std::wstring(), L"-", x);
}

ExpList::ExpList(const TokenStruct* node) {
  WalkList(node, NT_EXPRLIST, [this](const TokenStruct* c) {
    if (c->symbol == NT_EXPRESSION)
      expressions.push_back(std::make_unique<Expression>(c));
    else if (c->symbol != SYM_COMMA)
      throw EUnknownToken(c);
  });
}

ExpList::~ExpList() = default;

std::wstring ExpList::make_string() {
  std::wstring out;
  for (auto& e : expressions) {
    if (&e != &expressions.front()) out += L", ";
    out += e->make_string();
  }
  return out;
}

std::vector<std::wstring> ExpList::get_expressions() const {
  std::vector<std::wstring> out;
  out.reserve(expressions.size());
  for (auto& e : expressions) out.push_back(e->make_string());
  return out;
}

// ------------------------------------------------------------------------------ predicates

PredExpBetween::PredExpBetween(const TokenStruct* node) {
  for (int i = 0; i < child_count(node); ++i) {
    const TokenStruct* c = child(node, i);
    switch (c->symbol) {
      case SYM_MINUS: case SYM_EXCLAMATION: case SYM_STAR: case SYM_SLASH: case SYM_AMP:
      case SYM_AMP_MINUS: case SYM_AMP_PLUS: case SYM_PERCENT_SIGN: case SYM_PLUS: case SYM_LT:
      case SYM_EQ: case SYM_GT: case SYM_PIPE: case SYM_PIPE_MINUS: case SYM_PIPE_PLUS:
      case SYM_TILDE: case SYM_AND: case SYM_BETWEEN: case SYM_IN: case SYM_IS: case SYM_LIKE:
      case SYM_N: case SYM_NOT: case SYM_NULL:
        break;
      case SYM_ID: identifier = std::make_unique<ClassId>(c); break;
      case SYM_STRINGLITERAL: pattern = BaseClass::stringliteral(c->text); break;
      case SYM_VARS: variable = std::make_unique<Vars>(c); break;
      case NT_PREDEXP: operands.push_back(std::make_unique<PredExp>(c)); break;
      case NT_TUPLE:
        if (c->rule == 1000 || !is_tuple_rule(c->rule)) throw EUnknownRule(c);
        tuple = std::make_unique<Tuple>(c);
        break;
      case NT_VALUE: value = Value::create(c); break;
      default: throw EUnknownToken(c);
    }
  }
}

PredExpBetween::~PredExpBetween() = default;

namespace {

std::wstring operand_text(const std::vector<std::unique_ptr<PredExp>>& operands, size_t i) {
  return i < operands.size() ? operands[i]->make_string() : std::wstring();
}

}  // namespace

std::wstring PredExpBetween::make_string() {
  return operand_text(operands, 0) + L" BETWEEN " + operand_text(operands, 1) + L" AND " +
         operand_text(operands, 2);
}

std::wstring PredExpNotBetween::make_string() {
  return operand_text(operands, 0) + L" NOT BETWEEN " + operand_text(operands, 1) + L" AND " +
         operand_text(operands, 2);
}

std::wstring PredValueNull::make_string() { return text_of(value) + L" IS NULL"; }

std::wstring PredValueNotNull::make_string() { return text_of(value) + L" IS NOT NULL"; }

std::wstring PredLikeStr::make_string() {
  return operand_text(operands, 0) + (negated ? L" NOT SIMILAR TO " : L" SIMILAR TO ") +
         similar_pattern(pattern);
}

std::wstring PredLikeNStr::make_string() {
  return operand_text(operands, 0) + (negated ? L" NOT SIMILAR TO N" : L" SIMILAR TO N") +
         similar_pattern(pattern);
}

std::wstring PredLikeVar::make_string() {
  return operand_text(operands, 0) + (negated ? L" NOT SIMILAR TO " : L" SIMILAR TO ") +
         text_of(variable);
}

std::wstring PredIn::make_string() { return operand_text(operands, 0) + L" IN " + text_of(tuple); }

std::wstring PredNotIn::make_string() {
  return operand_text(operands, 0) + L" NOT IN " + text_of(tuple);
}

const wchar_t* PredBinaryOp::operator_text(int rule) {
  switch (rule) {
    case 955: return L" = ";
    case 957: return L" <> ";
    case 958: return L" != ";
    case 959: return L" > ";
    case 960: return L" >= ";
    case 961: return L" < ";
    case 962: return L" <= ";
    case 963: return L"&";
    case 964: return L"|";
    // A bitwise operator directly followed by a sign ("&-" is one token): the sign belongs to
    // the right operand.
    case 965: return L"& +";
    case 966: return L"& -";
    case 967: return L"| +";
    case 968: return L"| -";
    case 969: return L"%";
    case 970: return L"+";
    case 971: return L"-";
    case 972: return L"*";
    case 973: return L"/";
    case 1017: return L"#";  // exclusive or: PostgreSQL's "^" is a power
    default: return nullptr;
  }
}

PredBinaryOp::PredBinaryOp(const TokenStruct* node) {
  // Walk down the run of operators in a loop: left operand, operator, and on to the right.
  for (const TokenStruct* n = node;;) {
    const int count = child_count(n);
    const TokenStruct* left = child(n, 0);
    const TokenStruct* right = child(n, count - 1);
    if (left->symbol != NT_PREDEXP) throw EUnknownToken(left);
    if (right->symbol != NT_PREDEXP) throw EUnknownToken(right);
    for (int i = 1; i + 1 < count; ++i)
      if (!is_terminal(child(n, i))) throw EUnknownToken(child(n, i));
    if (operator_text(left->rule)) {
      // an operator run on the left nests
      NestingGuard nesting;
      operands.push_back(std::make_unique<PredExp>(left));
    } else {
      operands.push_back(std::make_unique<PredExp>(left));
    }
    op_texts.emplace_back(operator_text(n->rule));
    if (!operator_text(right->rule)) {
      operands.push_back(std::make_unique<PredExp>(right));
      break;
    }
    n = right;
  }
}

std::wstring PredBinaryOp::make_string() {
  std::vector<std::wstring> texts;
  texts.reserve(operands.size());
  for (auto& o : operands) texts.push_back(o->make_string());
  // Each operator joins its left operand with everything to its right, as the grouping reads.
  // The text is built from the right end, reversed, so that every step appends.
  const std::wstring& last = texts.back();
  std::wstring reversed(last.rbegin(), last.rend());
  auto set_reversed = [&reversed](std::wstring_view text) { reversed.assign(text.rbegin(), text.rend()); };
  for (size_t i = op_texts.size(); i-- > 0;) {
    const std::wstring& a = texts[i];
    std::wstring_view op = op_texts[i];
    const wchar_t b_front = reversed.empty() ? L'\0' : reversed.back();
    // Status of the previous FETCH or statement.
    if (op == L" = ") {
      const std::wstring upper = ToUpper(a);
      const bool zero = reversed == L"0";
      if (upper == L"__FETCH_STATUS") {
        set_reversed(zero ? L"FOUND=true" : L"FOUND=false");
        continue;
      }
      if (upper == L"__ROWCOUNT") {
        set_reversed(zero ? L"FOUND=false" : L"FOUND=true");
        continue;
      }
    } else if (op == L" > ") {
      if (ToUpper(a) == L"__ROWCOUNT") {
        set_reversed(L"FOUND=true");
        continue;
      }
    } else if (op == L"+") {
      // A string literal on either side makes "+" a concatenation.
      if ((!a.empty() && a.back() == L'\'') || b_front == L'\'') op = L"||";
    }
    // PostgreSQL reads "--" as a comment and "&-" or "%-" as one operator: a sign right after
    // "-", "%", "&", "|", "#" or "~" is set off by a blank.
    if (b_front == L'-' || b_front == L'+') {
      const wchar_t l = op.back();
      if (l == L'-' || l == L'%' || l == L'&' || l == L'|' || l == L'#' || l == L'~') reversed += L' ';
    }
    reversed.append(op.rbegin(), op.rend());
    reversed.append(a.rbegin(), a.rend());
  }
  return std::wstring(reversed.rbegin(), reversed.rend());
}

std::wstring PredUnaryOp::make_string() {
  return L"(" + join_op(std::wstring(), op_text, operand_text(operands, 0)) + L")";
}

// ------------------------------------------------------------------------------ Value

std::unique_ptr<Value> Value::create(const TokenStruct* node) {
  switch (node->rule) {
    case 978: return std::make_unique<ValueTuple>(node);
    case 979: return std::make_unique<ValueFullId>(node);
    case 980: case 994: return std::make_unique<ValueVars>(node);
    case 981: case 989: case 990: return std::make_unique<ValueIdParan>(node);
    case 982: return std::make_unique<ValueParanTimes>(node);
    case 983: case 984: case 985: case 986: case 992: case 995: return std::make_unique<Value>(node);
    case 987: return std::make_unique<ValueN>(node);
    case 988: case 991: return std::make_unique<ValueBiultin>(node);
    case 993: return std::make_unique<ValueLRBrace>(node);
    default: throw EUnknownRule(node);
  }
}

std::wstring Value::hex_literal(const std::wstring& literal) {
  size_t start = 0;
  if (literal.size() >= 2 && literal[0] == L'0' && (literal[1] == L'x' || literal[1] == L'X'))
    start = 2;
  const size_t digits = literal.size() - start;
  // Up to four bytes the literal is read as SQL Server reads a binary constant meeting an int
  // (0xFFFFFFFF is -1), up to eight bytes as a bigint; a longer one is no number.
  if (digits > 16) throw ENotImplemented(L"ERROR! Hexadecimal literal " + literal + L" is too long for a number!");
  uint64_t v = 0;
  for (size_t i = start; i < literal.size(); ++i) {
    const wchar_t c = literal[i];
    unsigned d;
    if (c >= L'0' && c <= L'9')
      d = c - L'0';
    else if (c >= L'a' && c <= L'f')
      d = c - L'a' + 10;
    else if (c >= L'A' && c <= L'F')
      d = c - L'A' + 10;
    else
      throw ENotImplemented(L"ERROR! Bad hexadecimal literal " + literal + L"!");
    v = v * 16 + d;
  }
  if (digits <= 8) return std::to_wstring(static_cast<int32_t>(static_cast<uint32_t>(v)));
  return std::to_wstring(static_cast<int64_t>(v));
}

Value::Value(const TokenStruct* node) {
  if (!is_value_rule(node->rule)) throw EUnknownRule(node);
  for (int i = 0; i < child_count(node); ++i) {
    const TokenStruct* c = child(node, i);
    switch (c->symbol) {
      case SYM_QUESTION: text = L"?"; break;
      case SYM_LPAREN: case SYM_RPAREN: case SYM_LBRACE: case SYM_RBRACE: case SYM_N:
      case NT_COLLATION:
        break;
      case SYM_STAR: star = true; break;
      case SYM_GLOBALVARS: global_variable = std::make_unique<GlobalVars>(c); break;
      case SYM_HEXLITERAL: text = hex_literal(c->text); break;
      case SYM_ID: identifier = std::make_unique<ClassId>(c); break;
      case SYM_INTEGERLITERAL: text = c->text; break;
      case SYM_REALLITERAL:
        // with an exponent it is a float in SQL Server; PostgreSQL reads it as a numeric
        text = c->text;
        if (text.find_first_of(L"Ee") != std::wstring::npos) text += L"::float8";
        break;
      case SYM_NULL: text = L"NULL"; break;
      case SYM_STRINGLITERAL: text = stringliteral(c->text); break;
      case SYM_VARS: variable = std::make_unique<Vars>(c); break;
      case NT_BUILT_IN_FNCTS: builtin = std::make_unique<BuiltinFuncs>(c); break;
      case NT_EXPRLIST: arguments = std::make_unique<ExpList>(c); break;
      case NT_FULLID: qualified_name = std::make_unique<FullId>(c); break;
      case NT_TUPLE:
        if (!is_tuple_rule(c->rule)) throw EUnknownRule(c);
        tuple = std::make_unique<Tuple>(c);
        break;
      default: throw EUnknownToken(c);
    }
  }
}

Value::~Value() = default;

std::wstring Value::make_string() { return text; }

std::wstring ValueTuple::make_string() { return text_of(tuple); }

std::wstring ValueFullId::make_string() { return text_of(qualified_name); }

std::wstring ValueVars::make_string() {
  return variable ? variable->make_string() : text_of(global_variable);
}

std::wstring ValueParanTimes::make_string() { return L"(*)"; }

std::wstring ValueN::make_string() { return L"N" + text; }

std::wstring ValueBiultin::make_string() {
  std::wstring out = text_of(builtin);
  if (arguments) {
    out += L"(";
    out += arguments->make_string();
    out += L")";
  }
  return out;
}

std::wstring ValueLRBrace::make_string() {
  // The ODBC driver replaces the escape with a literal; only its literal kinds pass, so that the
  // word stays a word.
  const std::wstring kind = identifier ? ToUpper(identifier->get_ms_id()) : std::wstring();
  if (kind != L"D" && kind != L"T" && kind != L"TS" && kind != L"GUID")
    throw ENotImplemented(L"ERROR! Unknown ODBC escape {" + kind + L" ...}!");
  return L"{" + identifier->get_ms_id() + L" " + text + L"}";
}

namespace {

// The statement of an sp_executesql call: the body of its (N'...') literal as the user wrote
// it, i.e. with the doubled quotes and the backslashes doubled for the output undone. Returns
// false when the argument is not a single string literal.
bool dynamic_statement(const std::wstring& literal, std::wstring& statement) {
  size_t start = 0;
  if (literal.starts_with(L"N'"))
    start = 2;
  else if (literal.starts_with(L"'"))
    start = 1;
  else
    return false;
  if (literal.size() < start + 1 || literal.back() != L'\'') return false;
  const size_t end = literal.size() - 1;
  statement.clear();
  statement.reserve(end - start);
  for (size_t i = start; i < end; ++i) {
    const wchar_t c = literal[i];
    if (c == L'\'') {
      if (i + 1 >= end || literal[i + 1] != L'\'') return false;  // not one literal
      ++i;
    } else if (c == L'\\' && i + 1 < end && literal[i + 1] == L'\\') {
      ++i;
    }
    statement += c;
  }
  return true;
}

// The parameter names of an sp_executesql parameter definition such as N'@a int, @b money':
// each runs from an "@" to the next blank (or comma, quote or bracket).
std::vector<std::wstring> parameter_names(const std::wstring& definition) {
  std::vector<std::wstring> names;
  for (size_t at = definition.find(L'@'); at != std::wstring::npos;
       at = definition.find(L'@', at + 1)) {
    size_t end = at + 1;
    while (end < definition.size()) {
      const wchar_t c = definition[end];
      if (c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == L',' || c == L'\'' ||
          c == L'(' || c == L')')
        break;
      ++end;
    }
    names.push_back(definition.substr(at, end - at));
    at = end - 1;
  }
  return names;
}

}  // namespace

std::wstring ValueIdParan::make_string() {
  const std::wstring f = text_of(qualified_name);
  if (f == L"\"sp_executesql\"") {
    dynamic_sql = true;
    const std::vector<std::wstring> e =
        arguments ? arguments->get_expressions() : std::vector<std::wstring>();
    if (e.empty()) throw ENotImplemented(std::wstring(L"ERROR! sp_executesql without a statement!"));
    std::wstring statement;
    if (!dynamic_statement(e[0], statement))
      throw ENotImplemented(
          std::wstring(L"ERROR! sp_executesql with a statement that is not a string literal is not implemented!"));
    if (e.size() > 1) {
      const std::vector<std::wstring> names = parameter_names(e[1]);
      for (size_t i = 0; i < names.size() && i + 2 < e.size(); ++i)
        variables.emplace_back(names[i], e[i + 2]);
    }
    std::wstring out;
    translatestring(std::move(statement), out);
    return out;
  }
  if (f == L"\"suser_sname\"") return L"current_user";
  if (arguments) {
    std::wstring a = arguments->make_string();
    if (f == L"\"object_id\"") {
      size_t pos = a.find(L"dbo.");
      if (pos != std::wstring::npos)
        a.erase(pos, 4);
      else if ((pos = a.find(L"tempdb..#")) != std::wstring::npos)
        a.erase(pos, 9);
    } else if (f == L"\"datalength\"") {
      return L"length(to_char(" + a + L"))";
    }
    return f + L"(" + a + L")";
  }
  if (star) return f + L"(*)";
  return f + L"()";
}

// ------------------------------------------------------------------------------ Tuple

Tuple::Tuple(const TokenStruct* node) {
  // DISTINCT <Value> may hold a DISTINCT again
  std::optional<NestingGuard> nesting;
  if (node->rule == 1000) nesting.emplace();
  for (int i = 0; i < child_count(node); ++i) {
    const TokenStruct* c = child(node, i);
    switch (c->symbol) {
      case SYM_LPAREN: case SYM_RPAREN: break;
      case SYM_ALL: prefix = L"ALL "; break;
      case SYM_ANY: prefix = L"ANY "; break;
      case SYM_DISTINCT: prefix = L"DISTINCT "; break;
      case SYM_EXISTS: prefix = L"EXISTS "; break;
      case NT_CASECLAUSE: case_exp = std::make_unique<CaseExp>(c); break;
      case NT_EXPRLIST: list = std::make_unique<ExpList>(c); break;
      case NT_SELECTSTM: subquery = std::make_unique<Selectstm>(c); break;
      case NT_VALUE: value = Value::create(c); break;
      default: throw EUnknownToken(c);
    }
  }
}

Tuple::~Tuple() = default;

std::wstring Tuple::make_string() {
  if (list) return L"(" + list->make_string() + L")";
  if (case_exp) return case_exp->make_string();
  if (value) return prefix + L"(" + value->make_string() + L")";
  return prefix + L"(" + text_of(subquery) + L")";
}

// ------------------------------------------------------------------------------ built-ins

namespace {

// DATEPART units: the EXTRACT field for the unit names SQL Server accepts.
struct DatePartUnit {
  const wchar_t* name;
  const wchar_t* field;
};

constexpr DatePartUnit kDatePartUnits[] = {
    {L"\"dd\"", L"DAY"},       {L"\"d\"", L"DAY"},         {L"\"day\"", L"DAY"},
    {L"\"mm\"", L"MONTH"},     {L"\"m\"", L"MONTH"},       {L"\"month\"", L"MONTH"},
    {L"\"yy\"", L"YEAR"},      {L"\"yyyy\"", L"YEAR"},     {L"\"year\"", L"YEAR"},
    {L"\"qq\"", L"QUARTER"},   {L"\"q\"", L"QUARTER"},     {L"\"quarter\"", L"QUARTER"},
    {L"\"dy\"", L"DOY"},       {L"\"y\"", L"DOY"},         {L"\"dayofyear\"", L"DOY"},
    {L"\"hh\"", L"HOUR"},      {L"\"hour\"", L"HOUR"},     {L"\"mi\"", L"MINUTE"},
    {L"\"minute\"", L"MINUTE"}, {L"\"isowk\"", L"WEEK"},   {L"\"isoww\"", L"WEEK"},
    {L"\"iso_week\"", L"WEEK"},
};

bool is_one_of(const std::wstring& text, std::initializer_list<const wchar_t*> names) {
  for (const wchar_t* n : names)
    if (text == n) return true;
  return false;
}

std::wstring date_part(const std::wstring& unit, const std::wstring& date) {
  const std::wstring t = L"to_time(" + date + L")";
  // SQL Server numbers the days of the week from Sunday = 1.
  if (is_one_of(unit, {L"\"dw\"", L"\"weekday\""})) return L"(EXTRACT (DOW FROM " + t + L")::int + 1)";
  // Weeks begin on Sunday, and week 1 is the one that holds January 1.
  if (is_one_of(unit, {L"\"wk\"", L"\"ww\"", L"\"week\""}))
    return L"((EXTRACT (DOY FROM " + t + L")::int + EXTRACT (DOW FROM date_trunc('year', " + t +
           L"))::int - 1) / 7 + 1)";
  if (is_one_of(unit, {L"\"ss\"", L"\"s\"", L"\"second\""}))
    return L"floor(EXTRACT (SECOND FROM " + t + L"))::int";
  if (is_one_of(unit, {L"\"ms\"", L"\"millisecond\""}))
    return L"(floor(EXTRACT (MILLISECONDS FROM " + t + L"))::int % 1000)";
  for (const auto& u : kDatePartUnits)
    if (unit == u.name) return L"EXTRACT (" + std::wstring(u.field) + L" FROM " + t + L")::int";
  throw ENotImplemented(std::wstring(L"ERROR! Unknown format of DATEPART!"));
}

// DATEDIFF counts the unit boundaries crossed between the two dates, as SQL Server does.
std::wstring date_diff(const std::wstring& unit, const std::wstring& from, const std::wstring& to) {
  const std::wstring a = L"to_time(" + from + L")";
  const std::wstring b = L"to_time(" + to + L")";
  auto diff = [&](const wchar_t* field) {
    return L"EXTRACT (" + std::wstring(field) + L" FROM " + b + L") - EXTRACT (" + field +
           L" FROM " + a + L")";
  };
  if (is_one_of(unit, {L"\"mm\"", L"\"month\""}))
    return L"((" + diff(L"YEAR") + L")*12 + " + diff(L"MONTH") + L")::int";
  if (is_one_of(unit, {L"\"yy\"", L"\"year\""})) return L"(" + diff(L"YEAR") + L")::int";
  if (unit == L"\"qq\"") return L"((" + diff(L"YEAR") + L")*4 + " + diff(L"QUARTER") + L")::int";
  if (unit == L"\"day\"") return L"(" + b + L"::date - " + a + L"::date)";
  throw ENotImplemented(std::wstring(L"ERROR! Unknown format of DATEADD!"));
}

std::wstring date_add(const std::wstring& unit, const std::wstring& count, const std::wstring& date) {
  const wchar_t* interval = nullptr;
  if (is_one_of(unit, {L"\"d\"", L"\"dd\"", L"\"day\""}))
    interval = L"'1 day' ";
  else if (unit == L"\"wk\"")
    interval = L"'1 week' ";
  else if (unit == L"\"mm\"")
    interval = L"'1 month' ";
  else if (unit == L"\"yy\"")
    interval = L"'1 year' ";
  else if (unit == L"\"qq\"")
    interval = L"'3 month' ";
  else
    throw ENotImplemented(std::wstring(L"ERROR! Unknown format of DATEADD!"));
  return L"to_time(" + date + L") + (" + count + L") * interval" + interval;
}

}  // namespace

BuiltinFuncs::BuiltinFuncs(const TokenStruct* node) {
  auto arg = [this, node](int position) {
    arguments.push_back(std::make_unique<Expression>(child(node, position)));
    return arguments.back()->make_string();
  };
  auto type_at = [this, node](int position) {
    type = std::make_unique<TypeName>(child(node, position));
    return type->make_string();
  };
  switch (node->rule) {
    case 687: text = L"LN"; break;
    case 688: text = L"ATAN2"; break;
    case 689: text = L"LOG"; break;
    case 690: text = L"POWER(" + arg(2) + L", 2)"; break;
    case 691: {
      std::wstring s = arg(2);
      text = L"right(" + s + L", " + arg(4) + L")";
      break;
    }
    case 692: {
      std::wstring s = arg(2);
      text = L"left(" + s + L", " + arg(4) + L")";
      break;
    }
    case 693: text = L"chr"; break;
    case 694: text = L"LPAD(' ', " + arg(2) + L")"; break;
    case 695: {
      // The search starts at the given position (below 1 counts as 1); the result counts from
      // the start of the whole string.
      const std::wstring what = arg(2);
      const std::wstring where = arg(4);
      const std::wstring from = L"greatest(" + arg(6) + L", 1)";
      const std::wstring found =
          L"strpos(SUBSTR((" + where + L")::mvarchar, " + from + L"), " + what + L")";
      text = L"(CASE WHEN " + found + L" = 0 THEN 0 ELSE " + found + L" + " + from + L" - 1 END)";
      break;
    }
    case 696: {
      const std::wstring what = arg(2);
      text = L"strpos((" + arg(4) + L")::mvarchar, " + what + L")";
      break;
    }
    case 697: {
      const std::wstring value = arg(2);
      const std::wstring length = arg(4);
      text = L"STR((" + value + L")::numeric(" + length + L", " + arg(6) + L"), " + length + L")";
      break;
    }
    case 698: {
      const std::wstring s = arg(2);
      const std::wstring start = arg(4);
      const std::wstring length = arg(6);
      text = L"overlay(" + s + L" placing " + arg(8) + L" from " + start + L" for " + length + L")";
      break;
    }
    case 699: text = L"repeat"; break;
    case 700: {
      const std::wstring s = arg(2);
      const std::wstring start = arg(4);
      text = L"SUBSTR (CAST((" + s + L") as mvarchar), " + start + L", " + arg(6) + L")";
      break;
    }
    case 701: text = L"length"; break;
    case 702: text = L"to_mchar(LTRIM(to_char(" + arg(2) + L")))"; break;
    case 703: text = L"to_mchar(RTRIM(to_char(" + arg(2) + L")))"; break;
    case 704: {
      const std::wstring unit = arg(2);
      const std::wstring count = arg(4);
      text = date_add(unit, count, arg(6));
      break;
    }
    case 705: {
      const std::wstring unit = arg(2);
      const std::wstring from = arg(4);
      text = date_diff(unit, from, arg(6));
      break;
    }
    case 706: throw ENotImplemented(node);  // DATENAME
    case 707: {
      const std::wstring unit = arg(2);
      text = date_part(unit, arg(4));
      break;
    }
    case 708: text = L"localtimestamp"; break;
    case 709: text = L"stddev_samp"; break;
    case 710: text = L"COUNT"; break;
    case 711: text = L"var_samp"; break;
    case 712: {
      const std::wstring e = arg(2);
      text = L"CAST(" + e + L" AS " + type_at(4) + L")";
      break;
    }
    case 713: {
      const std::wstring t = type_at(2);
      const std::wstring e = arg(4);
      const std::wstring style = arg(6);
      if (t.starts_with(L"MCHAR") && style == L"112")
        text = L"to_mchar((" + e + L")::TIMESTAMP, 'yyyymmdd')::" + t;
      else if (t.starts_with(L"MVARCHAR") && style == L"112")
        text = L"to_mvarchar((" + e + L")::TIMESTAMP, 'yyyymmdd')::" + t;
      else if (t.starts_with(L"TIMESTAMP") && style == L"102")  // a datetime has no time zone
        text = L"to_timestamp(" + e + L", 'YY.MM.DD')::TIMESTAMP";
      else
        throw ENotImplemented(std::wstring(L"ERROR! Error converting type!"));
      break;
    }
    case 714: {
      const std::wstring t = type_at(2);
      const std::wstring e = arg(4);
      if (t == L"TIMESTAMP")
        text = L"to_time(" + e + L")";
      else if (t.starts_with(L"MCHAR"))
        text = L"to_mchar(" + e + L")::" + t;
      else if (t == L"TINYINT")
        text = L"(" + e + L")::INTEGER";
      else
        text = L"(" + e + L")::" + t;
      break;
    }
    case 715: text = L"COALESCE"; break;
    case 717: {
      const std::wstring column = arg(2);
      text = L"EXISTS(SELECT * FROM inserted i inner join deleted d on i.soid=d.soid WHERE i." +
             column + L" <> d." + column + L")";
      break;
    }
    case 718: text = L"COALESCE"; break;
    default: throw EUnknownRule(node);  // 716 (@ @ ROWCOUNT) included
  }
}

BuiltinFuncs::~BuiltinFuncs() = default;

}  // namespace kavra
