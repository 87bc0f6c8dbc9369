// The exported entry points of libkavra.so and the optional input/output log.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "classesgram.h"
#include "common/LibWorkRegDoubleLite.h"
#include "kavra.h"
#include "platform/codepage.h"
#include "platform/version_block.h"
#include "translator.h"

#define KAVRA_EXPORT extern "C" __attribute__((visibility("default")))

namespace kavra {
namespace {

// The log, open while logging is switched on; set when the library is loaded.
int file_handle = -1;
// While logging is on, one translation at a time writes its input and then its output, so that
// the two stay together in the log.
std::mutex log_lock;

const char kVersion[] = "KAVRA@Bramwick v.1.1.0";

// The session number of the calling thread (set_session_id).
thread_local unsigned long current_session = 0;

// Settings that a batch leaves for the later batches of its session, by session number: a
// session's batches may come on any thread, so they live here, each change under the lock. Only
// settings other than the defaults are kept (SET QUOTED_IDENTIFIER OFF, SET NOCOUNT ON), so the
// map holds no more than the sessions that changed one; reset_session forgets a session's.
class SessionSettings {
 public:
  struct Settings {
    bool quoted_identifier = true;
    bool nocount = false;
    bool operator==(const Settings&) const = default;
  };
  Settings get(unsigned long session) {
    std::lock_guard<std::mutex> hold(lock_);
    const auto it = changed_.find(session);
    return it == changed_.end() ? Settings() : it->second;
  }
  void set(unsigned long session, const Settings& settings) {
    std::lock_guard<std::mutex> hold(lock_);
    if (settings == Settings())
      changed_.erase(session);
    else
      changed_[session] = settings;
  }
  void forget(unsigned long session) { set(session, Settings()); }

 private:
  std::mutex lock_;
  std::map<unsigned long, Settings> changed_;
};

SessionSettings& Sessions() {
  static SessionSettings sessions;
  return sessions;
}

void WriteLog(const char* data, size_t size) {
  if (file_handle < 0) return;
  while (size > 0) {
    ssize_t n = ::write(file_handle, data, size);
    if (n <= 0) return;  // a failed log write is ignored
    data += n;
    size -= static_cast<size_t>(n);
  }
}

// Copies `text` with its NUL into a new malloc'ed block.
char* MallocCopy(const std::string& text) {
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (out) std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

__attribute__((constructor)) void LibraryAttach() {
  char* active = kavra::RegWorkRead(kavra::REG_IS_LOGS_ACTIVE);
  if (active && std::strcmp(active, "active") == 0) {
    if (char* path = kavra::RegWorkRead(kavra::REG_LOG_PATH)) {
      // Appended, written through; readable by its owner only, since batches may hold secrets.
      file_handle = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_DSYNC | O_CLOEXEC, 0600);
      std::free(path);
    }
  }
  std::free(active);
}

__attribute__((destructor)) void LibraryDetach() {
  if (file_handle >= 0) ::close(file_handle);
  file_handle = -1;
}

}  // namespace
}  // namespace kavra

using kavra::file_handle;

KAVRA_EXPORT int translate(const char* sql, char** result, TranslationInfo* info) {
  using kavra::BaseClass;
  if (!sql) sql = "";
  const size_t in_size = std::strlen(sql);
  std::unique_lock<std::mutex> logging;
  if (file_handle >= 0) {
    logging = std::unique_lock(kavra::log_lock);
    kavra::WriteLog("\nin_sql:\n", 9);
    kavra::WriteLog(sql, in_size);
  }
  std::wstring input = kavra::platform::ToWide(std::string_view(sql, in_size));
  BaseClass::reset_context();
  const kavra::SessionSettings::Settings settings = kavra::Sessions().get(kavra::current_session);
  BaseClass::quoted_identifier = settings.quoted_identifier;
  BaseClass::nocount = settings.nocount;
  std::wstring output;
  kavra::translatestring(std::move(input), output, true);
  // a batch that can't be translated does not run, and its SET statements do not either; one
  // that changed no setting leaves the table (and its lock) alone
  const kavra::SessionSettings::Settings after{BaseClass::quoted_identifier, BaseClass::nocount};
  if (!(after == settings) && !output.starts_with(L"ERROR! Could not translate query:") && output != L"Grammar error!")
    kavra::Sessions().set(kavra::current_session, after);

  if (info) {
    info->lock_text = nullptr;
    if (!BaseClass::lockstrings.empty() && !BaseClass::lockstrings.back().empty())
      info->lock_text = kavra::MallocCopy(kavra::platform::FromWide(BaseClass::lockstrings.back()));
    info->table_count = static_cast<int>(BaseClass::TableNames.size());
    info->table_list_size = 0;
    info->table_list = nullptr;
    if (!BaseClass::TableNames.empty()) {
      std::string list;
      for (const auto& name : BaseClass::TableNames) {
        list += kavra::platform::FromWide(name);
        list += '\0';
      }
      info->table_list_size = static_cast<int>(list.size() + 1);
      info->table_list = static_cast<char*>(std::malloc(list.size() + 1));
      if (info->table_list) std::memcpy(info->table_list, list.c_str(), list.size() + 1);
    }
    info->need_transaction = BaseClass::NeedTrans;
  }

  const std::string out = kavra::platform::FromWide(output);
  std::wstring().swap(output);  // a long batch's text is large: one copy at a time
  char* copy = kavra::MallocCopy(out);
  if (result) {
    *result = copy;
  } else {
    std::free(copy);
  }
  if (file_handle >= 0) {
    kavra::WriteLog("\nout_sql:\n", 10);
    kavra::WriteLog(out.c_str(), out.size());
  }
  return copy ? static_cast<int>(out.size()) : -1;
}

KAVRA_EXPORT void set_session_id(unsigned long id) {
  kavra::BaseClass::session_id = std::to_wstring(id);
  kavra::current_session = id;
}

KAVRA_EXPORT void reset_session(unsigned long id) { kavra::Sessions().forget(id); }

KAVRA_EXPORT long translation_state(unsigned long id) {
  if (file_handle >= 0) return -1;
  const kavra::SessionSettings::Settings settings = kavra::Sessions().get(id);
  return (settings.quoted_identifier ? 0 : 1) | (settings.nocount ? 2 : 0);
}

KAVRA_EXPORT int session_nocount(unsigned long id) { return kavra::Sessions().get(id).nocount ? 1 : 0; }

KAVRA_EXPORT const char* GetVersionKavra(void) { return kavra::kVersion; }

KAVRA_EXPORT_VERSION_BLOCK("KAVRA@Bramwick", "1.1.0", "1.1.0");
