// The start of the manager program: its command-line modes and the checks before the main
// window opens.
#ifndef KAVRA_MANAGER_STARTUP_H
#define KAVRA_MANAGER_STARTUP_H

#include "ManagerUi.h"
#include "activation.h"

namespace kavra::manager {

// "inst", "instqn" and "uninst" count only as the whole command line: one argument, exactly.
enum class Mode { Window, Install, InstallQuiet, Uninstall };
Mode ModeOf(int argc, const char* const* argv);

// The activation switch's questions and messages through the program's message boxes.
SwitchUi MakeSwitchUi(Context& context, QWidget* parent);

// Reads "Path", runs the administrator test (clearing the administrator mode when the machine's
// configuration can't be written) and the consistency check; false when the program must end.
bool StartChecks(Context& context);

// The whole program: the command-line modes end with their exit code; otherwise the main window.
int RunManager(int argc, char** argv);

}  // namespace kavra::manager

#endif
