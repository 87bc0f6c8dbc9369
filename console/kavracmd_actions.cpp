/*
 * Runs the console actions that RunKavracmd picks from the parsed option groups, in the fixed
 * order help, convert, start/stop, upload. The converter and the uploader report progress through
 * callbacks; each callback is filtered by a Throttle and writes to the `progress` stream, while
 * step results and failures go to `out`. RunConvert drives the converter through Connect,
 * SetBasePath, Prepare, then one ProcessTable per NextTable, and calls TearDown on every exit
 * after Prepare was attempted. RunUpload calls End on both its success and its failure path.
 */
#include "kavracmd_actions.h"

#include <chrono>
#include <iostream>
#include <string>

#include "CsvConverter.h"
#include "DumpUploader.h"
#include "activation.h"

namespace kavra::console {

namespace {

// Lets a progress line through at most every two seconds.
class Throttle {
 public:
  // True when at least two seconds have passed since the last true result or Restart, and then
  // starts the next two-second wait; since last_ starts at construction, the first line also waits
  // two seconds.
  bool Due() {
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < std::chrono::seconds(2)) return false;
    last_ = now;
    return true;
  }
  void Restart() { last_ = std::chrono::steady_clock::now(); }

 private:
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

// Connection-level codes get fixed texts; any other code prints the converter's own text and adds
// a newline only when the text lacks one, so multi-line texts are not followed by a blank line.
void PrintFailure(int result, const std::string& text, std::ostream& out) {
  switch (result) {
    case CONVERT_NO_HANDLE:
      out << "Error of ODBC\n";
      break;
    case CONVERT_CONNECT_ERROR:
    case CONVERT_ODBC_ERROR:
      out << "Connect Error: " << text << "\n";
      break;
    default:
      out << text;
      if (text.empty() || text.back() != '\n') out << "\n";
      break;
  }
}

}  // namespace

void PrintHelp(const AnalysisArgs& args, std::ostream& out) {
  out << "\nkavracmd.exe [options]\n";
  for (const OptionEntry& o : args.options()) out << o.key << " " << o.description << " \n";
  out << "\n"
         "Example:\n"
         "convert\n"
         "kavracmd.exe -io y -s n -h 192.168.0.1 -u admin -p lonbrit -n mydb -pt /BACKUP/\n"
         "or\n"
         "start\n"
         "kavracmd.exe -st y\n"
         "or\n"
         "upload dump\n"
         "kavracmd.exe -d '/BACKUP/mydump.sql' -h 192.168.0.1 -u admin -p lonbrit -n mydb\n";
}

bool RunConvert(const AnalysisArgs& args, std::ostream& out, std::ostream& progress) {
  const auto kind = args.option(OPT_MSSQL).yes ? CsvConverter::ServerKind::SqlServer : CsvConverter::ServerKind::PostgreSQL;
  const auto direction = args.option(OPT_IO).yes ? CsvConverter::Direction::Dump : CsvConverter::Direction::Load;
  CsvConverter converter(kind, direction);
  Throttle throttle;
  bool reported = false;
  // A "done" line is printed for a table only when an intermediate line was shown for it, so
  // tables finishing within two seconds stay silent; `reported` is cleared for the next table.
  converter.set_progress([&](const CsvConverter::Progress& p) {
    if (p.finished) {
      if (reported) progress << "  " << p.table << ": " << p.rows << " rows, done" << std::endl;
      reported = false;
      return;
    }
    if (!throttle.Due()) return;
    reported = true;
    progress << "  " << p.table << ": " << p.rows << " rows";
    // Percentage by integer division, e.g. 512 of 2048 bytes gives 25; a zero total (size unknown)
    // prints no percentage and avoids dividing by zero.
    if (p.total_bytes > 0) progress << " (" << p.bytes * 100 / p.total_bytes << "%)";
    progress << std::endl;
  });

  // A failed Connect returns before anything was prepared, so TearDown is not called on this path.
  int r = converter.Connect(args.option(OPT_HOST).text, args.option(OPT_DATABASE).text, args.option(OPT_USER).text,
                            args.option(OPT_PASSWORD).text);
  if (r != CONVERT_OK) {
    PrintFailure(r, converter.error(), out);
    return false;
  }
  out << "Connect is OK\n";
  converter.SetBasePath(args.option(OPT_PATH).text);
  out << "Set Path is OK\n";
  r = converter.Prepare();
  if (r != CONVERT_OK) {
    PrintFailure(r, converter.error(), out);
    converter.TearDown();
    return false;
  }
  out << "Prepeare is OK\n" << std::flush;
  for (const std::string& name : converter.skipped_tables())
    progress << "kavracmd: the table " << name << " of the list is not in the database: skipped" << std::endl;
  size_t warned = 0;
  // `warned` persists across calls, so each warning of the converter's growing list is printed
  // exactly once, after Prepare and after each table.
  auto warn = [&] {
    for (; warned < converter.warnings().size(); ++warned)
      progress << "kavracmd: " << converter.warnings()[warned] << std::endl;
  };
  warn();
  std::string name;
  int index = 0;
  while (converter.NextTable(name, index)) {
    out << "Now table: " << name << ", table " << index + 1 << " of " << converter.table_count() << ".\n" << std::flush;
    // Each table starts a fresh two-second wait, so its first progress line is not shown right
    // away because of the previous table.
    throttle.Restart();
    r = converter.ProcessTable();
    warn();
    if (r != CONVERT_OK) {
      PrintFailure(r, converter.error(), out);
      converter.TearDown();
      return false;
    }
  }
  out << "finish\n";
  converter.TearDown();
  return true;
}

void RunStartStop(const AnalysisArgs& args, std::ostream& out) {
  ActivationSwitch sw;
  // The switch result is a bit set that SwapLogTexts turns into the lines printed.
  const unsigned bits =
      args.option(OPT_START).yes ? sw.Activate(FileMode::NowOrAtRestart) : sw.Deactivate(FileMode::NowOrAtRestart);
  for (const std::string& text : SwapLogTexts(bits)) out << text;
}

bool RunUpload(const AnalysisArgs& args, std::ostream& out, std::ostream& progress) {
  DumpUploader uploader;
  Throttle throttle;
  uploader.set_progress([&](const DumpUploader::Progress& p) {
    if (!throttle.Due()) return;
    progress << "  " << p.batches << " batches";
    if (p.total_bytes > 0) progress << " (" << p.bytes * 100 / p.total_bytes << "%)";
    progress << std::endl;
  });
  try {
    uploader.Start(args.option(OPT_DUMP).text, "somepath", DumpUploader::kLogFile, args.option(OPT_HOST).text, 0,
                   args.option(OPT_DATABASE).text, args.option(OPT_USER).text, args.option(OPT_PASSWORD).text,
                   DumpUploader::kFrontEndOptions);
    uploader.Run();
    uploader.End();
    return true;
  } catch (const UploadError& e) {
    // End runs here too, so the uploader is closed even when Run or Start threw.
    uploader.End();
    out << "Error while uploading dump:\n" << (e.has_message() ? e.what() : "Unknown error!") << "\n";
    // Without a message, the reason goes to the progress stream with a pointer to the uploader's
    // log file.
    if (!e.has_message()) progress << "kavracmd: " << e.reason() << " (see " << DumpUploader::kLogFile << ")" << std::endl;
    out << "Aborting!\n";
    return false;
  }
}

// Returns 1 only when parsing fails; otherwise each given group runs and 0 is returned. "ok" is
// printed unless the upload group was given and failed.
int RunKavracmd(int argc, const char* const* argv, std::istream& in, std::ostream& out, std::ostream& progress) {
  AnalysisArgs args(argc, argv, StreamLineReader(in, out), out);
  if (!args.Parse()) return 1;
  if (args.group(0)) PrintHelp(args, out);
  if (args.group(1)) RunConvert(args, out, progress);
  if (args.group(2)) RunStartStop(args, out);
  bool uploaded = true;
  if (args.group(3)) uploaded = RunUpload(args, out, progress);
  if (uploaded) out << "ok\n";
  out << std::flush;
  return 0;
}

}  // namespace kavra::console
