/*
 * Turns CREATE INDEX and DROP INDEX parse nodes into PostgreSQL text. CreateIndex collects the
 * index name, table, column list and two flags from the node's children, then writes CREATE INDEX
 * under a name built from both the index and its table, with an optional CLUSTER step and a
 * bookkeeping row. DropIndex keeps a DropIndexList, which turns each name into the literal
 * arguments of one DROP_INDEX call; calls() joins those calls into the text that make_string and
 * make_string_func prefix.
 */
#include "index.h"

#include "table.h"

namespace kavra {

// Each child is handled by its symbol, and any child not listed throws; the children may come in
// any order.
CreateIndex::CreateIndex(const TokenStruct* node) {
  for (int i = 0; i < child_count(node); ++i) {
    const TokenStruct* c = child(node, i);
    switch (c->symbol) {
      case SYM_LPAREN: case SYM_RPAREN: case SYM_CREATE: case SYM_INDEX: case SYM_ON: case NT_TAB_OPT_ON:
        break;  // the filegroup is dropped
      // Both flags depend on which alternative the parser took and stay false when their child is
      // absent.
      case NT_ISUNIQUE: unique = c->rule == 376; break;
      case NT_CLUSTER: clustered = c->rule == 219; break;
      case SYM_ID: name = std::make_unique<ClassId>(c); break;
      case NT_FULLID: table = std::make_unique<FullId>(c); break;
      case NT_IDLIST: columns = std::make_unique<IdList>(c); break;
      case NT_INCLUDECLAUSE:
        // Any alternative other than rule 389 ends the translation with ENotImplemented instead of
        // leaving columns out.
        if (c->rule != 389) throw ENotImplemented(c);  // INCLUDE columns
        break;
      case NT_WITH_EXP:
        // WITH options are never refused: any alternative other than 224 only appends a comment
        // note to the output.
        if (c->rule != 224) note = L" /*with expression for indexes is not implemented*/";
        break;
      default: throw EUnknownToken(c);
    }
  }
  // This check runs after the loop because the children come in any order, and make_string
  // dereferences all three members without checking them.
  if (!name || !table || !columns) throw EUnknownRule(node);
}

CreateIndex::~CreateIndex() = default;

std::wstring CreateIndex::make_string() {
  const TableNaming t = TableNaming::of(*table);
  const std::wstring index = t.constraint(UnquoteName(name->make_string()));
  std::wstring out = L"CREATE " + std::wstring(unique ? L"UNIQUE " : L"") + L"INDEX " + index + L" ON " + t.rendered + L" (" +
                     columns->make_string() + L")" + note;
  // A clustered index that is not unique gets no CLUSTER statement.
  if (unique && clustered) out += L";\nCLUSTER " + t.rendered + L" USING " + index;
  // Temporary tables get no pg_indexes_name row. The row pairs the name as the application wrote
  // it with the rendered table and the derived index name, each as a literal.
  if (!t.temporary)
    out += L";\nINSERT INTO pg_indexes_name VALUES(" + QuoteLiteral(name->get_ms_id()) + L"," + QuoteLiteral(t.rendered) +
           L"," + QuoteLiteral(index) + L")";
  return out;
}

DropIndexList::DropIndexList(const TokenStruct* node) {
  // Of the rules seen here, only 399 is translated.
  if (node->rule == 397 || node->rule == 398) throw ENotImplemented(node);  // DROP INDEX index ON table
  if (node->rule != 399) throw EUnknownRule(node);
  names = std::make_unique<FullIdList>(child(node, 0));
}

DropIndexList::~DropIndexList() = default;

std::vector<std::wstring> DropIndexList::get_names() const {
  std::vector<std::wstring> out;
  // Every name must have exactly two parts, table then index. For t.ix, part 0 gives the table and
  // part 1 the index, and the result is "'<index name>', '<table>'". A name with one part or three
  // parts throws.
  for (FullId* n : names->get_names()) {
    const std::vector<ClassId*> parts = n->get_ids();
    if (parts.size() != 2) throw ENotImplemented(std::wstring(L"DROP INDEX in such way is not implemented!"));
    // Only rendered and raw are filled, taken straight from the first part, and not through
    // TableNaming::of.
    TableNaming t;
    t.rendered = parts[0]->make_string();
    t.raw = UnquoteName(t.rendered);
    out.push_back(QuoteLiteral(t.constraint(UnquoteName(parts[1]->make_string()))) + L", " + QuoteLiteral(t.rendered));
  }
  return out;
}

DropIndex::DropIndex(const TokenStruct* node) {
  for (int i = 0; i < child_count(node); ++i) {
    const TokenStruct* c = child(node, i);
    switch (c->symbol) {
      case SYM_DROP: case SYM_INDEX: break;
      case NT_DROPINDEXLIST: list = std::make_unique<DropIndexList>(c); break;
      default: throw EUnknownToken(c);
    }
  }
  if (!list) throw EUnknownRule(node);
}

DropIndex::~DropIndex() = default;

// Several indexes give one list of calls, for example "DROP_INDEX(a, t), DROP_INDEX(b, t)". The
// separator goes only between calls, so a single index gives one call.
std::wstring DropIndex::calls() const {
  std::wstring out;
  for (const std::wstring& arguments : list->get_names()) {
    if (!out.empty()) out += L", ";
    out += L"DROP_INDEX(" + arguments + L")";
  }
  return out;
}

}  // namespace kavra
