// The converter's windows: "Converter selection" (the four directions) and "Converter" (the
// connection and the folder of one direction, and the run).
#ifndef KAVRA_MANAGER_CONVERTERDIALOGS_H
#define KAVRA_MANAGER_CONVERTERDIALOGS_H

#include <QDialog>

#include "CsvConverter.h"
#include "ManagerUi.h"

class QCheckBox;
class QLabel;
class QLineEdit;

namespace kavra::manager {

class ConverterSelectionDialog : public QDialog {
  Q_OBJECT
 public:
  ConverterSelectionDialog(Context& context, QWidget* parent);
  void Open(CsvConverter::ServerKind kind, CsvConverter::Direction direction);

 private:
  Context& context_;
};

class ConverterDialog : public QDialog {
  Q_OBJECT
 public:
  ConverterDialog(Context& context, CsvConverter::ServerKind kind, CsvConverter::Direction direction,
                  QWidget* parent);

  QLineEdit* server() const { return server_; }
  QLineEdit* database() const { return database_; }
  QLineEdit* user() const { return user_; }
  QLineEdit* password() const { return password_; }
  QLineEdit* path() const { return path_; }
  QCheckBox* skip_missing() const { return skip_; }

  void Browse();
  // Runs the converter with the fields; true when every table was done.
  bool Start();
  // Empties the fields and closes.
  void CloseDialog();

 private:
  Context& context_;
  CsvConverter::ServerKind kind_;
  CsvConverter::Direction direction_;
  QLineEdit* server_;
  QLineEdit* database_;
  QLineEdit* user_;
  QLineEdit* password_;
  QLineEdit* path_;
  QCheckBox* skip_;
  int keep_server_, keep_database_, keep_user_;
};

}  // namespace kavra::manager

#endif
