// "SQL query test": runs a Transact-SQL query on a database through the "SQL Server" driver and
// shows at most 50 rows of 49 columns, optionally with the translator's text of the query.
#ifndef KAVRA_MANAGER_QUERYTESTDIALOG_H
#define KAVRA_MANAGER_QUERYTESTDIALOG_H

#include <QDialog>

#include <memory>
#include <string>

#include "DatabaseDialogs.h"
#include "TranslatorBinding.h"

class QCheckBox;
class QListWidget;
class QPlainTextEdit;
class QTableWidget;

namespace kavra::manager {

class QueryTestDialog : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kGridSize = 50;
  static constexpr int kMaxRows = 50;
  static constexpr int kMaxColumns = 49;
  static constexpr int kMaxTables = 128;
  static constexpr int kMaxValue = 127;      // characters of a value or a column title
  static constexpr int kMaxQuery = 10239;    // characters of the query text

  // Connects (a failure is shown and leaves the dialog not ready), fills the table list and binds
  // the translator library.
  QueryTestDialog(Context& context, const ServerConnection& connection, const std::string& database,
                  QWidget* parent);
  ~QueryTestDialog() override;
  bool ready() const { return ready_; }

  QListWidget* tables() const { return tables_; }
  QPlainTextEdit* query() const { return query_; }
  QCheckBox* show_translation() const { return show_translation_; }
  QPlainTextEdit* translation() const { return translation_; }
  QPlainTextEdit* status() const { return status_; }
  QTableWidget* grid() const { return grid_; }

  void RenewTables();
  void Execute();

 private:
  struct Odbc;

  Context& context_;
  std::unique_ptr<Odbc> odbc_;
  TranslatorBinding translator_;
  bool ready_ = false;
  QListWidget* tables_;
  QPlainTextEdit* query_;
  QCheckBox* show_translation_;
  QPlainTextEdit* translation_;
  QPlainTextEdit* status_;
  QTableWidget* grid_;
};

}  // namespace kavra::manager

#endif
