// The main window "KAVRA@Bramwick": the program information, the activation state with its
// button, and the menu that opens the tools.
#ifndef KAVRA_MANAGER_MAINWINDOW_H
#define KAVRA_MANAGER_MAINWINDOW_H

#include <QMainWindow>

#include <map>

#include "ManagerUi.h"
#include "activation.h"

class QAction;
class QLabel;
class QPushButton;

namespace kavra::manager {

class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  explicit MainWindow(Context& context);

  // The menu commands, by their resource numbers.
  enum Command {
    kExit = 105,
    kConverter = 32773,
    kDatabaseInitiation = 32782,
    kUploadDump = 32795,
    kDiagnostic = 32778,
    kTranslatorTest = 32779,
    kAbout = 32780,
    kHelp = 32783,
  };
  QAction* action(Command command) const;
  QPushButton* activation_button() const { return button_; }
  QString state_text() const;
  QString hint_text() const;

  // Shows the activation state read from the configuration.
  void ShowState();
  // The activation button.
  void SwitchState();

  void OpenConverterSelection();
  void OpenDatabaseInitiation();
  void OpenUpload();
  void OpenDiagnostic();
  void OpenTranslatorTest();
  void OpenAbout();
  void OpenHelp();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QAction* AddAction(QMenu* menu, const char* text, Command command);
  void SetToolsEnabled(bool active);

  Context& context_;
  ActivationSwitch switch_;
  QLabel* state_;
  QLabel* hint_;
  QPushButton* button_;
  std::map<int, QAction*> actions_;
};

}  // namespace kavra::manager

#endif
