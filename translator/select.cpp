/*
 * Translates SQL Server SELECT statements into PostgreSQL text. A Selectstm holds a
 * Query_expression, which is a first Query_specification plus optional UNION, EXCEPT or INTERSECT
 * steps, together with an optional ORDER BY. It builds a tail of ORDER BY and then the LIMIT taken
 * from TOP, and either hands that tail to a single specification or appends it after the set
 * operations. A specification chooses one of four forms: a UNION ALL emulation of ROLLUP or CUBE,
 * a FOR loop when assigned variables feed each other, a guarded SELECT INTO for variables, or a
 * plain SELECT. Inside function bodies, make_string_func also draws on shared counters and on the
 * declare_cursor text that collects the body's declarations.
 */
#include "select.h"

#include "cursors.h"
#include "expression.h"

namespace kavra {

namespace {

// Grouping columns beyond this make WITH CUBE's union of 2^n branches unreasonable to send.
constexpr size_t kMaxCubeColumns = 10;

// Appends the items with the separator between them, never before the first, so an empty vector
// appends nothing.
void append_joined(std::wstring& out, const std::vector<std::wstring>& items,
                   const wchar_t* separator) {
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
}

// `count` copies of `item` joined by ", ".
void append_repeated(std::wstring& out, const wchar_t* item, size_t count) {
  // A count of zero appends nothing; for example, a count of 3 with "0" appends "0, 0, 0".
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) out += L", ";
    out += item;
  }
}

// Number of expressions in the <Expr List> of a GROUP BY node.
size_t grouping_count(const TokenStruct* group) {
  // The expression list is a chain: a node of rule 1005 continues at its child 2, and any other
  // rule ends the chain. Each node in the chain counts as one expression, so "a, b, c" gives 3.
  size_t count = 0;
  for (int i = 0; i < child_count(group); ++i) {
    const TokenStruct* list = child(group, i);
    if (list->symbol != NT_EXPRLIST) continue;
    for (; list; list = list->rule == 1005 ? child(list, 2) : nullptr) ++count;
  }
  return count;
}

}  // namespace

// ---------------------------------------------------------------------------- Selectstm

Selectstm::Selectstm(const TokenStruct* node) {
  // Each child is dispatched on its grammar rule. Unsupported clauses throw ENotImplemented, and
  // unexpected rules throw EUnknownRule, so no clause is ever silently lost.
  for (int i = 0; i < child_count(node); ++i) {
    const TokenStruct* c = child(node, i);
    switch (c->rule) {
      case 457:
        query = std::make_unique<Query_expression>(c);
        break;
      case 459:
        order_by = std::make_unique<OrderBy>(c);
        break;
      case 456: case 460: case 464: case 469: case 472:  // absent optional clauses
        break;
      case 455:  // WITH common table expressions
      case 458:  // ( <query_expression> ) <query_adds>
      case 463:  // COMPUTE
      case 470: case 471:  // OPTION
        throw ENotImplemented(c);
      default:
        throw EUnknownRule(c);
    }
  }
  // A statement without a query expression is rejected before get_first is called on it.
  if (!query) throw EUnknownRule(node);
  Query_specification* first = query->get_first();
  // Only a SELECT that sends rows to the client, meaning one with no INTO and no variable
  // assignment, takes a 1-based number from the shared results_built counter. in_loop records that
  // a loop encloses it (loops > 0), and make_string_func later refuses that case for batch
  // cursors.
  if (!first->get_into() && !first->assigns_variables()) {
    result_number = ++results_built;
    in_loop = loops > 0;
    if (in_loop) ++named_reasons_built;
  }
}

Selectstm::~Selectstm() = default;

// ORDER BY comes before LIMIT, as PostgreSQL requires. For example, "TOP 5 ... ORDER BY a" becomes
// " ORDER BY a NULLS FIRST LIMIT 5".
std::wstring Selectstm::tail() {
  std::wstring out;
  std::wstring top = query->get_top_string();
  if (order_by) {
    out += L' ';
    // SQL Server assigns a variable from every row in turn, so the last row's value stays: the
    // assignment, which takes the first row, reads the rows in the opposite order
    Query_specification* first = query->get_first();
    // The order is reversed only for a plain assignment with no set operation, no TOP and no
    // running accumulation. For example, SELECT @x = a FROM t ORDER BY a keeps the largest a,
    // which the translated SELECT INTO finds first under ORDER BY a DESC.
    const bool assigns = !query->has_adds() && top.empty() && first->assigns_variables() &&
                         !first->accumulates_variables();
    out += assigns ? order_by->make_string_reversed() : order_by->make_string();
  }
  if (!top.empty()) {
    out += L' ';
    out += top;
  }
  return out;
}

std::wstring Selectstm::make_string() {
  // A single query_specification takes the tail itself: a variable-assigning SELECT must keep
  // ORDER BY and LIMIT inside its assignment.
  if (!query->has_adds()) return query->get_first()->make_string_tail(tail());
  // With set operations, the tail follows the last branch, so ORDER BY and LIMIT apply to the
  // combined rows.
  std::wstring out = query->make_string();
  out += tail();
  return out;
}

// The extra columns follow the first branch's select list, and the tail is appended after any set
// operations.
std::wstring Selectstm::make_string(const std::wstring& extra) {
  std::wstring out = query->make_string(extra);
  out += tail();
  return out;
}

// The checks run in order: a named result cursor, then a batch cursor, then the ordinary text, and
// finally CREATE TABLE AS for SELECT ... INTO a table. The first two apply only to row-returning
// statements (result_number > 0).
std::wstring Selectstm::make_string_func() {
  // PL/pgSQL reads SELECT ... INTO as an assignment of variables; a new table is made with
  // CREATE TABLE ... AS instead.
  Query_specification* first = query->get_first();
  IntoExp* into = first->get_into();
  if (result_number > 0 && named_results) {
    // the cursor stays open for the client, under the next name of the session's counter
    if (declare_cursor.find(L"kavra_rs refcursor;\n") == std::wstring::npos) declare_cursor += L"kavra_rs refcursor;\n";
    ++named_opened;
    return L"kavra_rs := " + NextResultName() + L";\nOPEN kavra_rs FOR " + make_string();
  }
  if (result_number > 0 && result_cursors) {
    // the rows reach the client through a cursor of the batch that the batch's text fetches
    if (in_loop)
      throw ENotImplemented(std::wstring(
          L"ERROR! A SELECT that returns rows inside a WHILE loop of a batch that runs as a function is not "
          L"translated!"));
    // The cursor is named after the result number, so the second result becomes kavra_rs_2. It is
    // recorded in the map under that number so the batch text can fetch from it.
    const std::wstring cursor = L"kavra_rs_" + std::to_wstring(result_number);
    (*result_cursors)[result_number] = cursor;
    return L"OPEN " + cursor + L" FOR " + make_string();
  }
  // Variable assignments and the ROLLUP or CUBE emulation keep their own rendering even when INTO
  // is present.
  if (!into || first->assigns_variables() || first->groups_with_totals()) return make_string();
  FullId* target = into->get_target();
  std::wstring out = target->is_tmp() ? L"CREATE TEMPORARY TABLE " : L"CREATE TABLE ";
  out += target->make_string();
  out += L" AS ";
  // render(false) leaves out the INTO clause, because CREATE TABLE already names the target.
  out += query->render(false);
  out += tail();
  return out;
}

// ---------------------------------------------------------------------------- Query_expression

Query_expression::Query_expression(const TokenStruct* node) {
  for (int i = 0; i < child_count(node); ++i) {
    const TokenStruct* c = child(node, i);
    switch (c->symbol) {
      case SYM_LPAREN:
      case SYM_RPAREN:
        break;
      case NT_QUERY_SPECIFICATION:
        first = std::make_unique<Query_specification>(c);
        break;
      case NT_QUERY_ADDS:
        // A query_adds node of rule 483 builds no Query_adds, so adds stays null.
        if (c->rule != 483) adds = std::make_unique<Query_adds>(c);
        break;
      default:
        throw EUnknownToken(c);
    }
  }
  if (!first) throw EUnknownRule(node);
  // An adds list that parsed to no steps is discarded, so the expression renders as its first
  // specification alone.
  if (adds && adds->empty()) adds.reset();
}

Query_expression::~Query_expression() = default;

std::wstring Query_expression::render(bool with_into) {
  // The specification gets an empty tail; the caller appends ORDER BY and LIMIT after the set
  // operations. with_into false leaves INTO out.
  std::wstring out = first->make_string_tail(std::wstring(), with_into);
  if (adds) out += adds->make_string();
  return out;
}

std::wstring Query_expression::make_string() { return render(true); }

std::wstring Query_expression::make_string(const std::wstring& extra) {
  std::wstring out = first->make_string(extra);
  if (adds) {
    out += L' ';
    out += adds->make_string();
  }
  return out;
}

std::wstring Query_expression::get_top_string() { return first->get_top_string(); }

// ---------------------------------------------------------------------------- Query_adds

Query_adds::Query_adds(const TokenStruct* node) {
  // The list is walked in order. Each operation opens a Step, and the next specification fills it;
  // a specification with no open step, or a second one for the same step, is rejected.
  WalkList(node, NT_QUERY_ADDS, [this](const TokenStruct* c) {
    switch (c->symbol) {
      case NT_OPERATION: {
        Step& step = steps.emplace_back();
        switch (c->rule) {
          case 484: step.op = L"\nUNION\n"; break;
          case 485: step.op = L"\nUNION ALL\n"; break;
          case 486: step.op = L"\nEXCEPT\n"; break;
          case 487: step.op = L"\nINTERSECT\n"; break;
          default: throw EUnknownRule(c);
        }
        break;
      }
      case NT_QUERY_SPECIFICATION:
        if (steps.empty() || steps.back().query) throw EUnknownToken(c);
        steps.back().query = std::make_unique<Query_specification>(c);
        // A TOP of a later step limits that step alone.
        steps.back().parenthesis = steps.back().query->has_limit();
        break;
      default:  // a parenthesised operand, ( <query_expression> ), is not translated
        throw EUnknownToken(c);
    }
  });
  // Every operation must be followed by its query, otherwise the node is rejected.
  for (const Step& step : steps)
    if (!step.query) throw EUnknownRule(node);
}

Query_adds::~Query_adds() = default;

// A step's own TOP is rendered only here, inside its brackets, for example "\nUNION\n(SELECT a
// FROM t LIMIT 5)". A step without a limit is written bare, and the operator text carries its own
// line breaks.
std::wstring Query_adds::make_string() {
  std::wstring out;
  for (Step& step : steps) {
    out += step.op;
    if (step.parenthesis) {
      out += L'(';
      out += step.query->make_string();
      out += L' ';
      out += step.query->get_top_string();
      out += L')';
    } else {
      out += step.query->make_string();
    }
  }
  return out;
}

// ---------------------------------------------------------------------------- Query_specification

Query_specification::Query_specification(const TokenStruct* node) {
  // a SELECT inside a SELECT is one more level
  NestingGuard nesting;
  for (int i = 0; i < child_count(node); ++i) {
    const TokenStruct* c = child(node, i);
    // The only terminal accepted is the SELECT keyword; every clause arrives as a nonterminal.
    if (is_terminal(c)) {
      if (c->symbol != SYM_SELECT) throw EUnknownToken(c);
      continue;
    }
    switch (c->rule) {
      case 400: case 401:
        top = std::make_unique<TopExp>(c);
        break;
      case 402:  // TOP ... WITH TIES
        throw ENotImplemented(c);
      case 408:
        quantifier = L"ALL ";
        break;
      case 409:
        quantifier = L"DISTINCT ";
        break;
      case 412:
        into = std::make_unique<IntoExp>(c);
        break;
      case 489: case 490:
        select_list = std::make_unique<Select_list>(c);
        break;
      case 498:
        from = std::make_unique<FromExp>(c);
        break;
      case 555:
        if (child(c, 0)->rule != 594) where = std::make_unique<WhereExp>(c);
        break;
      case 556:
        group_by = std::make_unique<GroupByExp>(c);
        // every branch of the emulation is a query of its own
        if (group_by->is_with_cube() && grouping_count(c) > kMaxCubeColumns) throw ENotImplemented(c);
        break;
      case 557:  // GROUP BY ALL
        throw ENotImplemented(c);
      case 562:
        having = std::make_unique<HavingExp>(c);
        break;
      case 403: case 411: case 413: case 499: case 558: case 563:  // absent clauses
        break;
      default:  // ANY as quantifier included
        throw EUnknownRule(c);
    }
  }
  // A specification always has a select list, so later members can use select_list without
  // checking it.
  if (!select_list) throw EUnknownRule(node);
}

Query_specification::~Query_specification() = default;

// Clauses are written in SQL order (INTO, FROM, WHERE, GROUP BY, HAVING), each with a leading
// space, and absent clauses are skipped.
std::wstring Query_specification::clause_tail(bool with_into) {
  std::wstring out;
  auto add = [&out](BaseClass* clause) {
    if (!clause) return;
    out += L' ';
    out += clause->make_string();
  };
  if (with_into) add(into.get());
  add(from.get());
  add(where.get());
  add(group_by.get());
  add(having.get());
  return out;
}

// FROM and WHERE without GROUP BY or HAVING, for the ROLLUP and CUBE emulations that write each
// branch's grouping themselves.
std::wstring Query_specification::from_where() {
  std::wstring out;
  if (from) {
    out += L' ';
    out += from->make_string();
  }
  if (where) {
    out += L' ';
    out += where->make_string();
  }
  return out;
}

// True when any item has the form @v = expression; get_varnames is empty only when no item
// assigns.
bool Query_specification::assigns_variables() { return !select_list->get_varnames().empty(); }

namespace {

// Any code unit at or above 0x80 counts as a name character, so non-ASCII letters extend a word.
bool is_name_char(wchar_t c) {
  return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'_' || c >= 0x80;
}

// True when `text` holds the variable `name` (rendered, "_v") as a word of its own.
bool mentions(const std::wstring& text, const std::wstring& name) {
  // Every occurrence is tried, searching again from the next position. For example, "_v" matches
  // in "_v + 1" but not in "_vx" or "a_v", because a name character next to it means it is part of
  // another word.
  for (size_t at = text.find(name); at != std::wstring::npos; at = text.find(name, at + 1)) {
    const size_t end = at + name.size();
    if ((at == 0 || !is_name_char(text[at - 1])) && (end == text.size() || !is_name_char(text[end]))) return true;
  }
  return false;
}

// Column references render as fields of the loop's row while it lives.
class ColumnCapture {
 public:
  // While the guard lives, the static column_capture points at the given vector. The destructor
  // clears it, and copying is deleted, so the pointer is cleared exactly once.
  explicit ColumnCapture(std::vector<std::wstring>& columns) { BaseClass::column_capture = &columns; }
  ~ColumnCapture() { BaseClass::column_capture = nullptr; }
  ColumnCapture(const ColumnCapture&) = delete;
  ColumnCapture& operator=(const ColumnCapture&) = delete;
};

}  // namespace

// An accumulation needs rows, so there must be a FROM and no GROUP BY, HAVING, ALL or DISTINCT. It
// is detected when any assigned expression mentions any assigned variable, including its own. For
// example, SELECT @s = @s + x FROM t sums across rows, which one SELECT INTO cannot express.
bool Query_specification::accumulates_variables() {
  if (!from || group_by || having || !quantifier.empty()) return false;
  std::vector<std::wstring> names;
  for (ColumnSource* item : select_list->get_columns())
    if (std::wstring name = item->get_varname(); !name.empty()) names.push_back(std::move(name));
  if (names.empty()) return false;
  for (ColumnSource* item : select_list->get_columns()) {
    if (item->get_varname().empty()) continue;
    const std::wstring expression = item->get_column();
    for (const std::wstring& name : names)
      if (mentions(expression, name)) return true;
  }
  return false;
}

// Builds a FOR loop over the query's rows, and each iteration assigns the variables in select-list
// order.
std::wstring Query_specification::make_string_loop(const std::wstring& tail) {
  std::vector<std::wstring> columns;
  std::vector<std::pair<std::wstring, std::wstring>> assignments;
  {
    // The block limits the capture to rendering the items: the column references met there are
    // collected and rendered as fields of the loop's row.
    ColumnCapture capture(columns);
    for (ColumnSource* item : select_list->get_columns())
      assignments.emplace_back(item->get_varname(), item->get_column());
  }
  // kavra_row is declared once per body, however many loops use it.
  if (declare_cursor.find(L"kavra_row RECORD;\n") == std::wstring::npos) declare_cursor += L"kavra_row RECORD;\n";
  std::wstring out = L"FOR kavra_row IN SELECT ";
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) out += L", ";
    // The captured columns are numbered from zero as kavra_c0, kavra_c1 and so on.
    out += columns[i] + L" AS kavra_c" + std::to_wstring(i);
  }
  // When no column is referenced, the loop still selects 1, so it iterates once per row.
  if (columns.empty()) out += L"1";
  out += clause_tail(true);
  out += tail;
  out += L" LOOP\n";
  for (const auto& [variable, expression] : assignments) {
    // Items without a variable contribute captured columns but no assignment.
    if (variable.empty()) continue;
    out += variable + L" := " + AssignedValue(variable, expression) + L";\n";
  }
  out += L"END LOOP";
  return out;
}

bool Query_specification::groups_with_totals() const {
  return group_by && (group_by->is_with_rollup() || group_by->is_with_cube());
}

// TOP 100 PERCENT leaves no count, so it is not treated as a limit.
bool Query_specification::has_limit() const { return top && top->has_count(); }

std::wstring Query_specification::make_string() { return make_string_tail(std::wstring()); }

std::wstring Query_specification::make_string_tail(const std::wstring& tail, bool with_into) {
  if (groups_with_totals()) {
    std::wstring out = group_by->is_with_rollup() ? make_string_with_rollup() : make_string_with_cube();
    // The statement's own ORDER BY takes the place of the emulation's ordering.
    static const std::wstring kOrder = L" ORDER BY ";
    static const std::wstring kDerived = L") as kavra_tmp1";
    // For example, a tail " ORDER BY x NULLS FIRST" cuts the emulation just after ") as
    // kavra_tmp1" before being appended. A tail holding only LIMIT keeps the emulation's ordering
    // and follows it.
    if (tail.compare(0, kOrder.size(), kOrder) == 0) out.erase(out.rfind(kDerived) + kDerived.size());
    return out + tail;
  }

  const std::wstring vars = select_list->get_varnames();
  // Assigning variables and selecting INTO a table in the same statement is refused.
  if (!vars.empty() && into) throw ENotImplemented(std::wstring(L"ERROR! Query could not be translated!"));
  if (!vars.empty() && accumulates_variables()) return make_string_loop(tail);
  const std::wstring list = select_list->make_string();
  const std::wstring rest = clause_tail(with_into);
  std::wstring out;
  if (!vars.empty()) {
    // The variables keep their values when no row is found.
    if (from) {
      // The list and the clauses appear twice, once in the probe and once in the assignment.
      out.reserve(2 * (list.size() + rest.size()) + vars.size() + tail.size() + 64);
      // The probe runs the same query with LIMIT 1. Without this guard, PL/pgSQL SELECT INTO would
      // set the variables to NULL when no row matches.
      out += L"IF EXISTS(SELECT ";
      out += list;
      out += rest;
      out += L" LIMIT 1) THEN\nSELECT INTO ";
      out += vars;
      out += L' ';
      out += list;
      out += rest;
      out += tail;
      out += L";\nEND IF";
      return out;
    }
    // Without FROM there is exactly one row, so no guard is needed.
    out = L"SELECT INTO " + vars;
    out += L' ';
    out += list;
    out += rest;
    out += tail;
    return out;
  }
  // The probe for a case-insensitive collation: always true on the translated database.
  if (list == L"1" && where && where->make_string() == L"WHERE 'A' = 'a'") return L"SELECT 1" + tail;
  // 7 is the length of "SELECT ".
  out.reserve(7 + quantifier.size() + list.size() + rest.size() + tail.size());
  out += L"SELECT ";
  out += quantifier;
  out += list;
  out += rest;
  out += tail;
  return out;
}

std::wstring Query_specification::make_string(const std::wstring& extra) {
  // The extra columns follow the select list; no ORDER BY or LIMIT is added here, since the
  // Selectstm overload appends the tail.
  std::wstring out = L"SELECT ";
  out += quantifier;
  out += select_list->make_string();
  out += L", ";
  out += extra;
  out += clause_tail(true);
  return out;
}

std::wstring Query_specification::get_top_string() { return top ? top->make_string() : std::wstring(); }

std::wstring Query_specification::string_from_vector(const std::vector<std::wstring>& items,
                                                     const std::wstring& separator) {
  std::wstring out;
  append_joined(out, items, separator.c_str());
  return out;
}

bool Query_specification::item_in_vector(const std::wstring& item, const std::vector<std::wstring>& items) {
  for (const auto& i : items)
    if (i == item) return true;
  return false;
}

// Writes width binary digits, most significant first: (5, 3) gives "101". A width of zero or less
// gives an empty string.
std::wstring Query_specification::int_to_binary(int value, int width) {
  std::wstring out;
  out.reserve(width > 0 ? static_cast<size_t>(width) : 0);
  for (int bit = width - 1; bit >= 0; --bit) out += ((value >> bit) & 1) ? L'1' : L'0';
  return out;
}

// Returns each item's column text. Items that are not grouping expressions and have no alias get
// aliases numbered from 1 in select-list order, so the outer query can name them. For example,
// with a, SUM(b), COUNT(*) grouped by a, SUM(b) becomes "No column name 1" and COUNT(*) becomes
// "No column name 2". The aliases stay set on the items.
std::vector<std::wstring> Query_specification::number_ungrouped(const std::vector<ColumnSource*>& items,
                                                                const std::vector<std::wstring>& groups) {
  std::vector<std::wstring> columns;
  columns.reserve(items.size());
  int k = 0;
  for (ColumnSource* item : items) {
    columns.push_back(item->get_column());
    if (!item_in_vector(columns.back(), groups) && item->get_alias().empty())
      item->set_alias(L"\"No column name " + std::to_wstring(++k) + L"\"");
  }
  return columns;
}

// For grouping columns a and b, this builds three branches under UNION ALL. The first groups by a,
// b with kavra_columntmp0 and kavra_columntmp1 both 0. The second nulls b, groups by a, and writes
// 0, 1. The third nulls a as well, with no GROUP BY, and writes 1, 1. Sorting by each flag before
// its column then places every subtotal after its detail rows.
std::wstring Query_specification::make_string_with_rollup() {
  const std::vector<ColumnSource*> items = select_list->get_columns();
  std::vector<std::wstring> groups = group_by->get_explist()->get_expressions();
  const size_t n = groups.size();
  const std::vector<std::wstring> columns = number_ungrouped(items, groups);
  const std::wstring w = from_where();

  // Outer names: a grouped item's own text, else its alias.
  std::vector<std::wstring> texts;
  texts.reserve(items.size());
  std::wstring out = L"SELECT ";
  for (size_t j = 0; j < items.size(); ++j) {
    texts.push_back(items[j]->make_string());
    if (j > 0) out += L", ";
    // The outer SELECT names grouping items by their own text and all others by the alias set
    // above or written by the user.
    out += item_in_vector(columns[j], groups) ? texts[j] : items[j]->get_alias();
  }
  // GROUPING(g) is a constant in each branch
  auto branch = [&texts, &groups](const std::wstring& rolled_up) {
    std::vector<std::wstring> b;
    b.reserve(texts.size());
    for (const std::wstring& t : texts) b.push_back(grouping_in_branch(t, groups, rolled_up));
    return b;
  };
  out += L" FROM (SELECT ";
  // The first branch carries the full grouping, and its mask holds one '0' for each grouping
  // column.
  append_joined(out, branch(std::wstring(n, L'0')), L", ");
  for (size_t k = 0; k < n; ++k) out += L", 0 as kavra_columntmp" + std::to_wstring(k);
  out += w;
  out += L' ';
  out += group_by->make_string();

  // One more branch per level: the last grouping column turns NULL and leaves the grouping.
  std::vector<std::wstring> remaining = groups;
  for (size_t level = 0; level < n; ++level) {
    out += L"\nUNION ALL\nSELECT ";
    for (size_t j = 0; j < items.size(); ++j)
      if (columns[j] == remaining.back()) texts[j] = L"NULL";
    // The mask ends in one '1' for each rolled-up column; with three columns, level 1 gives "011".
    append_joined(out, branch(std::wstring(n - level - 1, L'0') + std::wstring(level + 1, L'1')), L", ");
    remaining.pop_back();
    const size_t m = remaining.size();
    out += L", ";
    append_repeated(out, L"0", m);
    if (m > 0) out += L", ";
    append_repeated(out, L"1", level + 1);
    out += w;
    if (m > 0) {
      out += L" GROUP BY ";
      append_joined(out, remaining, L", ");
    }
  }

  out += L"\n) as kavra_tmp1 ORDER BY ";
  for (size_t k = 0; k < n; ++k) {
    if (k > 0) out += L", ";
    out += L"kavra_columntmp" + std::to_wstring(k) + L", " + groups[k] + L" NULLS FIRST";
  }
  return out;
}

// Builds one branch for each of the 2^n subsets of the grouping columns under UNION ALL. The outer
// query orders the rows by kavra_sortcolumn and then by each column's flag and value.
std::wstring Query_specification::make_string_with_cube() {
  const std::vector<ColumnSource*> items = select_list->get_columns();
  const std::vector<std::wstring> groups = group_by->get_explist()->get_expressions();
  const size_t n = groups.size();
  const std::vector<std::wstring> columns = number_ungrouped(items, groups);
  const std::wstring w = from_where();

  std::vector<std::wstring> texts;
  texts.reserve(items.size());
  for (ColumnSource* item : items) texts.push_back(item->make_string());

  // The all-zero mask is the first SELECT: the full grouping.
  std::wstring inner = L"SELECT ";
  for (size_t j = 0; j < texts.size(); ++j) {
    if (j > 0) inner += L", ";
    inner += grouping_in_branch(texts[j], groups, std::wstring(n, L'0'));  // GROUPING(g) is 0 here
  }
  inner += L", 0 as kavra_sortcolumn";
  for (size_t k = 0; k < n; ++k) inner += L", 0 AS kavra_columntmp" + std::to_wstring(k);
  inner += w;
  inner += L' ';
  inner += group_by->make_string();

  // Every other mask, all ones first: a "1" turns that item NULL and drops it from the grouping.
  for (int v = (1 << static_cast<int>(n)) - 1; v > 0; --v) {
    const std::wstring mask = int_to_binary(v, static_cast<int>(n));
    int sort = 0;
    // The sort key is set from fixed tables only for two or three grouping columns; any other
    // count leaves it at 0.
    if (n == 2) {
      sort = mask == L"10" ? 1 : 0;
    } else if (n == 3) {
      if (mask == L"001" || mask == L"011" || mask == L"111")
        sort = 0;
      else if (mask == L"100" || mask == L"101")
        sort = 1;
      else
        sort = 2;
    }
    inner += L"\nUNION ALL\nSELECT ";
    for (size_t j = 0; j < items.size(); ++j) {
      if (j > 0) inner += L", ";
      // An item becomes NULL only when it is a grouping column and its position in the select list
      // holds '1' in the mask; otherwise GROUPING calls take their value for this mask.
      const bool nulled = j < mask.size() && mask[j] == L'1' && item_in_vector(columns[j], groups);
      inner += nulled ? std::wstring(L"NULL") : grouping_in_branch(texts[j], groups, mask);
    }
    inner += L", " + std::to_wstring(sort);
    // Each mask digit becomes that branch's value of the matching kavra_columntmp column.
    for (wchar_t bit : mask) {
      inner += L", ";
      inner += bit;
    }
    inner += L' ';
    inner += w;
    std::vector<std::wstring> grouping;
    if (mask == L"010") {
      grouping = {groups[2], groups[0]};
    } else {
      for (size_t i = 0; i < n; ++i)
        if (mask[i] == L'0') grouping.push_back(groups[i]);
    }
    // The all-ones mask groups by nothing and yields one grand-total row.
    if (!grouping.empty()) {
      inner += L" GROUP BY ";
      append_joined(inner, grouping, L", ");
    }
  }

  std::wstring out = L"SELECT ";
  for (size_t j = 0; j < items.size(); ++j) {
    if (j > 0) out += L", ";
    std::wstring alias = items[j]->get_alias();
    // An aliased item is selected by its alias, because the inner query's columns carry it; any
    // other item is selected by its text.
    out += alias.empty() ? texts[j] : alias;
  }
  out += L"\nFROM (\n";
  out += inner;
  out += L"\n) as kavra_tmp1 ORDER BY kavra_sortcolumn";
  for (size_t k = 0; k < n; ++k)
    out += L", kavra_columntmp" + std::to_wstring(k) + L", " + groups[k] + L" NULLS FIRST";
  return out;
}

// ---------------------------------------------------------------------------- select list

Select_list::Select_list(const TokenStruct* node) {
  // Commas are skipped. Each column source rule builds its own class, and EVENTDATA() and unknown
  // rules throw.
  WalkList(node, NT_SELECT_LIST, [this](const TokenStruct* c) {
    if (c->symbol == SYM_COMMA) return;
    if (c->symbol != NT_COLUMNSOURCE) throw EUnknownRule(c);
    switch (c->rule) {
      case 491: items.push_back(std::make_unique<ColumnSource>(c)); break;
      case 492: items.push_back(std::make_unique<ColumnSourceDot>(c)); break;
      case 493: items.push_back(std::make_unique<ColumnSourceExp>(c)); break;
      case 494: items.push_back(std::make_unique<ColumnSourceExpAlias>(c)); break;
      case 495: case 496: items.push_back(std::make_unique<ColumnSourceEQ>(c)); break;
      case 497: throw ENotImplemented(c);  // EVENTDATA()
      default: throw EUnknownRule(c);
    }
  });
  // An empty select list is rejected, so get_columns always returns at least one item.
  if (items.empty()) throw EUnknownRule(node);
}

Select_list::~Select_list() = default;

std::wstring Select_list::make_string() {
  return JoinTexts(items, L", ");
}

// The assigned variables joined by ", ", or empty when no item assigns. This result is what
// assigns_variables tests.
std::wstring Select_list::get_varnames() {
  std::wstring out;
  for (auto& item : items) {
    const std::wstring name = item->get_varname();
    if (name.empty()) continue;
    if (!out.empty()) out += L", ";
    out += name;
  }
  return out;
}

// The pointers are owned by the list and stay valid only while the Select_list lives.
std::vector<ColumnSource*> Select_list::get_columns() const {
  std::vector<ColumnSource*> out;
  out.reserve(items.size());
  for (auto& item : items) out.push_back(item.get());
  return out;
}

ColumnSource::ColumnSource(const TokenStruct* node) {
  // Punctuation is skipped, and each child fills the member matching its symbol; a second child of
  // the same symbol replaces the first.
  for (int i = 0; i < child_count(node); ++i) {
    const TokenStruct* c = child(node, i);
    switch (c->symbol) {
      case SYM_DOT: case SYM_LPAREN: case SYM_RPAREN: case SYM_STAR: case SYM_EQ:
        break;
      case SYM_ID:
        name = std::make_unique<ClassId>(c);
        break;
      case SYM_VARS:
        variable = std::make_unique<Vars>(c);
        break;
      case NT_EXPRESSION:
        expression = std::make_unique<Expression>(c);
        break;
      case NT_AS_ALIAS:
        // An alias node of rule 407 sets no alias.
        if (c->rule != 407) alias = std::make_unique<AsAlias>(c);
        break;
      default:
        throw EUnknownRule(c);
    }
  }
}

ColumnSource::~ColumnSource() = default;

// The base class covers a bare "*", which takes neither name nor expression.
std::wstring ColumnSource::make_string() { return L"*"; }

std::wstring ColumnSource::get_varname() { return std::wstring(); }

// The name wins over the expression, and the expression over the variable. An item with none of
// them gives an empty text.
std::wstring ColumnSource::get_column() {
  if (name) return name->make_string();
  if (expression) return expression->make_string();
  if (variable) return variable->make_string();
  return std::wstring();
}

std::wstring ColumnSource::get_alias() {
  if (alias) {
    std::wstring text = alias->make_string();
    // The keyword is stripped so the alias can be used as a bare name: "AS total" becomes "total".
    if (text.compare(0, 3, L"AS ") == 0) text.erase(0, 3);
    return text;
  }
  // name = expression: the name is the column's alias
  if (name && expression) return name->make_string();
  return std::wstring();
}

// Replaces any existing alias; the ROLLUP and CUBE numbering calls this only for items without
// one.
void ColumnSource::set_alias(const std::wstring& text) { alias = std::make_unique<AsAlias>(text); }

std::wstring ColumnSource::alias_suffix() {
  if (!alias) return std::wstring();
  // The leading space lets callers append the result directly after the expression, and an absent
  // alias appends nothing.
  return L" " + alias->make_string_with_as();
}

std::wstring ColumnSourceDot::make_string() { return name->make_string() + L".*"; }

std::wstring ColumnSourceExp::make_string() {
  // An alias is given only by the ROLLUP and CUBE emulation.
  return L"(" + expression->make_string() + L")" + alias_suffix();
}

std::wstring ColumnSourceExpAlias::make_string() { return expression->make_string() + alias_suffix(); }

std::wstring ColumnSourceEQ::make_string() {
  std::wstring out = expression->make_string();
  // With a variable, the item renders through AssignedValue, and the SELECT INTO built from
  // get_varnames takes its value.
  if (variable) return AssignedValue(variable->make_string(), out);
  // A value ending in a quote gets a cast. For example, x = 'abc' becomes 'abc'::mvarchar AS x.
  if (!out.empty() && out.back() == L'\'') out += L"::mvarchar";
  out += L" AS ";
  out += name->make_string();
  return out;
}

std::wstring ColumnSourceEQ::get_varname() { return variable ? variable->make_string() : std::wstring(); }

// ---------------------------------------------------------------------------- clauses

IntoExp::IntoExp(const TokenStruct* node) {
  // Only INTO and a full name are accepted; with several names the last one wins, and an INTO
  // without a name is rejected.
  for (int i = 0; i < child_count(node); ++i) {
    const TokenStruct* c = child(node, i);
    if (c->symbol == SYM_INTO) continue;
    if (c->symbol != NT_FULLID) throw EUnknownToken(c);
    target = std::make_unique<FullId>(c);
  }
  if (!target) throw EUnknownRule(node);
}

IntoExp::~IntoExp() = default;

std::wstring IntoExp::make_string() {
  // A temporary target renders as INTO TEMPORARY, so the new table stays in the session.
  return (target->is_tmp() ? L"INTO TEMPORARY " : L"INTO ") + target->make_string();
}

// Tokens arrive in written order, so the count expression is already set when PERCENT is met.
TopExp::TopExp(const TokenStruct* node) {
  for (int i = 0; i < child_count(node); ++i) {
    const TokenStruct* c = child(node, i);
    switch (c->symbol) {
      case SYM_TOP:
        break;
      case NT_EXPRESSION:
        count = std::make_unique<Expression>(c);
        break;
      case SYM_PERCENT:
        // TOP 100 PERCENT, or TOP (100) PERCENT, is no limit at all; other percentages are not
        // translated (LIMIT counts rows; the share of the rows would need the query twice).
        if (!count) throw ENotImplemented(c);
        if (const std::wstring n = count->make_string(); n != L"100" && n != L"(100)")
          throw ENotImplemented(L"ERROR! TOP " + n + L" PERCENT (line " + std::to_wstring(c->line) + L", column " +
                                std::to_wstring(c->column) +
                                L") is not translated: only TOP 100 PERCENT is, PostgreSQL's LIMIT takes a number "
                                L"of rows!");
        // Clearing the count makes TOP 100 PERCENT render as nothing and report no limit.
        count.reset();
        break;
      case SYM_WITH:
      case SYM_TIES:
        throw ENotImplemented(c);
      default:
        throw EUnknownToken(c);
    }
  }
}

TopExp::~TopExp() = default;

// TOP n becomes LIMIT n; a TOP without a count renders as nothing.
std::wstring TopExp::make_string() { return count ? L"LIMIT " + count->make_string() : std::wstring(); }

OrderBy::OrderBy(const TokenStruct* node) {
  // ORDER BY requires its expression list; a node without one is rejected.
  for (int i = 0; i < child_count(node); ++i) {
    const TokenStruct* c = child(node, i);
    switch (c->symbol) {
      case SYM_ORDER:
      case SYM_BY:
        break;
      case NT_ORDER_BY_EXPRESSION:
        list = std::make_unique<OrderByExp>(c);
        break;
      default:
        throw EUnknownToken(c);
    }
  }
  if (!list) throw EUnknownRule(node);
}

OrderBy::~OrderBy() = default;

std::wstring OrderBy::make_string() { return L"ORDER BY " + list->make_string(); }

std::wstring OrderBy::make_string_reversed() { return L"ORDER BY " + list->make_string_reversed(); }

OrderByExp::OrderByExp(const TokenStruct* node) {
  // A direction attaches to the most recent expression, and one with no preceding expression is
  // rejected. Rule 936 leaves the direction empty.
  WalkList(node, NT_ORDER_BY_EXPRESSION, [this](const TokenStruct* c) {
    switch (c->symbol) {
      case NT_EXPRESSION:
        items.push_back(Item{std::make_unique<Expression>(c), std::wstring()});
        break;
      case NT_ORDERTYPE:
        if (items.empty()) throw EUnknownToken(c);
        switch (c->rule) {
          case 934: items.back().direction = L"ASC"; break;
          case 935: items.back().direction = L"DESC"; break;
          case 936: break;
          default: throw EUnknownRule(c);
        }
        break;
      case SYM_COMMA:
      case NT_COLLATION:  // the collation is dropped
        break;
      default:
        throw EUnknownToken(c);
    }
  });
  if (items.empty()) throw EUnknownRule(node);
}

OrderByExp::~OrderByExp() = default;

std::wstring OrderByExp::make_string() { return render(false); }

std::wstring OrderByExp::make_string_reversed() { return render(true); }

// SQL Server sorts NULL below every value: first in ascending, last in descending order.
std::wstring OrderByExp::render(bool reversed) {
  std::wstring out;
  for (Item& item : items) {
    if (&item != &items.front()) out += L", ";
    out += item.expression->make_string();
    // Reversing flips each direction. For example, "a DESC" becomes "a ASC NULLS FIRST". A keyword
    // is written only when one was given or the order is reversed, so a plain "a" stays "a NULLS
    // FIRST".
    const bool descending = (item.direction == L"DESC") != reversed;
    if (!item.direction.empty() || reversed) {
      out += L' ';
      out += descending ? L"DESC" : L"ASC";
    }
    out += descending ? L" NULLS LAST" : L" NULLS FIRST";
  }
  return out;
}

updWhereExp::updWhereExp(const TokenStruct* node) {
  // CURRENT OF, with or without a cursor name, sets the cursor flag; a GLOBAL cursor is not
  // translated.
  for (int i = 0; i < child_count(node); ++i) {
    const TokenStruct* c = child(node, i);
    switch (c->symbol) {
      case SYM_WHERE:
        break;
      case NT_EXPRESSION:
        condition = std::make_unique<Expression>(c);
        break;
      case SYM_CURRENT:
      case SYM_OF:
        cursor = true;
        break;
      case SYM_ID:
      case SYM_VARS: {
        // the cursor's FETCH reads the row's row_id for this statement
        cursor = true;
        if (c->symbol == SYM_ID) {
          ClassId id(c);
          ReadCurrentOf(id.make_string(), id.get_ms_id());
        } else {
          // A cursor held in a variable passes the rendered variable and the token's raw text.
          ReadCurrentOf(Vars(c).make_string(), c->text);
        }
        break;
      }
      case SYM_GLOBAL:
        throw ENotImplemented(c);
      default:
        throw EUnknownToken(c);
    }
  }
}

updWhereExp::~updWhereExp() = default;

std::wstring updWhereExp::make_string() {
  // The cursor form addresses the row that the cursor's last FETCH stored in _row_id_upd.
  if (!condition) return L"WHERE row_id=_row_id_upd";
  return L"WHERE " + condition->make_string();
}

// The WITH clause sets the rollup flag for rule 560 and the cube flag for rule 559. ALL is
// refused, and a grouping without an expression list is rejected.
GroupByExp::GroupByExp(const TokenStruct* node) {
  for (int i = 0; i < child_count(node); ++i) {
    const TokenStruct* c = child(node, i);
    switch (c->symbol) {
      case SYM_GROUP:
      case SYM_BY:
        break;
      case SYM_ALL:
        throw ENotImplemented(c);
      case NT_EXPRLIST:
        list = std::make_unique<ExpList>(c);
        break;
      case NT_GROUPWITH:
        if (c->rule == 560) rollup = true;
        if (c->rule == 559) cube = true;
        break;
      default:
        throw EUnknownToken(c);
    }
  }
  if (!list) throw EUnknownRule(node);
}

GroupByExp::~GroupByExp() = default;

std::wstring GroupByExp::make_string() { return L"GROUP BY " + list->make_string(); }

// HAVING requires its condition; a node without one is rejected, so make_string can render it
// directly.
HavingExp::HavingExp(const TokenStruct* node) {
  for (int i = 0; i < child_count(node); ++i) {
    const TokenStruct* c = child(node, i);
    switch (c->symbol) {
      case SYM_HAVING:
        break;
      case NT_EXPRESSION:
        condition = std::make_unique<Expression>(c);
        break;
      default:
        throw EUnknownToken(c);
    }
  }
  if (!condition) throw EUnknownRule(node);
}

HavingExp::~HavingExp() = default;

std::wstring HavingExp::make_string() { return L"HAVING " + condition->make_string(); }

}  // namespace kavra
