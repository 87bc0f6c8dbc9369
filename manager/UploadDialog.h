// "Upload MSSQL dump": runs a script dump made on SQL Server against a PostgreSQL database.
#ifndef KAVRA_MANAGER_UPLOADDIALOG_H
#define KAVRA_MANAGER_UPLOADDIALOG_H

#include <QDialog>

#include "ManagerUi.h"

class QLineEdit;

namespace kavra::manager {

class UploadDialog : public QDialog {
  Q_OBJECT
 public:
  UploadDialog(Context& context, QWidget* parent);

  QLineEdit* server() const { return server_; }
  QLineEdit* database() const { return database_; }
  QLineEdit* login() const { return login_; }
  QLineEdit* password() const { return password_; }
  QLineEdit* path() const { return path_; }

  void Browse();
  // True when the whole dump was uploaded.
  bool Upload();

 private:
  Context& context_;
  QLineEdit* server_;
  QLineEdit* database_;
  QLineEdit* login_;
  QLineEdit* password_;
  QLineEdit* path_;
};

}  // namespace kavra::manager

#endif
