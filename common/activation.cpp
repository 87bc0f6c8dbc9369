/*
 * Switches the platform's "SQL Server" ODBC driver registration to the product's driver and back,
 * and swaps the bulk-copy library in the system folder to match, reporting outcomes as bits of a
 * mask. ActivationSwitch caches the IsActive setting, changes the registry first and then moves
 * files, either at once or by moves scheduled for the next restart. Swap turns the bits into log
 * lines and user messages. Install saves the platform's registration under the MS SQL Server key
 * before activating; Uninstall deactivates and then removes what Install added. CheckConsistency
 * drops back to inactive when the registration no longer names the product's driver.
 */
#include "activation.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "LibWorkRegDoubleLite.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/version_block.h"

namespace kavra {

namespace {

// A log line for every bit and, for the bits the user must hear about, a message; a null message
// means the bit is only logged.
struct BitText {
  const char* log;
  const char* message;
};

// Indexed by bit number.
const BitText kBitTexts[kSwapBitCount] = {
    {"MakeCopyOdbcbcp:: SUCCESS\n", nullptr},
    {"MakeCopyOdbcbcp:: SUCCESS. already\n", nullptr},
    {"MakeCopyOdbcbcp:: SUCCESS Copy odbcbcp.dll > ms_odbcdcp.dll.\n", nullptr},
    {"MakeCopyOdbcbcp:: ERROR! Can't find odbcbcp.dll.\n", "ERROR. Can not locate  file odbcbcp.dll."},
    {"MakeCopyOdbcbcp:: WARNING! Can't copy odbcbcp.dll > ms_odbcbcp.dll without reboot.\n", nullptr},
    {"MakeCopyOdbcbcp:: ERROR! Can't copy odbcbcp.dll > ms_odbcbcp.dll with reboot.\n",
     "ERROR. Can not replace odbcbcp.dll. It's probably used by another proccess."},
    {"MakeCopyOdbcbcp:: ERROR! Can't read KAVRA path.\n",
     "Fatal error in system registry. Reinstall KAVRA@Bramwick."},
    {"MakeCopyOdbcbcp:: SUCCESS Copy KAVRA/odbcbcp.dll > SYSTEM32/odbcdcp.dll.\n", nullptr},
    {"MakeCopyOdbcbcp:: ERROR! Can't copy KAVRA/odbcbcp.dll > SYSTEM32/odbcdcp.dll without reboot.\n",
     "ERROR. Can not copy Kavra odbcbcp.dll to System32 folder."},
    {"MakeCopyOdbcbcp:: ERROR! Can't copy odbcbcp.dll > odbcdcp.dll1 without reboot.\n", nullptr},
    {"MakeCopyOdbcbcp:: ERROR! Can't copy KAVRA/odbcbcp.dll > SYSTEM32/odbcdcp.dll with reboot.\n",
     "ERROR. Failed to access system registry. Can not force odbcbcp.dll replacement after reboot."},
    {"RollbackOdbcbcp::SUCCESS\n", nullptr},
    {"RollbackOdbcbcp::SUCCESS already.\n", nullptr},
    {"RollbackOdbcbcp::WARNING Can't copy ms_odbcbcp.dll > odbcbcp.dll without reboot.\n", nullptr},
    {"RollbackOdbcbcp::WARNING Can't copy ms_odbcbcp.dll > odbcbcp.dll with reboot.\n",
     "ERROR. Required registry entries are probably damaged."},
    {"MakeCopyOdbcbcp:: ERROR! Can't find ms_odbcbcp.dll.\n",
     "ERROR. Unable to find reserve copy of odbcbcp.dll."},
    {"ERROR access registry.\n", "Can not access system registy"},
};

// Only a mask with exactly one bit set finds an entry: 0x4 gives entry 2, while 0x5 or 0 gives
// null.
const BitText* TextsOf(unsigned bit) {
  for (int i = 0; i < kSwapBitCount; ++i)
    if (bit == (1u << i)) return &kBitTexts[i];
  return nullptr;
}

// RegWorkRead hands out malloc'ed text, so its owner frees it with free; a null RegText means the
// setting is set in neither hive.
struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};
using RegText = std::unique_ptr<char, FreeDeleter>;

RegText Read(int position) { return RegText(RegWorkRead(position)); }

std::string BulkCopyFile() { return platform::SystemFile(kBulkCopyLibrary); }
std::string PlatformBulkCopyFile() { return platform::SystemFile(kPlatformBulkCopyLibrary); }

// Whether the library file carries our version block.
bool IsOurLibrary(const std::string& path) {
  return platform::ReadVersionInfo(path).product_name == kProductName;
}

// The intermediate name of a delayed copy: the target with its last letter replaced by "1".
std::string IntermediateName(std::string target) {
  // The target must not be empty. Example: a target ending in odbcbcp.dll becomes one ending in
  // odbcbcp.dl1, in the same folder.
  target.back() = '1';
  return target;
}

std::string LocalTime() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  char text[32] = "";
  if (localtime_r(&now, &tm)) std::strftime(text, sizeof text, "%H:%M:%S", &tm);
  return text;
}

}  // namespace

const char* SwapBitLogText(unsigned bit) {
  const BitText* t = TextsOf(bit);
  return t ? t->log : nullptr;
}

const char* SwapBitMessage(unsigned bit) {
  const BitText* t = TextsOf(bit);
  return t ? t->message : nullptr;
}

std::vector<std::string> SwapLogTexts(unsigned bits) {
  std::vector<std::string> out;
  for (int i = 0; i < kSwapBitCount; ++i)
    if (bits & (1u << i)) out.emplace_back(kBitTexts[i].log);
  return out;
}

unsigned InstallBulkCopy(FileMode mode) {
  const std::string target = BulkCopyFile();
  unsigned result = 0;
  // The platform's SQL Server driver package may ship no bulk-copy library: then there is
  // nothing to keep, and ours is installed all the same.
  if (platform::FileExists(target)) {
    const std::string kept = PlatformBulkCopyFile();
    if (mode == FileMode::AtRestart) {
      if (platform::ScheduleMoveAtRestart(target, kept, true) != 0) return SWAP_RENAME_DELAY_FAILED;
    } else if (platform::MoveFile(target, kept, platform::kMoveReplaceExisting | platform::kMoveWriteThrough) !=
               0) {
      // Now stops at the failed move. NowOrAtRestart adds the bits of a full retry that schedules
      // both steps for the restart, so the result can carry SWAP_RENAME_FAILED beside
      // SWAP_SUCCESS.
      if (mode == FileMode::Now) return SWAP_RENAME_FAILED;
      return SWAP_RENAME_FAILED | InstallBulkCopy(FileMode::AtRestart);
    }
    result = SWAP_PLATFORM_KEPT;
  }
  RegText path = Read(REG_PATH);
  // Without the installation folder there is no file to copy, and the result then has no
  // SWAP_SUCCESS bit.
  if (!path) return result | SWAP_NO_PATH;
  const std::string ours = std::string(path.get()) + kBulkCopyLibrary;
  if (mode != FileMode::AtRestart) {
    // SWAP_SUCCESS is set whether or not the copy worked; SWAP_COPIED or SWAP_COPY_FAILED tells
    // which happened.
    bool copied = platform::CopyFile(ours, target, true) == 0;
    return result | (copied ? SWAP_SUCCESS | SWAP_COPIED : SWAP_SUCCESS | SWAP_COPY_FAILED);
  }
  // The copy waits beside the target until the restart moves it in, after the platform's
  // library has been moved away (the delayed moves run in order).
  const std::string intermediate = IntermediateName(target);
  if (platform::CopyFile(ours, intermediate, true) != 0) return result | SWAP_SUCCESS | SWAP_TEMP_COPY_FAILED;
  bool scheduled = platform::ScheduleMoveAtRestart(intermediate, target, false) == 0;
  return result | (scheduled ? SWAP_SUCCESS | SWAP_COPIED : SWAP_SUCCESS | SWAP_COPY_DELAY_FAILED);
}

unsigned RestoreBulkCopy(FileMode mode) {
  const std::string kept = PlatformBulkCopyFile();
  const std::string target = BulkCopyFile();
  if (!platform::FileExists(kept)) {
    // Nothing was kept: the platform had no bulk-copy library. Ours goes; a library of anyone
    // else's stays where it is.
    if (!platform::FileExists(target) || !IsOurLibrary(target)) return RESTORE_SUCCESS;
    // A failed delete is not retried at the restart: NowOrAtRestart reports both failure bits and
    // schedules nothing.
    if (platform::DeleteFile(target) == 0) return RESTORE_SUCCESS;
    return mode == FileMode::Now         ? RESTORE_FAILED
           : mode == FileMode::AtRestart ? RESTORE_DELAY_FAILED
                                         : RESTORE_FAILED | RESTORE_DELAY_FAILED;
  }
  platform::DeleteFile(target);  // may fail; the move below decides
  // In every mode the current target has already been deleted if it could be; AtRestart then only
  // schedules the kept library's move over it.
  if (mode == FileMode::AtRestart)
    return platform::ScheduleMoveAtRestart(kept, target, true) == 0 ? RESTORE_SUCCESS : RESTORE_DELAY_FAILED;
  if (platform::MoveFile(kept, target, platform::kMoveReplaceExisting | platform::kMoveWriteThrough) == 0)
    return RESTORE_SUCCESS;
  if (mode == FileMode::Now) return RESTORE_FAILED;
  // As in InstallBulkCopy, NowOrAtRestart falls back to a scheduled move, and the result keeps
  // RESTORE_FAILED beside the retry's bits.
  return RESTORE_FAILED | RestoreBulkCopy(FileMode::AtRestart);
}

// Opens for appending, creating the file with mode 0644 when it is missing; Create adds O_TRUNC.
// The result is null when the file cannot be opened, and callers then run without a log.
std::unique_ptr<InstallLog> InstallLog::Open(const std::string& path, int extra_flags) {
  platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | extra_flags, 0644));
  if (!fd) return nullptr;
  return std::unique_ptr<InstallLog>(new InstallLog(std::move(fd)));
}

std::unique_ptr<InstallLog> InstallLog::Create(const std::string& path) { return Open(path, O_TRUNC); }

std::unique_ptr<InstallLog> InstallLog::Append(const std::string& path) { return Open(path, 0); }

// Each entry ends with ...\r\n. A short write is continued from where it stopped, while an error
// or a zero-byte write drops the rest of the entry.
void InstallLog::Write(std::string_view text) {
  std::string entry(text);
  entry += "...\r\n";
  const char* p = entry.data();
  size_t left = entry.size();
  while (left > 0) {
    ssize_t n = ::write(fd_.get(), p, left);
    if (n <= 0) return;  // a failed log write does not stop the installation
    p += n;
    left -= static_cast<size_t>(n);
  }
}

// The setting is read once and cached, with 0 meaning not yet read. Only the exact text active
// counts as active, any other text as inactive, and a missing value as unreadable.
int ActivationSwitch::State() {
  if (state_ != 0) return state_;
  RegText active = Read(REG_IS_ACTIVE);
  if (!active)
    state_ = STATE_UNREADABLE;
  else
    state_ = std::strcmp(active.get(), "active") == 0 ? STATE_ACTIVE : STATE_INACTIVE;
  return state_;
}

unsigned ActivationSwitch::Activate(FileMode mode) {
  const int state = State();
  if (state == STATE_ACTIVE) return SWAP_SUCCESS | SWAP_ALREADY;
  if (state == STATE_UNREADABLE) return SWAP_REGISTRY_ERROR;
  // Without the installation folder there is no driver to register.
  RegText path = Read(REG_PATH);
  if (!path) return SWAP_REGISTRY_ERROR;
  const std::string driver = std::string(path.get()) + kDriverLibrary;
  const std::string translator = std::string(path.get()) + kTranslatorLibrary;
  // The writes stop at the first failure. IsActive is written last, so it says active only once
  // the three driver values are stored, and state_ changes only after all four.
  if (RegWorkWrite(REG_SETUP, driver.c_str()) != 0 || RegWorkWrite(REG_DRIVER, driver.c_str()) != 0 ||
      RegWorkWrite(REG_KAVRA, translator.c_str()) != 0 || RegWorkWrite(REG_IS_ACTIVE, "active") != 0)
    return SWAP_REGISTRY_ERROR;
  state_ = STATE_ACTIVE;
  return InstallBulkCopy(mode);
}

unsigned ActivationSwitch::Deactivate(FileMode mode) {
  const int state = State();
  if (state == STATE_INACTIVE) return RESTORE_SUCCESS | RESTORE_ALREADY;
  if (state == STATE_UNREADABLE) return SWAP_REGISTRY_ERROR;
  // The platform's registration comes back from its copy; the value "Kavra" stays.
  if (RegWorkCopyValues(kMsSqlServerDriverKey, kSqlServerDriverKey) != 0 ||
      RegWorkWrite(REG_IS_ACTIVE, "inactive") != 0)
    return SWAP_REGISTRY_ERROR;
  state_ = STATE_INACTIVE;
  return RestoreBulkCopy(mode);
}

void ActivationSwitch::Log(std::string_view text) {
  if (log_) log_->Write(text);
}

bool ActivationSwitch::Swap(SwapKind kind, unsigned options) {
  unsigned bits = 0;
  if (kind == SwapKind::Activate) {
    if (options & SWAP_OPTION_NO_QUESTION) {
      bits = Activate(FileMode::NowOrAtRestart);
    } else {
      bits = Activate(FileMode::Now);
      // The question comes up only when moving the platform's library aside failed; a missing ask
      // callback counts as a no.
      if (bits & SWAP_RENAME_FAILED) {
        if (ui_.ask && ui_.ask(kRebootQuestion)) {
          // The registry is switched already; what is left is the file step at the restart.
          bits |= InstallBulkCopy(FileMode::AtRestart);
        } else if (options != 0) {
          // The user declined, but the bits so far are still shown and logged below.
          Log(kRebootCanceled);
        } else {
          // Nothing to show or log: the wrapper ends here.
          last_bits_ = bits;
          return (bits & SWAP_SUCCESS) != 0 || (bits & RESTORE_SUCCESS) != 0;
        }
      }
    }
  } else {
    bits = Deactivate(FileMode::NowOrAtRestart);
  }
  last_bits_ = bits;
  if ((options & SWAP_OPTION_MESSAGES) && ui_.show) {
    for (int i = 0; i < kSwapBitCount; ++i)
      if ((bits & (1u << i)) && kBitTexts[i].message) ui_.show(kCaptionError, kBitTexts[i].message);
  }
  if (options & SWAP_OPTION_LOG) {
    for (const std::string& text : SwapLogTexts(bits)) Log(text);
  }
  // True when either success bit is set, even if failure bits stand beside it.
  return (bits & SWAP_SUCCESS) != 0 || (bits & RESTORE_SUCCESS) != 0;
}

int Install(bool quiet, const SwitchUi& ui) {
  RegText path = Read(REG_PATH);
  const std::string folder = path ? path.get() : "";
  std::unique_ptr<InstallLog> log;
  if (path) log = InstallLog::Create(folder + kInstallLogFile);
  if (log) {
    log->Write("Log file created");
    log->Write("Install process started at " + LocalTime());
  }

  bool ok = true;
  // Each step runs even after an earlier failure because the call stands left of && ok; ok stays
  // true only if all of them succeed.
  for (const char* key : {kProfileKey, kInfoKey, kMsSqlServerDriverKey})
    ok = RegWorkCreateKey(key) == 0 && ok;
  // Saves the platform's driver registration under the MS SQL Server key, where Deactivate later
  // copies it back from.
  ok = RegWorkCopyValues(kSqlServerDriverKey, kMsSqlServerDriverKey) == 0 && ok;
  ok = path && RegWorkWrite(REG_KAVRA, (folder + kTranslatorLibrary).c_str()) == 0 && ok;
  ok = RegWorkWrite(REG_IS_ACTIVE, "inactive") == 0 && ok;
  ok = RegWorkWrite(REG_IS_LOGS_ACTIVE, "inactive") == 0 && ok;
  ok = path && RegWorkWrite(REG_LOG_PATH, (folder + kTranslatorLogFile).c_str()) == 0 && ok;

  // Nonzero when the registry preparation failed: 3 when a Wine key exists in either hive, else 4.
  // Only its being nonzero affects the result.
  int registry = 0;
  if (ok) {
    if (log) log->Write("RegInst::success");
  } else if (platform::KeyExists(platform::Hive::CurrentUser, "Software\\Wine") ||
             platform::KeyExists(platform::Hive::LocalMachine, "Software\\Wine")) {
    if (log)
      log->Write(
          "ERROR. The registry could not be prepared under Wine. Install with a Wine build whose "
          "registry and ODBC driver manager are complete.");
    registry = 3;
  } else {
    if (log) log->Write("ERROR. Can not find HKEY_LOCAL_MACHINE\\Software\\ODBC registry entry.");
    registry = 4;
  }

  ActivationSwitch sw(ui, log.get());
  // Quiet installs neither ask nor show messages and let a failed move fall back to the restart;
  // both kinds log the bits.
  unsigned options = SWAP_OPTION_LOG | (quiet ? SWAP_OPTION_NO_QUESTION : SWAP_OPTION_MESSAGES);
  bool swapped = sw.Swap(SwapKind::Activate, options);
  // 0 on full success; 1 when the registry preparation failed or the switch reported no success
  // bit.
  return registry != 0 || !swapped ? 1 : 0;
}

int Uninstall(const SwitchUi& ui) {
  // The log's folder is read before "Path" goes away with the key info.
  RegText path = Read(REG_PATH);
  std::unique_ptr<InstallLog> log;
  if (path) log = InstallLog::Append(std::string(path.get()) + kInstallLogFile);

  ActivationSwitch sw(ui, log.get());
  // Deactivation runs first, while the saved registration in the MS SQL Server key still exists to
  // be copied back.
  bool swapped = sw.Swap(SwapKind::Deactivate, SWAP_OPTION_LOG | SWAP_OPTION_MESSAGES);

  bool ok = RegWorkDeleteKey(kInfoKey) == 0;
  ok = RegWorkDeleteKey(kMsSqlServerDriverKey) == 0 && ok;
  ok = RegWorkDelete(REG_KAVRA) == 0 && ok;
  if (log)
    log->Write(ok ? "RegUninst::success"
                  : "ERROR. Can not access registry key HKEY_LOCAL_MACHINE\\Software\\ODBC\\ODBCINST.INI\\MS "
                    "SQL SERVER.");
  return !ok || !swapped ? 1 : 0;
}

bool CheckConsistency(const SwitchUi& ui) {
  auto show = [&](const char* caption, const char* text) {
    if (ui.show) ui.show(caption, text);
  };
  RegText driver = Read(REG_DRIVER);
  RegText active = Read(REG_IS_ACTIVE);
  if (!driver || !active) {
    show(kCaptionError,
         "Unable to get current ODBC driver path from system registry. Program execution is stopped.");
    return false;
  }
  // The registration no longer names the product's driver while IsActive says active. Only
  // IsActive is reset, and the driver values are left as they are.
  if (std::strstr(driver.get(), kDriverLibrary) == nullptr && std::strcmp(active.get(), "active") == 0) {
    show(kCaptionWarning,
         "Unable to get KAVRA ODBC driver path from system registry. Possible system registry was edited "
         "independently of KAVRA by another program. KAVRA will now be on hold.");
    if (RegWorkWrite(REG_IS_ACTIVE, "inactive") != 0) {
      show(kCaptionCritical, "Error while trying to deactivate KAVRA.");
      return false;
    }
    show(kCaptionMessage,
         "KAVRA is held on successfuly. In case, translator will not work properly after starting KAVRA - "
         "reinstall the application.");
  }
  // True also after a successful hold; false only when a setting is unreadable or the hold could
  // not be stored.
  return true;
}

}  // namespace kavra
