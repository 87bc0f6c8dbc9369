/*
 * Builds the converter's two windows: a selection window whose four buttons each open a modal
 * Converter window for one server kind and direction (dump to CSV or load from CSV), and that
 * Converter window itself. The Converter window fills its server, database and user fields from
 * values Context keeps under keys chosen by server kind. Start stores those values again, then
 * runs a CsvConverter inside Context::RunLong: connect, set the base path, prepare, process the
 * tables one by one with progress text, and tear down. The outcome is shown in a message box, and
 * CloseDialog empties every field before rejecting.
 */
#include "ConverterDialogs.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "LibWorkRegDoubleLite.h"

namespace kavra::manager {

using Kind = CsvConverter::ServerKind;
using Direction = CsvConverter::Direction;

ConverterSelectionDialog::ConverterSelectionDialog(Context& context, QWidget* parent)
    : QDialog(parent), context_(context) {
  setWindowTitle("Converter selection");
  auto* layout = new QVBoxLayout(this);
  auto* note = new QLabel(
      "Select DBMS you want to work with. To work with MS SQL Server, you don't have to deactivate KAVRA.", this);
  note->setWordWrap(true);
  layout->addWidget(note);
  auto* grid = new QGridLayout;
  struct Choice {
    const char* text;
    Kind kind;
    Direction direction;
  };
  // Each button's grid cell comes from its index, with i / 2 as the row and i % 2 as the column,
  // so the two dumps fill row 0 and the two loads fill row 1.
  const Choice choices[] = {{"PostgreSQL ----> CSV", Kind::PostgreSQL, Direction::Dump},
                            {"MS SQL Server ----> CSV", Kind::SqlServer, Direction::Dump},
                            {"CSV ---> PostgreSQL", Kind::PostgreSQL, Direction::Load},
                            {"CSV ---> MS SQL Server", Kind::SqlServer, Direction::Load}};
  int i = 0;
  for (const Choice& c : choices) {
    auto* button = new QPushButton(c.text, this);
    // The lambda captures the Choice by value because `choices` is a local array that ends with
    // the constructor.
    connect(button, &QPushButton::clicked, this, [this, c] { Open(c.kind, c.direction); });
    grid->addWidget(button, i / 2, i % 2);
    ++i;
  }
  layout->addLayout(grid);
  auto* close = new QPushButton("Close", this);
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  layout->addWidget(close, 0, Qt::AlignRight);
  setMinimumWidth(420);
}

void ConverterSelectionDialog::Open(Kind kind, Direction direction) {
  // The dialog is a local of this call, so each click builds a fresh window with fields refilled
  // from the kept values.
  ConverterDialog dialog(context_, kind, direction, this);
  context_.Exec(dialog);
}

ConverterDialog::ConverterDialog(Context& context, Kind kind, Direction direction, QWidget* parent)
    : QDialog(parent), context_(context), kind_(kind), direction_(direction) {
  setWindowTitle("Converter");
  const bool dump = direction == Direction::Dump;
  const bool ms = kind == Kind::SqlServer;
  // SQL Server and PostgreSQL keep their last server, database and user under separate keys, so
  // using one kind does not overwrite the other's values.
  keep_server_ = ms ? REG_MS_CONV_SRV : REG_POST_CONV_SRV;
  keep_database_ = ms ? REG_MS_CONV_DB : REG_POST_CONV_DB;
  keep_user_ = ms ? REG_MS_CONV_USR : REG_POST_CONV_USR;

  auto* layout = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  auto row = [&](int r, const char* label, QLineEdit*& edit) {
    grid->addWidget(new QLabel(label, this), r, 0);
    edit = new QLineEdit(this);
    grid->addWidget(edit, r, 1);
  };
  row(0, "DBMS server network name or address", server_);
  row(1, dump ? "Name of database you want to dump" : "Name of database in which to load the dump", database_);
  row(2, "User name", user_);
  row(3, dump && ms ? "Pasword" : "Password", password_);
  password_->setEchoMode(QLineEdit::Password);
  row(4, "Path to the dump", path_);
  auto* browse = new QPushButton("...", this);
  browse->setFixedWidth(32);
  connect(browse, &QPushButton::clicked, this, &ConverterDialog::Browse);
  grid->addWidget(browse, 4, 2);
  grid->setColumnMinimumWidth(1, 220);
  layout->addLayout(grid);
  auto* hint = new QLabel(dump ? "Path to folder on you local machine, in which to put the dump (dump folder name will be "
                                 "the same as the database name)"
                               : "Select folder on your local machine, in which the dump is situated",
                          this);
  hint->setWordWrap(true);
  layout->addWidget(hint);
  skip_ = new QCheckBox("Skip tables, not listed in the database", this);
  skip_->setChecked(true);
  // Skipping missing tables matters only when loading: for a dump the box stays checked but
  // disabled, and Start reads it only for Load.
  skip_->setEnabled(!dump);
  layout->addWidget(skip_);
  AddButtonRow(layout, this, "Start", &ConverterDialog::Start, "Close", &ConverterDialog::CloseDialog);

  // Only these three fields come back from earlier runs; the password and the path always start
  // empty.
  server_->setText(Context::Kept(keep_server_));
  database_->setText(Context::Kept(keep_database_));
  user_->setText(Context::Kept(keep_user_));
}

void ConverterDialog::Browse() {
  if (direction_ == Direction::Dump) {
    const QString folder = context_.ChooseFolder(this, "Select folder to the dump in");
    if (!folder.isEmpty()) path_->setText(folder);
  } else {
    const QString file = context_.ChooseFile(this, "_list_tables.inf", kFilterListFile, false);
    if (!file.isEmpty()) path_->setText(file);
  }
}

bool ConverterDialog::Start() {
  // The values are kept before the run starts, so they are stored even when connecting fails.
  Context::Keep(keep_server_, server_->text());
  Context::Keep(keep_database_, database_->text());
  Context::Keep(keep_user_, user_->text());
  const std::string server = ToLocal(server_->text()), database = ToLocal(database_->text()),
                    user = ToLocal(user_->text()), path = ToLocal(path_->text());
  // The password is not const so that its bytes can be overwritten with zeros after the run.
  std::string password = ToLocal(password_->text());

  CsvConverter converter(kind_, direction_);
  if (direction_ == Direction::Load) converter.set_skip_missing(skip_->isChecked());
  // `step` records how far the run got. Only kDone counts as success, so a quit during the table
  // loop or a failure in any phase takes the error branch below.
  enum Step { kConnect, kPrepare, kTable, kDone } step = kConnect;
  int result = CONVERT_OK;
  context_.RunLong(this, [&](const Context::ProgressText& progress) {
    result = converter.Connect(server, database, user, password);
    if (result != CONVERT_OK) return;
    step = kPrepare;
    // The base path is set between a successful Connect and Prepare.
    converter.SetBasePath(path);
    result = converter.Prepare();
    if (result == CONVERT_OK) {
      step = kTable;
      std::string name;
      int index = 0;
      // Ending the program stops the run between two tables; a table is never left half done.
      while (!context_.quitting() && converter.NextTable(name, index)) {
        // `index` counts from zero, so the first table shows as "Number 1 of" table_count().
        progress(QString("Curently working with table:\n%1\nNumber %2 of %3.")
                     .arg(FromLocal(name))
                     .arg(index + 1)
                     .arg(converter.table_count()));
        result = converter.ProcessTable();
        if (result != CONVERT_OK) break;
      }
      if (result == CONVERT_OK && !context_.quitting()) step = kDone;
    }
    // TearDown runs whatever Prepare or the tables returned, but not after a failed Connect,
    // because the lambda returned early.
    converter.TearDown();
  });
  // This overwrites the local copy of the password once the run is over; the line edit still holds
  // it until CloseDialog.
  std::fill(password.begin(), password.end(), '\0');

  if (step == kDone) {
    context_.Show(this, kCaptionMessage, "All operations are complete");
    return true;
  }
  // CONVERT_NO_HANDLE gets a fixed text, and any other failure shows the converter's own message.
  if (result == CONVERT_NO_HANDLE) context_.Show(this, kCaptionError, "ODBC driver error.");
  else context_.Show(this, kCaptionError, FromLocal(converter.error()));
  return false;
}

void ConverterDialog::CloseDialog() {
  // All five edits are cleared, the password included, before the window closes.
  for (QLineEdit* e : {server_, database_, user_, password_, path_}) e->clear();
  reject();
}

}  // namespace kavra::manager
