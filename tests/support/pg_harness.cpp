/*
 * Connects tests to a PostgreSQL cluster whose host, port and user come from a settings file named
 * in KAVRA_PG_ENV, and runs SQL through libpq, gathering rows, counts, error state and notices
 * into a Result. TestDatabase creates a randomly named UTF8 database, optionally installs the
 * support scripts in one transaction, and drops it on destruction. ServerTest::SetUp skips without
 * a cluster, then makes the database, opens one Session and resets the translator's state for that
 * session's backend pid. tsql translates under the same pid and sends the lock text and the
 * translation as a single query.
 */
#include "support/pg_harness.h"

#include <libpq-fe.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "translator/kavra.h"

namespace kavra::pgtest {
namespace {

// Lets ResultPtr free each PGresult with PQclear when it leaves scope, including on every pass of
// the result loop in run.
struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using ResultPtr = std::unique_ptr<PGresult, ResultDeleter>;

// Value for a libpq connection string: quoted, with quotes and backslashes escaped.
std::string conn_value(const std::string& v) {
  // Example: O'Br\x becomes 'O\'Br\\x', the quoted form libpq reads in a connection string.
  std::string out = "'";
  for (char c : v) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

std::string quote_ident(const std::string& name) {
  // Example: a"b becomes "a""b", so any database name can be used in CREATE and DROP.
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

constexpr const char* kReportHead = "ERROR! Could not translate query:";

}  // namespace

// rfind with position 0 only tests whether text starts with the report head; an empty text counts
// as ok.
bool Translation::ok() const { return text.rfind(kReportHead, 0) != 0; }

// The session number is set before translate; the three malloc'd outputs belong to the caller and
// are freed with std::free once copied.
Translation translate_tsql(const std::string& tsql, unsigned long session_id) {
  set_session_id(session_id);
  char* out = nullptr;
  TranslationInfo info{};
  translate(tsql.c_str(), &out, &info);
  std::unique_ptr<char, decltype(&std::free)> text(out, &std::free);
  std::unique_ptr<char, decltype(&std::free)> tables(info.table_list, &std::free);
  std::unique_ptr<char, decltype(&std::free)> locks(info.lock_text, &std::free);
  Translation t;
  t.text = text ? text.get() : "";
  t.lock_text = locks ? locks.get() : "";
  t.need_transaction = info.need_transaction != 0;
  // table_list holds names each ended by a NUL, with an empty name closing the list: "a\0b\0\0"
  // gives "a" and "b"; a null list gives none.
  for (const char* p = tables.get(); p && *p; p += std::char_traits<char>::length(p) + 1) t.tables.emplace_back(p);
  return t;
}

std::optional<std::string> cluster_conninfo() {
  // No variable gives nullopt and an unreadable file throws; otherwise each KEY=VALUE line is
  // split at the first '=', so PGPORT=5433 adds " port='5433'" and other keys are ignored.
  const char* env = std::getenv("KAVRA_PG_ENV");
  if (!env || !*env) return std::nullopt;
  std::ifstream in(env);
  if (!in) throw std::runtime_error(std::string("cannot read the cluster settings ") + env);
  std::string line, conninfo;
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "PGHOST") conninfo += " host=" + conn_value(value);
    if (key == "PGPORT") conninfo += " port=" + conn_value(value);
    if (key == "PGUSER") conninfo += " user=" + conn_value(value);
  }
  return conninfo;
}

// Nothing is inserted between the folder and the name, so KAVRA_SCRIPTS_DIR has to end with the
// separator.
std::string script_path(const std::string& name) { return std::string(KAVRA_SCRIPTS_DIR) + "8308" + name + ".sql"; }

std::string script_text(const std::string& name) {
  std::ifstream in(script_path(name), std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + script_path(name));
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void Session::Deleter::operator()(pg_conn* c) const { PQfinish(c); }

Session::Session(const std::string& conninfo, bool scs_off)
    : conn_(PQconnectdb(conninfo.c_str())), notices_(std::make_unique<std::vector<std::string>>()) {
  if (!conn_ || PQstatus(conn_.get()) != CONNECTION_OK)
    throw std::runtime_error("cannot connect (" + conninfo + "): " + (conn_ ? PQerrorMessage(conn_.get()) : ""));
  PQsetNoticeReceiver(
      conn_.get(),
      [](void* arg, const PGresult* r) {
        const char* m = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
        static_cast<std::vector<std::string>*>(arg)->emplace_back(m ? m : "");
      },
      notices_.get());
  if (scs_off) {
    Result r = run("SET standard_conforming_strings = off");
    if (!r.ok) throw std::runtime_error("cannot set up the session: " + r.message);
  }
}

Session::~Session() = default;
Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;

int Session::backend_pid() const { return PQbackendPID(conn_.get()); }

// One text may hold several statements; each yields a PGresult, read until PQgetResult returns
// null, which is needed before the connection takes another query.
Result Session::run(const std::string& sql) {
  Result out;
  out.text = sql;
  // Clearing first means the Result carries only the notices of this text.
  notices_->clear();
  if (!PQsendQuery(conn_.get(), sql.c_str())) {
    out.message = PQerrorMessage(conn_.get());
    return out;
  }
  out.ok = true;
  while (ResultPtr r{PQgetResult(conn_.get())}) {
    switch (PQresultStatus(r.get())) {
      // Rows are replaced on every row-returning result, so the last such statement wins.
      case PGRES_TUPLES_OK: {
        out.rows.clear();
        for (int i = 0; i < PQntuples(r.get()); ++i) {
          Row row;
          for (int j = 0; j < PQnfields(r.get()); ++j)
            row.push_back(PQgetisnull(r.get(), i, j) ? Cell{} : Cell{PQgetvalue(r.get(), i, j)});
          out.rows.push_back(std::move(row));
        }
        out.affected = PQntuples(r.get());
        break;
      }
      case PGRES_COMMAND_OK: {
        const char* n = PQcmdTuples(r.get());
        // PQcmdTuples is empty for commands without a count, such as CREATE, which gives 0.
        out.affected = (n && *n) ? std::atoll(n) : 0;
        break;
      }
      case PGRES_EMPTY_QUERY:
        break;
      // Any other status is an error; ok stays false even if later results arrive.
      default: {
        out.ok = false;
        const char* state = PQresultErrorField(r.get(), PG_DIAG_SQLSTATE);
        const char* msg = PQresultErrorField(r.get(), PG_DIAG_MESSAGE_PRIMARY);
        out.sqlstate = state ? state : "";
        out.message = msg ? msg : PQresultErrorMessage(r.get());
        break;
      }
    }
  }
  out.notices = *notices_;
  return out;
}

Rows Session::rows(const std::string& sql) {
  Result r = run(sql);
  // ADD_FAILURE does not stop the test, so a failed query gives the caller empty rows.
  if (!r.ok) ADD_FAILURE() << "failed (" << r.sqlstate << " " << r.message << "): " << sql;
  return r.rows;
}

namespace {
// All scripts run in one transaction; the first failing script's Result is returned after
// ROLLBACK, otherwise COMMIT's.
Result run_scripts(Session& s, const std::vector<std::string>& names) {
  Result r = s.run("BEGIN");
  if (!r.ok) return r;
  for (const auto& n : names) {
    r = s.run(script_text(n));
    if (!r.ok) {
      s.run("ROLLBACK");
      return r;
    }
  }
  return s.run("COMMIT");
}
}  // namespace

Result install_support(Session& s) { return run_scripts(s, {"mchar", "kavra_install", "kavra_functions", "kavra_tables"}); }
Result uninstall_support(Session& s) {
  return run_scripts(s, {"uninstall_kavra_functions", "kavra_uninstall", "uninstall_mchar"});
}

TestDatabase::TestDatabase(bool with_support) {
  auto cluster = cluster_conninfo();
  if (!cluster) throw std::runtime_error("KAVRA_PG_ENV is not set: no PostgreSQL cluster");
  cluster_ = *cluster;
  std::random_device rd;
  // Two random_device draws form the name, e.g. kavra_test_ followed by a 10-digit and a 3-digit
  // number.
  name_ = "kavra_test_" + std::to_string(rd()) + std::to_string(rd() % 1000);
  Session admin(cluster_ + " dbname=postgres", false);
  Result r = admin.run("CREATE DATABASE " + quote_ident(name_) + " ENCODING = 'UTF8'");
  if (!r.ok) throw std::runtime_error("cannot create database " + name_ + ": " + r.message);
  if (with_support) {
    Session s = connect();
    r = install_support(s);
    if (!r.ok) throw std::runtime_error("cannot install the support scripts: " + r.sqlstate + " " + r.message);
  }
}

TestDatabase::~TestDatabase() {
  // A destructor must not throw, and Session's constructor throws when it cannot connect, hence
  // the catch.
  try {
    Session admin(cluster_ + " dbname=postgres", false);
    admin.run("DROP DATABASE IF EXISTS " + quote_ident(name_) + " WITH (FORCE)");
  } catch (const std::exception&) {
    // the cluster goes away with the test run anyway
  }
}

std::string TestDatabase::conninfo() const { return cluster_ + " dbname=" + conn_value(name_); }

Session TestDatabase::connect(bool scs_off) const { return Session(conninfo(), scs_off); }

void ServerTest::SetUp() {
  if (!cluster_conninfo()) GTEST_SKIP() << "KAVRA_PG_ENV is not set: no PostgreSQL cluster to run on";
  db_ = std::make_unique<TestDatabase>();
  session_ = std::make_unique<Session>(db_->connect());
  // a new session: the translator forgets what an earlier one with this process id set
  reset_session(static_cast<unsigned long>(session_->backend_pid()));
}

void ServerTest::TearDown() {
  // The session is closed before its database is dropped, so the drop does not have to end a live
  // connection of this fixture.
  session_.reset();
  db_.reset();
}

Result ServerTest::tsql(const std::string& tsql) {
  Translation t = translate_tsql(tsql, static_cast<unsigned long>(session().backend_pid()));
  if (!t.ok()) {
    Result r;
    r.message = t.text;
    r.text = t.text;
    return r;
  }
  // The lock statements go first in the same text, so they run in the same round as the translated
  // batch.
  return session().run(t.lock_text + t.text);
}

}  // namespace kavra::pgtest
