/*
 * Implements the query test dialog. The constructor builds the widgets, allocates an ODBC
 * environment and connection handle, and connects under the wait window before filling the table
 * list and loading the translator. Run is the single query path: it executes on a fresh statement,
 * keeps at most the requested columns and rows as truncated text, and returns the driver
 * diagnostics on failure. RenewTables and Execute both call Run on the dialog's connection handle.
 * Execute runs it under RunLong, then rebuilds the grid's headers and cells from the result.
 */
#include "QueryTestDialog.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <vector>

#include "TransferOdbc.h"

namespace kavra::manager {

using transfer::OdbcConnection;
using transfer::OdbcHandle;
using transfer::OwnHandle;

// Members are destroyed in reverse order, so the connection wrapper goes first, then dbc, then
// env, which dbc was allocated from.
struct QueryTestDialog::Odbc {
  OdbcHandle env, dbc;
  OdbcConnection connection;
};

namespace {

// Tables of the support scripts that the list leaves out.
bool Hidden(const std::string& name) {
  // A name is hidden when it equals one of the three fixed names or begins with "_insert_". rfind
  // at position 0 is a prefix test.
  return name == "pg_func_names" || name == "pg_indexes_name" || name == "pg_kavra_version" ||
         name.rfind("_insert_", 0) == 0;
}

// ok is set only after execution and every fetch and read succeed. Otherwise error holds the
// diagnostics.
struct QueryResult {
  bool ok = false;
  std::string error;
  std::vector<QString> titles;
  std::vector<std::vector<QString>> rows;
};

// Truncates after conversion, so max counts QString characters rather than bytes of local text.
QString Cut(const std::string& text, int max) { return FromLocal(text).left(max); }

// Executes `sql` on a statement of its own and reads at most `max_rows` rows of `max_columns`
// columns as text.
QueryResult Run(SQLHDBC dbc, const std::string& sql, int max_rows, int max_columns) {
  QueryResult out;
  SQLHANDLE h = nullptr;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h))) {
    out.error = transfer::AllDiagnostics(SQL_HANDLE_DBC, dbc);
    return out;
  }
  // Owned right after allocation, so every early return below frees the statement.
  OdbcHandle st = OwnHandle(SQL_HANDLE_STMT, h);
  // A copy, because SQLExecDirect takes a non-const buffer.
  std::string text = sql;
  const SQLRETURN rc = SQLExecDirect(h, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS);
  // SQL_NO_DATA counts as success. A statement that affects no rows leaves columns at zero and
  // gives an ok, empty result.
  if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
    out.error = transfer::AllDiagnostics(SQL_HANDLE_STMT, h);
    return out;
  }
  SQLSMALLINT columns = 0;
  if (rc != SQL_NO_DATA) SQLNumResultCols(h, &columns);
  // For example, a 60-column result with max_columns 49 shows columns 1 to 49. The others are
  // never described or read.
  const int shown = std::min<int>(columns, max_columns);
  for (int c = 1; c <= shown; ++c) {
    SQLCHAR name[512] = {};
    SQLSMALLINT length = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    SQLDescribeCol(h, static_cast<SQLUSMALLINT>(c), name, sizeof name, &length, &type, &size, &digits, &nullable);
    out.titles.push_back(Cut(reinterpret_cast<char*>(name), QueryTestDialog::kMaxValue));
  }
  transfer::TextReader reader;
  std::string value;
  // With no columns the loop is skipped. The result then has titles and rows both empty.
  while (shown > 0 && static_cast<int>(out.rows.size()) < max_rows) {
    const SQLRETURN f = SQLFetch(h);
    if (f == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(f)) {
      out.error = transfer::AllDiagnostics(SQL_HANDLE_STMT, h);
      return out;
    }
    // The row is added before its values are read, so after a read failure a partial row stays in
    // rows while ok is false.
    auto& row = out.rows.emplace_back();
    for (int c = 1; c <= shown; ++c) {
      bool is_null = false;
      if (!SQL_SUCCEEDED(reader.Read(h, static_cast<SQLUSMALLINT>(c), value, is_null))) {
        out.error = transfer::AllDiagnostics(SQL_HANDLE_STMT, h);
        return out;
      }
      row.push_back(Cut(value, QueryTestDialog::kMaxValue));
    }
  }
  // Discards any rows left beyond max_rows before st frees the handle.
  SQLCloseCursor(h);
  out.ok = true;
  return out;
}

}  // namespace

QueryTestDialog::QueryTestDialog(Context& context, const ServerConnection& connection, const std::string& database,
                                 QWidget* parent)
    : QDialog(parent), context_(context) {
  setWindowTitle("SQL query test");
  auto* layout = new QVBoxLayout(this);
  auto* heading = new QLabel(
      "ATTENTION!!! For testing purposes only. Result set will not contain more then 50 rows by 50 columns each.", this);
  heading->setWordWrap(true);
  layout->addWidget(heading);
  auto* name_row = new QHBoxLayout;
  name_row->addWidget(new QLabel("Database name :", this));
  auto* name = new QLabel(FromLocal(database), this);
  name->setObjectName("database");
  name_row->addWidget(name, 1);
  layout->addLayout(name_row);

  auto* top = new QHBoxLayout;
  auto* left = new QVBoxLayout;
  left->addWidget(new QLabel("List of tables in database:", this));
  tables_ = new QListWidget(this);
  tables_->setMaximumWidth(200);
  left->addWidget(tables_, 1);
  auto* renew = new QPushButton("Renew tables list", this);
  connect(renew, &QPushButton::clicked, this, &QueryTestDialog::RenewTables);
  left->addWidget(renew);
  top->addLayout(left);
  auto* right = new QVBoxLayout;
  right->addWidget(new QLabel("Put SQL query and press Execute", this));
  query_ = new QPlainTextEdit(this);
  right->addWidget(query_, 1);
  show_translation_ = new QCheckBox("Show translation result", this);
  right->addWidget(show_translation_);
  right->addWidget(new QLabel("Translator result:", this));
  translation_ = new QPlainTextEdit(this);
  translation_->setReadOnly(true);
  right->addWidget(translation_, 1);
  top->addLayout(right, 1);
  layout->addLayout(top, 1);

  layout->addWidget(new QLabel("Query result:", this));
  status_ = new QPlainTextEdit(this);
  status_->setReadOnly(true);
  // Room for three text lines plus a small margin.
  status_->setFixedHeight(status_->fontMetrics().lineSpacing() * 3 + 12);
  layout->addWidget(status_);
  // The grid is always kGridSize by kGridSize. Results fill its top-left corner and the rest stays
  // empty.
  grid_ = new QTableWidget(kGridSize, kGridSize, this);
  grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grid_->verticalHeader()->setDefaultSectionSize(grid_->fontMetrics().height() + 6);
  layout->addWidget(grid_, 2);

  AddButtonRow(layout, this, "Execute", &QueryTestDialog::Execute, "Close", &QDialog::accept);
  resize(760, 680);

  // The connection.
  odbc_ = std::make_unique<Odbc>();
  SQLHANDLE env = nullptr, dbc = nullptr;
  std::string failure;
  if (SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) {
    odbc_->env = OwnHandle(SQL_HANDLE_ENV, env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    if (SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc))) odbc_->dbc = OwnHandle(SQL_HANDLE_DBC, dbc);
  }
  // dbc stays null when either allocation failed. odbc_ then has no connection, ready_ stays
  // false, and RenewTables returns early.
  if (!dbc) {
    context_.Show(parent, kCaptionError, "ODBC driver error.");
    return;
  }
  // Each value goes through ConnectionValue before it is joined into the string.
  std::string text = "DRIVER={SQL Server};UID=" + transfer::ConnectionValue(connection.user) +
                     ";PWD=" + transfer::ConnectionValue(connection.password) +
                     ";SERVER=" + transfer::ConnectionValue(connection.server) +
                     ";DATABASE=" + transfer::ConnectionValue(database) + ";";
  SQLRETURN rc = SQL_ERROR;
  // The connect runs on the worker thread. rc is written there and read only after RunLong
  // returns. parent owns the wait window and the messages, because this dialog has not been shown
  // during its constructor.
  context_.RunLong(parent, [&](const Context::ProgressText&) {
    rc = SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS, nullptr, 0, nullptr,
                          SQL_DRIVER_NOPROMPT);
  });
  // The string holds the password, so it is overwritten once the connect has used it.
  std::fill(text.begin(), text.end(), '\0');
  if (!SQL_SUCCEEDED(rc)) {
    context_.Show(parent, kCaptionError, FromLocal(transfer::AllDiagnostics(SQL_HANDLE_DBC, dbc)));
    return;
  }
  // Only a successful connect fills the OdbcConnection that RenewTables tests.
  odbc_->connection = OdbcConnection(dbc);
  ready_ = true;
  context_.Show(parent, kCaptionMessage, "Connection enstablished successfuly");
  RenewTables();
  // A failed load shows no message here. It comes up only when Execute is asked for a translation.
  translator_.Load(context_.path());
}

QueryTestDialog::~QueryTestDialog() = default;

void QueryTestDialog::RenewTables() {
  // Cleared first, so a failed query leaves the list empty.
  tables_->clear();
  if (!odbc_ || !odbc_->connection) return;
  const QueryResult r =
      Run(odbc_->dbc.get(), "select name from sysobjects where sysstat & 0xf = 3", 1 << 20, 1);
  if (!r.ok) {
    context_.Show(this, kCaptionError, FromLocal(r.error));
    return;
  }
  for (const auto& row : r.rows) {
    if (tables_->count() >= kMaxTables) break;
    // Hidden compares the local code page form of the name.
    if (row.empty() || Hidden(ToLocal(row[0]))) continue;
    tables_->addItem(row[0]);
  }
}

void QueryTestDialog::Execute() {
  // At most kMaxQuery characters are taken. Longer text is cut without notice before conversion.
  const std::string sql = ToLocal(query_->toPlainText().left(kMaxQuery));
  if (show_translation_->isChecked()) {
    if (translator_.loaded())
      translation_->setPlainText(FromLocal(translator_.Translate(sql)));
    else
      context_.Show(this, kCaptionError, "ERROR! Could not load kavra.dll library, which is needed for translation.");
  }
  QueryResult r;
  // Run fills r on the worker thread. r is read only after RunLong has returned.
  context_.RunLong(this, [&](const Context::ProgressText&) { r = Run(odbc_->dbc.get(), sql, kMaxRows, kMaxColumns); });
  grid_->clearContents();
  QStringList titles;
  // All kGridSize headers are set each time. Columns beyond the result get empty titles, which
  // clears those of an earlier query.
  for (int c = 0; c < kGridSize; ++c) titles << (c < static_cast<int>(r.titles.size()) ? r.titles[c] : QString());
  grid_->setHorizontalHeaderLabels(titles);
  if (!r.ok) {
    status_->clear();
    context_.Show(this, kCaptionError, FromLocal(r.error));
    return;
  }
  // A statement with no result set gives no titles, and a query matching nothing gives no rows.
  // Both report the empty message.
  if (r.titles.empty() || r.rows.empty()) {
    status_->setPlainText(QString("Query executed successfuly. \r\nResult set does not contain any rows. \r\n").replace("\r\n", "\n"));
    return;
  }
  // Each row holds one value per title, so the values fill columns 0 to titles - 1 of the first
  // rows.
  for (size_t i = 0; i < r.rows.size(); ++i)
    for (size_t c = 0; c < r.rows[i].size(); ++c)
      grid_->setItem(static_cast<int>(i), static_cast<int>(c), new QTableWidgetItem(r.rows[i][c]));
  status_->setPlainText(QString("Query executed successfuly. \nResult set contains  %1 rows with %2 columns in each.")
                            .arg(r.rows.size())
                            .arg(r.titles.size()));
}

}  // namespace kavra::manager
