/*
 * Turns INSERT statements into PostgreSQL text. Ins_source resolves the target table or table
 * variable, and Vals and Ins_vals render a VALUES row. The InsertValues constructor walks the
 * statement's children, refuses clauses given in any non-empty form, and stores the target, column
 * list, VALUES row or query. head() is shared by InsertValues and InsertSelect, while
 * InsertDefaults writes its own head without a column list. The subclasses reuse the constructor
 * and differ only in which stored part their make_string renders.
 */
#include "insert.h"

#include "expression.h"
#include "select.h"

namespace kavra {

// ---------------------------------------------------------------------------- Ins_source

Ins_source::Ins_source(const TokenStruct* node) {
  for (int i = 0; i < child_count(node); ++i) {
    const TokenStruct* c = child(node, i);
    switch (c->symbol) {
      case NT_FULLID:
        table = std::make_unique<FullId>(c);
        // A name on a linked server has no text here: refuse it rather than lose the statement.
        if (table->make_string().empty()) throw ENotImplemented(c);
        break;
      case SYM_VARS: variable = std::make_unique<Vars>(c); break;
      case SYM_WITH: case SYM_LPAREN: case SYM_RPAREN: case NT_TABLE_HINTS: case SYM_OPENQUERY: case SYM_OPENROWSET:
        // Table hints, a WITH clause, parentheses, OPENQUERY and OPENROWSET all cause the whole
        // statement to be refused.
        throw ENotImplemented(c);
      default: throw EUnknownToken(c);
    }
  }
  // A node with neither a table nor a variable is refused, since make_string dereferences table
  // whenever variable is absent.
  if (!table && !variable) throw EUnknownRule(node);
}

Ins_source::~Ins_source() = default;

std::wstring Ins_source::make_string() {
  if (variable) return variable->make_string();
  // The prefix argument gives the name of the permanent table's insert companion; a temporary
  // table keeps its own name.
  return table->is_tmp() ? table->make_string() : table->make_string(L"_insert_");
}

// ---------------------------------------------------------------------------- Vals, Ins_vals

Vals::Vals(const TokenStruct* node) {
  // Elements are stored in the order the callback receives them; commas are only skipped.
  WalkList(node, NT_VALS, [this](const TokenStruct* c) {
    switch (c->symbol) {
      case SYM_COMMA: break;
      // DEFAULT is stored as text with a null expression, and make_string prints the text only
      // when the expression is null.
      case SYM_DEFAULT: elements.push_back(Element{L"DEFAULT", nullptr}); break;
      case NT_EXPRESSION: elements.push_back(Element{std::wstring(), std::make_unique<Expression>(c)}); break;
      case SYM_NEWID: throw ENotImplemented(c);  // NEWID() as a whole element
      default: throw EUnknownToken(c);
    }
  });
}

Vals::~Vals() = default;

std::wstring Vals::make_string() {
  std::wstring out;
  for (Element& e : elements) {
    // The separator goes before every element except the first, found by address, so an empty list
    // gives an empty string.
    if (&e != &elements.front()) out += L", ";
    out += e.expression ? e.expression->make_string() : e.text;
  }
  return out;
}

Ins_vals::Ins_vals(const TokenStruct* node) {
  for (int i = 0; i < child_count(node); ++i) {
    const TokenStruct* c = child(node, i);
    switch (c->symbol) {
      case SYM_VALUES: case SYM_LPAREN: case SYM_RPAREN: break;
      case NT_VALS: values = std::make_unique<Vals>(c); break;
      default: throw EUnknownToken(c);
    }
  }
  if (!values) throw EUnknownRule(node);
}

Ins_vals::~Ins_vals() = default;

std::wstring Ins_vals::make_string() { return L"VALUES (" + values->make_string() + L")"; }

// ---------------------------------------------------------------------------- INSERT

InsertValues::InsertValues(const TokenStruct* node) {
  for (int i = 0; i < child_count(node); ++i) {
    const TokenStruct* c = child(node, i);
    // WITH, TOP and OUTPUT are accepted only in the alternative that stands for their absence. The
    // switch sets that rule number, and the check after the switch throws for any other rule.
    // Children handled in full use continue and skip the check.
    int empty_rule = -1;  // the clauses that are translated only when absent
    switch (c->symbol) {
      case SYM_INSERT: case SYM_DEFAULT: case SYM_VALUES: case NT_IS_INTO: continue;
      case NT_WITHCLAUSE: empty_rule = 456; break;
      case NT_TOPCLAUSE: empty_rule = 403; break;
      case NT_OUTPUTCLAUSE: empty_rule = 582; break;
      case NT_INSERT_SOURCE: target = std::make_unique<Ins_source>(c); continue;
      case NT_IDLIST2:
        // Any other alternative leaves columns null, so head() writes no column list.
        if (c->rule == 217) columns = std::make_unique<IdList2>(c);
        continue;
      case NT_INS_VALS:
        if (c->rule != 610) throw ENotImplemented(c);  // a bare expression in place of VALUES
        values = std::make_unique<Ins_vals>(c);
        continue;
      case NT_SELECTSTM: query = std::make_unique<Selectstm>(c); continue;
      default: throw EUnknownToken(c);
    }
    // Reached only through break, that is, only for the three optional clauses.
    if (c->rule != empty_rule) throw ENotImplemented(c);
  }
  // Only the target is required here; values and query are not checked, and each subclass's
  // make_string dereferences the one it needs.
  if (!target) throw EUnknownRule(node);
}

InsertValues::~InsertValues() = default;

std::wstring InsertValues::head() {
  return L"INSERT INTO " + target->make_string() + (columns ? columns->make_string() : std::wstring());
}

std::wstring InsertValues::make_string() { return head() + L" " + values->make_string(); }

std::wstring InsertSelect::make_string() { return head() + L" " + query->make_string(); }

std::wstring InsertDefaults::make_string() { return L"INSERT INTO " + target->make_string() + L" DEFAULT VALUES"; }

}  // namespace kavra
