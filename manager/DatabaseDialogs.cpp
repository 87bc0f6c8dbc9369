/*
 * Implements the database manager's windows around one DbManager: a connection window that logs in
 * to a PostgreSQL server and hands on a connected manager, a list window that runs operations on
 * the selected database, a naming window that checks database names, and a window that shows a
 * diagnostic report with copy and save. In the list window, selecting a row asks the manager for
 * that database's state, writes its text into the State column, and ApplyState turns the state
 * bits into a tip and a set of enabled buttons. Most operations go through RunOperation, which
 * confirms, runs the work through Context::RunLong and reports failure. Passwords are zeroed
 * whenever the connection data is cleared.
 */
#include "DatabaseDialogs.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "LibWorkRegDoubleLite.h"
#include "QueryTestDialog.h"

namespace kavra::manager {

namespace {

constexpr const char* kPostgresPointer =
    " A suitable PostgreSQL build (8.3.8 or later) can be obtained from https://www.postgresql.org/download/";
constexpr const char* kSelectTip =
    "Select database you want to work with from the list, or press Create DB button to create a new database.";

// A tip shown for one database state, together with the labels of the operation buttons it
// enables; ApplyState looks these labels up in buttons_, so they must match the labels the
// constructor gives.
struct StateTip {
  const char* tip;
  std::vector<const char*> enabled;
};
const StateTip kCurrent = {
    "This database was initiated with current version of KAVRA. To remove KAVRA elements from it use Uninitiate "
    "operation. ATTENTION! This can lead to data loss in the database!!",
    {"Uninitiate", "Remove DB", "Rename DB", "Renew cursor", "Query test", "Diagnostic"}};
const StateTip kNotInitiated = {
    "This database does not include any of KAVRA elements. Use Initiate operation so translator could work with it "
    "correctly.",
    {"Initiate", "Remove DB", "Rename DB", "Diagnostic"}};
const StateTip kNewer = {
    "This database was initiated with newer version of KAVRA. Working with this database using current translator "
    "version can cause errors. Update this program to a newer version!",
    {"Remove DB", "Rename DB", "Diagnostic"}};
const StateTip kOlder = {
    "This database was initiated with elder version of KAVRA. So that translator could work correctly with this "
    "database use Renew KAVRA operation. This will not lead to a data loss.",
    {"Renew KAVRA", "Remove DB", "Rename DB", "Diagnostic"}};
// For the service database, only removal and the query test are enabled.
const StateTip kService = {"This database is service Kavra database. Unable to operate with it!",
                           {"Remove DB", "Query test"}};

// These are the buttons ApplyState disables before each update. Create DB, Renew list and Close
// are left out, so they stay usable when no row is selected.
const char* const kOperationButtons[] = {"Initiate",   "Remove DB",  "Rename DB",  "Uninitiate",
                                         "Renew KAVRA", "Renew cursor", "Diagnostic", "Query test"};

}  // namespace

void ServerConnection::Clear() {
  // The password's bytes are zeroed before the string is cleared, so the text is overwritten and
  // not merely released.
  std::fill(password.begin(), password.end(), '\0');
  server.clear();
  user.clear();
  password.clear();
}

// ---- DBMS server connection ----

ServerConnectionDialog::ServerConnectionDialog(Context& context, QWidget* parent) : QDialog(parent), context_(context) {
  setWindowTitle("DBMS server connection");
  auto* layout = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  auto row = [&](int r, const char* label, QLineEdit*& edit) {
    grid->addWidget(new QLabel(label, this), r, 0);
    edit = new QLineEdit(this);
    grid->addWidget(edit, r, 1);
  };
  row(0, "PostgreSQL server network name or address:", server_);
  row(1, "User name (administrator):", user_);
  row(2, "Password:", password_);
  password_->setEchoMode(QLineEdit::Password);
  grid->setColumnMinimumWidth(1, 200);
  layout->addLayout(grid);
  AddButtonRow(layout, this, "Connect", &ServerConnectionDialog::Connect, "Close", &QDialog::reject);

  server_->setText(Context::Kept(REG_CONN_SRV));
  user_->setText(Context::Kept(REG_CONN_USR));
}

// Whatever connection data is still held is zeroed when the window goes away.
ServerConnectionDialog::~ServerConnectionDialog() { connection_.Clear(); }

bool ServerConnectionDialog::Connect() {
  Context::Keep(REG_CONN_SRV, server_->text());
  Context::Keep(REG_CONN_USR, user_->text());
  // The previous attempt's data is cleared first, so a retry never leaves an old password behind.
  connection_.Clear();
  connection_.server = ToLocal(server_->text());
  connection_.user = ToLocal(user_->text());
  connection_.password = ToLocal(password_->text());
  // Each attempt gets a new manager. It becomes manager_ only when Connect returns 1, so a failed
  // attempt never leaves a half-connected manager in place.
  auto manager = std::make_unique<DbManager>(context_.path() + "Scripts/");
  int result = 0;
  context_.RunLong(this, [&](const Context::ProgressText&) {
    result = manager->Connect(connection_.server, connection_.user, connection_.password);
  });
  // 1 is the only success value; any other result shows the manager's error and wipes the
  // credentials.
  if (result != 1) {
    context_.Show(this, kCaptionError, FromLocal(manager->error()));
    connection_.Clear();
    return false;
  }
  manager_ = std::move(manager);
  accept();
  return true;
}

// ---- Database initiation ----

DatabaseInitiationDialog::DatabaseInitiationDialog(Context& context, std::unique_ptr<DbManager> manager,
                                                   ServerConnection connection, QWidget* parent)
    : QDialog(parent), context_(context), manager_(std::move(manager)), connection_(std::move(connection)) {
  setWindowTitle("Database initiation");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QString("Current program version: ") + kProgramVersion, this));
  auto* body = new QHBoxLayout;
  list_ = new QTreeWidget(this);
  list_->setColumnCount(2);
  list_->setHeaderLabels({"Database", "State"});
  list_->setRootIsDecorated(false);
  list_->setMinimumWidth(300);
  list_->header()->resizeSection(0, 150);
  // The lambda maps a null item, as when the selection is cleared, to row -1.
  connect(list_, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* item) { Select(item ? list_->indexOfTopLevelItem(item) : -1); });
  body->addWidget(list_, 1);
  auto* column = new QVBoxLayout;
  auto add = [&](const char* text, void (DatabaseInitiationDialog::*slot)()) {
    auto* b = new QPushButton(text, this);
    connect(b, &QPushButton::clicked, this, slot);
    // Buttons are stored under their labels so that ApplyState and the StateTip lists can enable
    // them by name.
    buttons_[text] = b;
    column->addWidget(b);
  };
  add("Create DB", &DatabaseInitiationDialog::CreateDb);
  add("Renew list", &DatabaseInitiationDialog::RenewList);
  add("Initiate", &DatabaseInitiationDialog::Initiate);
  add("Remove DB", &DatabaseInitiationDialog::RemoveDb);
  add("Rename DB", &DatabaseInitiationDialog::RenameDb);
  add("Uninitiate", &DatabaseInitiationDialog::Uninitiate);
  add("Renew KAVRA", &DatabaseInitiationDialog::RenewKavra);
  add("Renew cursor", &DatabaseInitiationDialog::RenewCursor);
  add("Diagnostic", &DatabaseInitiationDialog::Diagnostic);
  add("Query test", &DatabaseInitiationDialog::QueryTest);
  column->addStretch(1);
  auto* close = new QPushButton("Close", this);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  buttons_["Close"] = close;
  column->addWidget(close);
  body->addLayout(column);
  layout->addLayout(body, 1);
  tip_ = new QLabel(this);
  tip_->setWordWrap(true);
  tip_->setMinimumHeight(64);
  tip_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  layout->addWidget(tip_);
  resize(540, 440);

  // When the server is too old, ApplyState keeps Create DB and every operation disabled, but the
  // list is still filled.
  too_old_ = (manager_->server_flags() & kServerTooOld) != 0;
  if (too_old_)
    context_.Show(this, kCaptionError,
                  QString("ERROR! You have connected to earlier version of PostgreSQL server! To prevent possible errors "
                          "all operations with databases are currently blocked.") +
                      kPostgresPointer);
  Fill();
  // CheckAddon returns 1 when the add-on is present and 2 when it is missing; any other value
  // shows the manager's error.
  const int addon = manager_->CheckAddon();
  if (addon == 2)
    context_.Show(this, kCaptionError,
                  "There is no kavra contrib on the PostgreSQL server. The add-on library kavrapgaddon is installed "
                  "into the server's library folder as the README of KAVRA@Bramwick describes.");
  else if (addon != 1)
    context_.Show(this, kCaptionError, FromLocal(manager_->error()));
  // A result of 1 means the service database is missing and may be created after asking, and the
  // list is then refilled so it appears. A negative result is an error.
  const int service = manager_->CheckServiceDatabase();
  if (service == 1 && !too_old_ &&
      context_.Ask(this, kCaptionWarning,
                   "There is no 'master' database on the PostgreSQL server. Do you want to create it?")) {
    int result = 0;
    context_.RunLong(this, [&](const Context::ProgressText&) { result = manager_->Create("master"); });
    if (result != 1) context_.Show(this, kCaptionError, FromLocal(manager_->error()));
    Fill();
  } else if (service < 0) {
    context_.Show(this, kCaptionError, FromLocal(manager_->error()));
  }
  // The window starts with no selection, so only Create DB can be enabled and the tip asks the
  // user to pick a database.
  ApplyState(-1);
}

DatabaseInitiationDialog::~DatabaseInitiationDialog() {
  // The connection is dropped and wiped here too, for a window destroyed without passing through
  // done().
  if (manager_) manager_->Disconnect();
  connection_.Clear();
}

void DatabaseInitiationDialog::done(int result) {
  // Closing through accept or reject ends here, so the server connection is dropped and the
  // credentials wiped as soon as the window closes, not only on destruction.
  manager_->Disconnect();
  connection_.Clear();
  QDialog::done(result);
}

QString DatabaseInitiationDialog::tip() const { return tip_->text(); }

QPushButton* DatabaseInitiationDialog::button(const QString& text) const {
  // find is used rather than operator[], so asking for an unknown label returns null without
  // adding an entry.
  auto it = buttons_.find(text);
  return it == buttons_.end() ? nullptr : it->second;
}

int DatabaseInitiationDialog::Row(const QString& name) const {
  // The row is found by exact match in the first column, or -1 when absent; after a rename, for
  // example, the old name is no longer found.
  for (int i = 0; i < list_->topLevelItemCount(); ++i)
    if (list_->topLevelItem(i)->text(0) == name) return i;
  return -1;
}

QString DatabaseInitiationDialog::SelectedName() const {
  QTreeWidgetItem* item = list_->currentItem();
  return item ? item->text(0) : QString();
}

void DatabaseInitiationDialog::Fill(const std::string& select) {
  // Signals are blocked so that clearing and refilling the list do not call Select for each change
  // of the current item.
  const QSignalBlocker blocker(list_);
  list_->clear();
  // A negative count is an error and zero means an empty server; both leave the list empty,
  // because the loop runs up to max(count, 0).
  const int count = manager_->ListDatabases();
  if (count < 0) {
    context_.Show(this, kCaptionError, FromLocal(manager_->error()));
  } else if (count == 0) {
    context_.Show(this, kCaptionMessage, "No databases is found on current server");
  }
  for (int i = 0; i < std::max(count, 0); ++i)
    list_->addTopLevelItem(new QTreeWidgetItem(QStringList{FromLocal(manager_->Record(i)->name), QString()}));
  list_->setCurrentItem(nullptr);
  ApplyState(-1);
  // When a name is given, such as one just created or renamed, its row is selected and its state
  // read; a name that isn't found leaves nothing selected.
  if (!select.empty()) {
    const int row = Row(FromLocal(select));
    if (row >= 0) {
      list_->setCurrentItem(list_->topLevelItem(row));
      Select(row);
    }
  }
}

void DatabaseInitiationDialog::Select(int row) {
  // The current item is set with signals blocked, so this call is not entered again through
  // currentItemChanged.
  if (row >= 0 && list_->currentItem() != list_->topLevelItem(row)) {
    const QSignalBlocker blocker(list_);
    list_->setCurrentItem(list_->topLevelItem(row));
  }
  // The database's state is read from the server before its text and buttons are shown; row -1
  // only resets the tip and buttons.
  if (row >= 0) manager_->GetState(row);
  ShowRow(row);
  ApplyState(row);
}

void DatabaseInitiationDialog::ShowRow(int row) {
  // Rows outside the list are ignored, so -1 passes through safely from Select.
  if (row < 0 || row >= list_->topLevelItemCount()) return;
  list_->topLevelItem(row)->setText(1, FromLocal(manager_->ListText(row)));
}

void DatabaseInitiationDialog::ApplyState(int row) {
  buttons_["Create DB"]->setEnabled(!too_old_);
  // All operation buttons are disabled first, and the chosen tip then enables only its own list.
  for (const char* name : kOperationButtons) buttons_[name]->setEnabled(false);
  const DbRecord* record = row >= 0 ? manager_->Record(row) : nullptr;
  if (!record) {
    tip_->setText(kSelectTip);
    return;
  }
  if (too_old_) {
    tip_->setText(QString("You PostgreSQL server version is incompatible with current version of KAVRA@Bramwick.") +
                  kPostgresPointer);
    return;
  }
  const unsigned s = record->state;
  const StateTip* tip = nullptr;
  // The checks run in this order, so a state with several bits takes the first match:
  // NOT_INITIATED together with OLDER, for example, shows the not-initiated tip. Only the exact
  // value DB_STATE_CURRENT counts as current.
  if (s == DB_STATE_CURRENT) tip = &kCurrent;
  else if (s & DB_STATE_NOT_INITIATED) tip = &kNotInitiated;
  else if (s & (DB_STATE_NEWER | DB_STATE_ERRORS)) tip = &kNewer;
  else if (s & (DB_STATE_OLDER | DB_STATE_OLD_POSTGRES)) tip = &kOlder;
  else if (s & DB_STATE_SERVICE) tip = &kService;
  else tip = &kNewer;  // bits this version does not know
  tip_->setText(tip->tip);
  for (const char* name : tip->enabled) buttons_[name]->setEnabled(true);
}

bool DatabaseInitiationDialog::RunOperation(const QString& question,
                                            const std::function<int(DbManager&, int)>& operation) {
  // The operation works on the current row; with none selected, nothing runs and false is
  // returned.
  const int row = list_->indexOfTopLevelItem(list_->currentItem());
  if (row < 0) return false;
  // An empty question skips the confirmation.
  if (!question.isEmpty() && !context_.Ask(this, kCaptionMessage, question)) return false;
  int result = 0;
  context_.RunLong(this, [&](const Context::ProgressText&) { result = operation(*manager_, row); });
  // On failure the row's state text and buttons are redrawn from what the manager holds. On
  // success the caller decides whether to reselect the row or refill the list.
  if (result != 1) {
    context_.Show(this, kCaptionError, FromLocal(manager_->error()));
    ShowRow(row);
    ApplyState(row);
    return false;
  }
  return true;
}

void DatabaseInitiationDialog::CreateDb() {
  // A template that already holds MCHAR only triggers a warning, and the user may go on.
  if (manager_->CheckTemplateMchar() == 1 &&
      !context_.Ask(this, kCaptionWarning,
                    "ATTENTION! MCHAR data type and it's functions are allready included in database template on "
                    "PostgreSQL server you're currently using. Creating a new database on this server using "
                    "KAVRA@Bramwick can lead to unstable work and possible data loss. Are you sure you want to "
                    "continue?"))
    return;
  constexpr const char* kCollate =
      "ERROR! String sort order of your PostgreSQL deffer from en_EN.UTF-8. This can lead to further errors. If you "
      "want to continue press ok.";
  constexpr const char* kCtype =
      "ERROR! Character classification of your PostgreSQL deffer from en_US.utf8. This can lead to further errors. If "
      "you want to continue press ok.";
  // From CheckEncodings, 0 means no problem and 1 to 3 are errors that stop creation. 4 asks about
  // the sort order and then, falling through, about character classification; any other value asks
  // only about the latter.
  switch (manager_->CheckEncodings()) {
    case 0:
      break;
    case 1:
      context_.Show(this, kCaptionError, "ERROR! Error query encodings of your PostgreSQL.");
      return;
    case 2:
      context_.Show(this, kCaptionError,
                    "ERROR! Server encodings of your PostgreSQL deffer from UTF8. This can lead to further errors. "
                    "Change your server and client encodings to UTF8 and then repeat database creation procedure.");
      return;
    case 3:
      context_.Show(this, kCaptionError,
                    "ERROR! Client encodings of your PostgreSQL deffer from UTF8. This can lead to further errors. "
                    "Change your client encodings to UTF8 and then repeat database creation procedure.");
      return;
    case 4:
      if (!context_.Ask(this, kCaptionWarning, kCollate)) return;
      [[fallthrough]];
    default:
      if (!context_.Ask(this, kCaptionWarning, kCtype)) return;
      break;
  }
  // An empty name means the naming window was cancelled.
  const QString name = NameDatabaseDialog::Ask(context_, this);
  if (name.isEmpty()) return;
  const std::string local = ToLocal(name);
  int result = 0;
  context_.RunLong(this, [&](const Context::ProgressText&) { result = manager_->Create(local); });
  if (result != 1) context_.Show(this, kCaptionError, FromLocal(manager_->error()));
  // The list is refilled even when creation failed. The name passes through
  // DbManager::NormalizeName before its row is looked up.
  Fill(DbManager::NormalizeName(local));
}

void DatabaseInitiationDialog::RenewList() { Fill(); }

void DatabaseInitiationDialog::Initiate() {
  const QString name = SelectedName();
  // The row is reselected by name so that Select reads the state again after the operation changed
  // it.
  if (RunOperation("ATTENTION! You are about to initiate " + name + " !",
                   [](DbManager& m, int row) { return m.Initiate(row); }))
    Select(Row(name));
}

void DatabaseInitiationDialog::Uninitiate() {
  const QString name = SelectedName();
  if (RunOperation("ATTENTION! You are about to uninitiate " + name +
                       " ! This operation can lead to data loss in the database! Continue?",
                   [](DbManager& m, int row) { return m.Uninitiate(row); }))
    Select(Row(name));
}

void DatabaseInitiationDialog::RenewKavra() {
  const QString name = SelectedName();
  if (RunOperation("ATTENTION! You are about to renew " + name + " !",
                   [](DbManager& m, int row) { return m.Upgrade(row); }))
    Select(Row(name));
}

void DatabaseInitiationDialog::RemoveDb() {
  const QString name = SelectedName();
  if (RunOperation("ATTENTION! Are you sure you want to remove " + name + " ?",
                   [](DbManager& m, int row) { return m.Remove(row); }))
    Fill();
}

void DatabaseInitiationDialog::RenameDb() {
  // The new name is asked for only when a database is selected.
  if (SelectedName().isEmpty()) return;
  const QString name = NameDatabaseDialog::Ask(context_, this);
  if (name.isEmpty()) return;
  const std::string local = ToLocal(name);
  // Renaming asks for no confirmation; `local` is captured by reference and outlives the call.
  if (RunOperation(QString(), [&local](DbManager& m, int row) { return m.Rename(row, local); }))
    Fill(DbManager::NormalizeName(local));
}

void DatabaseInitiationDialog::RenewCursor() {
  // This operation bypasses RunOperation because it also reports success, and on failure it shows
  // a fixed text instead of the manager's error.
  const int row = list_->indexOfTopLevelItem(list_->currentItem());
  if (row < 0) return;
  int result = 0;
  context_.RunLong(this, [&](const Context::ProgressText&) { result = manager_->RenewCursorSupport(row); });
  if (result == 1) context_.Show(this, kCaptionMessage, "Cursor renew success");
  else context_.Show(this, kCaptionError, "Error! Can't cursor renew!");
  ShowRow(row);
  ApplyState(row);
}

void DatabaseInitiationDialog::Diagnostic() {
  // The report is read from the manager only after Diagnose returned 1.
  if (!RunOperation(QString(), [](DbManager& m, int row) { return m.Diagnose(row); })) return;
  DiagnosticResultsDialog results(context_, manager_->report(), this);
  context_.Exec(results);
}

void DatabaseInitiationDialog::QueryTest() {
  const QString name = SelectedName();
  if (name.isEmpty()) return;
  QueryTestDialog dialog(context_, connection_, ToLocal(name), this);
  // The query test window is shown only when its ready() is true.
  if (dialog.ready()) context_.Exec(dialog);
}

// ---- Name Database ----

NameDatabaseDialog::NameDatabaseDialog(Context& context, QWidget* parent) : QDialog(parent), context_(context) {
  setWindowTitle("Name Database");
  auto* layout = new QVBoxLayout(this);
  field_ = new QLineEdit(this);
  // The 63-character limit here matches the one Valid checks.
  field_->setMaxLength(63);
  layout->addWidget(field_);
  auto* memo = new QLabel(
      QString("MEMO:\r\n\r\nDatabase name should correspond to the following rules:\r\n\r\n1) Allowable signs: Roman "
              "alphabet, numbers, underline sign '_'.\r\n\r\n2) Name should start with a letter.")
          .replace("\r\n", "\n"),
      this);
  memo->setWordWrap(true);
  memo->setFrameShape(QFrame::StyledPanel);
  memo->setMargin(6);
  layout->addWidget(memo);
  AddButtonRow(layout, this, "Ok", &NameDatabaseDialog::Ok, "Cancel", &QDialog::reject);
  setMinimumWidth(360);
}

bool NameDatabaseDialog::Valid(const QString& name) {
  // The name needs an ASCII letter first, then letters, digits or underscores only: "db_1" passes,
  // while "1db" and "my-db" fail. The pattern is compiled once and shared by every call.
  static const QRegularExpression pattern("^[A-Za-z][A-Za-z0-9_]*$");
  return name.size() <= 63 && pattern.match(name).hasMatch();
}

void NameDatabaseDialog::Ok() {
  if (!Valid(field_->text())) {
    context_.Show(this, kCaptionError, "ERROR! Name you've entered is not valid. Please enter another name!");
    return;
  }
  // The name is stored only when valid, so Ask returns an empty string on Cancel or when the
  // window is closed.
  name_ = field_->text();
  accept();
}

QString NameDatabaseDialog::Ask(Context& context, QWidget* parent) {
  NameDatabaseDialog dialog(context, parent);
  // An empty string is returned unless the window was accepted.
  return context.Exec(dialog) == QDialog::Accepted ? dialog.name() : QString();
}

// ---- Diagnostic results ----

QString ReportForScreen(const std::string& report) { return FromLocal(report).replace("\r\n", "\n"); }

// The clipboard gets the screen form of the report, with CRLF turned into LF.
void CopyReport(const std::string& report) { QApplication::clipboard()->setText(ReportForScreen(report)); }

void SaveReport(Context& context, QWidget* parent, const std::string& report, const char* open_failure) {
  const QString path = context.ChooseFile(parent, "Save as", kFilterLogFiles, true);
  if (path.isEmpty()) return;
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    context.Show(parent, kCaptionError, open_failure);
    return;
  }
  // The report's own bytes are written with their line ends unchanged. Success needs the full byte
  // count and a successful flush.
  const bool written = file.write(report.data(), static_cast<qint64>(report.size())) ==
                           static_cast<qint64>(report.size()) &&
                       file.flush();
  file.close();
  // A partly written file is removed, so no truncated report is left behind.
  if (!written || file.error() != QFileDevice::NoError) file.remove();
}

DiagnosticResultsDialog::DiagnosticResultsDialog(Context& context, const std::string& report, QWidget* parent)
    : QDialog(parent), context_(context), report_(report) {
  setWindowTitle("Diagnostic results");
  auto* layout = new QVBoxLayout(this);
  text_ = new QPlainTextEdit(this);
  text_->setReadOnly(true);
  // report_ holds a copy of the report, and Copy and Save as use that copy rather than the text
  // shown.
  text_->setPlainText(ReportForScreen(report_));
  layout->addWidget(text_);
  auto* buttons = new QHBoxLayout;
  auto* copy = new QPushButton("Copy", this);
  connect(copy, &QPushButton::clicked, this, &DiagnosticResultsDialog::Copy);
  auto* save = new QPushButton("Save as", this);
  connect(save, &QPushButton::clicked, this, &DiagnosticResultsDialog::SaveAs);
  auto* close = new QPushButton("Close", this);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  buttons->addWidget(copy);
  buttons->addWidget(save);
  buttons->addStretch(1);
  buttons->addWidget(close);
  layout->addLayout(buttons);
  resize(520, 400);
}

QString DiagnosticResultsDialog::text() const { return text_->toPlainText(); }
void DiagnosticResultsDialog::Copy() { CopyReport(report_); }
void DiagnosticResultsDialog::SaveAs() { SaveReport(context_, this, report_, "Unable to open file you have selected"); }

}  // namespace kavra::manager
