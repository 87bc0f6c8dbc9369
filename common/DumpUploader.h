// The dump uploader: runs a script dump made on SQL Server (Transact-SQL batches, each followed
// by a line "GO" with Windows line ends) against a PostgreSQL database through the "SQL Server"
// ODBC driver (the translating driver while the system is active). It cuts the file into batches
// in one fixed buffer, optionally translates each batch with the translator library into a second
// file, executes each batch on one connection, and logs every step.
//
//   DumpUploader up;
//   try {
//     up.Start(dump, "somepath", "uploaddump.log", server, 0, database, user, password, 0x19);
//     up.Run();
//   } catch (const UploadError& e) { show(e.has_message() ? e.what() : "Unknown error!"); }
//   up.End();
//
// Text after the last separator is the script's last batch and runs like the others (a last line
// "GO" that lacks its line end is still a separator); only blanks there are nothing. A batch
// longer than the buffer ends the upload with an error. Batches of blanks only are skipped.
#ifndef KAVRA_COMMON_DUMPUPLOADER_H
#define KAVRA_COMMON_DUMPUPLOADER_H

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/unique_fd.h"

namespace kavra {

// An upload error: a message error carries a text for the user; a plain error has none (its
// reason is in the log; reason() repeats it for front ends that want to point at it).
class UploadError : public std::runtime_error {
 public:
  static UploadError Message(const std::string& text) { return UploadError(true, text); }
  static UploadError Plain(const std::string& reason) { return UploadError(false, reason); }
  bool has_message() const { return has_message_; }
  const char* reason() const { return what(); }

 private:
  UploadError(bool has_message, const std::string& text) : std::runtime_error(text), has_message_(has_message) {}
  bool has_message_;
};

class DumpUploader {
 public:
  enum Option : unsigned {
    kReadDump = 0x01,        // read the dump, batches separated by "\r\nGO\r\n"
    kReadTranslated = 0x02,  // read the translated file instead ("\n--KAVRA_NEXT_OPERATION\n")
    kTranslate = 0x04,       // translate each batch and write it to the translated file
    kExecute = 0x08,         // execute each batch on the server
    kLog = 0x10,             // write the log
  };
  // What both front ends use: read the dump, execute, log.
  static constexpr unsigned kFrontEndOptions = kReadDump | kExecute | kLog;
  static constexpr const char* kDumpSeparator = "\r\nGO\r\n";
  static constexpr const char* kTranslatedSeparator = "\n--KAVRA_NEXT_OPERATION\n";
  static constexpr const char* kLogFile = "uploaddump.log";
  // Bytes of file text the buffer holds (one more for the terminator).
  static constexpr size_t kBufferSize = 1048575;

  // Log levels: every level below the limit is written (all of them by default).
  enum Level { kError = 100, kProgress = 1000, kDetail = 65535 };

  struct Progress {
    long long batches;      // batches processed so far
    long long bytes;        // bytes of the input consumed so far
    long long total_bytes;  // size of the input
  };
  using ProgressCallback = std::function<void(const Progress&)>;

  DumpUploader();
  ~DumpUploader();
  DumpUploader(const DumpUploader&) = delete;
  DumpUploader& operator=(const DumpUploader&) = delete;

  void set_progress(ProgressCallback callback) { progress_ = std::move(callback); }
  void set_log_limit(int limit) { log_limit_ = limit; }

  // Opens what the options ask for and connects; throws UploadError. A port above 0 is sent as
  // Port; the password goes into the connection string only (never into the log).
  void Start(const std::string& dump_path, const std::string& translated_path, const std::string& log_path,
             const std::string& server, int port, const std::string& database, const std::string& user,
             const std::string& password, unsigned options);
  // Processes the batches to the end: 1 when the input ended at a separator (or was empty), 2 when
  // its last batch had no separator after it. Throws UploadError on the first failing batch.
  int Run();
  // Closes the files and the log, frees the ODBC handles, unloads the translator library.
  void End();

  long long batches() const { return batches_; }
  long long translation_failures() const { return translation_failures_; }

 private:
  struct Odbc;
  struct Translator;

  void Log(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void LogText(int level, const std::string& text);
  [[noreturn]] void FileFailure(const std::string& step, int error);
  platform::UniqueFd OpenFile(const std::string& path, int flags);
  void OdbcStep(const char* step, short rc, short handle_type, void* handle);
  void Connect(const std::string& server, int port, const std::string& database, const std::string& user,
               const std::string& password);
  void BindTranslator();
  size_t Refill();
  int FindNextBatch();
  void ProcessBatch(char* batch, size_t size);

  unsigned options_ = 0;
  std::string dump_path_, translated_path_, log_path_;
  platform::UniqueFd dump_, translated_, log_;
  int input_ = -1;
  std::string separator_;
  std::unique_ptr<char[]> buffer_;
  char* data_end_ = nullptr;
  char* block_start_ = nullptr;
  char* next_ = nullptr;
  char* batch_ = nullptr;
  size_t batch_size_ = 0;
  int end_code_ = 0;       // set once the input is used up: what Run returns after the last batch
  bool first_read_ = true;
  long long consumed_ = 0;  // bytes of the input before the buffer's front
  long long total_ = 0;
  long long batches_ = 0;
  long long translation_failures_ = 0;
  int log_limit_ = 65536;
  std::unique_ptr<Odbc> odbc_;
  std::unique_ptr<Translator> translator_;
  ProgressCallback progress_;
};

}  // namespace kavra

#endif
