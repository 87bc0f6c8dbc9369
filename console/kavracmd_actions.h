// What kavracmd does with its parsed options, in this order, each only when its group was given:
// the help (group 0), the converter (group 1), the activation switch (group 2), the dump upload
// (group 3). Results go to `out` with the texts of the product; progress within long steps goes
// to `progress` (at most one line every two seconds), so that `out` stays as scripts expect it.
#ifndef KAVRA_CONSOLE_KAVRACMD_ACTIONS_H
#define KAVRA_CONSOLE_KAVRACMD_ACTIONS_H

#include <iosfwd>

#include "AnalysisArgs.h"

namespace kavra::console {

void PrintHelp(const AnalysisArgs& args, std::ostream& out);
// True when every table was dumped or loaded.
bool RunConvert(const AnalysisArgs& args, std::ostream& out, std::ostream& progress);
void RunStartStop(const AnalysisArgs& args, std::ostream& out);
// True when the dump was uploaded.
bool RunUpload(const AnalysisArgs& args, std::ostream& out, std::ostream& progress);

// The whole program: 1 when only the short help was printed (no arguments, a parse or prompt
// error), otherwise 0, also when an action failed (its failure is printed).
int RunKavracmd(int argc, const char* const* argv, std::istream& in, std::ostream& out, std::ostream& progress);

}  // namespace kavra::console

#endif
