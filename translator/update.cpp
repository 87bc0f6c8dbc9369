#include "update.h"

#include <optional>

#include "expression.h"
#include "from.h"
#include "select.h"

namespace kavra {

namespace {

// A table or table variable as a FROM clause writes it, split from its alias.
struct SimpleSource {
  std::wstring_view table;
  std::wstring_view alias;  // empty without alias
};

// "t", "t" "x", "t" AS "x", _tv "x": a table or table variable with an optional alias. Joins,
// derived tables and parenthesised joins are not simple sources.
std::optional<SimpleSource> simple_source(std::wstring_view text) {
  if (text.empty() || text.front() == L'(' || text.front() == L'\n' || text.find(L" JOIN ") != text.npos)
    return std::nullopt;
  SimpleSource out{text, {}};
  if (text.size() < 2 || text.back() != L'"') return out;
  // The opening quote of the last quoted name (quotes inside a name are doubled).
  size_t open = 0;
  for (size_t i = text.size() - 1; i-- > 0;) {
    if (text[i] != L'"') continue;
    if (i > 0 && text[i - 1] == L'"') {
      --i;
      continue;
    }
    open = i;
    break;
  }
  const std::wstring_view before = text.substr(0, open);
  if (before.ends_with(L" AS "))
    out.table = before.substr(0, before.size() - 4);
  else if (before.ends_with(L" "))
    out.table = before.substr(0, before.size() - 1);
  else
    return out;  // "t" or "s"."t": no alias
  out.alias = text.substr(open);
  return out;
}

bool names_target(std::wstring_view text, const std::wstring& target) {
  const std::optional<SimpleSource> s = simple_source(text);
  return s && (s->table == target || (!s->alias.empty() && s->alias == target));
}

// The items of a comma list of table sources: split at the ", " that stand outside parentheses,
// literals and quoted names.
std::vector<std::wstring_view> comma_items(std::wstring_view text) {
  std::vector<std::wstring_view> items;
  int depth = 0;
  wchar_t quote = 0;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    switch (c) {
      case L'\'':
      case L'"':
        quote = c;
        break;
      case L'(':
        ++depth;
        break;
      case L')':
        --depth;
        break;
      case L',':
        if (depth == 0 && i + 1 < text.size() && text[i + 1] == L' ') {
          items.push_back(text.substr(start, i - start));
          start = i + 2;
          ++i;
        }
        break;
      default:
        break;
    }
  }
  items.push_back(text.substr(start));
  return items;
}

// A condition joined with AND keeps its own meaning.
std::wstring grouped(std::wstring_view condition) {
  if (condition.find(L" OR ") == condition.npos) return std::wstring(condition);
  std::wstring out;
  out.reserve(condition.size() + 2);
  out += L'(';
  out += condition;
  out += L')';
  return out;
}

// The target among the joined tables of the FROM clause. False when the list does not cover
// the whole clause or no entry names the target.
bool place_joined(TargetPlacement& p, const std::wstring& target, const JoinedTables& tables,
                  std::wstring_view source) {
  const size_t n = tables.size();
  // A table joined by CROSS JOIN is listed with the whole left side in front of it.
  std::vector<bool> cross(n, false);
  auto piece = [&](size_t j) {
    return cross[j] ? L"CROSS JOIN " + tables[j].first : tables[j].second;
  };
  std::wstring rebuilt = tables[0].second;
  for (size_t j = 1; j < n; ++j) {
    cross[j] = tables[j].second.ends_with(L" CROSS JOIN " + tables[j].first);
    rebuilt += L' ';
    rebuilt += piece(j);
  }
  // A derived table or a parenthesised join has no entries of its own.
  if (rebuilt != source) return false;

  size_t k = 0;
  while (k < n && !names_target(k == 0 ? tables[0].second : tables[k].first, target)) ++k;
  if (k == n) return false;

  // The condition follows the joined source, which may itself be a join with ON conditions.
  auto condition = [&](size_t j) {
    if (cross[j]) return std::wstring();
    const std::wstring& text = tables[j].second;
    const size_t at = text.find(tables[j].first + L" ON ");
    if (at != std::wstring::npos) return text.substr(at + tables[j].first.size() + 4);
    const size_t on = text.find(L" ON ");
    return on == std::wstring::npos ? std::wstring() : text.substr(on + 4);
  };
  if (k == 0) {
    p.head = tables[0].second;
    if (n > 1) {
      p.list = tables[1].first;
      for (size_t j = 2; j < n; ++j) {
        p.list += L' ';
        p.list += piece(j);
      }
      p.condition = condition(1);
    }
    return true;
  }
  p.head = tables[k].first;
  p.list = tables[0].second;
  for (size_t j = 1; j < n; ++j) {
    if (j == k) continue;
    p.list += L' ';
    p.list += piece(j);
  }
  p.condition = condition(k);
  p.condition_first = k == n - 1;
  return true;
}

// The target among the items of a comma list.
bool place_listed(TargetPlacement& p, const std::wstring& target, std::wstring_view source) {
  const std::vector<std::wstring_view> items = comma_items(source);
  for (size_t i = 0; i < items.size(); ++i) {
    if (!names_target(items[i], target)) continue;
    p.head = items[i];
    for (size_t j = 0; j < items.size(); ++j) {
      if (j == i) continue;
      if (!p.list.empty()) p.list += L", ";
      p.list += items[j];
    }
    return true;
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------- TargetPlacement

TargetPlacement TargetPlacement::place(const std::wstring& target, FromExp* from,
                                       std::wstring_view from_text) {
  TargetPlacement p;
  if (!from) {
    p.head = target;
    return p;
  }
  const std::wstring_view source = from_text.starts_with(L"FROM ") ? from_text.substr(5) : from_text;
  const JoinedTables tables = from->get_joined_tables();
  if (tables.empty() ? place_listed(p, target, source) : place_joined(p, target, tables, source)) return p;
  // The target is not among the tables: the FROM clause stays whole.
  p = TargetPlacement();
  p.head = target;
  p.list = source;
  return p;
}

std::wstring TargetPlacement::where_text(const std::wstring& where) const {
  if (condition.empty()) return where.empty() ? std::wstring() : L" " + where;
  if (where.empty()) return L" WHERE " + condition;
  const std::wstring_view own = std::wstring_view(where).substr(6);  // after "WHERE "
  return condition_first ? L" WHERE " + grouped(condition) + L" AND " + grouped(own)
                         : L" WHERE " + grouped(own) + L" AND " + grouped(condition);
}

// ---------------------------------------------------------------------------- UpdTarget

UpdTarget::UpdTarget(const TokenStruct* node) {
  for (int i = 0; i < child_count(node); ++i) {
    const TokenStruct* c = child(node, i);
    switch (c->symbol) {
      case NT_FULLID:
        name = std::make_unique<FullId>(c);
        // A name on a linked server has no text here: refuse it rather than lose the statement.
        if (name->make_string().empty()) throw ENotImplemented(c);
        break;
      case NT_FROM_WITH:
        if (c->rule != 511) throw ENotImplemented(c);  // table hints
        break;
      default:
        throw EUnknownToken(c);  // OPENQUERY, OPENROWSET
    }
  }
  if (!name) throw EUnknownRule(node);
}

UpdTarget::~UpdTarget() = default;

std::wstring UpdTarget::make_string() { return name->make_string(); }

// ---------------------------------------------------------------------------- UpdSet

UpdSet::UpdSet(const TokenStruct* node) {
  for (int i = 0; i < child_count(node); ++i) {
    const TokenStruct* c = child(node, i);
    switch (c->symbol) {
      case SYM_EQ:
      case SYM_DOT:
        break;
      case NT_FULLID:
        column = std::make_unique<FullId>(c);
        break;
      case NT_EXPRESSION:
        expression = std::make_unique<Expression>(c);
        break;
      case SYM_DEFAULT:
        default_text = c->text;
        break;
      case SYM_VARS:
        variable = std::make_unique<Vars>(c);
        break;
      default:
        throw EUnknownToken(c);
    }
  }
}

UpdSet::~UpdSet() = default;

std::wstring UpdSet::make_string() const {
  if (!column) return variable->make_string() + L"=" + expression->make_string();
  // PostgreSQL names the columns of SET without their table (t.a = 1 is a = 1).
  std::wstring out = column->get_ids().back()->make_string();
  out += L'=';
  if (variable)
    out += variable->make_string();
  else if (expression)
    out += expression->make_string();
  else
    out += default_text;
  return out;
}

std::pair<std::wstring, std::wstring> UpdSet::get_vars_assignment() const {
  if (column && variable && expression) return {variable->make_string(), expression->make_string()};
  return {};
}

// ---------------------------------------------------------------------------- UpdSetList

UpdSetList::UpdSetList(const TokenStruct* node) {
  WalkList(node, NT_UPD_SETLIST, [this](const TokenStruct* c) {
    switch (c->symbol) {
      case SYM_COMMA:
        break;
      case NT_UPD_SETCLAUSE:
        if (c->rule == 575 || c->rule == 576) throw ENotImplemented(c);  // .WRITE
        if (c->rule < 573 || c->rule > 578) throw EUnknownRule(c);
        sets.push_back(std::make_unique<UpdSet>(c));
        break;
      default:
        throw EUnknownToken(c);
    }
  });
  if (sets.empty()) throw EUnknownRule(node);
}

UpdSetList::~UpdSetList() = default;

std::wstring UpdSetList::make_string() const {
  return JoinTexts(sets, L", ");
}

std::wstring UpdSetList::make_string_columns() const {
  std::wstring out;
  for (auto& set : sets) {
    if (set->assigns_variable_only()) continue;
    if (!out.empty()) out += L", ";
    out += set->make_string();
  }
  return out;
}

std::vector<std::pair<std::wstring, std::wstring>> UpdSetList::get_variable_updates() const {
  std::vector<std::pair<std::wstring, std::wstring>> out;
  for (auto& set : sets) {
    if (!set->assigns_variable_only()) continue;
    const std::wstring text = set->make_string();  // _v=expression
    const size_t eq = text.find(L'=');
    out.emplace_back(text.substr(0, eq), text.substr(eq + 1));
  }
  return out;
}

std::vector<std::pair<std::wstring, std::wstring>> UpdSetList::get_vars_assignment() const {
  std::vector<std::pair<std::wstring, std::wstring>> out;
  for (auto& set : sets) {
    std::pair<std::wstring, std::wstring> pair = set->get_vars_assignment();
    if (!pair.first.empty()) out.push_back(std::move(pair));
  }
  return out;
}

bool build_dml_clause(const TokenStruct* c, std::unique_ptr<FromExp>& from, std::unique_ptr<updWhereExp>& where) {
  int empty_rule;
  switch (c->symbol) {
    case NT_FROMCLAUSE:
      if (c->rule == 498) from = std::make_unique<FromExp>(c);
      return true;
    case NT_UPD_WHERECLAUSE:
      if (c->rule != 594) where = std::make_unique<updWhereExp>(c);
      return true;
    case NT_WITHCLAUSE: empty_rule = 456; break;
    case NT_TOPCLAUSE: empty_rule = 403; break;
    case NT_OUTPUTCLAUSE: empty_rule = 582; break;
    case NT_OPTIONCLAUSE: empty_rule = 472; break;
    default:
      return false;
  }
  // the other clauses only in their empty forms
  if (c->rule != empty_rule) throw ENotImplemented(c);
  return true;
}

// ---------------------------------------------------------------------------- UpdateStmt

UpdateStmt::UpdateStmt(const TokenStruct* node) {
  for (int i = 0; i < child_count(node); ++i) {
    const TokenStruct* c = child(node, i);
    if (build_dml_clause(c, from, where)) continue;
    switch (c->symbol) {
      case SYM_UPDATE:
      case SYM_SET:
        break;
      case NT_UPD_TARGET:
        target = std::make_unique<UpdTarget>(c);
        break;
      case NT_UPD_SETLIST:
        set_list = std::make_unique<UpdSetList>(c);
        break;
      default:
        throw EUnknownToken(c);
    }
  }
  if (!target || !set_list) throw EUnknownRule(node);
}

UpdateStmt::~UpdateStmt() = default;

std::wstring limited_where(const TargetPlacement& p, const std::wstring& target, const std::wstring& where,
                           const std::wstring& count, const wchar_t* what) {
  if (!p.list.empty() || !p.condition.empty())
    throw ENotImplemented(L"ERROR! SET ROWCOUNT before " + std::wstring(what) +
                          L" that joins other tables is not implemented!");
  return L" WHERE ctid IN (SELECT ctid FROM " + target + (where.empty() ? where : L" " + where) + L" LIMIT " +
         count + L")";
}

std::wstring UpdateStmt::make_string() {
  const std::wstring t = target->make_string();
  const std::wstring from_text = from ? from->make_string() : std::wstring();
  const std::wstring w = where ? where->make_string() : std::wstring();
  const TargetPlacement p = TargetPlacement::place(t, from.get(), from_text);
  const std::wstring where_text = row_limit.empty() ? p.where_text(w) : limited_where(p, t, w, row_limit, L"an UPDATE");

  std::wstring out;
  // SET @v = expression: the variable is computed from every row the UPDATE changes in turn,
  // from the row as it was before the change.
  const std::vector<std::pair<std::wstring, std::wstring>> updates = set_list->get_variable_updates();
  if (!updates.empty()) {
    if (from) throw ENotImplemented(std::wstring(L"ERROR! An UPDATE that sets variables and joins other tables is not implemented!"));
    if (declare_cursor.find(L"kavra_row RECORD;\n") == std::wstring::npos) declare_cursor += L"kavra_row RECORD;\n";
    out = L"FOR kavra_row IN SELECT ctid AS kavra_ctid FROM " + t + where_text + L" LOOP\n";
    for (const auto& [variable, expression] : updates)
      out += L"SELECT INTO " + variable + L" " + expression + L" FROM " + t + L" WHERE ctid = kavra_row.kavra_ctid;\n";
    out += L"END LOOP";
  }
  const std::wstring columns = set_list->make_string_columns();
  if (columns.empty()) return out;
  if (!out.empty()) out += L";\n";
  // SET @v = column = expression: the variable takes the expression's value on the row being
  // updated, and keeps its value when no row is.
  const std::vector<std::pair<std::wstring, std::wstring>> pairs = set_list->get_vars_assignment();
  if (!pairs.empty()) {
    const std::wstring rows = (from ? L" " + from_text : L" FROM " + t) + (w.empty() ? w : L" " + w);
    out = L"IF EXISTS(SELECT *" + rows + L") THEN\n";
    for (const auto& [variable, expression] : pairs)
      out += L"SELECT INTO " + variable + L" " + expression + rows + L";\n";
    out += L"END IF;\n";
  }
  out += L"UPDATE ";
  out += p.head;
  out += L" SET ";
  out += columns;
  if (!p.list.empty()) {
    out += L" FROM ";
    out += p.list;
  }
  out += where_text;
  return out;
}

}  // namespace kavra
