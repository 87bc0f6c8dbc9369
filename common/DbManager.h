// The PostgreSQL database manager: lists the databases of a server with their state and creates,
// renames, removes, initiates (installs the support scripts), uninitiates, upgrades and diagnoses
// them, plus the server checks of the database dialog.
//
// Everything goes through one ODBC connection that names the driver "SQL Server" (the translating
// driver while the system is active), opened on "template1". Every statement is PostgreSQL text
// beginning with "!!", which the driver passes on untranslated, except the database switches
// "USE [name]", which the driver translates and carries out by reconnecting.
//
// Operations return 1 (or a count) on success and 0 (or -1) on failure, with error() set. Text
// is in the boundary code page (UTF-8 unless $KAVRA_CODEPAGE names another).
#ifndef KAVRA_COMMON_DBMANAGER_H
#define KAVRA_COMMON_DBMANAGER_H

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kavra {

// State bits of a database (several may be set; 0 is "initiated with the current version").
enum DbStateBit : unsigned {
  DB_STATE_CURRENT = 0,
  DB_STATE_NOT_INITIATED = 0x1,  // no table pg_kavra_version
  DB_STATE_OLDER = 0x2,          // initiated with an older version
  DB_STATE_NEWER = 0x4,          // initiated with a newer version
  DB_STATE_OLD_POSTGRES = 0x10,  // made for a PostgreSQL version below kLowestServerVersion
  DB_STATE_ERRORS = 0x20,        // its state can't be read
  DB_STATE_SERVICE = 0x80,       // the service database ("master")
};

// Server flag: the server is older than kLowestServerVersion; the front ends refuse database
// operations then.
inline constexpr unsigned kServerTooOld = 0x8;

inline constexpr int kCurrentVersion = 110;
// Numbers of all released versions, oldest first; an upgrade runs the scripts between them.
inline constexpr int kVersionChain[] = {90, 91, 92, 100, 101, 102, 103, 104, 105, 106, 107, 108, 110};
inline constexpr int kLowestServerVersion = 8308;

inline constexpr int kMaxDatabases = 1024;
inline constexpr size_t kMaxVersionText = 127;  // bytes
inline constexpr size_t kMaxErrorText = 2048;   // bytes
// A script file of more bytes than this is refused.
inline constexpr size_t kMaxScriptBytes = 49997;
// The longest database name that USE, CREATE and RENAME accept, in bytes of UTF-8
// (PostgreSQL's limit; a longer name would be cut by the server).
inline constexpr size_t kMaxNameBytes = 63;

inline constexpr const char* kTextUninitiated = "Uninitiated";
inline constexpr const char* kTextContainErrors = "Contain errors!";
inline constexpr const char* kConnectionLost = "Connection lost due to ODBC driver error...";

struct DbRecord {
  std::string name;
  unsigned state = 0;
  int kavra_version = 0;     // sum of num of the version rows whose ver begins with "KAVRA"
  int postgres_version = 0;  // sum of num of the rows whose ver begins with "PostgreSQL"
  std::string version_text;  // the greatest ver containing "KAVRA", at most kMaxVersionText bytes
  int postgres_level = 0;    // 0 when postgres_version >= kLowestServerVersion, -1 below
};

// The query that computes the server version number from a version() text (`version_sql`, an
// SQL expression such as "version()"): 8.3.10 gives 8310, 8.3.8 gives 8308, 8.4 gives 8400 (the
// joined digits of the 8.x patterns); a major version of two or more digits gives major * 1000 +
// minor (PostgreSQL 15.4 gives 15004), so every such server ranks above 8308. NULL when nothing
// matches.
std::string ServerVersionQuery(std::string_view version_sql);

class DbManager {
 public:
  // The scripts base is the installation folder ("Path" of the configuration) followed by
  // "Scripts/"; the scripts of a server are read from the base followed by "8308/8308" and the
  // script name.
  DbManager();
  explicit DbManager(std::string scripts_base);
  ~DbManager();
  DbManager(const DbManager&) = delete;
  DbManager& operator=(const DbManager&) = delete;

  // Opens the connection on "template1" and reads the server version. The password goes into
  // the connection string only (never into an error text) and is wiped from it afterwards.
  int Connect(const std::string& server, const std::string& user, const std::string& password);
  // Frees the handles; leaves the error text kConnectionLost.
  void Disconnect();
  bool connected() const;

  // Reads the databases (without template0 and template1), each with a fresh state record; the
  // count, or -1 (and the connection is closed).
  int ListDatabases();
  int Count() const { return static_cast<int>(list_.size()); }
  // The record of a position, or null.
  const DbRecord* Record(int position) const;
  // The name of a position; on a bad position, empty with the error text set.
  std::string Name(int position);
  // What the list shows: "Uninitiated", "Contain errors!" or the version text.
  std::string ListText(int position) const;

  // Reads the state of a database into its record; 0 when it can't be read (state 0x20).
  int GetState(int position);
  // Creates the database (name trimmed and lowered), initiates it and reads its state; a failed
  // initiation drops it again. The list is read again.
  int Create(const std::string& name);
  int Rename(int position, const std::string& new_name);
  int Remove(int position);
  int Initiate(int position);
  int Uninitiate(int position);
  // Brings a database made for an older PostgreSQL level or an older version up to date.
  int Upgrade(int position);
  // Renews the cursor support of the tables (pg_create_delete_trigger_from_mask()).
  int RenewCursorSupport(int position);
  // Writes the diagnostics report (report()).
  int Diagnose(int position);

  // Server checks, on the connection's current database.
  // 1 the add-on library is present, 2 it is missing (SQLSTATE 58P01), 3 another failure.
  int CheckAddon();
  // 0 the service database "master" exists, 1 it is missing, -1 failure.
  int CheckServiceDatabase();
  // 1 template1 has the type mchar, 0 it has not (or the query failed), 2 a failed fetch.
  int CheckTemplateMchar();
  // 0 all encodings are accepted, 1 an ODBC failure, 2 server_encoding, 3 client_encoding,
  // 4 lc_collate, 5 lc_ctype is not accepted.
  int CheckEncodings();

  const std::string& error() const { return error_; }
  const std::string& report() const { return report_; }
  int server_version() const { return server_version_; }
  unsigned server_flags() const { return server_flags_; }
  const std::string& scripts_base() const { return scripts_base_; }

  // A database name as Create and Rename take it: blanks around it removed, ASCII and Cyrillic
  // letters lowered; empty when the name can't be used (empty, too long, or a character that
  // the "USE [name]" of the driver can't carry: control characters, brackets, letters outside
  // Latin and Cyrillic).
  static std::string NormalizeName(const std::string& name);
  // Whether "USE [name]" reaches exactly this database.
  static bool Reachable(const std::string& name);

 private:
  struct Handles;

  bool CheckPosition(int position, const char* not_found);
  bool Use(const std::string& name);
  bool Exec(std::string_view sql, bool drain = true);
  bool ExecQuery(std::string_view sql);
  // 1 a row, 0 no more rows, -1 failure (error text set).
  int Fetch();
  bool GetText(int column, std::string& out, bool* is_null = nullptr);
  void StatementError();
  void ConnectionError();
  void SetError(std::string text);
  void Rollback();
  // Reads a script file and executes its text; a file that can't be read sets the error text
  // `prefix` + "can not open file " / "can not read file " / "too long file " + `shown`.
  bool RunScript(const std::string& path, std::string_view prefix, std::string_view shown);
  // A script file to run: its path and the name its errors show.
  struct Script {
    std::string path;
    std::string shown;
  };
  // Runs `scripts` in one transaction on the current database; the first failure rolls it back.
  bool RunScripts(const std::vector<Script>& scripts, std::string_view prefix);
  // The support scripts `names` of `folder`, shown as "Scripts\name".
  template <size_t N>
  static std::vector<Script> FolderScripts(const std::string& folder, const char* const (&names)[N]) {
    std::vector<Script> out;
    for (const char* name : names) out.push_back({folder + name, std::string("Scripts\\") + name});
    return out;
  }
  bool ReadState(DbRecord& record);
  bool ReadServerVersion();
  std::string ScriptsFolder() const;
  int FindName(const std::string& name) const;

  std::string scripts_base_;
  std::unique_ptr<Handles> handles_;
  std::vector<DbRecord> list_;
  std::string error_;
  std::string report_;
  int server_version_ = 0;
  unsigned server_flags_ = 0;
};

}  // namespace kavra

#endif
