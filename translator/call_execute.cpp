#include "call_execute.h"

#include "expression.h"

namespace kavra {

CallClause1::CallClause1(const TokenStruct* node) {
  for (int i = 0; i < child_count(node); ++i) {
    const TokenStruct* c = child(node, i);
    switch (c->symbol) {
      case SYM_LBRACE:
      case SYM_RBRACE:
      case SYM_CALL:
        break;
      case NT_VALUE:
        switch (c->rule) {
          case 979: case 980: case 981: case 988: case 989: case 990: case 991: case 992: case 994:
            value = Value::create(c);
            break;
          default:
            throw ENotImplemented(c);
        }
        break;
      default:
        throw EUnknownToken(c);
    }
  }
}

CallClause1::~CallClause1() = default;

std::wstring CallClause1::make_string() {
  const std::wstring c = value->make_string();
  if (c.starts_with(L"\"sp_helpdb\"") && c.size() > 12)
    return L"SELECT datname,dattablespace,rolname FROM pg_database,pg_authid WHERE datname=" +
           c.substr(12, c.size() - 13) + L" AND pg_authid.oid=pg_database.datdba";
  if (c.starts_with(L"\"sp_dboption\"")) return L" ";
  if (c.starts_with(L"\"sp_rename\"")) return L"SELECT OBJ_RENAME" + c.substr(11);
  if (value->is_dynamic_sql()) return c;
  return L"{CALL " + (!c.empty() && c.front() == L'"' ? c : L"\"" + c + L"\"") + L"}";
}

}  // namespace kavra
