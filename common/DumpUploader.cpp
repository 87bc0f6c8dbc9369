/*
 * Uploads a dump batch by batch. Start opens the input (the dump, or an already translated file)
 * and, as the options ask, the log, a translated output file with the translator library, and an
 * ODBC connection. Run then repeats FindNextBatch and ProcessBatch until the input ends.
 * FindNextBatch cuts the input at separator_ inside one buffer of kBufferSize bytes that Refill
 * slides forward, so each batch is a NUL-terminated range of that buffer. Most failures are logged
 * and thrown as UploadError; End, called by Start and by the destructor, frees everything.
 */
#include "DumpUploader.h"

#include <fcntl.h>
#include <sql.h>
#include <sqlext.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "LibWorkRegDoubleLite.h"
#include "TransferOdbc.h"
#include "activation.h"
#include "platform/codepage.h"
#include "platform/library.h"
#include "translator/kavra.h"

namespace kavra {

namespace {

using transfer::OdbcHandle;
using transfer::OwnHandle;

// The translator's result begins with this when a batch can't be translated; such a batch is
// counted and logged but still written and executed.
constexpr std::string_view kTranslateFailure = "ERROR! Could not translate query:";

// True for an empty text as well, so empty and all-blank batches are treated alike.
bool Blank(std::string_view text) { return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }

}  // namespace

// Members are destroyed in reverse order, so the statement goes first, then the connection, then
// the connection handle, then the environment.
struct DumpUploader::Odbc {
  OdbcHandle env;
  OdbcHandle dbc;
  transfer::OdbcConnection connection;
  OdbcHandle stmt;
  // While this is set, OdbcStep throws on a failed step; once cleared, it only logs.
  bool errors_throw = true;  // cleared while the handles are being freed
};

struct DumpUploader::Translator {
  // The library stays loaded as long as this object lives, which keeps the translate pointer
  // valid.
  std::unique_ptr<platform::Library> library;
  int (*translate)(const char*, char**, TranslationInfo*) = nullptr;
};

DumpUploader::DumpUploader() = default;

DumpUploader::~DumpUploader() { End(); }

void DumpUploader::LogText(int level, const std::string& text) {
  // Logging is off unless kLog is set and the log is open; only levels below log_limit_ are
  // written.
  if (!(options_ & kLog) || !log_ || level >= log_limit_) return;
  const char* p = text.data();
  size_t left = text.size();
  // write may take only part of the text, so the loop goes on from where it stopped and retries
  // after EINTR.
  while (left > 0) {
    const ssize_t n = ::write(log_.get(), p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a log that can't be written does not stop the upload
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void DumpUploader::Log(int level, const char* format, ...) {
  if (!(options_ & kLog) || !log_ || level >= log_limit_) return;
  va_list args;
  va_start(args, format);
  va_list again;
  // The first vsnprintf pass only measures the text and uses up args, so the second pass needs its
  // own copy.
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  // A text of length 0, or a format error (negative n), writes nothing.
  if (n > 0) {
    std::string text(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, again);
    text.resize(static_cast<size_t>(n));
    LogText(level, text);
  }
  va_end(again);
}

void DumpUploader::FileFailure(const std::string& step, int error) {
  // An error number of 0 gives "Unknown error" instead of strerror's text.
  const std::string why = error ? std::strerror(error) : "Unknown error";
  LogText(kError, step + (error ? " " : "") + why + "\n");
  throw UploadError::Plain(step + ": " + why);
}

platform::UniqueFd DumpUploader::OpenFile(const std::string& path, int flags) {
  const std::string step = "Open file [" + path + "]";
  // The mode 0644 applies only when flags include O_CREAT.
  platform::UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC, 0644));
  if (!fd) FileFailure(step, errno);
  LogText(kProgress, step + " success\n");
  return fd;
}

void DumpUploader::OdbcStep(const char* step, short rc, short handle_type, void* handle) {
  if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
    Log(kDetail, "%s success\n", step);
    return;
  }
  // Only the first diagnostic record of the handle goes into the log and the exception.
  const auto diag = transfer::FirstDiagnostic(handle_type, handle);
  const std::string message = diag ? diag->message : "";
  Log(kError, "%s retcode = %d Error: %s\n", step, rc, message.c_str());
  // Before Connect creates odbc_ there is nothing to throw for; End clears errors_throw before
  // freeing the handles.
  if (odbc_ && odbc_->errors_throw) {
    char head[64];
    std::snprintf(head, sizeof head, "\nNative:%ld\n", diag ? diag->native : 0L);
    throw UploadError::Message("SQLSTATE: " + (diag ? diag->state : std::string()) + head + message);
  }
}

void DumpUploader::Start(const std::string& dump_path, const std::string& translated_path, const std::string& log_path,
                         const std::string& server, int port, const std::string& database, const std::string& user,
                         const std::string& password, unsigned options) {
  // End also sets input_ to -1, which the "nothing to read" check below relies on.
  End();
  options_ = options;
  dump_path_ = dump_path;
  translated_path_ = translated_path;
  log_path_ = log_path;
  batches_ = translation_failures_ = 0;

  if (options_ & kLog) {
    // The log is appended to, never truncated, so repeated uploads share one log.
    log_.Reset(::open(log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    if (!log_) throw UploadError::Plain("Open file [" + log_path + "]: " + std::strerror(errno));
    LogText(kProgress, "Open file [" + log_path + "] success\n");
  }
  if (options_ & kReadDump) {
    if (dump_path.empty()) {
      LogText(kError, "ERROR: Error path backup mssql file\n");
      throw UploadError::Plain("ERROR: Error path backup mssql file");
    }
    dump_ = OpenFile(dump_path, O_RDONLY);
    separator_ = kDumpSeparator;
    input_ = dump_.get();
  }
  if (options_ & (kReadTranslated | kTranslate)) {
    if (translated_path.empty()) {
      LogText(kError, "ERROR: Error path backup pgsql file\n");
      throw UploadError::Plain("ERROR: Error path backup pgsql file");
    }
    // Translating needs the translated file open for writing, so this option pair is refused.
    if ((options_ & kReadTranslated) && (options_ & kTranslate)) {
      // the file would be read and written at once
      LogText(kError, "ERROR: the translated file can't be read and written in one upload\n");
      throw UploadError::Plain("ERROR: the translated file can't be read and written in one upload");
    }
    // When kReadDump is also set, this later assignment makes the translated file the input.
    if (options_ & kReadTranslated) {
      translated_ = OpenFile(translated_path, O_RDONLY);
      separator_ = kTranslatedSeparator;
      input_ = translated_.get();
    } else {
      // written through, from its start; what an earlier upload left there goes
      translated_ = OpenFile(translated_path, O_WRONLY | O_CREAT | O_TRUNC | O_DSYNC);
      BindTranslator();
    }
  }
  if (input_ < 0) {
    LogText(kError, "ERROR: nothing to read (option 0x01 or 0x02)\n");
    throw UploadError::Plain("ERROR: nothing to read (option 0x01 or 0x02)");
  }
  if (options_ & kExecute) {
    // All four connection values must be non-empty; the port may be 0, which leaves it out of the
    // connection string.
    if (server.empty() || database.empty() || user.empty() || password.empty()) {
      LogText(kError, "ERROR: Error param PostgreSQL server\n");
      throw UploadError::Plain("ERROR: Error param PostgreSQL server");
    }
    Connect(server, port, database, user, password);
  }
  struct stat info{};
  // total_ is only the size shown in the progress; when fstat fails it is 0.
  total_ = ::fstat(input_, &info) == 0 ? static_cast<long long>(info.st_size) : 0;
  // The extra byte leaves room for a NUL even when the buffer holds kBufferSize bytes of text.
  buffer_ = std::make_unique<char[]>(kBufferSize + 1);
  // the buffer is not loaded yet
  data_end_ = block_start_ = buffer_.get();
  *data_end_ = '\0';
  // A null next_ tells FindNextBatch that nothing has been read yet.
  next_ = nullptr;
  end_code_ = 0;
  first_read_ = true;
  consumed_ = 0;
}

void DumpUploader::BindTranslator() {
  // RegWorkRead's string is released with free when path goes out of scope.
  std::unique_ptr<char, decltype(&std::free)> path(RegWorkRead(REG_PATH), &std::free);
  if (!path) {
    LogText(kError, "Error in reg\n");
    throw UploadError::Plain("Error in reg: the installation folder (Path) is not configured");
  }
  const std::string file = std::string(path.get()) + kTranslatorLibrary;
  auto t = std::make_unique<Translator>();
  std::string why;
  t->library = platform::Library::Open(file, &why);
  // A library that opens but has no "translate" entry fails just like one that can't be opened.
  if (t->library) t->translate = t->library->Function<decltype(t->translate)>("translate");
  if (!t->translate) {
    LogText(kError, "Error load kavra.dll\n");
    Log(kDetail, "%s\n", why.empty() ? (file + ": no entry translate").c_str() : why.c_str());
    throw UploadError::Plain("Error load kavra.dll: " + (why.empty() ? file : why));
  }
  translator_ = std::move(t);
}

void DumpUploader::Connect(const std::string& server, int port, const std::string& database, const std::string& user,
                           const std::string& password) {
  odbc_ = std::make_unique<Odbc>();
  SQLHANDLE h = nullptr;
  SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &h);
  if (SQL_SUCCEEDED(rc)) odbc_->env = OwnHandle(SQL_HANDLE_ENV, h);
  // Each OdbcStep throws on failure, so a later step never runs on a handle that wasn't allocated.
  OdbcStep("SQLAllocHandle ENV", rc, SQL_HANDLE_ENV, nullptr);
  rc = SQLSetEnvAttr(odbc_->env.get(), SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  OdbcStep("SQLSetEnvAttr", rc, SQL_HANDLE_ENV, odbc_->env.get());
  h = nullptr;
  rc = SQLAllocHandle(SQL_HANDLE_DBC, odbc_->env.get(), &h);
  if (SQL_SUCCEEDED(rc)) odbc_->dbc = OwnHandle(SQL_HANDLE_DBC, h);
  // A failed connection-handle allocation is reported through the environment handle, which is the
  // one that exists.
  OdbcStep("SQLAllocHandle DBC", rc, SQL_HANDLE_ENV, odbc_->env.get());

  std::string cs;
  // The capacity is reserved up front so the appends are meant to stay in one buffer, leaving no
  // moved copy of the password behind.
  cs.reserve(160 + 2 * (server.size() + database.size() + user.size() + password.size()));  // one buffer, wiped below
  cs.append("DRIVER={SQL Server};UID=").append(transfer::ConnectionValue(user));
  cs.append(";PWD=").append(transfer::ConnectionValue(password));
  cs.append(";SERVER=").append(transfer::ConnectionValue(server));
  if (port > 0) cs.append(";Port=").append(std::to_string(port));
  cs.append(";DATABASE=").append(transfer::ConnectionValue(database));
  cs.append(";APP=KAVRA;UseProcForPrepare=0;");
  rc = SQLDriverConnect(odbc_->dbc.get(), nullptr, reinterpret_cast<SQLCHAR*>(cs.data()),
                        static_cast<SQLSMALLINT>(cs.size()), nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
  // The wipe comes before OdbcStep, which may throw, so the password is cleared even when the
  // connect fails.
  explicit_bzero(cs.data(), cs.size());
  // The connection is held only after a successful connect.
  if (SQL_SUCCEEDED(rc)) odbc_->connection.reset(odbc_->dbc.get());
  OdbcStep("SQLDriverConnect", rc, SQL_HANDLE_DBC, odbc_->dbc.get());
  h = nullptr;
  rc = SQLAllocHandle(SQL_HANDLE_STMT, odbc_->dbc.get(), &h);
  if (SQL_SUCCEEDED(rc)) odbc_->stmt = OwnHandle(SQL_HANDLE_STMT, h);
  OdbcStep("SQLAllocHandle STMT", rc, SQL_HANDLE_DBC, odbc_->dbc.get());
}

// Keeps the unfinished text from block_start_, moves it to the front and fills the rest of the
// buffer. For example, with block_start_ at byte 1000 and data_end_ at byte 1500, the 500 kept
// bytes move to the front, consumed_ grows by 1000, and up to kBufferSize - 500 bytes are read.
size_t DumpUploader::Refill() {
  char* const front = buffer_.get();
  const size_t kept = static_cast<size_t>(data_end_ - block_start_);
  // consumed_ stays the input offset of the buffer's first byte, which the progress and the
  // too-long message use.
  consumed_ += block_start_ - front;
  std::memmove(front, block_start_, kept);
  block_start_ = front;
  const size_t room = kBufferSize - kept;
  size_t got = 0;
  // Reading stops only when the room is full or the input ends, so a short fill means end of
  // input.
  while (got < room) {
    const ssize_t n = ::read(input_, front + kept + got, room - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) FileFailure("Read cut file ...", errno);
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  Log(kProgress, "Read cut file ... %zu\n", got);
  data_end_ = front + kept + got;
  *data_end_ = '\0';
  next_ = front;
  // Only the first read that returns bytes is checked for a byte order mark.
  if (first_read_ && got > 0) {
    first_read_ = false;
    const auto* b = reinterpret_cast<const unsigned char*>(front);
    if (got >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
      // This only moves next_; the caller sets block_start_ from next_ afterwards, so the mark is
      // never part of a batch.
      next_ = front + 3;  // the UTF-8 byte order mark is no text
    } else if (got >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF))) {
      const std::string text = "ERROR: the dump is UTF-16 text; convert it to " + platform::CodePage() +
                               " first (iconv -f UTF-16 -t " + platform::CodePage() + ")";
      LogText(kError, text + "\n");
      throw UploadError::Message(text);
    }
  }
  return got;
}

int DumpUploader::FindNextBatch() {
  // end_code_ is sticky: once the input has ended, each later call returns the same code, 1 when
  // the text ran out or 2 after a last batch without a separator.
  if (end_code_) return end_code_;
  LogText(kProgress, "Read next block ... ");
  // An input with no bytes at all ends at once.
  if (!next_ && Refill() == 0 && data_end_ == buffer_.get()) {
    LogText(kProgress, "false\n");
    return 1;
  }
  block_start_ = next_;
  auto search = [this]() -> char* {
    const std::string_view text(block_start_, static_cast<size_t>(data_end_ - block_start_));
    const size_t at = text.find(separator_);
    return at == std::string_view::npos ? nullptr : block_start_ + at;
  };
  auto too_long = [this] {
    char text[160];
    std::snprintf(text, sizeof text, "ERROR: a batch of the dump is longer than %zu bytes (it begins at byte %lld)",
                  kBufferSize, consumed_);
    LogText(kError, std::string(text) + "\n");
    throw UploadError::Message(text);
  };
  char* found = search();
  if (!found) {
    Refill();  // keeps the text from the block start and fills the rest of the buffer
    found = search();
  }
  // After Refill, block_start_ is at the buffer front, so this means a full buffer with no
  // separator in it.
  if (!found && static_cast<size_t>(data_end_ - block_start_) == kBufferSize) {
    // the buffer is full and holds no separator: unless the input ends here, the batch is too long
    char probe;
    ssize_t n;
    // One byte is read to tell whether the input ends exactly at the buffer's end; if it does, the
    // full buffer is the last batch.
    do n = ::read(input_, &probe, 1);
    while (n < 0 && errno == EINTR);
    if (n < 0) FileFailure("Read cut file ...", errno);
    if (n > 0) too_long();
  }
  if (!found) {
    // The input is used up: what is left is the last batch, unless it is blank. A last line
    // "GO" without its line end still ends it.
    std::string_view tail(block_start_, static_cast<size_t>(data_end_ - block_start_));
    // For example, a tail "SELECT 1\r\nGO" becomes "SELECT 1", and a tail of just "GO" becomes
    // empty.
    if (tail.ends_with("\r\nGO")) tail.remove_suffix(4);
    else if (tail == "\nGO" || tail == "GO") tail = {};
    // For translated input, a tail that ends with the first 23 bytes of the translated separator
    // has them removed.
    if (separator_ != kDumpSeparator && tail.ends_with(std::string_view(kTranslatedSeparator).substr(0, 23)))
      tail.remove_suffix(23);
    if (Blank(tail)) {
      LogText(kProgress, "false\n");
      end_code_ = 1;
      return 1;
    }
    // This is within bounds even for a tail of kBufferSize bytes, because the buffer has one extra
    // byte.
    block_start_[tail.size()] = '\0';
    batch_ = block_start_;
    batch_size_ = tail.size();
    // next_ at data_end_ makes the progress count the whole input as read.
    next_ = data_end_;
    end_code_ = 2;
    LogText(kProgress, "ok (the last batch, without a separator after it)\n");
    LogText(kDetail, "Find block " + std::string(tail) + "\n");
    return 0;
  }
  *found = '\0';
  batch_ = block_start_;
  batch_size_ = static_cast<size_t>(found - block_start_);
  next_ = found + separator_.size() - 1;
  LogText(kProgress, "ok\n");
  LogText(kDetail, "Find block " + std::string(batch_, batch_size_) + "\n");
  return 0;
}

void DumpUploader::ProcessBatch(char* batch, size_t size) {
  const std::string_view text(batch, size);
  if (Blank(text)) {
    LogText(kDetail, "Skip a block of blanks\n");
    return;
  }
  // Blank batches return above, so batches_ counts only batches that are translated or executed.
  ++batches_;
  if (options_ & kTranslate) {
    LogText(kProgress, "traslate ... ");
    char* result = nullptr;
    TranslationInfo info{};
    const int n = translator_->translate(batch, &result, &info);
    // The caller frees the lists the translator allocates in info, whether or not it succeeded.
    std::free(info.table_list);
    std::free(info.lock_text);
    if (!result) {
      LogText(kError, "the translator could not allocate its result\n");
      throw UploadError::Plain("the translator could not allocate its result");
    }
    // A negative length from the translator means the result is measured as a C string instead.
    std::string translated(result, n >= 0 ? static_cast<size_t>(n) : std::strlen(result));
    std::free(result);
    LogText(kDetail, "new sql " + translated + "\n");
    if (std::string_view(translated).starts_with(kTranslateFailure)) {
      ++translation_failures_;
      LogText(kError, "ERROR: the batch " + std::to_string(batches_) + " could not be translated\n");
    }
    // The separator is written after each translated batch so the file can be read back with
    // kReadTranslated.
    translated += kTranslatedSeparator;
    const char* p = translated.data();
    size_t left = translated.size();
    while (left > 0) {
      const ssize_t w = ::write(translated_.get(), p, left);
      if (w < 0 && errno == EINTR) continue;
      // A write that returns 0 is reported as ENOSPC, since errno says nothing then.
      if (w <= 0) FileFailure("Write file [" + translated_path_ + "]", w < 0 ? errno : ENOSPC);
      p += w;
      left -= static_cast<size_t>(w);
    }
  }
  if (options_ & kExecute) {
    // The translated file holds PostgreSQL text: it goes past the translator.
    std::string own;
    // With kReadDump the original batch is sent and the driver translates it; a batch read from
    // the translated file gets "!!" so the driver passes it on unchanged.
    if (options_ & kReadTranslated) own = "!!" + std::string(text);
    SQLCHAR* sql = reinterpret_cast<SQLCHAR*>(own.empty() ? batch : own.data());
    const auto length = static_cast<SQLINTEGER>(own.empty() ? size : own.size());
    SQLHSTMT st = odbc_->stmt.get();
    // Closes any cursor left by the previous batch before reusing the statement handle.
    SQLFreeStmt(st, SQL_CLOSE);
    const std::string step = "SQLExecDirect [" + std::string(text) + "]";
    SQLRETURN rc = SQLExecDirect(st, sql, length);
    if (rc == SQL_NO_DATA) rc = SQL_SUCCESS;  // a statement that touched no row
    OdbcStep(step.c_str(), rc, SQL_HANDLE_STMT, st);
    // a batch of several statements: a later one's failure shows on its result
    while ((rc = SQLMoreResults(st)) != SQL_NO_DATA) OdbcStep(step.c_str(), rc, SQL_HANDLE_STMT, st);
    SQLFreeStmt(st, SQL_CLOSE);
  }
}

int DumpUploader::Run() {
  // Start allocates the buffer and End frees it, so Run works only between the two.
  if (!buffer_) throw UploadError::Plain("the upload has not been started");
  for (;;) {
    const int r = FindNextBatch();
    if (r != 0) return r;
    ProcessBatch(batch_, batch_size_);
    // The position counts input bytes up to the next batch, so the progress reaches total_ when
    // the input is used up.
    if (progress_) progress_(Progress{batches_, consumed_ + (next_ - buffer_.get()), total_});
  }
}

void DumpUploader::End() {
  // This is set before the handles are freed so that a failure while freeing is only logged and no
  // exception leaves End or the destructor.
  if (odbc_) odbc_->errors_throw = false;
  log_.Reset();
  odbc_.reset();
  translator_.reset();
  dump_.Reset();
  translated_.Reset();
  input_ = -1;
  buffer_.reset();
  data_end_ = block_start_ = next_ = batch_ = nullptr;
}

}  // namespace kavra
