/*
 * Translates a FROM clause into PostgreSQL text and gathers the lock statements that its table
 * hints call for. FromExp wraps one TableSource, which holds either one TableSource1 or, for a
 * comma list, several in source order. A TableSource1 is a named table, a table-valued function
 * call, a derived query, a variable or a JoinTable, and a JoinTable flattens a chain of joins into
 * its first source plus a list of (type, source, condition). Each level offers make_string,
 * get_joined_tables and get_lockstring and forwards them down. The constructors also append to the
 * shared TableNames and lockstrings while the tree is built.
 */
#include "from.h"

#include "addfunc.h"
#include "expression.h"
#include "select.h"

namespace kavra {

namespace {

// The table sources of routines: a table-valued function with arguments, without, with DEFAULT
// among them, and a table name followed by its hint list in parentheses.
constexpr int kRuleFunction = 1024;
constexpr int kRuleFunctionNoArguments = 1025;
constexpr int kRuleFunctionWithDefault = 1026;
constexpr int kRuleHintsAfterName = 1027;

// The table of the server-side order queue: neither reported nor locked.
const wchar_t kOrderTable[] = L"\"__order\"";

// `name` as the text of a string literal: apostrophes and backslashes doubled, so that no
// bracketed name can end the literal early.
std::wstring literal_text(std::wstring name) {
  // The two passes touch different characters, so their order does not matter: a'b\c gives
  // a''b\\c.
  DoubleSymbol(name, L'\'');
  DoubleSymbol(name, L'\\');
  return name;
}

// A string literal alias ('Total', 'it''s') as a quoted identifier ("Total", "it's"): PostgreSQL
// takes no string literal as a name.
std::wstring literal_to_name(const wchar_t* token) {
  std::wstring text(token ? token : L"");
  // The outer apostrophes are stripped only when both are present, so a lone "'" is kept as it is.
  if (text.size() >= 2 && text.front() == L'\'' && text.back() == L'\'') text = text.substr(1, text.size() - 2);
  std::wstring out;
  out.reserve(text.size() + 2);
  out += L'"';
  for (size_t i = 0; i < text.size(); ++i) {
    // A doubled apostrophe stands for one, so the first of the pair is skipped.
    if (text[i] == L'\'' && i + 1 < text.size() && text[i + 1] == L'\'') ++i;
    // A double quote is doubled inside the identifier: 'say "hi"' gives "say ""hi""".
    if (text[i] == L'"') out += L'"';
    out += text[i];
  }
  out += L'"';
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------- FromExp

FromExp::FromExp(const TokenStruct* node) {
  // Apart from the FROM keyword, every child must be a table_source.
  for (int i = 0; i < child_count(node); ++i) {
    const TokenStruct* c = child(node, i);
    if (c->symbol == SYM_FROM) continue;
    if (c->symbol != NT_TABLE_SOURCE) throw EUnknownToken(c);
    source = std::make_unique<TableSource>(c);
  }
  if (!source) throw EUnknownRule(node);
  // The lock statements of the batch: each text once.
  if (lockstrings.empty()) lockstrings.emplace_back();
  const std::wstring locks = source->get_lockstring();
  // A lock text already contained in the current entry is not appended again, so a table locked
  // through two FROM clauses is locked once.
  if (!locks.empty() && lockstrings.back().find(locks) == std::wstring::npos) lockstrings.back() += locks;
}

FromExp::~FromExp() = default;

std::wstring FromExp::make_string() { return L"FROM " + source->make_string(); }

// The caller's keyword replaces FROM: the prefix "USING" gives "USING t".
std::wstring FromExp::make_string_del(const std::wstring& prefix) {
  return prefix + L" " + source->make_string();
}

JoinedTables FromExp::get_joined_tables() { return source->get_joined_tables(); }

// ---------------------------------------------------------------------------- TableSource

TableSource::TableSource(const TokenStruct* node) {
  // Forms that the grammar knows but that have no translation throw ENotImplemented; only rules
  // outside both lists throw EUnknownRule.
  auto one = [](const TokenStruct* n) {
    switch (n->rule) {
      case 500:  // TABLESAMPLE
      case 501:  // rowset functions
      case 505:  // PIVOT
      case 506:  // UNPIVOT
        throw ENotImplemented(n);
      case 502: case 503: case 504: case 507:
      case kRuleFunction: case kRuleFunctionNoArguments: case kRuleFunctionWithDefault: case kRuleHintsAfterName:
        return std::make_unique<TableSource1>(n);
      default:
        throw EUnknownRule(n);
    }
  };
  if (node->rule != 508) {
    single = one(node);
    return;
  }
  // a comma list, whichever way it nests: its sources in source order
  std::vector<const TokenStruct*> pending{node};
  // This is a stack walk: the right child (2) is pushed before the left (0), so the left is popped
  // first. For (a, b), c this yields a, b, c, and a right-nested list gives the same order.
  while (!pending.empty()) {
    const TokenStruct* n = pending.back();
    pending.pop_back();
    if (n->rule == 508) {
      pending.push_back(child(n, 2));
      pending.push_back(child(n, 0));
    } else {
      list.push_back(one(n));
    }
  }
}

TableSource::~TableSource() = default;

std::wstring TableSource::make_string() {
  return single ? single->make_string() : JoinTexts(list, L", ");
}

JoinedTables TableSource::get_joined_tables() {
  // A comma list reports no joined tables; only a single source does.
  return single ? single->get_joined_tables() : JoinedTables();
}

std::wstring TableSource::get_lockstring() {
  if (single) return single->get_lockstring();
  std::wstring out;
  for (auto& source : list) out += source->get_lockstring();
  return out;
}

// ---------------------------------------------------------------------------- TableSource1

TableSource1::TableSource1(const TokenStruct* node) {
  // Set before the loop because the FULLID case reads it to decide whether to record a table name.
  function = node->rule == kRuleFunction || node->rule == kRuleFunctionNoArguments || node->rule == kRuleFunctionWithDefault;
  for (int i = 0; i < child_count(node); ++i) {
    const TokenStruct* c = child(node, i);
    switch (c->symbol) {
      case SYM_LPAREN:
      case SYM_RPAREN:
        break;
      case SYM_VARS:
        variable = std::make_unique<Vars>(c);
        break;
      case NT_AS_ALIAS:
        // For rule 407 alias stays null, and make_string then appends nothing.
        if (c->rule != 407) alias = std::make_unique<AsAlias>(c);
        break;
      case NT_FROM_WITH:
        if (c->rule != 511) hints = std::make_unique<FromWith>(c);
        break;
      case NT_JOINED_TABLE:
        join = std::make_unique<JoinTable>(c);
        break;
      case NT_QUERY_EXPRESSION:
        derived = std::make_unique<Query_expression>(c);
        break;
      case NT_FULLID: {
        table = std::make_unique<FullId>(c);
        if (function) break;  // a function reads what it reads itself
        // Only the last part of a multipart name is recorded, so for dbo.orders that is the text
        // of orders.
        std::wstring last = table->get_ids().back()->make_string();
        if (last != kOrderTable) TableNames.push_back(std::move(last));
        break;
      }
      case NT_EXPRLIST:
      case NT_DEFAULT_ARGS:
        arguments = std::make_unique<ArgList>(c);
        break;
      case NT_TABLE_HINTS:
        // A hint list written straight after the name is wrapped in a FromWith, so make_string and
        // get_lockstring handle both hint forms through the same member.
        hints = std::make_unique<FromWith>(std::make_unique<TableHints>(c));
        break;
      default:
        throw EUnknownToken(c);
    }
  }
}

TableSource1::~TableSource1() = default;

std::wstring TableSource1::make_string() {
  std::wstring out;
  if (table && function) {
    out = table->make_string();
    out += L'(';
    // out still ends with the '(' just added, so the substring is the function's name text, which
    // ArgList uses when it refuses a misplaced DEFAULT.
    if (arguments) out += arguments->make_string(out.substr(0, out.size() - 1));
    out += L')';
  } else if (table) {
    out = table->make_string();
  } else if (derived) {
    out = L"\n(";
    out += derived->make_string();
    // A TOP inside a derived table limits the derived table.
    std::wstring top = derived->get_top_string();
    if (!top.empty()) {
      out += L' ';
      out += top;
    }
    out += L')';
  } else if (variable) {
    out = variable->make_string();
  } else if (join) {
    // A joined table returns directly, so no alias is appended to it.
    return join->make_string();
  }
  if (alias) {
    out += L' ';
    out += alias->make_string();
  }
  return out;
}

JoinedTables TableSource1::get_joined_tables() {
  if (function) return {};
  // The pair is the table's own text and its full text with alias, e.g. {t, t AS x}.
  if (table) return {{table->make_string(), make_string()}};
  if (variable) return {{variable->make_string(), make_string()}};
  if (join) return join->get_joined_tables();
  return {};
}

std::wstring TableSource1::get_lockstring() {
  // Functions, the order queue, derived tables and table variables produce no lock.
  if (function) return std::wstring();
  if (table) {
    const std::wstring name = table->make_string();
    if (name == kOrderTable) return std::wstring();
    if (hints) {
      // The upper-cased hint text is compared as a whole string. "tablockx holdlock" or "updlock"
      // gives EXCLUSIVE MODE, and any other hint list, such as NOLOCK, gives no lock at all.
      const std::wstring h = ToUpper(hints->make_string());
      if (h == L"TABLOCKX HOLDLOCK" || h == L"UPDLOCK") return L"LOCK TABLE " + name + L" IN EXCLUSIVE MODE;\n";
      if (h == L"TABLOCK HOLDLOCK") return L"LOCK TABLE " + name + L" IN SHARE MODE;\n";
      return std::wstring();
    }
    // With no hints, the table name is passed to kavra_lock_table inside a string literal, which
    // is why literal_text doubles its apostrophes and backslashes.
    return L"SELECT kavra_lock_table('" + literal_text(name) + L"'::text);\n";
  }
  if (join) return join->get_lockstring();
  return std::wstring();  // derived table, table variable
}

// ---------------------------------------------------------------------------- hints

FromWith::FromWith(const TokenStruct* node) {
  for (int i = 0; i < child_count(node); ++i) {
    const TokenStruct* c = child(node, i);
    switch (c->symbol) {
      case SYM_WITH:
      case SYM_LPAREN:
      case SYM_RPAREN:
        break;
      case NT_TABLE_HINTS:
        hints = std::make_unique<TableHints>(c);
        break;
      default:
        throw EUnknownToken(c);
    }
  }
  // A WITH clause must contain a hint list.
  if (!hints) throw EUnknownRule(node);
}

// This builds the wrapper for a list that was parsed separately (the hints-after-name rule).
FromWith::FromWith(std::unique_ptr<TableHints> list) : hints(std::move(list)) {}

FromWith::~FromWith() = default;

std::wstring FromWith::make_string() { return hints->make_string(); }

namespace {

// The text of one <table_hint>: a locking hint's word; nothing for INDEX = name.
std::wstring hint_text(const TokenStruct* node) {
  // Only the last locking word is kept; an INDEX hint leaves the text empty.
  std::wstring text;
  for (int i = 0; i < child_count(node); ++i) {
    const TokenStruct* c = child(node, i);
    switch (c->symbol) {
      case SYM_HOLDLOCK: case SYM_NOLOCK: case SYM_TABLOCK: case SYM_TABLOCKX: case SYM_UPDLOCK:
        // The word is kept as written; get_lockstring upper-cases the joined text before comparing
        // it.
        text = c->text;
        break;
      case SYM_INDEX: case SYM_EQ: case SYM_ID: case SYM_INTEGERLITERAL:  // INDEX = name is ignored
        break;
      case SYM_NOEXPAND: case SYM_FASTFIRSTROW: case SYM_FORCESEEK: case SYM_NOWAIT:
      case SYM_PAGLOCK: case SYM_READCOMMITTED: case SYM_READCOMMITTEDLOCK: case SYM_READPAST:
      case SYM_READUNCOMMITTED: case SYM_REPEATABLEREAD: case SYM_ROWLOCK: case SYM_XLOCK:
      case SYM_LPAREN: case SYM_RPAREN: case SYM_ALPHANUMERIC: case NT_ALPHANUMERICLIST:
        // These hints are recognised but throw ENotImplemented rather than being dropped.
        throw ENotImplemented(c);
      default:
        throw EUnknownToken(c);
    }
  }
  return text;
}

}  // namespace

TableHints::TableHints(const TokenStruct* node) {
  // The separator follows the source: a comma seen since the previous hint gives ", ", otherwise "
  // ". WITH (UPDLOCK, HOLDLOCK) gives "UPDLOCK, HOLDLOCK", and (TABLOCK HOLDLOCK) gives "TABLOCK
  // HOLDLOCK".
  bool first = true, comma = false;
  WalkList(node, NT_TABLE_HINTS, [&](const TokenStruct* c) {
    if (c->symbol == SYM_COMMA) {
      comma = true;
    } else if (c->symbol == NT_TABLE_HINT) {
      if (!first) text += comma ? L", " : L" ";
      text += hint_text(c);
      first = false;
      comma = false;
    } else {
      throw EUnknownToken(c);
    }
  });
}

TableHints::~TableHints() = default;

std::wstring TableHints::make_string() { return text; }

// ---------------------------------------------------------------------------- joins

namespace {

// The joined_table that a table_source is made of (rule 503), or null.
const TokenStruct* joined_table_of(const TokenStruct* source) {
  // Only a rule-503 source whose child is a rule-545 or rule-546 join continues the chain;
  // anything else ends it.
  if (source->symbol != NT_TABLE_SOURCE || source->rule != 503) return nullptr;
  const TokenStruct* joined = child(source, 0);
  return joined->rule == 545 || joined->rule == 546 ? joined : nullptr;
}

}  // namespace

JoinTable::JoinTable(const TokenStruct* node) {
  // Rules 545 and 546 are single joins, and 547 is a parenthesised joined table.
  if (node->rule < 545 || node->rule > 547) throw EUnknownRule(node);
  if (node->rule == 547) {  // ( <joined_table> )
    NestingGuard nesting;
    for (int i = 0; i < child_count(node); ++i) {
      const TokenStruct* c = child(node, i);
      if (c->symbol == NT_JOINED_TABLE)
        inner = std::make_unique<JoinTable>(c);
      else if (c->symbol != SYM_LPAREN && c->symbol != SYM_RPAREN)
        throw EUnknownToken(c);
    }
    if (!inner) throw EUnknownRule(node);
    return;
  }
  // The run of joins from the innermost (leftmost) one out.
  std::vector<const TokenStruct*> run{node};
  while (const TokenStruct* left = joined_table_of(child(run.back(), 0))) run.push_back(left);
  for (auto it = run.rbegin(); it != run.rend(); ++it) {
    const TokenStruct* j = *it;
    Join& join = joins.emplace_back();
    bool left_side = true;
    for (int i = 0; i < child_count(j); ++i) {
      const TokenStruct* c = child(j, i);
      switch (c->symbol) {
        case SYM_CROSS: case SYM_JOIN: case SYM_ON:
          break;
        case NT_EXPRESSION:
          join.condition = std::make_unique<Expression>(c);
          break;
        case NT_JOIN_TYPE:
          join.type = std::make_unique<JoinType>(c);
          break;
        case NT_TABLE_SOURCE:
          if (left_side) {
            left_side = false;
            // Only the innermost join's left side becomes first; every outer join's left side is
            // the inner join that has already been collected.
            if (it == run.rbegin()) first = std::make_unique<TableSource>(c);
          } else {
            join.source = std::make_unique<TableSource>(c);
          }
          break;
        default:
          throw EUnknownToken(c);
      }
    }
    // Rule 545 needs both a join type and a condition; any other join needs only its right source.
    if (!join.source || (j->rule == 545 && (!join.type || !join.condition))) throw EUnknownRule(j);
  }
  if (!first) throw EUnknownRule(node);
}

JoinTable::~JoinTable() = default;

std::wstring JoinTable::make_string() {
  if (inner) return L"(" + inner->make_string() + L")";
  std::wstring out = first->make_string();
  for (Join& join : joins) {
    // A join without a type is written as CROSS JOIN.
    if (!join.type) {
      out += L" CROSS JOIN ";
      out += join.source->make_string();
      continue;
    }
    out += L' ';
    out += join.type->make_string();
    out += L' ';
    out += join.source->make_string();
    out += L" ON ";
    out += join.condition->make_string();
  }
  return out;
}

JoinedTables JoinTable::get_joined_tables() {
  // A parenthesised join reports no joined tables.
  if (inner) return {};
  JoinedTables out = first->get_joined_tables();
  // a CROSS JOIN names everything to its left
  std::wstring left = first->make_string();
  for (Join& join : joins) {
    const std::wstring right = join.source->make_string();
    if (!join.type) {
      out.emplace_back(right, left + L" CROSS JOIN " + right);
      left += L" CROSS JOIN " + right;
    } else {
      const std::wstring text = join.type->make_string() + L" " + right + L" ON " + join.condition->make_string();
      out.emplace_back(right, text);
      left += L" " + text;
    }
  }
  return out;
}

std::wstring JoinTable::get_lockstring() {
  // A parenthesised join takes the locks of its inner join.
  if (inner) return inner->get_lockstring();
  std::wstring out = first->get_lockstring();
  for (Join& join : joins) out += join.source->get_lockstring();
  return out;
}

JoinType::JoinType(const TokenStruct* node) {
  for (int i = 0; i < child_count(node); ++i) {
    const TokenStruct* c = child(node, i);
    switch (c->symbol) {
      case SYM_FULL: case SYM_INNER: case SYM_LEFT: case SYM_RIGHT:
        text += ToUpper(c->text);
        break;
      case SYM_JOIN:
        break;
      case NT_IS_OUTER:
        // Rule 416 adds OUTER, so left outer gives "LEFT OUTER JOIN".
        if (c->rule == 416) text += L" OUTER";
        break;
      case NT_JOIN_HINT:
        if (c->rule == 423 || c->rule == 427) break;  // LOOP or none: left to the planner
        if (c->rule >= 424 && c->rule <= 426) throw ENotImplemented(c);  // HASH, MERGE, REMOTE
        throw EUnknownRule(c);
      default:
        throw EUnknownToken(c);
    }
  }
  text += L" JOIN";
}

// ---------------------------------------------------------------------------- aliases

AsAlias::AsAlias(const TokenStruct* node) {
  for (int i = 0; i < child_count(node); ++i) {
    const TokenStruct* c = child(node, i);
    switch (c->symbol) {
      case SYM_ID:
        name = std::make_unique<ClassId>(c);
        break;
      case SYM_STRINGLITERAL:
        // A string literal alias becomes a quoted identifier, e.g. 'Total' gives "Total".
        literal = literal_to_name(c->text);
        break;
      case SYM_AS:
        as = true;
        break;
      default:
        throw EUnknownToken(c);
    }
  }
}

// The text is used as it is and is always written with AS.
AsAlias::AsAlias(std::wstring text) : as(true), literal(std::move(text)) {}

AsAlias::~AsAlias() = default;

std::wstring AsAlias::make_string() {
  // An identifier keeps AS only when the source had it; a literal is always written with AS.
  if (name) return as ? L"AS " + name->make_string() : name->make_string();
  return L"AS " + literal;
}

std::wstring AsAlias::make_string_with_as() { return L"AS " + (name ? name->make_string() : literal); }

}  // namespace kavra
