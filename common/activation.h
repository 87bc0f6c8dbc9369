// The activation switch: the "SQL Server" ODBC driver registration is pointed at the translating
// driver and the bulk-copy library in the system directory is replaced by ours (activation), or
// both are put back (deactivation); plus the installation and removal steps and the consistency
// check of the manager program.
//
// The steps report a bit set (SwapBit). Registry failures give SWAP_REGISTRY_ERROR and change
// nothing further; file failures are reported bit by bit; nothing is rolled back (a failed file
// step leaves the registry switched).
#ifndef KAVRA_COMMON_ACTIVATION_H
#define KAVRA_COMMON_ACTIVATION_H

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unique_fd.h"

namespace kavra {

// File names, in the installation folder ("Path") or the system directory.
inline constexpr const char* kTranslatorLibrary = "libkavra.so";
inline constexpr const char* kDriverLibrary = "libpsqlodbc35wkavra.so";
inline constexpr const char* kBulkCopyLibrary = "libodbcbcp.so";
inline constexpr const char* kPlatformBulkCopyLibrary = "libms_odbcbcp.so";
inline constexpr const char* kInstallLogFile = "Install.log";
inline constexpr const char* kTranslatorLogFile = "KavraLogs.txt";
// The product name in the version blocks of our libraries.
inline constexpr const char* kProductName = "KAVRA@Bramwick";

enum SwapBit : unsigned {
  SWAP_SUCCESS = 0x1,               // activation done (or reached the copy step)
  SWAP_ALREADY = 0x2,               // already active
  SWAP_PLATFORM_KEPT = 0x4,         // odbcbcp moved to ms_odbcbcp
  SWAP_NO_BULK_COPY = 0x8,          // no odbcbcp in the system directory (not reported: ours is installed)
  SWAP_RENAME_FAILED = 0x10,        // odbcbcp -> ms_odbcbcp failed now
  SWAP_RENAME_DELAY_FAILED = 0x20,  // ... and could not be scheduled for the restart
  SWAP_NO_PATH = 0x40,              // "Path" unreadable
  SWAP_COPIED = 0x80,               // our library copied (or its move scheduled)
  SWAP_COPY_FAILED = 0x100,         // our library could not be copied now
  SWAP_TEMP_COPY_FAILED = 0x200,    // ... nor to its intermediate name
  SWAP_COPY_DELAY_FAILED = 0x400,   // ... nor its move scheduled
  RESTORE_SUCCESS = 0x800,
  RESTORE_ALREADY = 0x1000,
  RESTORE_FAILED = 0x2000,        // ms_odbcbcp -> odbcbcp failed now
  RESTORE_DELAY_FAILED = 0x4000,  // ... and could not be scheduled
  RESTORE_NO_PLATFORM = 0x8000,   // no ms_odbcbcp in the system directory (not reported: ours is removed)
  SWAP_REGISTRY_ERROR = 0x10000,
};
inline constexpr int kSwapBitCount = 17;

// The install-log text and the message of one bit (null when the bit has none).
const char* SwapBitLogText(unsigned bit);
const char* SwapBitMessage(unsigned bit);
// The log texts of the set bits, in bit order.
std::vector<std::string> SwapLogTexts(unsigned bits);

// When the file steps happen.
enum class FileMode {
  Now = 1,
  AtRestart = 2,       // through the delayed moves of the platform layer
  NowOrAtRestart = 3,  // now, and when that fails, at the next restart
};

// The file steps alone, in the system directory of the platform layer. When the platform has no
// bulk-copy library there, installing keeps nothing and copies ours (no SWAP_PLATFORM_KEPT), and
// restoring, with nothing kept, removes ours (a library without our version block stays).
unsigned InstallBulkCopy(FileMode mode);
unsigned RestoreBulkCopy(FileMode mode);

// The install log: entries appended as text followed by "...\r\n".
class InstallLog {
 public:
  // Creates (replacing any old one) or opens for appending; null when that fails.
  static std::unique_ptr<InstallLog> Create(const std::string& path);
  static std::unique_ptr<InstallLog> Append(const std::string& path);
  void Write(std::string_view text);

 private:
  static std::unique_ptr<InstallLog> Open(const std::string& path, int extra_flags);
  explicit InstallLog(platform::UniqueFd fd) : fd_(std::move(fd)) {}
  platform::UniqueFd fd_;
};

// What a front end supplies: the OK/Cancel question and the message box. A missing question
// counts as Cancel; missing messages are not shown.
struct SwitchUi {
  std::function<bool(const std::string& question)> ask;
  std::function<void(const std::string& caption, const std::string& text)> show;
};

// Texts of the front ends.
inline constexpr const char* kRebootQuestion =
    "ATTENTION! Replacement of odbcbcp.dll will be performed after reboot. Press OK to approve or "
    "press CANCEL otherwise.";
inline constexpr const char* kRebootCanceled =
    "MakeCopyOdbcbcp::Replacement of odbcbcp.dll after reboot canceled";
inline constexpr const char* kCaptionError = "Error";
inline constexpr const char* kCaptionWarning = "Warning";
inline constexpr const char* kCaptionCritical = "Critical error";
inline constexpr const char* kCaptionMessage = "Message";

enum ActivationState { STATE_ACTIVE = 1, STATE_INACTIVE = 2, STATE_UNREADABLE = 3 };

enum class SwapKind { Activate = 1, Deactivate = 2 };
enum SwapOption : unsigned {
  SWAP_OPTION_LOG = 1,          // write the log text of every set bit to the install log
  SWAP_OPTION_MESSAGES = 2,     // show the messages of the set bits
  SWAP_OPTION_NO_QUESTION = 4,  // activate with FileMode::NowOrAtRestart without asking
};

// The switch as a program keeps it: the activation state is read once and then kept.
class ActivationSwitch {
 public:
  // `log` (may be null: log writes are skipped) must outlive the switch.
  explicit ActivationSwitch(SwitchUi ui = {}, InstallLog* log = nullptr) : ui_(std::move(ui)), log_(log) {}

  // 1 active, 2 inactive, 3 unreadable; read from IsActive on first use, then kept.
  int State();
  // Reads IsActive again on the next State().
  void ForgetState() { state_ = 0; }

  unsigned Activate(FileMode mode);
  unsigned Deactivate(FileMode mode);

  // Runs an activation or deactivation and reports it (SwapOption bits); true on success
  // (SWAP_SUCCESS or RESTORE_SUCCESS set). The bits are kept in last_bits().
  bool Swap(SwapKind kind, unsigned options);
  unsigned last_bits() const { return last_bits_; }

 private:
  void Log(std::string_view text);

  SwitchUi ui_;
  InstallLog* log_;
  int state_ = 0;
  unsigned last_bits_ = 0;
};

// The manager program's command-line modes "inst" (quiet false: the reboot question and the
// messages go through `ui`), "instqn" (quiet true: no question, no messages) and "uninst". Both
// keep the install log "Path" + Install.log: Install creates it anew, Uninstall appends to it.
// The result is the exit code: 1 when the registry step or the swap failed, else 0.
int Install(bool quiet, const SwitchUi& ui);
int Uninstall(const SwitchUi& ui);

// The check at the manager program's start: the "SQL Server" driver against IsActive. Shows its
// messages through `ui`; false when the program must end.
bool CheckConsistency(const SwitchUi& ui);

}  // namespace kavra

#endif
