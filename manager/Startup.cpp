#include "Startup.h"

#include <QApplication>
#include <QSocketNotifier>

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "LibWorkRegDoubleLite.h"
#include "MainWindow.h"
#include "platform/registry.h"
#include "platform/unique_fd.h"

namespace kavra::manager {

Mode ModeOf(int argc, const char* const* argv) {
  if (argc != 2) return Mode::Window;
  if (std::strcmp(argv[1], "inst") == 0) return Mode::Install;
  if (std::strcmp(argv[1], "uninst") == 0) return Mode::Uninstall;
  if (std::strcmp(argv[1], "instqn") == 0) return Mode::InstallQuiet;
  return Mode::Window;
}

SwitchUi MakeSwitchUi(Context& context, QWidget* parent) {
  SwitchUi ui;
  ui.ask = [&context, parent](const std::string& question) {
    return context.Ask(parent, kCaptionMessage, FromLocal(question));
  };
  ui.show = [&context, parent](const std::string& caption, const std::string& text) {
    context.Show(parent, caption.c_str(), FromLocal(text));
  };
  return ui;
}

bool StartChecks(Context& context) {
  std::string path;
  if (!Context::Read(REG_PATH, path)) {
    context.Show(nullptr, kCaptionCritical, "Fatal error in system registry. Reinstall KAVRA@Bramwick.");
    return false;
  }
  context.set_path(path);
  if (!platform::CanWriteMachineHive()) {
    context.Show(nullptr, kCaptionWarning, "KAVRA is to be run under Administrator profile. Functionality reduced.");
    context.set_admin(false);
  }
  return CheckConsistency(MakeSwitchUi(context, nullptr));
}

namespace {

// The signals that ask a program to end (logout, kill, Ctrl+C). They are blocked in every thread
// and read from a signalfd on the window thread, so that ending waits for a running long
// operation instead of cutting it off.
sigset_t EndSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

class EndSignals {
 public:
  explicit EndSignals(Context& context) {
    const sigset_t set = EndSignalSet();
    fd_ = platform::UniqueFd(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!fd_) return;
    notifier_ = std::make_unique<QSocketNotifier>(fd_.get(), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this, &context] {
      signalfd_siginfo info;
      while (::read(fd_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      }
      context.RequestQuit();
    });
  }

 private:
  platform::UniqueFd fd_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace

int RunManager(int argc, char** argv) {
  const Mode mode = ModeOf(argc, argv);
  // The quiet installation shows nothing, so it needs no display (package scripts run it).
  if (mode == Mode::InstallQuiet) return Install(true, SwitchUi{});
  if (mode == Mode::Window) {
    // Blocked before any thread starts, so that no thread takes them: the window thread reads them.
    const sigset_t end_signals = EndSignalSet();
    pthread_sigmask(SIG_BLOCK, &end_signals, nullptr);
  }
  QApplication app(argc, argv);
  app.setWindowIcon(QIcon(":/kavra.png"));
  Context context;
  if (mode == Mode::Install) return Install(false, MakeSwitchUi(context, nullptr));
  if (mode == Mode::Uninstall) return Uninstall(MakeSwitchUi(context, nullptr));
  if (!StartChecks(context)) return 1;
  EndSignals watcher(context);
  MainWindow window(context);
  window.show();
  return app.exec();
}

}  // namespace kavra::manager
