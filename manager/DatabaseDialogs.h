// The database dialogs over the database manager: "DBMS server connection", "Database
// initiation", "Name Database" and "Diagnostic results".
#ifndef KAVRA_MANAGER_DATABASEDIALOGS_H
#define KAVRA_MANAGER_DATABASEDIALOGS_H

#include <QDialog>

#include <map>
#include <memory>
#include <string>

#include "DbManager.h"
#include "ManagerUi.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;

namespace kavra::manager {

// The texts entered in "DBMS server connection", kept while the database dialogs are open.
struct ServerConnection {
  std::string server, user, password;
  void Clear();
};

class ServerConnectionDialog : public QDialog {
  Q_OBJECT
 public:
  ServerConnectionDialog(Context& context, QWidget* parent);
  ~ServerConnectionDialog() override;

  QLineEdit* server() const { return server_; }
  QLineEdit* user() const { return user_; }
  QLineEdit* password() const { return password_; }

  // Connects with the fields; on success the dialog is accepted and keeps the connected manager.
  bool Connect();
  std::unique_ptr<DbManager> TakeManager() { return std::move(manager_); }
  ServerConnection Take() { return std::move(connection_); }

 private:
  Context& context_;
  QLineEdit* server_;
  QLineEdit* user_;
  QLineEdit* password_;
  std::unique_ptr<DbManager> manager_;
  ServerConnection connection_;
};

class DatabaseInitiationDialog : public QDialog {
  Q_OBJECT
 public:
  // Runs the checks of the opening (messages included) and fills the list.
  DatabaseInitiationDialog(Context& context, std::unique_ptr<DbManager> manager, ServerConnection connection,
                           QWidget* parent);
  ~DatabaseInitiationDialog() override;

  QTreeWidget* list() const { return list_; }
  QString tip() const;
  QPushButton* button(const QString& text) const;
  DbManager& manager() { return *manager_; }
  // The list's row of a database, or -1.
  int Row(const QString& name) const;
  void Select(int row);

  void CreateDb();
  void RenewList();
  void Initiate();
  void RemoveDb();
  void RenameDb();
  void Uninitiate();
  void RenewKavra();
  void RenewCursor();
  void Diagnostic();
  void QueryTest();

  void done(int result) override;

 private:
  void Fill(const std::string& select = {});
  void ShowRow(int row);
  void ApplyState(int row);
  QString SelectedName() const;
  // Asks `question` (caption "Message"), runs `operation` under the "Please wait" window and shows
  // its failure; true when it succeeded.
  bool RunOperation(const QString& question, const std::function<int(DbManager&, int)>& operation);

  Context& context_;
  std::unique_ptr<DbManager> manager_;
  ServerConnection connection_;
  QTreeWidget* list_;
  QLabel* tip_;
  std::map<QString, QPushButton*> buttons_;
  bool too_old_ = false;
};

class NameDatabaseDialog : public QDialog {
  Q_OBJECT
 public:
  NameDatabaseDialog(Context& context, QWidget* parent);
  QLineEdit* field() const { return field_; }
  // The accepted name; empty when cancelled.
  QString name() const { return name_; }
  static bool Valid(const QString& name);
  void Ok();

  // Opens the dialog; the accepted name or empty.
  static QString Ask(Context& context, QWidget* parent);

 private:
  Context& context_;
  QLineEdit* field_;
  QString name_;
};

class DiagnosticResultsDialog : public QDialog {
  Q_OBJECT
 public:
  DiagnosticResultsDialog(Context& context, const std::string& report, QWidget* parent);
  QString text() const;
  void Copy();
  void SaveAs();

 private:
  Context& context_;
  std::string report_;
  QPlainTextEdit* text_;
};

// "Copy" and "Save as" of the report dialogs. The report keeps its "\r\n" line ends in a file;
// on the clipboard and on screen the lines end with "\n".
QString ReportForScreen(const std::string& report);
void CopyReport(const std::string& report);
void SaveReport(Context& context, QWidget* parent, const std::string& report, const char* open_failure);

}  // namespace kavra::manager

#endif
