/*
 * Implements the shared context. The default prompts are Qt message boxes and file dialogs, and
 * Show, Ask and Exec go through them but turn silent or negative once quitting is set. Kept and
 * Keep move dialog fields between Qt strings and the configuration table through the local code
 * page. RunLong shows the modal wait window, runs the work on a QThread and spins a nested event
 * loop until that thread finishes, with progress texts queued back to the window's thread. busy_
 * counts nested RunLong calls, so RequestQuit closes the windows only after the outermost work has
 * ended.
 */
#include "ManagerUi.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdlib>
#include <memory>

#include "LibWorkRegDoubleLite.h"
#include "platform/codepage.h"

namespace kavra::manager {

QString FromLocal(const std::string& text) { return QString::fromStdWString(platform::ToWide(text)); }
std::string ToLocal(const QString& text) { return platform::FromWide(text.toStdWString()); }

Context::Context() {
  prompts_.message = [](QWidget* parent, const QString& caption, const QString& text, bool ok_cancel) {
    if (!ok_cancel) {
      // QString compares this by text. Only the text of kCaptionMessage gets the Information icon,
      // and every other caption, warnings included, shows as Critical.
      QMessageBox box(caption == kCaptionMessage ? QMessageBox::Information : QMessageBox::Critical, caption, text,
                      QMessageBox::Ok, parent);
      box.exec();
      return true;
    }
    // Questions always show the Warning icon, whatever the caption. Only OK counts as yes, so
    // closing the box answers Cancel.
    QMessageBox box(QMessageBox::Warning, caption, text, QMessageBox::Ok | QMessageBox::Cancel, parent);
    return box.exec() == QMessageBox::Ok;
  };
  prompts_.choose_folder = [](QWidget* parent, const QString& title) {
    return QFileDialog::getExistingDirectory(parent, title);
  };
  prompts_.choose_file = [](QWidget* parent, const QString& title, const QString& filter, bool save) {
    QFileDialog dialog(parent, title, QString(), filter);
    dialog.setDefaultSuffix("txt");
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    // A cancelled dialog or an empty selection gives an empty string, which callers read as
    // cancelled.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
    return dialog.selectedFiles().first();
  };
  prompts_.exec = [](QDialog& dialog) { return dialog.exec(); };
}

void Context::Show(QWidget* parent, const char* caption, const QString& text) {
  if (!quitting()) prompts_.message(parent, caption, text, false);
}

bool Context::Ask(QWidget* parent, const char* caption, const QString& text) {
  return !quitting() && prompts_.message(parent, caption, text, true);
}

QString Context::ChooseFolder(QWidget* parent, const QString& title) { return prompts_.choose_folder(parent, title); }

QString Context::ChooseFile(QWidget* parent, const QString& title, const QString& filter, bool save) {
  return prompts_.choose_file(parent, title, filter, save);
}

// While quitting, the dialog is never opened and the caller sees Rejected, as if the user had
// cancelled.
int Context::Exec(QDialog& dialog) { return quitting() ? QDialog::Rejected : prompts_.exec(dialog); }

bool Context::Read(int position, std::string& out) {
  // A null result counts as not set. Otherwise the string is released with std::free on every path
  // out of this function.
  std::unique_ptr<char, decltype(&std::free)> value(RegWorkRead(position), &std::free);
  if (!value) return false;
  out = value.get();
  return true;
}

QString Context::Kept(int position) {
  std::string value;
  return Read(position, value) ? FromLocal(value) : QString();
}

void Context::Keep(int position, const QString& text) { RegWorkWrite(position, ToLocal(text).c_str()); }

void Context::RunLong(QWidget* owner, const std::function<void(const ProgressText&)>& work) {
  PleaseWaitDialog wait(owner);
  wait.show();
  // Raised before the thread starts, so a RequestQuit that arrives while the work runs waits
  // instead of closing the windows under it.
  ++busy_;
  QEventLoop loop;
  // work and wait live on this function's stack. thread->wait() below keeps them alive for the
  // thread's whole run.
  QThread* thread = QThread::create([&work, &wait, this] {
    const ProgressText progress = [this, &wait](const QString& text) {
      // Posted to the window's thread; dropped when the window is gone.
      QMetaObject::invokeMethod(
          &wait,
          [this, &wait, text] {
            wait.SetProgress(text);
            if (prompts_.wait_text) prompts_.wait_text(text);
          },
          Qt::QueuedConnection);
    };
    work(progress);
  });
  // The QThread object is deleted when RunLong returns, which is after wait().
  std::unique_ptr<QThread> owned(thread);
  // Connected before start, so a quick finish is not missed. The isFinished test covers a thread
  // that ends before exec is reached.
  QObject::connect(thread, &QThread::finished, &loop, &QEventLoop::quit);
  thread->start();
  // A nested loop: events of every window are handled; the "Please wait" window is modal.
  if (!thread->isFinished()) loop.exec();
  // Joins the thread, so the work lambda has fully returned before anything it captured goes away.
  thread->wait();
  // Delivers progress updates still queued for the window before it is destroyed, so the last text
  // reaches SetProgress and wait_text.
  QCoreApplication::sendPostedEvents(&wait);
  --busy_;
  // Only the outermost RunLong triggers the closing. The zero-delay timer defers closeAllWindows
  // until control is back in the main event loop.
  if (quitting() && busy_ == 0) QTimer::singleShot(0, qApp, [] { QApplication::closeAllWindows(); });
}

void Context::RequestQuit() {
  quitting_ = true;
  // With no work running, the windows close on the next pass of the event loop. Otherwise the last
  // RunLong to end closes them.
  if (busy_ == 0) QTimer::singleShot(0, qApp, [] { QApplication::closeAllWindows(); });
}

PleaseWaitDialog::PleaseWaitDialog(QWidget* owner) : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setWindowTitle("Please wait");
  setModal(true);
  auto* layout = new QVBoxLayout(this);
  auto* text = new QLabel("Please wait, while program performs necessary operations.", this);
  text->setWordWrap(true);
  layout->addWidget(text);
  progress_ = new QLabel(this);
  progress_->setObjectName("progress");
  progress_->setMinimumWidth(360);
  progress_->setWordWrap(true);
  layout->addWidget(progress_);
}

void PleaseWaitDialog::SetProgress(const QString& text) {
  progress_->setText(text);
}

QString PleaseWaitDialog::progress() const { return progress_->text(); }

// Together with the empty reject(), this keeps the window open against the title bar and Escape.
// It goes away only when RunLong destroys it.
void PleaseWaitDialog::closeEvent(QCloseEvent* event) { event->ignore(); }

}  // namespace kavra::manager
