#include "cursors.h"

#include "addfunc.h"
#include "select.h"

namespace kavra {

namespace {

constexpr int kRuleCursorVariable = 1039;  // SET @c = CURSOR ... FOR <Select Stm> <for_cursor>
const wchar_t kUpdatePrefix[] = L"_for_upd_";
const wchar_t kFetchStatusDeclaration[] = L"__fetch_status integer := -1;\n";

// Adds `line` (ending in "\n") to the declarations of the enclosing function unless a line of
// them is already that.
void AddDeclaration(const std::wstring& line) {
  std::wstring& all = BaseClass::declare_cursor;
  for (size_t pos = all.find(line); pos != std::wstring::npos; pos = all.find(line, pos + 1))
    if (pos == 0 || all[pos - 1] == L'\n') return;
  all += line;
}

// The cursor of <cursor_id>: a name or a variable; GLOBAL cursors are not translated.
void ReadCursorId(const TokenStruct* node, std::unique_ptr<ClassId>& name, std::unique_ptr<Vars>& variable) {
  switch (node->rule) {
    case 774: name = std::make_unique<ClassId>(child(node, 0)); break;
    case 776: variable = std::make_unique<Vars>(child(node, 0)); break;
    case 775: throw ENotImplemented(node);
    default: throw EUnknownRule(node);
  }
}

std::wstring KeyOf(const std::unique_ptr<ClassId>& name, const std::unique_ptr<Vars>& variable) {
  return name ? name->make_string() : variable->make_string();
}

ENotImplemented NotDeclared(const std::wstring& shown) {
  return ENotImplemented(L"ERROR! The cursor " + shown +
                         L" is not declared in this batch or procedure: a cursor is translated in the batch or "
                         L"procedure that declares it!");
}

// The cursor variable of an undeclared cursor: a named cursor exists only in the batch or
// routine that declares it.
DeclareCursor* DeclaredCursor(const std::unique_ptr<ClassId>& name, const std::unique_ptr<Vars>& variable) {
  DeclareCursor* cursor = FindCursor(KeyOf(name, variable));
  if (!cursor && name) throw NotDeclared(name->get_ms_id());
  return cursor;
}

// The text of the cursor in a statement: the declared cursor's variable, else the variable's.
std::wstring CursorText(DeclareCursor* cursor, const std::unique_ptr<Vars>& variable) {
  return cursor ? cursor->cursor_variable() : variable->make_string();
}

}  // namespace

void DeclareFetchStatus() { AddDeclaration(kFetchStatusDeclaration); }

void ReadCurrentOf(const std::wstring& key, const std::wstring& shown) {
  DeclareCursor* cursor = FindCursor(key);
  // the row is addressed through the row_id that the cursor's FETCH keeps: without the
  // cursor's declaration there is none
  if (!cursor) throw NotDeclared(shown);
  cursor->read_for_update();
}

DeclareCursor* FindCursor(const std::wstring& key) {
  for (auto it = BaseClass::cursors.rbegin(); it != BaseClass::cursors.rend(); ++it)
    if ((*it)->key() == key) return *it;
  return nullptr;
}

// ---------------------------------------------------------------------------- FOR clause

CursorFor::CursorFor(const TokenStruct* node) {
  switch (node->rule) {
    case 781: text = L"FOR READ ONLY"; break;
    case 782: text = L"FOR UPDATE"; break;  // every column: the row is addressed by row_id
    case 783:
      text = L"FOR UPDATE OF";
      for (int i = 0; i < child_count(node); ++i)
        if (child(node, i)->symbol == NT_IDLIST) columns = std::make_unique<IdList>(child(node, i));
      break;
    default: throw EUnknownRule(node);
  }
}

CursorFor::~CursorFor() = default;

// ---------------------------------------------------------------------------- DECLARE CURSOR

DeclareCursor::DeclareCursor(const TokenStruct* node) : loops_outside(loops) {
  bool forward_only = false, scroll_type = false;
  for (int i = 0; i < child_count(node); ++i) {
    const TokenStruct* c = child(node, i);
    switch (c->symbol) {
      case SYM_CURSOR: case SYM_DECLARE: case SYM_FOR: case SYM_SET: case SYM_EQ: break;
      case SYM_ID: name = std::make_unique<ClassId>(c); break;
      case SYM_VARS:
        if (node->rule != kRuleCursorVariable) throw EUnknownToken(c);
        variable = std::make_unique<Vars>(c);
        break;
      case NT_IS_INSENSITIVE:  // a copy of the rows: what a PostgreSQL cursor reads anyway
        break;
      case NT_IS_SCROLL:
        scroll = c->rule == 779;
        break;
      case NT_IS_FORWARD:
        forward_only = c->rule == 788;
        scroll = scroll || c->rule == 789;
        break;
      case NT_CURSOR_TYPE:  // STATIC, KEYSET and DYNAMIC cursors scroll, FAST_FORWARD does not
        scroll_type = c->rule >= 791 && c->rule <= 793;
        break;
      case NT_IS_LOCAL: case NT_CURSOR_TYPE1: case NT_IS_TYPE_WARNING: break;
      case NT_SELECTSTM: query = std::make_unique<Selectstm>(c); break;
      case NT_FOR_CURSOR:
        if (c->rule != 784) for_clause = std::make_unique<CursorFor>(c);
        break;
      default: throw EUnknownToken(c);
    }
  }
  if ((!name && !variable) || !query) throw EUnknownRule(node);
  scroll = scroll || (scroll_type && !forward_only);
  for_update = for_clause && for_clause->for_update();
  cursor_key = KeyOf(name, variable);
  cursors.push_back(this);
}

DeclareCursor::~DeclareCursor() = default;

std::wstring DeclareCursor::cursor_variable() const {
  if (!for_update) return cursor_key;
  return name ? name->make_string(kUpdatePrefix) : kUpdatePrefix + variable->make_string();
}

bool DeclareCursor::open_later() {
  if (!first_open) return true;  // opened again after a CLOSE
  first_open = false;
  // the first OPEN where the declaration stands: the declaration has opened it
  if (loops == loops_outside) return false;
  // the first OPEN inside a loop: it opens the cursor on every turn, the declaration does not
  deferred = true;
  return true;
}

std::wstring DeclareCursor::open_text() {
  std::wstring out = L"OPEN " + cursor_variable() + (scroll ? L" SCROLL" : L"") + L" FOR ";
  if (for_update) return out + query->make_string(L"row_id");
  out += query->make_string();
  if (for_clause) out += L" " + for_clause->make_string();
  return out;
}

std::wstring DeclareCursor::make_string() {
  // a cursor is a variable of the function that runs it (a batch with one runs as a function)
  if (variable) {
    if (for_update) AddDeclaration(cursor_variable() + L" REFCURSOR;\n");
  } else {
    AddDeclaration(cursor_variable() + L" REFCURSOR;\n");
  }
  if (for_update) AddDeclaration(L"_row_id_upd INTEGER;\n");
  if (deferred) return std::wstring();
  return open_text();
}

// ---------------------------------------------------------------------------- OPEN

OpenCursor::OpenCursor(const TokenStruct* node) {
  std::unique_ptr<ClassId> name;
  std::unique_ptr<Vars> variable;
  for (int i = 0; i < child_count(node); ++i) {
    const TokenStruct* c = child(node, i);
    if (c->symbol == NT_CURSOR_ID)
      ReadCursorId(c, name, variable);
    else if (c->symbol != SYM_OPEN)
      throw EUnknownToken(c);
  }
  if (!name && !variable) throw EUnknownRule(node);
  DeclareCursor* declared = DeclaredCursor(name, variable);
  if (declared && declared->open_later()) cursor = declared;
}

std::wstring OpenCursor::make_string() { return cursor ? cursor->open_text() : std::wstring(); }

// ---------------------------------------------------------------------------- FETCH

FetchType::FetchType(const TokenStruct* node) {
  // <fetch_type> FROM nests the direction
  const TokenStruct* n = node;
  while (n->rule == 772) n = child(n, 0);
  auto number = [](const TokenStruct* c, bool minus) { return (minus ? L"-" : L"") + std::wstring(c->text); };
  switch (n->rule) {
    case 761: case 773: break;  // NEXT, or nothing
    case 762: direction = L"PRIOR"; break;
    case 763: direction = L"FIRST"; break;
    case 764: direction = L"LAST"; break;
    case 766: direction = L"ABSOLUTE " + number(child(n, 1), false); break;
    case 769: direction = L"RELATIVE " + number(child(n, 1), false); break;
    case 770: direction = L"RELATIVE " + number(child(n, 2), true); break;
    case 767: case 771:
      count = std::make_unique<Vars>(child(n, 1));
      direction = (n->rule == 767 ? L"ABSOLUTE " : L"RELATIVE ") + count->make_string();
      break;
    case 765: case 768:  // ABSOLUTE name, RELATIVE name
      throw ENotImplemented(n);
    default: throw EUnknownRule(n);
  }
}

FetchType::~FetchType() = default;

VarList::VarList(const TokenStruct* node) {
  WalkList(node, NT_VAR_LIST, [this](const TokenStruct* c) {
    if (c->symbol == SYM_VARS)
      variables.push_back(std::make_unique<Vars>(c));
    else if (c->symbol != SYM_COMMA)
      throw EUnknownToken(c);
  });
}

VarList::~VarList() = default;

std::wstring VarList::make_string() { return JoinTexts(variables, L", "); }

FetchCursor::FetchCursor(const TokenStruct* node) {
  for (int i = 0; i < child_count(node); ++i) {
    const TokenStruct* c = child(node, i);
    switch (c->symbol) {
      case SYM_FETCH: case SYM_INTO: break;
      case NT_FETCH_TYPE: type = std::make_unique<FetchType>(c); break;
      case NT_CURSOR_ID: ReadCursorId(c, name, variable); break;
      case NT_VAR_LIST: into = std::make_unique<VarList>(c); break;
      default: throw EUnknownToken(c);
    }
  }
  if (!type || (!name && !variable)) throw EUnknownRule(node);
  cursor = DeclaredCursor(name, variable);
  const std::wstring direction = type->make_string();
  // SQL Server reads a cursor that does not scroll only forward
  if (cursor && !cursor->scrollable() && !direction.empty())
    throw ENotImplemented(L"ERROR! The fetch type " + direction.substr(0, direction.find(L' ')) +
                          L" cannot be used with forward only cursors (declare the cursor SCROLL)!");
}

FetchCursor::~FetchCursor() = default;

std::wstring FetchCursor::make_string() {
  DeclareFetchStatus();
  const std::wstring direction = type->make_string();
  const std::wstring from = (direction.empty() ? L"" : direction + L" FROM ") + CursorText(cursor, variable);
  const bool updates = cursor && cursor->updates();
  std::wstring out;
  if (into) {
    out = L"FETCH " + from + L" INTO " + into->make_string() + (updates ? L", _row_id_upd" : L"");
  } else if (updates) {
    // the row goes nowhere, but WHERE CURRENT OF needs its row_id
    AddDeclaration(L"kavra_fetched RECORD;\n");
    out = L"FETCH " + from + L" INTO kavra_fetched;\n_row_id_upd := kavra_fetched.row_id";
  } else {
    out = L"MOVE " + from;  // the row goes nowhere: the cursor only moves on
  }
  return out + L";\n__fetch_status := CASE WHEN FOUND THEN 0 ELSE -1 END";
}

// ---------------------------------------------------------------------------- CLOSE, DEALLOCATE

CloseCursor::CloseCursor(const TokenStruct* node) {
  for (int i = 0; i < child_count(node); ++i) {
    const TokenStruct* c = child(node, i);
    if (c->symbol == NT_CURSOR_ID)
      ReadCursorId(c, name, variable);
    else if (c->symbol != SYM_CLOSE)
      throw EUnknownToken(c);
  }
  if (!name && !variable) throw EUnknownRule(node);
  cursor = DeclaredCursor(name, variable);
}

CloseCursor::~CloseCursor() = default;

std::wstring CloseCursor::make_string() { return L"CLOSE " + CursorText(cursor, variable); }

DeallocateCursor::DeallocateCursor(const TokenStruct* node) {
  for (int i = 0; i < child_count(node); ++i) {
    const TokenStruct* c = child(node, i);
    if (c->symbol == NT_CURSOR_ID) {
      std::unique_ptr<ClassId> name;
      std::unique_ptr<Vars> variable;
      ReadCursorId(c, name, variable);
    } else if (c->symbol != SYM_DEALLOCATE) {
      throw EUnknownToken(c);
    }
  }
}

}  // namespace kavra
