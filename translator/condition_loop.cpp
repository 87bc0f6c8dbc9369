/*
 * Turns T-SQL WHILE, IF/ELSE and CASE nodes into PostgreSQL text, either as a batch-level
 * statement or as PL/pgSQL inside a generated function body. Each constructor sorts the node's
 * children by symbol into a condition and a body, which is a statement block (Queries) or a single
 * statement (Query). body_text renders whichever of the two was built and moves a block's
 * declarations into the shared BaseClass::declare_cursor text. A batch-level WHILE, or an IF whose
 * branches return rows, makes declare_cursor non-empty so that the batch wraps into a function.
 * ELSE parts that hold a single nested IF fold into the outer CASE (WHEN) or IF (ELSIF).
 */
#include "condition_loop.h"

#include "addfunc.h"

namespace kavra {

namespace {

// Declarations written inside a nested block (T-SQL variables live for the whole batch) go to
// the declaration section of the enclosing function, each line once.
void hoist_declarations(Queries& block) {
  // get_declare's text is cut into lines ending at ";\n"; a last piece without one runs to the end
  // of the text.
  const std::wstring declarations = block.get_declare();
  size_t start = 0;
  while (start < declarations.size()) {
    size_t end = declarations.find(L";\n", start);
    end = end == std::wstring::npos ? declarations.size() : end + 2;
    const std::wstring line = declarations.substr(start, end - start);
    bool present = false;
    // A match counts only where it starts a line of declare_cursor, so "_n INT;\n" is not taken as
    // already present inside "x_n INT;\n".
    for (size_t pos = BaseClass::declare_cursor.find(line); pos != std::wstring::npos;
         pos = BaseClass::declare_cursor.find(line, pos + 1)) {
      if (pos == 0 || BaseClass::declare_cursor[pos - 1] == L'\n') {
        present = true;
        break;
      }
    }
    // Lines are appended in block order and skipped when present, so two blocks that both declare
    // "_n INT;\n" leave one such line.
    if (!present) BaseClass::declare_cursor += line;
    start = end;
  }
}

std::wstring body_text(const std::unique_ptr<Queries>& block, const std::unique_ptr<Query>& statement,
                       bool in_function) {
  std::wstring text;
  if (block) {
    // The declarations are hoisted whichever form the block renders in, before its text is made.
    hoist_declarations(*block);
    text = in_function ? block->make_string_func() : block->make_string();
  } else {
    text = in_function ? statement->make_string_func() : statement->make_string();
  }
  // PL/pgSQL has no empty statement (a block of declarations only renders nothing).
  if (in_function && text.empty()) text = L"NULL";
  return text;
}

}  // namespace

// ------------------------------------------------------------------------------ WHILE

WhileClass::WhileClass(const TokenStruct* node) {
  // a statement block inside a statement block is one more level
  NestingGuard nesting;
  // the body is inside the loop (CONTINUE may stand there)
  struct InLoop {
    // loops rises for the whole constructor, the condition included, and the destructor lowers it
    // again even when building throws.
    InLoop() { ++BaseClass::loops; }
    ~InLoop() { --BaseClass::loops; }
  } in_loop;
  for (int i = 0; i < child_count(node); ++i) {
    const TokenStruct* c = child(node, i);
    switch (c->symbol) {
      case SYM_BEGIN: case SYM_END: case SYM_WHILE: break;
      case NT_EXPRESSION: condition = std::make_unique<Expression>(c); break;
      case NT_QUERIES: block = std::make_unique<Queries>(c); break;
      case NT_QUERY: statement = std::make_unique<Query>(c); break;
      default: throw EUnknownToken(c);
    }
  }
  // A WHILE needs both a condition and a body of either kind.
  if (!condition || (!block && !statement)) throw EUnknownRule(node);
}

std::wstring WhileClass::make_string() {
  std::wstring out = L"WHILE " + condition->make_string() + L" LOOP\n" +
                    body_text(block, statement, false) + L";\nEND LOOP";
  // A loop exists only inside a function: make the batch wrap.
  if (declare_cursor.empty()) declare_cursor = L" ";
  return out;
}

std::wstring WhileClass::make_string_func() {
  return L"WHILE " + condition->make_string() + L" LOOP\n" + body_text(block, statement, true) +
         L";\nEND LOOP";
}

// ------------------------------------------------------------------------------ IF

IfElseClass::IfElseClass(const TokenStruct* node) {
  // a statement block inside a statement block is one more level
  NestingGuard nesting;
  // results_built counts the row-returning SELECT statements built so far; its growth across the
  // children, the ELSE part included, shows whether any branch returns rows.
  const int results_before = results_built;
  for (int i = 0; i < child_count(node); ++i) {
    const TokenStruct* c = child(node, i);
    switch (c->symbol) {
      case SYM_BEGIN: case SYM_ELSE: case SYM_END: case SYM_IF: break;
      case NT_EXPRESSION: condition = std::make_unique<Expression>(c); break;
      case NT_QUERIES: block = std::make_unique<Queries>(c); break;
      case NT_QUERY: statement = std::make_unique<Query>(c); break;
      case NT_IF_ELSECLAUSE_ELSE:
        if (c->rule != 881) else_part = std::make_unique<IfElseClass_Else>(c);
        break;
      default: throw EUnknownToken(c);
    }
  }
  if (!condition) throw EUnknownRule(node);
  selects_rows = results_built > results_before;
}

IfElseClass::~IfElseClass() = default;

std::wstring IfElseClass::make_string() {
  if (!block && !statement) throw ENotImplemented(std::wstring(L"ERROR! Unkonwn error in IF statement!"));
  // The rows of a branch reach the client from a batch that runs as a function (its result
  // cursors); exec_query would lose them. (Dynamic SQL keeps the batch-level form: EXECUTE keeps
  // no rows either.)
  if (selects_rows && dynamic_level == 0) {
    if (declare_cursor.empty()) declare_cursor = L" ";
    return make_string_func();
  }
  const std::wstring body = EmbedStatement(body_text(block, statement, false));
  const std::wstring c = condition->make_string();
  // The condition "FOUND=false" yields FALSE; any other text after "FOUND=" yields TRUE. The size
  // check leaves at least one character after the prefix.
  if (c.size() >= 7 && c.starts_with(L"FOUND=")) {
    std::wstring out = L"SELECT UPDATEIFSAVEROWCOUNT(" + body + L"::text, " +
                       (c.compare(6, 5, L"false") == 0 ? L"FALSE" : L"TRUE");
    // the else branch runs when the row count does not match
    if (else_part) out += L", " + else_part->make_string_embedded() + L"::text";
    return out + L")";
  }
  // Each branch runs through exec_query on its embedded text; the ELSE part adds an ELSE arm or
  // further WHEN arms before END.
  std::wstring out = L"SELECT CASE WHEN " + c + L" THEN\nexec_query(" + body + L")";
  if (else_part) out += else_part->make_string();
  out += L"\nEND";
  return out;
}

std::wstring IfElseClass::make_string_func() {
  if (!block && !statement) throw ENotImplemented(std::wstring(L"ERROR! Unkonwn error in IF statement!"));
  std::wstring out = L"IF " + condition->make_string() + L" THEN\n" + body_text(block, statement, true) + L";";
  if (else_part) out += else_part->make_string_func() + L";";
  out += L"END IF";
  return out;
}

IfElseClass_Else::IfElseClass_Else(const TokenStruct* node) {
  for (int i = 0; i < child_count(node); ++i) {
    const TokenStruct* c = child(node, i);
    switch (c->symbol) {
      case SYM_BEGIN: case SYM_ELSE: case SYM_END: break;
      case NT_QUERIES: block = std::make_unique<Queries>(c); break;
      case NT_QUERY:
        statement = std::make_unique<Query>(c);
        // nested_if marks an ELSE whose one statement is itself an IF, the "ELSE IF" chain.
        nested_if = child_count(c) == 1 && child(c, 0)->symbol == NT_IF_ELSECLAUSE;
        break;
      default: throw EUnknownToken(c);
    }
  }
}

std::wstring IfElseClass_Else::make_string() {
  if (!block && !statement) throw ENotImplemented(std::wstring(L"ERROR! Unkonwn error in IF_ELSE!"));
  std::wstring x = body_text(block, statement, false);
  static const wchar_t kCase[] = L"SELECT CASE WHEN ";
  constexpr size_t kCaseLength = sizeof(kCase) / sizeof(kCase[0]) - 1;
  // This strips the nested IF's leading "SELECT CASE WHEN " and its trailing "\nEND" (4
  // characters), so its arms join the outer CASE. For example "SELECT CASE WHEN a
  // THEN\nexec_query(x)\nEND" becomes "\nWHEN a THEN\nexec_query(x)". A nested IF rendered in the
  // FOUND form does not match and falls back to ELSE.
  if (nested_if && x.starts_with(kCase) && x.size() >= kCaseLength + 4)
    return L"\nWHEN " + x.substr(kCaseLength, x.size() - kCaseLength - 4);
  return L"\nELSE exec_query(" + EmbedStatement(x) + L")";
}

std::wstring IfElseClass_Else::make_string_embedded() {
  if (!block && !statement) throw ENotImplemented(std::wstring(L"ERROR! Unkonwn error in IF_ELSE!"));
  return EmbedStatement(body_text(block, statement, false));
}

std::wstring IfElseClass_Else::make_string_func() {
  if (!block && !statement)
    throw ENotImplemented(std::wstring(L"ERROR! Unkonwn error in IF_ELSE at function!"));
  std::wstring x = body_text(block, statement, true);
  // This strips the nested IF's leading "IF" and its last 7 characters ";END IF". For example "IF
  // a THEN\nx;END IF" becomes "\nELSIF a THEN\nx"; the caller then appends ";" and the single "END
  // IF". The size of at least 9 covers those two pieces.
  if (nested_if && x.starts_with(L"IF") && x.size() >= 9)
    return L"\nELSIF " + x.substr(2, x.size() - 2 - 7);
  return L"\nELSE\n" + x;
}

// ------------------------------------------------------------------------------ CASE

CaseExp::CaseExp(const TokenStruct* node) {
  for (int i = 0; i < child_count(node); ++i) {
    const TokenStruct* c = child(node, i);
    switch (c->symbol) {
      case SYM_CASE: case SYM_END: break;
      case NT_EXPRESSION: operand = std::make_unique<Expression>(c); break;
      case NT_CASE_WHEN_THEN: when_list = std::make_unique<CaseWhenThen>(c); break;
      default: throw EUnknownToken(c);
    }
  }
  if (!when_list) throw EUnknownRule(node);
}

CaseExp::~CaseExp() = default;

std::wstring CaseExp::make_string() {
  const std::wstring whens = when_list->make_string();
  if (operand) return L"CASE " + operand->make_string() + L" " + whens + L" END";
  return L"CASE " + whens + L" END";
}

CaseWhenThen::CaseWhenThen(const TokenStruct* node) {
  bool in_else = false;
  // WalkList flattens the recursive WHEN/THEN list in source order; SYM_ELSE switches in_else, so
  // the expression after it becomes the default.
  WalkList(node, NT_CASE_WHEN_THEN, [&](const TokenStruct* c) {
    switch (c->symbol) {
      case SYM_WHEN: case SYM_THEN: break;
      case SYM_ELSE: in_else = true; break;
      case NT_EXPRESSION:
        if (in_else)
          otherwise = std::make_unique<Expression>(c);
        else
          expressions.push_back(std::make_unique<Expression>(c));
        break;
      default: throw EUnknownToken(c);
    }
  });
  // The expressions pair up as condition and result, so an odd count means a WHEN has no THEN.
  if (expressions.size() % 2 != 0) throw EUnknownRule(node);
}

CaseWhenThen::~CaseWhenThen() = default;

std::wstring CaseWhenThen::make_string() {
  std::wstring out;
  // This steps through the pairs (i, i+1): four expressions give "WHEN e0 THEN e1 WHEN e2 THEN
  // e3".
  for (size_t i = 0; i + 1 < expressions.size(); i += 2) {
    if (i > 0) out += L' ';
    out += L"WHEN ";
    out += expressions[i]->make_string();
    out += L" THEN ";
    out += expressions[i + 1]->make_string();
  }
  if (otherwise) {
    if (!out.empty()) out += L' ';
    out += L"ELSE ";
    out += otherwise->make_string();
  }
  return out;
}

}  // namespace kavra
