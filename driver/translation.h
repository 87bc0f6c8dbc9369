// The translator library (libkavra.so) as the driver uses it.
#ifndef KAVRA_DRIVER_TRANSLATION_H
#define KAVRA_DRIVER_TRANSLATION_H

#include <cstddef>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "driver/odbc.h"

namespace kavra::driver {

// What one batch of Transact-SQL turned into.
struct Translation {
  enum class Kind {
    Statement,    // `text` is PostgreSQL text to send
    UseDatabase,  // switch the connection to `database`, then send `text` when it is not empty
    Error,        // `text` is the translator's report
  };
  Kind kind = Kind::Statement;
  std::string text;
  std::string database;
  // Lock statements (each ending ";\n") that must run before `text` in the same transaction.
  std::string lock_text;
};

// Classifies the translator's output text and side results.
Translation Classify(std::string text, const char* lock_text, int need_transaction);

// The translator library: the registration value `Kavra` of the "SQL Server" driver, else
// libkavra.so in the driver's own folder.
std::string TranslatorPath();

// The translations of one connection, kept for the connection's statements that come again: by
// the exact text, for one session number, translator state (translation_state of the library)
// and code page at a time; a change of any of them forgets them all. Bounded: the least recently
// used go first when there are more than kMaxEntries or their texts exceed kMaxBytes, and a
// translation larger than kMaxEntryBytes is not kept at all.
class TranslationCache {
 public:
  static constexpr size_t kMaxEntries = 256;
  static constexpr size_t kMaxBytes = size_t{4} << 20;
  static constexpr size_t kMaxEntryBytes = size_t{256} << 10;

  // The kept translation of `sql`, or null (after forgetting everything kept for another
  // session, state or code page).
  const Translation* Find(const std::string& sql, unsigned long session, long state, std::string_view code_page);
  // Keeps `t` as the translation of `sql` for the session, state and code page of the last Find.
  void Store(const std::string& sql, const Translation& t);
  size_t size() const { return entries_.size(); }
  size_t bytes() const { return bytes_; }

 private:
  struct Entry {
    std::string sql;
    Translation translation;
    size_t bytes;
  };
  void Clear();
  std::list<Entry> entries_;  // most recently used first
  std::unordered_map<std::string_view, std::list<Entry>::iterator> index_;  // views of Entry::sql
  size_t bytes_ = 0;
  unsigned long session_ = 0;
  long state_ = -1;
  std::string code_page_;
};

// Translates one batch (boundary code page) with the session number `session` on the calling
// thread: the translator keeps its session number and translation context per thread, so calls
// on different threads run at once. Null with the reason in *error when the library can't be
// loaded (a later call tries again). With a `cache`, a translation kept there is used again
// while the translator's state says that translate would give the same, and a new one is kept
// when it may be; never while the translator's log is on.
std::optional<Translation> Translate(const std::string& sql, unsigned long session, std::string* error,
                                     TranslationCache* cache = nullptr);

// Tells the translator that a new database session has the number `session` (a process id that
// an ended session may have had), so that the settings it keeps for the session (SET
// QUOTED_IDENTIFIER) start from SQL Server's defaults. Loads the translator library when needed;
// a library that can't be loaded is left for the first statement to report.
void StartSession(unsigned long session);

// Whether the batches of session `session` left SET NOCOUNT ON (false when the translator library
// can't be loaded or does not say): the row counts of procedures are then not shown.
bool SessionNoCount(unsigned long session);

// How many statements `lock_text` holds.
int CountLockStatements(const std::string& lock_text);

// Whether `text` is nothing but one wrapped UPDATE, "SELECT UPDATEWITHSAVEROWCOUNT(...)": a query
// whose single value is the number of rows the UPDATE changed. Literals are read as the driver's
// sessions read them (standard_conforming_strings off: a backslash escapes the next character);
// the UPDATE may be a literal or a dollar-quoted string.
bool IsRowCountQuery(std::string_view text);

// Whether running `text` (a translation) may leave result cursors open: procedures open a cursor
// kavra_p<n> for each SELECT that returns rows, so a text that calls a routine may. kReplace: the
// text's own results are only those of the calls (every statement a call "SELECT * FROM
// name(...)", the call escape, or a batch that runs as a generated function and calls a
// procedure, runs dynamic SQL or opens such cursors itself), and the cursors take their place;
// kAppend: some statements are calls and others not, so the cursors come after the text's own
// results.
enum class ResultCursors { kNone, kReplace, kAppend };
ResultCursors ResultCursorsOf(std::string_view text);
// The call when `text` is exactly one call "SELECT * FROM name(...)" (perhaps with a semicolon and
// blanks after it), without what follows it; nullopt for any other text.
std::optional<std::string_view> OneCall(std::string_view text);
inline bool MayLeaveResultCursors(std::string_view text) { return ResultCursorsOf(text) != ResultCursors::kNone; }

// The order of a result cursor that procedures leave for the client, from its name: kavra_p<n>
// (rows), kavra_p<n>_<count> (a change's row count), kavra_p<n>_e and kavra_p<n>_f (errors) give
// n; nullopt for any other name.
std::optional<unsigned long long> ResultCursorOrder(std::string_view name);
// The row count that a result cursor's name carries (kavra_p<n>_<count>), or -1 for a cursor of
// rows or of an error.
SQLLEN ResultCursorCount(std::string_view name);
// For the name of an error's cursor, 'e' (RAISERROR: the batch went on after it) or 'f' (a
// failed statement, which ended the batch); 0 for any other name.
char ResultCursorError(std::string_view name);

// Whether `text` is a batch that runs as a generated function and then fetches the result
// cursors of its SELECT statements itself ("; FETCH ALL FROM kavra_rs_<n>"): its results without
// columns (the function's creation, call and removal, the cursors' CLOSE, the cursor of a branch
// not taken) are none of the batch's.
bool FetchesBatchCursors(std::string_view text);

// A parameter marker "?" of a statement text.
struct Marker {
  size_t offset;        // of the "?" in the text
  SQLUSMALLINT number;  // as psqlODBC numbers the markers, from 1
  // The marker stands for a value spliced into a statement text that the translation embeds in a
  // literal, as "quote_nullable(?)": the server finds no column or operator there to tell the
  // value's type.
  bool embedded;
};

// The parameter markers of `text`, outside literals, quoted names, dollar-quoted strings and
// comments (read as IsRowCountQuery reads them).
std::vector<Marker> FindMarkers(std::string_view text);
std::vector<Marker> FindMarkers(std::u16string_view text);

}  // namespace kavra::driver

#endif
