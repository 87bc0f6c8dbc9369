// "Diagnostic": the report on the program's modules and registry keys, and the translator's
// logging switch.
#ifndef KAVRA_MANAGER_DIAGNOSTICDIALOG_H
#define KAVRA_MANAGER_DIAGNOSTICDIALOG_H

#include <QDialog>

#include <string>

#include "ManagerUi.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace kavra::manager {

class DiagnosticDialog : public QDialog {
  Q_OBJECT
 public:
  // Reads the logging settings; when they can't be read the failure is shown and the dialog is
  // not ready.
  DiagnosticDialog(Context& context, QWidget* parent);
  bool ready() const { return ready_; }

  QLineEdit* log_path() const { return path_; }
  QLabel* log_state() const { return state_; }
  QPushButton* log_button() const { return switch_; }
  QPushButton* copy_button() const { return copy_; }
  QPushButton* save_button() const { return save_; }
  QString report_title() const;
  const std::string& report() const { return report_; }

  void Start();
  void Copy();
  void SaveAs();
  void Browse();
  void Switch();

  // The module report: the libraries with their versions, the registry keys with their values.
  static std::string ModuleReport(const std::string& path);

 private:
  void ShowLogging(bool on);
  bool TurnOn();
  void TurnOff();

  Context& context_;
  bool ready_ = false;
  bool logging_ = false;
  std::string report_;
  QLabel* title_;
  QPlainTextEdit* text_;
  QPushButton* copy_;
  QPushButton* save_;
  QLineEdit* path_;
  QPushButton* browse_;
  QLabel* state_;
  QPushButton* switch_;
};

}  // namespace kavra::manager

#endif
