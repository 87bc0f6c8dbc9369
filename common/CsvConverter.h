// The converter: moves the rows of all user tables of a database into a folder of CSV files (a
// dump) and loads such a folder back into a database, on either side of a migration (SQL Server
// or PostgreSQL). Front ends (the manager program, kavracmd) drive it one table at a time:
//
//   CsvConverter c(CsvConverter::ServerKind::PostgreSQL, CsvConverter::Direction::Dump);
//   if (c.Connect(server, database, user, password) != 0) show(c.error());
//   c.SetBasePath(folder);
//   if (c.Prepare() != 0) show(c.error());
//   std::string name; int index;
//   while (c.NextTable(name, index)) if (c.ProcessTable() != 0) { show(c.error()); break; }
//   c.TearDown();
//
// Every step returns a ConvertResult; error() holds the text of the last failure.
//
// A dump of database D into folder P is the folder P/D with "_list_tables.inf" (the table names,
// one per line) and one file per table, named as the table, in the format of CsvFormat.h: a NULL
// value is written as nothing (`"a";;"c"`), every other value in double quotes, whole, however
// long. Rows are streamed: no table is held in memory on either side.
//
// A load first reads the table file whole and checks it, then empties the table and fills it;
// on PostgreSQL both happen in one transaction, so a failure leaves the table as it was. Identity
// values are kept: on PostgreSQL the sequence default of an identity column is lifted during the
// load and the sequence moved past the largest value; on SQL Server through the bulk-copy hint
// BCPKEEPIDENTITY.
//
// Connections name the driver "SQL Server" for PostgreSQL (the translating driver while the
// system is active) and "MS SQL Server" for SQL Server (the platform's own driver). Loading goes
// through a bulk-copy library from the system directory: libodbcbcp.so (ours) for PostgreSQL,
// libms_odbcbcp.so (the platform's) for SQL Server. Table names reach SQL only as quoted
// identifiers and reach the file system only when they are usable as file names.
#ifndef KAVRA_COMMON_CSVCONVERTER_H
#define KAVRA_COMMON_CSVCONVERTER_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kavra {

enum ConvertResult {
  CONVERT_OK = 0,
  CONVERT_NO_HANDLE = 1,      // the environment or connection handle can't be allocated
  CONVERT_OWN_ERROR = 2,      // a failure with a text of the converter's own
  CONVERT_CONNECT_ERROR = 3,  // the connection failed; the driver's diagnostics are the text
  CONVERT_ODBC_ERROR = 4,     // a failure after connecting, with the driver's diagnostics (or an own text)
};

class CsvConverter {
 public:
  enum class ServerKind { PostgreSQL = 0, SqlServer = 1 };
  enum class Direction { Dump, Load };

  static constexpr const char* kListFile = "_list_tables.inf";
  // A load commits (SQL Server) or sends (PostgreSQL) its rows in batches of this many.
  static constexpr int kBatchRows = 1001;
  // Values are read and bound through buffers of this size; a longer value gets a larger one.
  static constexpr size_t kValueBuffer = 10000;
  // Rows between two progress reports within a table.
  static constexpr long long kProgressRows = 10000;

  struct Progress {
    const std::string& table;
    int index;               // from 0
    int count;               // tables in all
    long long rows;          // rows of this table written (dump) or sent (load) so far
    long long bytes;         // load: bytes of the table file read so far; dump: bytes written
    long long total_bytes;   // load: size of the table file; dump: 0 (unknown)
    bool finished;           // the table is done
  };
  using ProgressCallback = std::function<void(const Progress&)>;

  // The skip-missing flag starts set.
  CsvConverter(ServerKind kind, Direction direction);
  ~CsvConverter();
  CsvConverter(const CsvConverter&) = delete;
  CsvConverter& operator=(const CsvConverter&) = delete;

  // Load only: drop listed tables that the database does not have (else they fail at their
  // SELECT).
  void set_skip_missing(bool skip) { skip_missing_ = skip; }
  bool skip_missing() const { return skip_missing_; }
  void set_progress(ProgressCallback callback) { progress_ = std::move(callback); }

  // Opens the connection. The password goes into the connection string only, which is wiped
  // afterwards; it never appears in an error text.
  int Connect(const std::string& server, const std::string& database, const std::string& user,
              const std::string& password);
  // Dump: the folder that receives the dump folder. Load: the path of "_list_tables.inf", or the
  // folder that holds it. Trailing "/" are removed.
  void SetBasePath(const std::string& path);
  // Dump: lists the tables, creates the dump folder and its list file. Load: reads the list file
  // (dropping missing tables with the skip-missing flag) and binds the bulk-copy library.
  int Prepare();
  int table_count() const { return static_cast<int>(tables_.size()); }
  // The table to process next and its index; false when all are done or its entry is empty.
  bool NextTable(std::string& name, int& index) const;
  // Dumps or loads the table NextTable names; success moves on to the next one.
  int ProcessTable();
  // Frees the table list and the handles, disconnects, unloads the bulk-copy library.
  void TearDown();

  const std::string& error() const { return error_; }
  // Dump: the dump folder (base path, "/", database name). Load: the folder of the list file.
  const std::string& folder() const { return folder_; }
  // Load: the listed tables that the database lacks, dropped by Prepare.
  const std::vector<std::string>& skipped_tables() const { return skipped_; }
  // What the run could not do but does without (SQL Server: the bulk-copy option of the database,
  // keeping identity values when the bulk-copy library can't).
  const std::vector<std::string>& warnings() const { return warnings_; }

 private:
  struct Odbc;
  struct BulkCopy;

  int Fail(int result, std::string text);
  int StatementFailure(const std::string& prefix = {});
  bool Exec(const std::string& sql, bool accept_no_data = false);
  std::string SelectAll(const std::string& table) const;
  bool SetAutocommit(bool on);
  bool EndTransaction(bool commit);

  int PrepareDump();
  int PrepareLoad();
  int DumpTable(const std::string& name);
  int LoadTable(const std::string& name, const std::string& sql_name);
  int ResolveTables(std::vector<std::string>& names);
  void Report(const std::string& table, long long rows, long long bytes, long long total, bool finished) const;

  ServerKind kind_;
  Direction direction_;
  bool skip_missing_ = true;
  std::unique_ptr<Odbc> odbc_;
  std::unique_ptr<BulkCopy> bcp_;
  std::string database_;
  std::string server_;
  std::string base_path_;
  std::string folder_;
  std::vector<std::string> tables_;      // as listed (file names)
  std::vector<std::string> sql_names_;   // load: the names the catalog knows them by
  std::vector<std::string> skipped_;
  std::vector<std::string> warnings_;
  bool keep_identity_warned_ = false;
  int index_ = 0;
  std::string error_;
  ProgressCallback progress_;
};

}  // namespace kavra

#endif
