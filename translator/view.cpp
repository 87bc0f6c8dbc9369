/*
 * Builds CREATE VIEW and DROP VIEW nodes from their parse-tree children, refusing the clauses it
 * does not translate, and renders them as the name's and query's own texts.
 */
#include "view.h"

#include "select.h"

namespace kavra {

CreateView::CreateView(const TokenStruct* node) {
  for (int i = 0; i < child_count(node); ++i) {
    const TokenStruct* c = child(node, i);
    switch (c->symbol) {
      case SYM_AS: case SYM_CREATE: case SYM_VIEW: break;
      case NT_FULLID: name = std::make_unique<FullId>(c); break;
      case NT_SELECTSTM: query = std::make_unique<Selectstm>(c); break;
      // Each of these optional clauses is accepted in one rule only; any other rule throws
      // ENotImplemented.
      case NT_IDLIST2:  // a column list
        if (c->rule != 218) throw ENotImplemented(c);
        break;
      case NT_WITH_VIEW_ATTR:  // ENCRYPTION, SCHEMABINDING, VIEW_METADATA
        if (c->rule != 635) throw ENotImplemented(c);
        break;
      case NT_WITH_CHECK_OPT:  // WITH CHECK OPTION
        if (c->rule != 633) throw ENotImplemented(c);
        break;
      default: throw EUnknownToken(c);
    }
  }
  // make_string dereferences both, so a tree lacking either is refused here.
  if (!name || !query) throw EUnknownRule(node);
}

CreateView::~CreateView() = default;

std::wstring CreateView::make_string() { return L"CREATE VIEW " + name->make_string() + L" AS " + query->make_string(); }

DropView::DropView(const TokenStruct* node) {
  for (int i = 0; i < child_count(node); ++i) {
    const TokenStruct* c = child(node, i);
    switch (c->symbol) {
      case SYM_DROP: case SYM_VIEW: break;
      case NT_FULLIDLIST: names = std::make_unique<FullIdList>(c); break;
      default: throw EUnknownToken(c);
    }
  }
  // The header's make_string dereferences names, so it must exist.
  if (!names) throw EUnknownRule(node);
}

DropView::~DropView() = default;

}  // namespace kavra
