/*
 * Builds the Diagnostic dialog, which has two parts: a module report and a logging switch. Start
 * builds the report, shows it read-only, and enables Copy and Save as. The logging group turns
 * logging on and off through two configuration strings: the activation flag and the log path. The
 * constructor reads both strings first; if either read fails, it shows the failure and returns
 * with ready_ still false, and the caller then never opens the dialog. ShowLogging keeps every
 * logging widget in step with logging_. Switch chooses TurnOn or TurnOff from that flag, and the
 * screen changes only after the configuration writes succeed.
 */
#include "DiagnosticDialog.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <fcntl.h>
#include <unistd.h>

#include <set>

#include "DatabaseDialogs.h"
#include "LibWorkRegDoubleLite.h"
#include "activation.h"
#include "platform/files.h"
#include "platform/library.h"
#include "platform/registry.h"
#include "platform/unique_fd.h"
#include "platform/version_block.h"

namespace kavra::manager {

namespace {

constexpr const char* kLoggingOn =
    "Logging is on. All KAVRA messages are now written to the file you have selected. To turn logging off press turn "
    "off.";
constexpr const char* kLoggingOff = "Logging is off. To enable it insert path to a log file and press Turn on.";

// Whether the log file can be opened for appending (it is created when missing, readable by its
// owner only, as the translator creates it).
bool LogFileUsable(const std::string& path) {
  // An empty path is rejected before any open, so a blank log path always counts as unusable.
  if (path.empty()) return false;
  platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  return fd.get() >= 0;
}

}  // namespace

// The hive loop sets present when any hive in m_RegPlacehkey holds the key. A record whose value
// can't be read is listed with "----".
std::string DiagnosticDialog::ModuleReport(const std::string& path) {
  std::string out = std::string("Current product version: ") + kProgramVersion + "\r\n\r\n" +
                    "Necessary files and their location:\r\n";
  const std::string files[] = {path + kTranslatorLibrary, path + kDriverLibrary,
                               platform::SystemFile(kBulkCopyLibrary), platform::SystemFile(kPlatformBulkCopyLibrary)};
  for (const std::string& file : files) {
    out += file;
    if (platform::Library::Open(file)) out += "\r\nPRESENT\r\nVersion:   ";
    else out += "\r\nABSENT\r\n";
    out += " " + platform::ReadVersionInfo(file).file_version + "\n";
  }
  out += "\r\nNecessary registry keys:\r\n";
  // Each key heading is written once. If records 0 and 1 share a key, the key's PRESENT/ABSENT
  // line appears once, followed by both records' "String:" lines.
  std::set<std::string> seen;
  for (int i = 0; i <= REG_MS_DRIVER; ++i) {
    const RegRecord& r = RegRecords[i];
    if (seen.insert(r.key).second) {
      bool present = false;
      for (platform::Hive hive : m_RegPlacehkey) present = present || platform::KeyExists(hive, r.key);
      out += std::string("\n") + r.key + (present ? "\r\nPRESENT\r\n" : "\r\nABSENT\r\n") + "Key strings:\r\n";
    }
    std::string value;
    out += std::string("String: ") + r.value + "       Value: " + (Context::Read(i, value) ? value : "----") + "\n";
  }
  return out;
}

DiagnosticDialog::DiagnosticDialog(Context& context, QWidget* parent) : QDialog(parent), context_(context) {
  setWindowTitle("Diagnostic");
  auto* layout = new QVBoxLayout(this);
  auto* diagnostic = new QGroupBox("Diagnostic", this);
  auto* d = new QVBoxLayout(diagnostic);
  title_ = new QLabel("To diagnose KAVRA modules press Start.", diagnostic);
  d->addWidget(title_);
  text_ = new QPlainTextEdit(diagnostic);
  text_->setReadOnly(true);
  d->addWidget(text_, 1);
  auto* row = new QHBoxLayout;
  auto* start = new QPushButton("Start", diagnostic);
  connect(start, &QPushButton::clicked, this, &DiagnosticDialog::Start);
  copy_ = new QPushButton("Copy", diagnostic);
  connect(copy_, &QPushButton::clicked, this, &DiagnosticDialog::Copy);
  save_ = new QPushButton("Save as", diagnostic);
  connect(save_, &QPushButton::clicked, this, &DiagnosticDialog::SaveAs);
  row->addWidget(start);
  row->addWidget(copy_);
  row->addWidget(save_);
  row->addStretch(1);
  d->addLayout(row);
  layout->addWidget(diagnostic, 1);

  auto* logging = new QGroupBox("KAVRA logging", this);
  auto* l = new QGridLayout(logging);
  path_ = new QLineEdit(logging);
  l->addWidget(path_, 0, 0);
  browse_ = new QPushButton("...", logging);
  browse_->setFixedWidth(32);
  connect(browse_, &QPushButton::clicked, this, &DiagnosticDialog::Browse);
  l->addWidget(browse_, 0, 1);
  state_ = new QLabel(logging);
  state_->setWordWrap(true);
  state_->setMinimumHeight(state_->fontMetrics().lineSpacing() * 2);
  l->addWidget(state_, 1, 0, 1, 2);
  switch_ = new QPushButton(logging);
  connect(switch_, &QPushButton::clicked, this, &DiagnosticDialog::Switch);
  l->addWidget(switch_, 2, 0, 1, 2, Qt::AlignRight);
  layout->addWidget(logging);
  auto* close = new QPushButton("Close", this);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  layout->addWidget(close, 0, Qt::AlignRight);
  resize(560, 560);
  // Copy and Save as stay disabled until Start has filled report_, so they never act on an empty
  // report.
  copy_->setEnabled(false);
  save_->setEnabled(false);

  std::string active, log_path;
  // The reads short-circuit: when the flag can't be read, the log path is not read either, and the
  // error appears before the dialog is shown.
  if (!Context::Read(REG_IS_LOGS_ACTIVE, active) || !Context::Read(REG_LOG_PATH, log_path)) {
    context_.Show(parent, kCaptionCritical, "Unable to get necessary strings from system registry");
    return;
  }
  ready_ = true;
  path_->setText(FromLocal(log_path));
  // The check opens with O_CREAT, so a stored path that names a missing file creates that file
  // when the dialog opens.
  const bool usable = LogFileUsable(log_path);
  if (!log_path.empty() && !usable) context_.Show(parent, kCaptionError, "Path to log file is invalid");
  // A flag that says "active" with a file that can't be opened is written back as "inactive", so
  // the configuration and the screen agree that logging is off.
  if (active == "active" && !usable) {
    context_.Show(parent, kCaptionError, "Invalid path. Put valid path and press Turn on.");
    RegWorkWrite(REG_IS_LOGS_ACTIVE, "inactive");
    ShowLogging(false);
  } else {
    ShowLogging(active == "active");
  }
}

QString DiagnosticDialog::report_title() const { return title_->text(); }

void DiagnosticDialog::ShowLogging(bool on) {
  logging_ = on;
  // While logging is on, the path is locked, so the field keeps showing the file that is in use.
  path_->setReadOnly(on);
  browse_->setEnabled(!on);
  state_->setText(on ? kLoggingOn : kLoggingOff);
  switch_->setText(on ? "Turn off" : "Turn on");
  // Turning off is always allowed; turning on needs admin. For example, a non-admin sees "Turn on"
  // disabled but can still press "Turn off".
  switch_->setEnabled(on || context_.admin());
}

void DiagnosticDialog::Start() {
  // Each Start rebuilds report_ from the program path, replacing any earlier report.
  report_ = ModuleReport(context_.path());
  text_->setPlainText(ReportForScreen(report_));
  title_->setText("Diagnostic results");
  copy_->setEnabled(true);
  save_->setEnabled(true);
}

void DiagnosticDialog::Copy() { CopyReport(report_); }

void DiagnosticDialog::SaveAs() { SaveReport(context_, this, report_, "Unable to open the file you have chosen"); }

void DiagnosticDialog::Browse() {
  const QString file = context_.ChooseFile(this, "Log file", kFilterLogFiles, true);
  if (!file.isEmpty()) path_->setText(file);
}

void DiagnosticDialog::Switch() {
  if (logging_) TurnOff();
  else TurnOn();
}

bool DiagnosticDialog::TurnOn() {
  // The file first: a path that can't be used changes nothing in the configuration.
  const std::string path = ToLocal(path_->text());
  // The path is written only after the file opens. If the later flag write fails, the new path
  // stays written, but logging_ and the screen still show logging off.
  if (!LogFileUsable(path) || RegWorkWrite(REG_LOG_PATH, path.c_str()) != 0) {
    context_.Show(this, kCaptionError, "Invalid path, or error in system registry.");
    return false;
  }
  if (RegWorkWrite(REG_IS_LOGS_ACTIVE, "active") != 0) {
    context_.Show(this, kCaptionError, "Unable to access system registry");
    return false;
  }
  ShowLogging(true);
  return true;
}

void DiagnosticDialog::TurnOff() {
  // On a failed write, logging_ stays true and the screen keeps showing logging on.
  if (RegWorkWrite(REG_IS_LOGS_ACTIVE, "inactive") != 0) {
    context_.Show(this, kCaptionError, "Unable to access system registry");
    return;
  }
  ShowLogging(false);
}

}  // namespace kavra::manager
