// What the windows of the manager program share: the message box captions, the administrator
// mode, the installation folder, the kept dialog fields, the questions and choosers (replaceable,
// so that the tests can answer them), and the "Please wait" window under which long operations
// run on a thread of their own while the windows stay responsive.
#ifndef KAVRA_MANAGER_MANAGERUI_H
#define KAVRA_MANAGER_MANAGERUI_H

#include <QBoxLayout>
#include <QDialog>
#include <QHBoxLayout>
#include <QPushButton>
#include <QString>

#include <atomic>
#include <functional>
#include <string>

class QLabel;

namespace kavra::manager {

inline constexpr const char* kCaptionError = "Error";
inline constexpr const char* kCaptionWarning = "Warning";
inline constexpr const char* kCaptionCritical = "Critical error";
inline constexpr const char* kCaptionMessage = "Message";
inline constexpr const char* kCaptionSystemError = "System error";

inline constexpr const char* kProgramTitle = "KAVRA@Bramwick";
inline constexpr const char* kProgramVersion = "KAVRA@Bramwick v.1.1.0";

// The file filters of the choosers.
inline constexpr const char* kFilterListFile = "_list_tables.inf (_list_tables.inf)";
inline constexpr const char* kFilterSqlFile = "SQL file (*.sql *.txt);;All files (*)";
inline constexpr const char* kFilterLogFiles = "Log files (*.txt *.log);;All files (*)";

// The questions, messages and choosers of the program. Every member has a working default (the
// Qt message boxes and file dialogs); tests put in their own.
struct Prompts {
  // A message box; with `ok_cancel` it asks and returns true for OK. Without, it returns true.
  std::function<bool(QWidget* parent, const QString& caption, const QString& text, bool ok_cancel)> message;
  // A folder chooser; empty when cancelled.
  std::function<QString(QWidget* parent, const QString& title)> choose_folder;
  // A file chooser (to open, or with `save` to write); empty when cancelled.
  std::function<QString(QWidget* parent, const QString& title, const QString& filter, bool save)> choose_file;
  // Runs a modal dialog to its end; returns its result.
  std::function<int(QDialog& dialog)> exec;
  // Told each text that the "Please wait" window shows.
  std::function<void(const QString& text)> wait_text;
};

// Adds to `layout` the row of a dialog's closing buttons: on its right the default button `main`
// and the button `other`, each connected to its slot of `dialog`.
template <class Dialog, class MainSlot, class OtherSlot>
void AddButtonRow(QBoxLayout* layout, Dialog* dialog, const char* main, MainSlot main_slot, const char* other,
                  OtherSlot other_slot) {
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  auto* first = new QPushButton(main, dialog);
  first->setDefault(true);
  QObject::connect(first, &QPushButton::clicked, dialog, main_slot);
  auto* second = new QPushButton(other, dialog);
  QObject::connect(second, &QPushButton::clicked, dialog, other_slot);
  row->addWidget(first);
  row->addWidget(second);
  layout->addLayout(row);
}

class Context {
 public:
  Context();

  Prompts& prompts() { return prompts_; }

  bool admin() const { return admin_; }
  void set_admin(bool admin) { admin_ = admin; }
  // The installation folder ("Path" of the configuration), ending with "/"; empty when unread.
  const std::string& path() const { return path_; }
  void set_path(std::string path) { path_ = std::move(path); }

  // Message boxes. While the program is ending, messages are not shown and questions are
  // answered Cancel.
  void Show(QWidget* parent, const char* caption, const QString& text);
  bool Ask(QWidget* parent, const char* caption, const QString& text);
  QString ChooseFolder(QWidget* parent, const QString& title);
  QString ChooseFile(QWidget* parent, const QString& title, const QString& filter, bool save);
  int Exec(QDialog& dialog);

  // A kept dialog field (a position of the configuration table); empty when it is not set.
  static QString Kept(int position);
  static void Keep(int position, const QString& text);
  // A value of the configuration as text, or false when it is not set.
  static bool Read(int position, std::string& out);

  // Runs `work` on a thread of its own behind the "Please wait" window of `owner`, which stays
  // until the work ends; the program's windows keep being drawn meanwhile. `work` may report
  // progress through the text function it gets (from its thread). Returns when the work has
  // ended.
  using ProgressText = std::function<void(const QString&)>;
  void RunLong(QWidget* owner, const std::function<void(const ProgressText&)>& work);
  bool busy() const { return busy_ > 0; }

  // The program is to end: once the running long operation has ended (if any), every window is
  // closed. Long operations that can stop between their steps look at quitting().
  void RequestQuit();
  bool quitting() const { return quitting_.load(); }

 private:
  Prompts prompts_;
  bool admin_ = true;
  std::string path_;
  int busy_ = 0;
  std::atomic<bool> quitting_{false};
};

// Dialog 130: "Please wait" with its fixed text and a progress line below it. It can't be
// closed by the user; its owner stays disabled while it is shown.
class PleaseWaitDialog : public QDialog {
  Q_OBJECT
 public:
  explicit PleaseWaitDialog(QWidget* owner);
  void SetProgress(const QString& text);
  QString progress() const;

 protected:
  void reject() override {}
  void closeEvent(QCloseEvent* event) override;

 private:
  QLabel* progress_;
};

// Text of the boundary code page (UTF-8 unless $KAVRA_CODEPAGE names another) to and from Qt.
QString FromLocal(const std::string& text);
std::string ToLocal(const QString& text);

}  // namespace kavra::manager

#endif
