/*
 * Builds the main window: a menu whose actions are recorded by Command in actions_, a program
 * information box from the translator library's version block, and a state box whose texts and
 * button follow the activation switch. ShowState reads the switch state, sets the texts and
 * decides which tools are enabled; SwitchState swaps the state and then calls ShowState. Most Open
 * methods run a dialog through context_.Exec, and some first skip dialogs that report they aren't
 * ready. closeEvent refuses to close while context_ reports a long operation.
 */
#include "MainWindow.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "ConverterDialogs.h"
#include "DatabaseDialogs.h"
#include "DiagnosticDialog.h"
#include "HelpAboutDialogs.h"
#include "TranslatorTestDialog.h"
#include "Startup.h"
#include "UploadDialog.h"
#include "platform/version_block.h"

namespace kavra::manager {

namespace {

constexpr const char* kActiveText =
    "KAVRA is currently working. All access to DBMS server is implemented through the translator.";
constexpr const char* kActiveHint = "press button to deactivate KAVRA";
constexpr const char* kInactiveText =
    "KAVRA is currently on hold. All access to DBMS server is implemented through MS SQL Server ODBC driver.";
constexpr const char* kInactiveHint = "press button to activate KAVRA";
constexpr const char* kUnreadableText = "Unable to get necessary strings from system registry";

}  // namespace

// context_ is declared before switch_, so it is already bound when MakeSwitchUi receives context
// in the initializer list.
MainWindow::MainWindow(Context& context) : context_(context), switch_(MakeSwitchUi(context, this)) {
  setWindowTitle(kProgramTitle);
  setWindowIcon(QIcon(":/kavra.png"));

  QMenu* file = menuBar()->addMenu("&File");
  QAction* exit = AddAction(file, "Exit", kExit);
  // With ApplicationShortcut, Alt+X reaches the Exit action whenever any window of the application
  // is active, not only this one.
  exit->setShortcut(QKeySequence(Qt::ALT | Qt::Key_X));
  exit->setShortcutContext(Qt::ApplicationShortcut);
  connect(exit, &QAction::triggered, this, &QWidget::close);
  QMenu* tools = menuBar()->addMenu("&Tools");
  connect(AddAction(tools, "Converter", kConverter), &QAction::triggered, this, &MainWindow::OpenConverterSelection);
  connect(AddAction(tools, "Database initiation", kDatabaseInitiation), &QAction::triggered, this,
          &MainWindow::OpenDatabaseInitiation);
  connect(AddAction(tools, "Upload dump", kUploadDump), &QAction::triggered, this, &MainWindow::OpenUpload);
  connect(AddAction(tools, "Diagnostic", kDiagnostic), &QAction::triggered, this, &MainWindow::OpenDiagnostic);
  connect(AddAction(tools, "Translator test", kTranslatorTest), &QAction::triggered, this,
          &MainWindow::OpenTranslatorTest);
  QMenu* about = menuBar()->addMenu("&About");
  connect(AddAction(about, " About", kAbout), &QAction::triggered, this, &MainWindow::OpenAbout);
  connect(AddAction(about, " Help", kHelp), &QAction::triggered, this, &MainWindow::OpenHelp);

  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);

  const platform::VersionInfo version = platform::ReadVersionInfo(context_.path() + kTranslatorLibrary);
  auto* info = new QGroupBox("Program information", central);
  auto* info_layout = new QGridLayout(info);
  info_layout->addWidget(new QLabel("Product name:", info), 0, 0);
  info_layout->addWidget(new QLabel(FromLocal(version.product_name), info), 0, 1);
  info_layout->addWidget(new QLabel("Product version:", info), 1, 0);
  info_layout->addWidget(new QLabel(FromLocal(version.product_version), info), 1, 1);
  info_layout->setColumnStretch(1, 1);
  layout->addWidget(info);

  auto* state = new QGroupBox("State", central);
  auto* state_layout = new QVBoxLayout(state);
  state_ = new QLabel(state);
  state_->setWordWrap(true);
  state_layout->addWidget(state_);
  state_layout->addStretch(1);
  hint_ = new QLabel(state);
  state_layout->addWidget(hint_, 0, Qt::AlignHCenter);
  button_ = new QPushButton(state);
  button_->setMinimumWidth(140);
  state_layout->addWidget(button_, 0, Qt::AlignHCenter);
  connect(button_, &QPushButton::clicked, this, &MainWindow::SwitchState);
  layout->addWidget(state, 1);

  setCentralWidget(central);
  setGeometry(300, 300, 500, 450);
  setFixedSize(500, 450);
  // This runs last because SetToolsEnabled dereferences action(c) without a check, so every tool
  // action must already be in actions_.
  ShowState();
}

QAction* MainWindow::AddAction(QMenu* menu, const char* text, Command command) {
  QAction* action = menu->addAction(text);
  action->setData(static_cast<int>(command));
  // A second action for the same command replaces the first in actions_.
  actions_[command] = action;
  return action;
}

QAction* MainWindow::action(Command command) const {
  auto it = actions_.find(command);
  // A command never added gives nullptr.
  return it == actions_.end() ? nullptr : it->second;
}

QString MainWindow::state_text() const { return state_->text(); }
QString MainWindow::hint_text() const { return hint_->text(); }

void MainWindow::SetToolsEnabled(bool active) {
  // Tools need both an active state and admin. For example, active without admin disables all
  // three. Upload, diagnostic, about, help and exit are never disabled here.
  const bool on = active && context_.admin();
  for (Command c : {kDatabaseInitiation, kConverter, kTranslatorTest}) action(c)->setEnabled(on);
}

void MainWindow::ShowState() {
  // The activation button depends only on admin, whatever the state.
  button_->setEnabled(context_.admin());
  switch (switch_.State()) {
    case STATE_ACTIVE:
      state_->setText(kActiveText);
      hint_->setText(kActiveHint);
      button_->setText("Deactivate");
      SetToolsEnabled(true);
      break;
    case STATE_INACTIVE:
      state_->setText(kInactiveText);
      hint_->setText(kInactiveHint);
      button_->setText("Activate");
      SetToolsEnabled(false);
      break;
    // Any state other than active or inactive lands here. The button still reads "Activate", but
    // SwitchState refuses to swap while the state can't be read.
    default:
      state_->setText(kUnreadableText);
      hint_->clear();
      button_->setText("Activate");
      SetToolsEnabled(false);
      break;
  }
}

void MainWindow::SwitchState() {
  const int state = switch_.State();
  if (state == STATE_UNREADABLE) {
    context_.Show(this, kCaptionError, "Can not access system registy");
    return;
  }
  // An active state is deactivated and any other readable state is activated; for example,
  // STATE_INACTIVE becomes SwapKind::Activate.
  const SwapKind kind = state == STATE_ACTIVE ? SwapKind::Deactivate : SwapKind::Activate;
  switch_.Swap(kind, SWAP_OPTION_MESSAGES);
  // Also after a failure: the registry may have switched before a file step failed, and the
  // window shows the state the registry holds.
  ShowState();
}

void MainWindow::OpenConverterSelection() {
  // Modeless, but the main window stays disabled while it is open.
  auto* selection = new ConverterSelectionDialog(context_, this);
  selection->setAttribute(Qt::WA_DeleteOnClose);
  selection->setWindowModality(Qt::WindowModal);
  selection->show();
}

void MainWindow::OpenDatabaseInitiation() {
  ServerConnectionDialog connection(context_, this);
  // A cancel or a failed connection ends here, so the initiation dialog is only built with a
  // connected manager.
  if (context_.Exec(connection) != QDialog::Accepted) return;
  // The manager and the entered connection texts move into the initiation dialog, and the
  // connection dialog keeps neither.
  DatabaseInitiationDialog databases(context_, connection.TakeManager(), connection.Take(), this);
  context_.Exec(databases);
}

void MainWindow::OpenUpload() {
  UploadDialog dialog(context_, this);
  context_.Exec(dialog);
}

void MainWindow::OpenDiagnostic() {
  DiagnosticDialog dialog(context_, this);
  // A dialog that isn't ready has already shown its failure from its constructor, so nothing
  // opens.
  if (dialog.ready()) context_.Exec(dialog);
}

void MainWindow::OpenTranslatorTest() {
  TranslatorTestDialog dialog(context_, this);
  if (dialog.ready()) context_.Exec(dialog);
}

void MainWindow::OpenAbout() {
  AboutDialog dialog(context_, this);
  context_.Exec(dialog);
}

void MainWindow::OpenHelp() {
  HelpDialog dialog(context_, this);
  if (dialog.ready()) context_.Exec(dialog);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (context_.busy()) {
    // A long operation is running: the program ends once it has.
    context_.RequestQuit();
    // The window stays open; RequestQuit leaves the ending to context_ once the operation
    // finishes.
    event->ignore();
    return;
  }
  event->accept();
}

}  // namespace kavra::manager
