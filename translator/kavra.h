// Public interface of the translator library libkavra.so.
#ifndef KAVRA_KAVRA_H
#define KAVRA_KAVRA_H

#ifdef __cplusplus
extern "C" {
#endif

// Side results of one translation, filled by translate(). Buffers are malloc'ed; the caller
// releases them with free().
typedef struct TranslationInfo {
  char* table_list;     // tables read by the batch, each followed by NUL, then one more NUL
  int table_count;      // number of names in table_list
  int table_list_size;  // bytes of table_list (0 when there are none)
  char* lock_text;      // lock statements to run before the batch, or NULL
  int need_transaction; // 1 when lock_text must run in the batch's transaction
} TranslationInfo;

// Threads: any number of threads may translate at once. Each call works on a translation context
// of its own thread and gives the same result as it would alone; the session number is kept per
// thread. A caller that serves one database session per thread calls set_session_id once on that
// thread; a caller whose sessions move between threads calls set_session_id right before
// translate on the same thread. No function takes a lock but for the session settings (below)
// and the optional log.
//
// Session settings: a batch may change a setting that SQL Server keeps for the rest of the
// session, SET QUOTED_IDENTIFIER (ON, the default of SQL Server's ODBC connections: text in
// double quotes is a name; OFF: a string) and SET NOCOUNT (OFF, the default: the changes of a
// batch that returns result cursors report their row counts; ON: they do not). It takes effect from the statement after it in its
// batch and for the later batches of the same session, whichever thread translates them: the
// library keeps it by session number (the calling thread's set_session_id), in a table shared by
// all threads under a lock. A batch that cannot be translated changes nothing. A caller whose
// session numbers can come back for a new database session (process ids) calls reset_session
// when a session gets its number, so that the new one starts with the defaults.

// Translates one batch of Transact-SQL (text in the boundary code page, NUL-terminated).
// *result receives the PostgreSQL text (malloc'ed); the return value is its length in bytes,
// or -1 when the text could not be allocated (*result is then NULL).
// A batch that cannot be translated yields a text beginning "ERROR! Could not translate query:".
// Statements nested more deeply than a fixed limit are refused with such a text; lists of any
// length are fine.
int translate(const char* sql, char** result, TranslationInfo* info);

// Sets the session number used in generated temporary names and for the session settings, for
// the calling thread.
void set_session_id(unsigned long id);

// Forgets the settings kept for session number `id` (a new session with that number starts with
// SQL Server's defaults).
void reset_session(unsigned long id);

// What, besides the batch text and the session number, decides what translate gives to session
// `id` now: its settings kept from earlier batches (SET QUOTED_IDENTIFIER, SET NOCOUNT) and the
// library's own.
// Two calls of translate with the same text, session number and state give the same results, so
// a caller may keep a result and use it again while the state stays the same; it must not when
// the state is -1 (the log is on: every batch is to reach it), nor keep the result of a batch
// after which the state differs (the batch changed a setting, which only translate records).
long translation_state(unsigned long id);

// Whether the batches of session `id` left SET NOCOUNT ON (1) or not (0): a procedure's row
// counts, which reach the client as empty result cursors, are then not to be shown.
int session_nocount(unsigned long id);

// The library's version text; never freed by the caller.
const char* GetVersionKavra(void);

#ifdef __cplusplus
}
#endif

#endif
