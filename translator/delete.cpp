/*
 * Turns a DELETE into PostgreSQL text. DeleteSource reads the target, a table name or a table
 * variable. DeleteStmt gathers the FROM and WHERE clauses around it. make_string asks
 * TargetPlacement to take the target out of the FROM join, then writes DELETE FROM head [USING
 * list] followed by the WHERE text.
 */
#include "delete.h"

#include "from.h"
#include "select.h"
#include "update.h"

namespace kavra {

// ---------------------------------------------------------------------------- DeleteSource

DeleteSource::DeleteSource(const TokenStruct* node) {
  for (int i = 0; i < child_count(node); ++i) {
    const TokenStruct* c = child(node, i);
    switch (c->symbol) {
      case NT_FULLID:
        name = std::make_unique<FullId>(c);
        // A name on a linked server has no text here: refuse it rather than lose the statement.
        if (name->make_string().empty()) throw ENotImplemented(c);
        break;
      case SYM_VARS:
        variable = std::make_unique<Vars>(c);
        break;
      default:
        throw EUnknownToken(c);  // hints, OPENQUERY, OPENROWSET
    }
  }
}

DeleteSource::~DeleteSource() = default;

std::wstring DeleteSource::make_string() {
  if (name) return name->make_string();
  if (variable) return variable->make_string();
  return L"error";
}

// ---------------------------------------------------------------------------- DeleteStmt

DeleteStmt::DeleteStmt(const TokenStruct* node) {
  for (int i = 0; i < child_count(node); ++i) {
    const TokenStruct* c = child(node, i);
    // FROM and WHERE children are consumed by build_dml_clause, so only the other children reach
    // the switch.
    if (build_dml_clause(c, from, where)) continue;
    switch (c->symbol) {
      case SYM_DELETE:
      case NT_IS_FROM:
        break;
      case NT_DELETE_SOURCE:
        target = std::make_unique<DeleteSource>(c);
        break;
      default:
        throw EUnknownToken(c);
    }
  }
  if (!target) throw EUnknownRule(node);
}

DeleteStmt::~DeleteStmt() = default;

std::wstring DeleteStmt::make_string() {
  const std::wstring t = target->make_string();
  // An empty target text gives an empty statement, so nothing is emitted.
  if (t.empty()) return t;
  const std::wstring from_text = from ? from->make_string() : std::wstring();
  const std::wstring w = where ? where->make_string() : std::wstring();
  // p.head names the target, p.list holds the joined tables for USING, and where_text merges the
  // target's join condition into w.
  const TargetPlacement p = TargetPlacement::place(t, from.get(), from_text);
  std::wstring out = L"DELETE FROM " + p.head;
  if (!p.list.empty()) {
    out += L" USING ";
    out += p.list;
  }
  // After SET ROWCOUNT, limited_where caps the rows deleted to row_limit.
  out += row_limit.empty() ? p.where_text(w) : limited_where(p, t, w, row_limit, L"a DELETE");
  return out;
}

}  // namespace kavra
