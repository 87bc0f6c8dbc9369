/*
 * Parses an application connection string into ordered key/value pairs, looks them up
 * case-insensitively, and rebuilds them into the connection string psqlODBC receives.
 * ParseConnectionString feeds FindAttribute, SetAttribute and PsqlOdbcConnectionString, which all
 * compare keys with SameKey, so "uid" and "UID" are one keyword. Output values pass through
 * QuoteValue for ODBC brace quoting or through LibpqQuote when they travel inside pqopt to libpq.
 */
#include "driver/connstr.h"

#include <algorithm>
#include <cctype>

namespace kavra::driver {

namespace {

bool SameKey(std::string_view a, std::string_view b) {
  // Equal length first, then an ASCII case-insensitive comparison byte by byte.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

bool IsFalse(std::string_view v) {
  v = Trim(v);
  return v == "0" || SameKey(v, "no") || SameKey(v, "false") || SameKey(v, "off");
}

// A value as a single-quoted libpq connection parameter.
std::string LibpqQuote(std::string_view value) {
  std::string out = "'";
  for (char c : value) {
    // libpq quoted values escape quote and backslash with a backslash, e.g. it's becomes 'it\'s'.
    if (c == '\'' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

bool IsDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::optional<std::vector<Attribute>> ParseConnectionString(std::string_view text) {
  std::vector<Attribute> out;
  size_t i = 0;
  while (i < text.size()) {
    const size_t eq = text.find('=', i);
    const size_t semi = text.find(';', i);
    // A ";" before the next "=" means this segment has no value; blank segments are skipped,
    // anything else fails.
    if (eq == std::string_view::npos || (semi != std::string_view::npos && semi < eq)) {
      // a pair without "=": only blanks (as between ";;" or at the end) are allowed
      const size_t end = semi == std::string_view::npos ? text.size() : semi;
      if (!Trim(text.substr(i, end - i)).empty()) return std::nullopt;
      i = end + 1;
      continue;
    }
    Attribute a;
    a.key = std::string(Trim(text.substr(i, eq - i)));
    if (a.key.empty()) return std::nullopt;
    size_t j = eq + 1;
    while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
    if (j < text.size() && text[j] == '{') {
      ++j;
      for (;;) {
        // Example: "PWD={a;}}b} ;" yields a;}b, with the inner ";" kept and "}}" reduced to one
        // brace; braced values are not trimmed.
        if (j >= text.size()) return std::nullopt;  // never closed
        if (text[j] == '}') {
          if (j + 1 < text.size() && text[j + 1] == '}') {
            a.value.push_back('}');
            j += 2;
            continue;
          }
          ++j;
          break;
        }
        a.value.push_back(text[j++]);
      }
      // only blanks may follow the closing brace
      const size_t end = std::min(text.find(';', j), text.size());
      if (!Trim(text.substr(j, end - j)).empty()) return std::nullopt;
      i = end + 1;
    } else {
      const size_t end = std::min(text.find(';', j), text.size());
      // An unbraced value runs to the next ";" and is trimmed; it may contain "=", so "A=b=c"
      // gives b=c.
      a.value = std::string(Trim(text.substr(j, end - j)));
      // When no ";" follows, i moves past the end and the loop stops.
      i = end + 1;
    }
    out.push_back(std::move(a));
  }
  return out;
}

// The pointer refers into `attrs` and is invalidated by any change to that vector.
const std::string* FindAttribute(const std::vector<Attribute>& attrs, std::string_view key) {
  for (const auto& a : attrs)
    if (SameKey(a.key, key)) return &a.value;
  return nullptr;
}

void SetAttribute(std::vector<Attribute>& attrs, std::string_view key, std::string value) {
  for (auto& a : attrs)
    if (SameKey(a.key, key)) {
      a.value = std::move(value);
      return;
    }
  attrs.push_back({std::string(key), std::move(value)});
}

std::string QuoteValue(std::string_view value) {
  // Plain means no ";", "{" or "}" and no leading or trailing whitespace; e.g. " x" becomes "{
  // x}", and an empty value stays empty.
  const bool plain = value.find_first_of(";{}") == std::string_view::npos && Trim(value).size() == value.size();
  if (plain) return std::string(value);
  std::string out = "{";
  for (char c : value) {
    out.push_back(c);
    if (c == '}') out.push_back('}');
  }
  out.push_back('}');
  return out;
}

std::string PsqlOdbcConnectionString(const std::vector<Attribute>& attrs,
                                     const std::optional<std::string>& database) {
  std::string server, port, explicit_port, db, uid, pwd, app, prepare, app_settings, app_pqopt;
  bool have_server = false, have_db = false, have_uid = false, have_pwd = false;
  std::vector<const Attribute*> others;
  // the first occurrence of a keyword counts
  auto take = [](bool& have, std::string& dst, const std::string& v) {
    if (!have) dst = v;
    have = true;
  };
  bool have_port = false, have_app = false, have_prepare = false, have_settings = false, have_pqopt = false;
  for (const auto& a : attrs) {
    const std::string& k = a.key;
    if (SameKey(k, "DRIVER") || SameKey(k, "DSN") || SameKey(k, "FILEDSN") || SameKey(k, "SAVEFILE")) continue;
    if (SameKey(k, "SERVER")) take(have_server, server, a.value);
    else if (SameKey(k, "DATABASE")) take(have_db, db, a.value);
    else if (SameKey(k, "UID")) take(have_uid, uid, a.value);
    else if (SameKey(k, "PWD")) take(have_pwd, pwd, a.value);
    else if (SameKey(k, "Port")) take(have_port, explicit_port, a.value);
    else if (SameKey(k, "APP")) take(have_app, app, a.value);
    else if (SameKey(k, "UseProcForPrepare")) take(have_prepare, prepare, a.value);
    else if (SameKey(k, "ConnSettings")) take(have_settings, app_settings, a.value);
    else if (SameKey(k, "pqopt")) take(have_pqopt, app_pqopt, a.value);
    else others.push_back(&a);
  }
  // SQL Server's "host,port" form of the server name
  if (const size_t comma = server.rfind(','); comma != std::string::npos && IsDigits(Trim(server.substr(comma + 1)))) {
    // Split only when everything after the last comma is digits, e.g. "srv, 5433" gives host "srv"
    // and port "5433"; an explicit Port given after still wins, even an empty one, which then
    // drops the port.
    port = std::string(Trim(server.substr(comma + 1)));
    server = std::string(Trim(server.substr(0, comma)));
  }
  if (have_port) port = explicit_port;
  if (database) {
    db = *database;
    have_db = true;
  }

  std::string out;
  auto add = [&out](std::string_view key, std::string_view value) {
    out.append(key).append("=").append(QuoteValue(value)).append(";");
  };
  // libpq's own options, passed in psqlODBC's pqopt
  std::string pqopt;
  auto add_libpq = [&pqopt](std::string_view key, std::string_view value) {
    pqopt.append(pqopt.empty() ? "" : " ").append(key).append("=").append(LibpqQuote(value));
  };
  // psqlODBC hands these to libpq as they stand after "KEY=", braces and all: a value that needs
  // braces goes to libpq through pqopt instead, whole and unable to add pairs
  auto add_name = [&](std::string_view key, std::string_view libpq_key, const std::string& value) {
    // A value equal to its quoted form needs no braces and can stand as psqlODBC's own keyword.
    if (QuoteValue(value) == value)
      add(key, value);
    else
      add_libpq(libpq_key, value);
  };
  if (have_server) add_name("Servername", "host", server);
  if (!port.empty()) add_name("Port", "port", port);
  if (have_db) add_name("Database", "dbname", db);
  if (have_uid) add_name("UID", "user", uid);
  // PWD always stays a psqlODBC keyword, braces included.
  if (have_pwd) add("PWD", pwd);
  std::string settings(kSessionSettings);
  if (have_settings && !Trim(app_settings).empty()) settings += ";" + app_settings;
  add("ConnSettings", settings);
  // application_name is always passed through pqopt; the application's own pqopt is appended after
  // the generated options.
  if (have_app) add_libpq("application_name", app);
  if (have_pqopt && !Trim(app_pqopt).empty()) pqopt += (pqopt.empty() ? "" : " ") + app_pqopt;
  if (!pqopt.empty()) add("pqopt", pqopt);
  // Any value IsFalse does not recognise as false, including an empty one, turns server-side
  // prepare on.
  if (have_prepare) add("UseServerSidePrepare", IsFalse(prepare) ? "0" : "1");
  // Unrecognised pairs come last in their original order, repeats included.
  for (const Attribute* a : others) add(a->key, a->value);
  return out;
}

}  // namespace kavra::driver
