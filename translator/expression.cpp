#include "expression.h"

#include <cstdint>
#include <optional>

#include "addfunc.h"
#include "call_execute.h"
#include "condition_loop.h"
#include "cursors.h"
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

// <Value> ::= <Full Id> ( <default_args> ), a call with DEFAULT among its arguments.
constexpr int kRuleCallWithDefault = 1028;

bool is_value_rule(int rule) { return (rule >= 978 && rule <= 995) || rule == kRuleCallWithDefault; }

// @@ROWCOUNT as a value: __ROWCOUNT inside a generated function, kavra_rowcount() elsewhere.
bool is_rowcount(const std::wstring& text) {
  return text == L"kavra_rowcount()" || ToUpper(text) == L"__ROWCOUNT";
}

// A numeric literal as the translation writes it: digits with an optional sign, decimal point
// and exponent (12, -3, 1.5, .5, 1e3).
bool is_number_literal(const std::wstring& text) {
  auto is_digit = [](wchar_t c) { return c >= L'0' && c <= L'9'; };
  size_t i = 0;
  if (i < text.size() && (text[i] == L'-' || text[i] == L'+')) ++i;
  bool digits = false;
  while (i < text.size() && is_digit(text[i])) ++i, digits = true;
  if (i < text.size() && text[i] == L'.') {
    ++i;
    while (i < text.size() && is_digit(text[i])) ++i, digits = true;
  }
  if (!digits) return false;
  if (i < text.size() && (text[i] == L'e' || text[i] == L'E')) {
    ++i;
    if (i < text.size() && (text[i] == L'-' || text[i] == L'+')) ++i;
    if (i >= text.size() || !is_digit(text[i])) return false;
    while (i < text.size() && is_digit(text[i])) ++i;
  }
  return i == text.size();
}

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
  return JoinTexts(terms, L" OR ");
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
  return JoinTexts(terms, L" AND ");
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
  return JoinTexts(expressions, L", ");
}

std::vector<std::wstring> ExpList::get_expressions() const {
  std::vector<std::wstring> out;
  out.reserve(expressions.size());
  for (auto& e : expressions) out.push_back(e->make_string());
  return out;
}

ArgList::ArgList(const TokenStruct* node) {
  auto take = [this](const TokenStruct* c) {
    switch (c->symbol) {
      case SYM_DEFAULT: arguments.push_back(nullptr); break;
      case NT_EXPRESSION: arguments.push_back(std::make_unique<Expression>(c)); break;
      case NT_EXPRLIST:
        WalkList(c, NT_EXPRLIST, [this](const TokenStruct* e) {
          if (e->symbol == NT_EXPRESSION)
            arguments.push_back(std::make_unique<Expression>(e));
          else if (e->symbol != SYM_COMMA)
            throw EUnknownToken(e);
        });
        break;
      case SYM_COMMA: break;
      default: throw EUnknownToken(c);
    }
  };
  if (node->symbol == NT_EXPRLIST)
    take(node);
  else
    WalkList(node, NT_DEFAULT_ARGS, take);
}

ArgList::~ArgList() = default;

std::vector<std::wstring> ArgList::texts(const std::wstring& function) {
  size_t count = arguments.size();
  while (count > 0 && !arguments[count - 1]) --count;
  std::vector<std::wstring> out;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    if (!arguments[i])
      throw ENotImplemented(L"ERROR! DEFAULT as argument " + std::to_wstring(i + 1) + L" of " + function +
                            L" is followed by another argument: PostgreSQL takes a parameter's default only for the "
                            L"last arguments, which are left out!");
    out.push_back(arguments[i]->make_string());
  }
  return out;
}

std::wstring ArgList::make_string(const std::wstring& function) {
  std::wstring out;
  for (const std::wstring& t : texts(function)) {
    if (!out.empty()) out += L", ";
    out += t;
  }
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
      const bool zero = reversed == L"0";
      if (is_rowcount(a)) {
        set_reversed(zero ? L"FOUND=false" : L"FOUND=true");
        continue;
      }
    } else if (op == L" > ") {
      if (is_rowcount(a)) {
        set_reversed(L"FOUND=true");
        continue;
      }
    } else if (op == L"+") {
      // A string literal on either side makes "+" a concatenation, unless the other side is a
      // number: then the string converts to the number and "+" adds ('5' + 3 is 8).
      if (((!a.empty() && a.back() == L'\'') || b_front == L'\'') && !is_number_literal(a) &&
          !is_number_literal(texts[i + 1]))
        op = L"||";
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
    case 981: case 989: case 990: case kRuleCallWithDefault: return std::make_unique<ValueIdParan>(node);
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
      case NT_DEFAULT_ARGS: default_arguments = std::make_unique<ArgList>(c); break;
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

std::wstring ValueFullId::make_string() {
  std::wstring text = text_of(qualified_name);
  // SQL Server's functions without parentheses (reserved words, so never a plain column name)
  if (text == L"\"current_timestamp\"") return L"localtimestamp";
  if (text == L"\"current_user\"") return L"current_user";
  if (text == L"\"session_user\"" || text == L"\"system_user\"") return L"session_user";
  if (!column_capture) return text;
  std::vector<std::wstring>& columns = *column_capture;
  size_t i = 0;
  while (i < columns.size() && columns[i] != text) ++i;
  if (i == columns.size()) columns.push_back(std::move(text));
  return L"kavra_row.kavra_c" + std::to_wstring(i);
}

std::wstring ValueVars::make_string() {
  if (variable) return variable->make_string();
  const std::wstring name = text_of(global_variable);
  // The row count of the last statement run through a carrier (an UPDATE of the batch, a
  // branch of a batch-level IF) is kept for the session. Inside a generated function the
  // count of a plain statement is PL/pgSQL's diagnostics item: the statements that read it
  // there (SET @n = @@ROWCOUNT) recognise __ROWCOUNT.
  if (!function_body && is_rowcount(name)) return L"kavra_rowcount()";
  // the status of the last FETCH, which each FETCH keeps in the function's variable
  if (ToUpper(name) == L"__FETCH_STATUS") DeclareFetchStatus();
  return name;
}

std::wstring ValueParanTimes::make_string() { return L"(*)"; }

std::wstring ValueN::make_string() { return L"N" + text; }

std::wstring ValueBiultin::make_string() {
  if (arguments && builtin) return builtin->make_call(arguments->get_expressions());
  return text_of(builtin);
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

std::wstring date_part(const std::wstring& unit, const std::wstring& date);

// Built-in functions that an application calls by name but PostgreSQL has under another name,
// with another meaning or not at all, and that the support scripts cannot provide under the
// same name (PostgreSQL's own functions come first in every search path, and NULLIF is a
// keyword). f is the quoted name, e the argument texts, a their list.
std::optional<std::wstring> call_by_name(const std::wstring& f, const std::vector<std::wstring>& e,
                                         const std::wstring& a) {
  if (f == L"\"nullif\"") return L"NULLIF(" + a + L")";
  if (f == L"\"avg\"") return L"kavra_avg(" + a + L")";  // whole numbers average to a whole number
  if (f == L"\"replace\"") return L"kavra_replace(" + a + L")";  // ignores case
  if (f == L"\"greatest\"") return L"GREATEST(" + a + L")";  // keywords in PostgreSQL
  if (f == L"\"least\"") return L"LEAST(" + a + L")";
  if (f == L"\"stdevp\"") return L"stddev_pop(" + a + L")";
  if (f == L"\"varp\"") return L"var_pop(" + a + L")";
  if (e.size() == 1) {
    if (f == L"\"year\"") return date_part(L"\"yy\"", e[0]);
    if (f == L"\"month\"") return date_part(L"\"mm\"", e[0]);
    if (f == L"\"day\"") return date_part(L"\"dd\"", e[0]);
  }
  // ROUND keeps the type of its value: the scale of a decimal stays (PostgreSQL's round gives the
  // scale of the length); adding the value times 0 carries it over
  if (f == L"\"round\"" && e.size() >= 2) return L"(round(" + a + L") + (" + e[0] + L") * 0)";
  if (f == L"\"iif\"" && e.size() == 3)
    return L"(CASE WHEN " + e[0] + L" THEN " + e[1] + L" ELSE " + e[2] + L" END)";
  if (f == L"\"choose\"" && e.size() >= 2) {
    std::wstring out = L"(CASE " + e[0];
    for (size_t i = 1; i < e.size(); ++i) out += L" WHEN " + std::to_wstring(i) + L" THEN " + e[i];
    return out + L" END)";
  }
  return std::nullopt;
}

}  // namespace

std::wstring ValueIdParan::make_string() {
  const std::wstring f = text_of(qualified_name);
  if (f == L"\"sp_executesql\"") {
    dynamic_sql = true;
    // the arguments as EXEC's: a variable is known by its rendered name
    std::vector<ExecArgument> args;
    if (arguments) {
      for (std::wstring& text : arguments->get_expressions()) {
        ExecArgument a;
        if (text.starts_with(L"_")) a.raw = text;
        a.text = std::move(text);
        args.push_back(std::move(a));
      }
    }
    return DynamicSqlCall(args, false);
  }
  if (f == L"\"suser_sname\"") return L"current_user";
  if (default_arguments) {
    const std::wstring a = default_arguments->make_string(f);
    return f + L"(" + a + L")";
  }
  if (arguments) {
    const std::vector<std::wstring> e = arguments->get_expressions();
    std::wstring a;
    for (size_t i = 0; i < e.size(); ++i) {
      if (i > 0) a += L", ";
      a += e[i];
    }
    if (std::optional<std::wstring> call = call_by_name(f, e, a)) return *call;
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

// Target types whose conversion PostgreSQL does differently: whole numbers (SQL Server cuts a
// fraction toward zero, PostgreSQL rounds) and BIT (every number but 0 is 1, PostgreSQL's domain
// refuses it). Character types take CONVERT's date styles.
bool is_whole_number_type(const std::wstring& type) {
  const std::wstring t = ToUpper(type);
  return t == L"INT" || t == L"INTEGER" || t == L"SMALLINT" || t == L"TINYINT" || t == L"BIGINT";
}

bool is_bit_type(const std::wstring& type) { return ToUpper(type) == L"MS_BIT"; }

bool is_character_type(const std::wstring& type) {
  const std::wstring t = ToUpper(type);
  return t.starts_with(L"MCHAR") || t.starts_with(L"MVARCHAR") || t == L"TEXT";
}

}  // namespace

namespace {

// The declared type of a variable ("_n"), or empty.
std::wstring declared_type(const std::wstring& variable) {
  const auto& declared = BaseClass::declared_types;
  for (auto it = declared.rbegin(); it != declared.rend(); ++it)
    if (it->first == variable) return it->second;
  return std::wstring();
}

// The position after the parenthesised list that opens at `open`, skipping quoted text; npos when
// the list does not close.
size_t skip_call(const std::wstring& value, size_t open) {
  int depth = 0;
  for (size_t i = open; i < value.size(); ++i) {
    const wchar_t c = value[i];
    if (c == L'\'' || c == L'"') {
      i = value.find(c, i + 1);
      if (i == std::wstring::npos) return i;
    } else if (c == L'(') {
      ++depth;
    } else if (c == L')' && --depth == 0) {
      return i + 1;
    }
  }
  return std::wstring::npos;
}

// True when `value` is made of whole numbers alone: integer literals, whole-number variables, the
// row count, COUNT, parentheses and the arithmetic operators (the counter of a loop, _i+1), so that it
// needs no cut.
bool is_whole_number_expression(const std::wstring& value) {
  if (value.empty()) return false;
  for (size_t i = 0; i < value.size();) {
    const wchar_t c = value[i];
    if ((c >= L'0' && c <= L'9') || c == L'+' || c == L'-' || c == L'*' || c == L'/' || c == L'%' || c == L'(' ||
        c == L')' || c == L' ') {
      ++i;
      continue;
    }
    if (value.compare(i, 8, L"\"count\"(") == 0) {  // COUNT gives a whole number whatever it counts
      i = skip_call(value, i + 7);
      if (i == std::wstring::npos) return false;
      continue;
    }
    if (c != L'_') return false;
    size_t end = i;
    while (end < value.size() && (value[end] == L'_' || (value[end] >= L'0' && value[end] <= L'9') ||
                                  (value[end] >= L'a' && value[end] <= L'z') || (value[end] >= L'A' && value[end] <= L'Z')))
      ++end;
    const std::wstring name = value.substr(i, end - i);
    if (ToUpper(name) != L"__ROWCOUNT" && !is_whole_number_type(declared_type(name))) return false;
    i = end;
  }
  return true;
}

// The length of a character type ("MVARCHAR (10)" gives 10), or 0.
size_t type_length(const std::wstring& type) {
  const size_t open = type.find(L'(');
  return open == std::wstring::npos ? 0 : std::wcstoul(type.c_str() + open + 1, nullptr, 10);
}

// A string literal of at most `length` characters ('it''s' has 4).
bool is_short_literal(const std::wstring& value, size_t length) {
  if (value.size() < 2 || value.front() != L'\'' || value.back() != L'\'') return false;
  size_t n = 0;
  for (size_t i = 1; i + 1 < value.size(); ++i, ++n)
    if (value[i] == L'\'' || value[i] == L'\\') ++i;
  return n <= length;
}

}  // namespace

std::wstring AssignedValue(const std::wstring& variable, const std::wstring& value) {
  const std::wstring type = declared_type(variable);
  if (type.empty() || value == L"NULL") return value;
  // values that arrive unchanged either way keep their plain text
  if (declared_type(value) == type) return value;
  if (is_bit_type(type)) return value == L"0" || value == L"1" ? value : L"to_bit(" + value + L")";
  if (is_whole_number_type(type))
    return is_whole_number_expression(value) ? value : L"CAST(kavra_trunc(" + value + L") AS " + type + L")";
  if (is_character_type(type)) {
    const size_t length = type_length(type);
    if (length == 0 || is_short_literal(value, length)) return value;
    return L"CAST(" + value + L" AS " + type + L")";
  }
  return value;
}

namespace {

// The date parts that DATEADD, DATEDIFF, DATEPART and DATENAME take, by every name and
// abbreviation SQL Server accepts. The part is written as a bare word, which prints as a quoted
// identifier ("dd"); a string such as 'dd' is no part.
enum class DateUnit {
  kYear, kQuarter, kMonth, kDayOfYear, kDay, kWeek, kWeekday, kHour, kMinute, kSecond,
  kMillisecond, kMicrosecond, kIsoWeek, kNone
};

struct DateUnitName {
  const wchar_t* name;
  DateUnit unit;
};

constexpr DateUnitName kDateUnits[] = {
    {L"\"year\"", DateUnit::kYear},           {L"\"yy\"", DateUnit::kYear},
    {L"\"yyyy\"", DateUnit::kYear},           {L"\"quarter\"", DateUnit::kQuarter},
    {L"\"qq\"", DateUnit::kQuarter},          {L"\"q\"", DateUnit::kQuarter},
    {L"\"month\"", DateUnit::kMonth},         {L"\"mm\"", DateUnit::kMonth},
    {L"\"m\"", DateUnit::kMonth},             {L"\"dayofyear\"", DateUnit::kDayOfYear},
    {L"\"dy\"", DateUnit::kDayOfYear},        {L"\"y\"", DateUnit::kDayOfYear},
    {L"\"day\"", DateUnit::kDay},             {L"\"dd\"", DateUnit::kDay},
    {L"\"d\"", DateUnit::kDay},               {L"\"week\"", DateUnit::kWeek},
    {L"\"wk\"", DateUnit::kWeek},             {L"\"ww\"", DateUnit::kWeek},
    {L"\"weekday\"", DateUnit::kWeekday},     {L"\"dw\"", DateUnit::kWeekday},
    {L"\"w\"", DateUnit::kWeekday},           {L"\"hour\"", DateUnit::kHour},
    {L"\"hh\"", DateUnit::kHour},             {L"\"minute\"", DateUnit::kMinute},
    {L"\"mi\"", DateUnit::kMinute},           {L"\"n\"", DateUnit::kMinute},
    {L"\"second\"", DateUnit::kSecond},       {L"\"ss\"", DateUnit::kSecond},
    {L"\"s\"", DateUnit::kSecond},            {L"\"millisecond\"", DateUnit::kMillisecond},
    {L"\"ms\"", DateUnit::kMillisecond},      {L"\"microsecond\"", DateUnit::kMicrosecond},
    {L"\"mcs\"", DateUnit::kMicrosecond},     {L"\"iso_week\"", DateUnit::kIsoWeek},
    {L"\"isowk\"", DateUnit::kIsoWeek},       {L"\"isoww\"", DateUnit::kIsoWeek},
};

DateUnit date_unit(const std::wstring& text) {
  for (const auto& u : kDateUnits)
    if (text == u.name) return u.unit;
  return DateUnit::kNone;
}

std::wstring date_part(const std::wstring& unit, const std::wstring& date) {
  const std::wstring t = L"to_time(" + date + L")";
  auto field = [&t](const wchar_t* name) { return L"EXTRACT (" + std::wstring(name) + L" FROM " + t + L")::int"; };
  switch (date_unit(unit)) {
    case DateUnit::kYear: return field(L"YEAR");
    case DateUnit::kQuarter: return field(L"QUARTER");
    case DateUnit::kMonth: return field(L"MONTH");
    case DateUnit::kDayOfYear: return field(L"DOY");
    case DateUnit::kDay: return field(L"DAY");
    // Weeks begin on Sunday, and week 1 is the one that holds January 1.
    case DateUnit::kWeek:
      return L"((EXTRACT (DOY FROM " + t + L")::int + EXTRACT (DOW FROM date_trunc('year', " + t +
             L"))::int - 1) / 7 + 1)";
    // SQL Server numbers the days of the week from Sunday = 1.
    case DateUnit::kWeekday: return L"(EXTRACT (DOW FROM " + t + L")::int + 1)";
    case DateUnit::kHour: return field(L"HOUR");
    case DateUnit::kMinute: return field(L"MINUTE");
    case DateUnit::kSecond: return L"floor(EXTRACT (SECOND FROM " + t + L"))::int";
    case DateUnit::kMillisecond: return L"(floor(EXTRACT (MILLISECONDS FROM " + t + L"))::int % 1000)";
    case DateUnit::kMicrosecond: return L"(floor(EXTRACT (MICROSECONDS FROM " + t + L"))::int % 1000000)";
    case DateUnit::kIsoWeek: return field(L"WEEK");
    case DateUnit::kNone: break;
  }
  throw ENotImplemented(std::wstring(L"ERROR! Unknown format of DATEPART!"));
}

// DATENAME: the names of months and weekdays (English, as SQL Server's default language writes
// them), the number of any other part as text.
std::wstring date_name(const std::wstring& unit, const std::wstring& date) {
  switch (date_unit(unit)) {
    case DateUnit::kMonth: return L"to_mvarchar(to_char(to_time(" + date + L"), 'FMMonth'))";
    case DateUnit::kWeekday: return L"to_mvarchar(to_char(to_time(" + date + L"), 'FMDay'))";
    case DateUnit::kNone: throw ENotImplemented(std::wstring(L"ERROR! Unknown format of DATENAME!"));
    default: return L"to_mvarchar(" + date_part(unit, date) + L")";
  }
}

// DATEDIFF counts the unit boundaries crossed between the two dates, as SQL Server does.
std::wstring date_diff(const std::wstring& unit, const std::wstring& from, const std::wstring& to) {
  const std::wstring a = L"to_time(" + from + L")";
  const std::wstring b = L"to_time(" + to + L")";
  auto diff = [&](const wchar_t* field) {
    return L"EXTRACT (" + std::wstring(field) + L" FROM " + b + L") - EXTRACT (" + field +
           L" FROM " + a + L")";
  };
  // the time between the two dates cut down to the unit, counted in the unit
  auto span = [&](const wchar_t* trunc, const wchar_t* scale) {
    return L"(EXTRACT (EPOCH FROM date_trunc('" + std::wstring(trunc) + L"', " + b + L") - date_trunc('" +
           trunc + L"', " + a + L"))" + scale + L")::int";
  };
  switch (date_unit(unit)) {
    case DateUnit::kYear: return L"(" + diff(L"YEAR") + L")::int";
    case DateUnit::kQuarter: return L"((" + diff(L"YEAR") + L")*4 + " + diff(L"QUARTER") + L")::int";
    case DateUnit::kMonth: return L"((" + diff(L"YEAR") + L")*12 + " + diff(L"MONTH") + L")::int";
    case DateUnit::kDayOfYear:
    case DateUnit::kDay:
    case DateUnit::kWeekday: return L"(" + b + L"::date - " + a + L"::date)";
    // weeks begin on Sunday, whatever the first day of the week is set to
    case DateUnit::kWeek:
      return L"((" + b + L"::date - EXTRACT (DOW FROM " + b + L")::int) - (" + a + L"::date - EXTRACT (DOW FROM " +
             a + L")::int)) / 7";
    case DateUnit::kHour: return span(L"hour", L" / 3600");
    case DateUnit::kMinute: return span(L"minute", L" / 60");
    case DateUnit::kSecond: return span(L"second", L"");
    case DateUnit::kMillisecond: return span(L"milliseconds", L" * 1000");
    case DateUnit::kMicrosecond: return span(L"microseconds", L" * 1000000");
    case DateUnit::kIsoWeek:
    case DateUnit::kNone: break;
  }
  throw ENotImplemented(std::wstring(L"ERROR! Unknown format of DATEADD!"));
}

std::wstring date_add(const std::wstring& unit, const std::wstring& count, const std::wstring& date) {
  const wchar_t* interval = nullptr;
  switch (date_unit(unit)) {
    case DateUnit::kYear: interval = L"'1 year' "; break;
    case DateUnit::kQuarter: interval = L"'3 month' "; break;
    case DateUnit::kMonth: interval = L"'1 month' "; break;
    case DateUnit::kDayOfYear:
    case DateUnit::kDay:
    case DateUnit::kWeekday: interval = L"'1 day' "; break;
    case DateUnit::kWeek: interval = L"'1 week' "; break;
    case DateUnit::kHour: interval = L"'1 hour' "; break;
    case DateUnit::kMinute: interval = L"'1 minute' "; break;
    case DateUnit::kSecond: interval = L"'1 second' "; break;
    case DateUnit::kMillisecond: interval = L"'1 millisecond' "; break;
    case DateUnit::kMicrosecond: interval = L"'1 microsecond' "; break;
    case DateUnit::kIsoWeek:
    case DateUnit::kNone: throw ENotImplemented(std::wstring(L"ERROR! Unknown format of DATEADD!"));
  }
  return L"to_time(" + date + L") + (" + count + L") * interval" + interval;
}

}  // namespace

BuiltinFuncs::BuiltinFuncs(const TokenStruct* node) : rule(node->rule) {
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
    case 694: text = L"space(" + arg(2) + L")"; break;  // NULL for a negative count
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
      // NULL for a start outside the text or a negative length
      text = L"stuff(" + s + L", " + start + L", " + length + L", " + arg(8) + L")";
      break;
    }
    case 699: text = L"replicate"; break;  // NULL for a negative count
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
    case 706: break;  // DATENAME: all in make_call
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
      const std::wstring t = type_at(4);
      if (is_bit_type(t))
        text = L"to_bit(" + e + L")";
      else if (is_whole_number_type(t))
        text = L"CAST(kavra_trunc(" + e + L") AS " + t + L")";
      else
        text = L"CAST(" + e + L" AS " + t + L")";
      break;
    }
    case 713: {
      // The style formats a date as text or reads a text as a date.
      const std::wstring t = type_at(2);
      const std::wstring e = arg(4);
      const std::wstring style = arg(6);
      const std::wstring upper = ToUpper(t);
      if (is_character_type(t))
        text = L"(to_text(" + e + L", " + style + L"))::" + t;
      else if (upper == L"TIMESTAMP")
        text = L"to_time(" + e + L", " + style + L")";
      else if (upper == L"DATE")
        text = L"(to_time(" + e + L", " + style + L"))::" + t;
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
      else if (is_bit_type(t))
        text = L"to_bit(" + e + L")";
      else if (t == L"TINYINT")
        text = L"(kavra_trunc(" + e + L"))::INTEGER";
      else if (is_whole_number_type(t))
        text = L"(kavra_trunc(" + e + L"))::" + t;
      else
        text = L"(" + e + L")::" + t;
      break;
    }
    case 715: text = L"COALESCE"; break;
    case 717: {
      const std::wstring column = arg(2);
      // true in an INSERT trigger (every column is set), in an UPDATE trigger when the column
      // changed in a row (a NULL that becomes a value included), false in a DELETE trigger
      text = L"(TG_OP = 'INSERT' OR EXISTS(SELECT * FROM inserted i inner join deleted d on i.soid=d.soid WHERE i." +
             column + L" IS DISTINCT FROM d." + column + L"))";
      break;
    }
    case 718: text = L"COALESCE"; break;
    default: throw EUnknownRule(node);  // 716 (@ @ ROWCOUNT) included
  }
}

BuiltinFuncs::~BuiltinFuncs() = default;

std::wstring BuiltinFuncs::make_string() {
  if (rule == 706) throw ENotImplemented(std::wstring(L"ERROR! DATENAME without a date part and a date!"));
  return text;
}

std::wstring BuiltinFuncs::make_call(const std::vector<std::wstring>& args) {
  std::wstring list;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) list += L", ";
    list += args[i];
  }
  switch (rule) {
    case 706:  // DATENAME(part, date)
      if (args.size() != 2) throw ENotImplemented(std::wstring(L"ERROR! DATENAME without a date part and a date!"));
      return date_name(args[0], args[1]);
    case 687:  // LOG(x, base)
      if (args.size() == 2) return L"(LN(" + args[0] + L") / LN(" + args[1] + L"))";
      break;
    case 701:  // LEN ignores the trailing blanks of every value
      return L"length(rtrim((" + list + L")::text))";
    default:
      break;
  }
  return make_string() + L"(" + list + L")";
}

std::wstring grouping_in_branch(const std::wstring& text, const std::vector<std::wstring>& groups,
                                const std::wstring& rolled_up) {
  static const std::wstring kCall = L"\"grouping\"(";
  if (text.find(kCall) == std::wstring::npos) return text;
  std::wstring out = text;
  for (size_t k = 0; k < groups.size() && k < rolled_up.size(); ++k) {
    const std::wstring call = kCall + groups[k] + L")";
    const std::wstring value = rolled_up[k] == L'1' ? L"1" : L"0";
    for (size_t pos = out.find(call); pos != std::wstring::npos; pos = out.find(call, pos + value.size()))
      out.replace(pos, call.size(), value);
  }
  return out;
}

}  // namespace kavra
