#include "Startup.h"

#include <QApplication>

#include <cstring>

#include "LibWorkRegDoubleLite.h"
#include "MainWindow.h"
#include "platform/registry.h"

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

int RunManager(int argc, char** argv) {
  const Mode mode = ModeOf(argc, argv);
  // The quiet installation shows nothing, so it needs no display (package scripts run it).
  if (mode == Mode::InstallQuiet) return Install(true, SwitchUi{});
  QApplication app(argc, argv);
  app.setWindowIcon(QIcon(":/kavra.png"));
  Context context;
  if (mode == Mode::Install) return Install(false, MakeSwitchUi(context, nullptr));
  if (mode == Mode::Uninstall) return Uninstall(MakeSwitchUi(context, nullptr));
  if (!StartChecks(context)) return 1;
  MainWindow window(context);
  window.show();
  return app.exec();
}

}  // namespace kavra::manager
