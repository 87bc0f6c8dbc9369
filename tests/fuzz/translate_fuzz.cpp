// libFuzzer target: translate() on arbitrary bytes must neither crash, leak nor hang, and these
// oracles must hold (a violation prints what it saw on stderr and aborts, so libFuzzer keeps the
// input):
//
//  statements  Hostile names and literals never change the number of statements sent to the
//              server. The first byte of the input picks one of the template batches below
//              (its value modulo their number), the rest becomes the content of the template's
//              bracketed identifiers and string literals, escaped as Transact-SQL requires ("]"
//              as "]]", "'" as "''"); an input of one byte or with a NUL behind the first byte
//              is not used. The translated text and the lock text are split into statements as
//              PostgreSQL reads them (tests/support/pg_lexer.h) and must give what they give
//              with the name x. A batch that the translator refuses (the error reply) sends
//              nothing and passes.
//  threads     The whole input, translated on two threads at the same moment, gives each thread
//              the same result (text, length and every TranslationInfo field) as on one thread.
//              Each thread sets its own session number with set_session_id first: the session
//              number belongs to the calling thread. Every compared call starts from the
//              session's default settings (reset_session): a SET QUOTED_IDENTIFIER of the input
//              holds for the session's later batches, so a call would otherwise see what the call
//              before it set.
//  time        Translating the whole input takes at most kTimeBase + kTimePerByte per byte.
//
// The regression seeds corpus/statements-*.sql pick their template by a first byte below the
// number of templates: add templates only at the end of the list.
#include <time.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/pg_lexer.h"
#include "translator/kavra.h"

namespace {

using kavra::test::PgStatements;
using kavra::test::ScanPgStatements;

// Session numbers of the two threads; the main thread uses the first.
constexpr unsigned long kSessionA = 4101;
constexpr unsigned long kSessionB = 4202;

// The time oracle's bound. Linear translation in this build (AddressSanitizer,
// UndefinedBehaviorSanitizer and coverage instrumentation) costs 5 to 70 us of CPU time per input
// byte on a busy two-core machine (long select lists and deep expression nesting are the costly
// end, about 0.3 s for 4 KB), so 200 us per byte leaves room of three and more; the base covers
// start-up and scheduling of short inputs. At run.sh's 4096-byte inputs the bound is 0.92 s,
// below libFuzzer's 10 s timeout. A call over the bound in wall time is measured again, up to
// three times in all, and fails only if the CPU time of the translating thread was over the
// bound every time: a loaded machine stretches wall time, not the CPU time of the call.
constexpr std::chrono::microseconds kTimeBase{100'000};
constexpr std::chrono::microseconds kTimePerByte{200};
constexpr int kTimeAttempts = 3;

// Batches whose names and literals the input fills: {id} inside brackets, {str} inside
// apostrophes. Each translates without an error reply when filled with x.
constexpr std::array<std::string_view, 18> kTemplates = {
    "SELECT * FROM [{id}]",
    "SELECT 'x' AS [{id}]",
    "SELECT '{str}' AS a",
    "UPDATE [{id}] SET [{id}] = '{str}' WHERE a = 1",
    "DECLARE @v INT SELECT @v = 1 FROM [{id}]",
    "DECLARE @v VARCHAR(50) SET @v = '{str}' SELECT @v",
    "IF 1 = 1 UPDATE t SET a = '{str}'",
    "TRUNCATE TABLE [{id}]",
    "USE [{id}]",
    "USE [{id}] SELECT '{str}'",
    "DELETE FROM [{id}] WHERE [{id}] = '{str}'",
    "SELECT a FROM [{id}] WITH (NOLOCK) WHERE b = N'{str}'",
    "SELECT * FROM t WHERE a LIKE '{str}'",
    "SELECT [{id}].[{id}] FROM [{id}].[{id}]",
    "SELECT * FROM t1 JOIN [{id}] ON t1.a = [{id}].b",
    "WHILE 1 = 0 DELETE FROM [{id}] WHERE a = '{str}'",
    "DECLARE @v INT UPDATE [{id}] SET a = '{str}' WHERE b = 1",
    "DECLARE @v INT SET @v = 1 IF @v = 1 SELECT '{str}' FROM [{id}]",
};

// One call's results, copied out of the malloc'ed buffers.
struct Translation {
  int length = 0;
  std::string text;
  std::optional<std::string> lock_text;
  std::optional<std::string> table_list;  // all table_list_size bytes
  int table_count = 0;
  int table_list_size = 0;
  int need_transaction = 0;
  bool operator==(const Translation&) const = default;
};

Translation Translate(const std::string& batch) {
  char* out = nullptr;
  TranslationInfo info{};
  Translation t;
  t.length = translate(batch.c_str(), &out, &info);
  if (out) t.text = out;
  if (info.lock_text) t.lock_text = info.lock_text;
  if (info.table_list) t.table_list = std::string(info.table_list, static_cast<size_t>(info.table_list_size));
  t.table_count = info.table_count;
  t.table_list_size = info.table_list_size;
  t.need_transaction = info.need_transaction;
  std::free(out);
  std::free(info.table_list);
  std::free(info.lock_text);
  return t;
}

bool IsErrorReply(const std::string& text) {
  return text.starts_with("ERROR! Could not translate query:") || text == "Grammar error!";
}

// Printable form of a text for the reports: control and non-ASCII bytes as \xNN.
std::string Shown(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c == '\n') {
      out += "\\n\n";
    } else if (c < 0x20 || c >= 0x7f || c == '\\') {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string Shown(const PgStatements& s) {
  return std::to_string(s.statements) + " statements, " + std::to_string(s.separators) + " separators" +
         (s.unterminated ? ", ends inside a quote or comment" : "");
}

std::string Shown(const Translation& t) {
  std::string out = "length " + std::to_string(t.length) + ", text:\n" + Shown(t.text) + "\nlock text: " +
                    (t.lock_text ? Shown(*t.lock_text) : "(none)") +
                    "\ntable list: " + (t.table_list ? Shown(*t.table_list) : "(none)") +
                    "\ntable_count " + std::to_string(t.table_count) + ", table_list_size " +
                    std::to_string(t.table_list_size) + ", need_transaction " + std::to_string(t.need_transaction);
  return out;
}

[[noreturn]] void Violated(const char* oracle, const std::string& report) {
  std::fprintf(stderr, "\n==== translate_fuzz: oracle \"%s\" violated\n%s\n", oracle, report.c_str());
  std::fflush(stderr);
  std::abort();
}

// ---- oracle "statements"

// What the server is sent, split into statements. A text that begins with "USE " switches the
// database: the driver takes the name itself (a name in double quotes up to its closing quote,
// which may hold ";\n" since a bracketed name may hold any character) and then up to the first
// ";\n", and sends the rest.
struct SentShape {
  bool switches_database = false;
  PgStatements text;
  std::optional<PgStatements> lock_text;
  bool operator==(const SentShape&) const = default;
};

SentShape ShapeOf(const Translation& t) {
  SentShape s;
  std::string_view sent = t.text;
  if (sent.starts_with("USE ")) {
    s.switches_database = true;
    size_t from = 4;
    if (sent.size() > from && sent[from] == '"') {
      for (++from; from < sent.size(); ++from) {
        if (sent[from] != '"') continue;
        if (from + 1 < sent.size() && sent[from + 1] == '"') {
          ++from;
          continue;
        }
        break;
      }
    }
    const size_t end = sent.find(";\n", from);
    sent = end == std::string_view::npos ? std::string_view() : sent.substr(end + 2);
  }
  s.text = ScanPgStatements(sent);
  if (t.lock_text) s.lock_text = ScanPgStatements(*t.lock_text);
  return s;
}

std::string Shown(const SentShape& s) {
  return std::string(s.switches_database ? "USE, then " : "") + Shown(s.text) +
         "; lock text: " + (s.lock_text ? Shown(*s.lock_text) : "(none)");
}

std::string Fill(std::string_view pattern, std::string_view content) {
  std::string id, str;
  for (char c : content) {
    id += c;
    if (c == ']') id += ']';
    str += c;
    if (c == '\'') str += '\'';
  }
  std::string out;
  for (size_t i = 0; i < pattern.size();) {
    if (pattern.substr(i).starts_with("{id}")) {
      out += id;
      i += 4;
    } else if (pattern.substr(i).starts_with("{str}")) {
      out += str;
      i += 5;
    } else {
      out += pattern[i++];
    }
  }
  return out;
}

// The shapes with the harmless name x, made once.
const std::vector<SentShape>& HarmlessShapes() {
  static const std::vector<SentShape> shapes = [] {
    std::vector<SentShape> v;
    for (std::string_view pattern : kTemplates) {
      const std::string batch = Fill(pattern, "x");
      const Translation t = Translate(batch);
      if (IsErrorReply(t.text)) {
        Violated("statements", "the template batch\n" + batch + "\nis refused with the name x:\n" + t.text);
      }
      v.push_back(ShapeOf(t));
    }
    return v;
  }();
  return shapes;
}

void CheckStatements(std::string_view input) {
  if (input.size() < 2) return;
  const std::string_view content = input.substr(1);
  if (content.find('\0') != std::string_view::npos) return;  // translate() would see a shorter batch
  const size_t which = static_cast<unsigned char>(input[0]) % kTemplates.size();
  const SentShape& harmless = HarmlessShapes()[which];
  const std::string batch = Fill(kTemplates[which], content);
  const Translation t = Translate(batch);
  if (IsErrorReply(t.text)) return;
  const SentShape shape = ShapeOf(t);
  if (shape != harmless) {
    Violated("statements", "batch:\n" + Shown(batch) + "\ntranslation:\n" + Shown(t) + "\nsends: " +
                               Shown(shape) + "\nwith the name x it sends: " + Shown(harmless));
  }
}

// ---- oracle "time"

std::chrono::nanoseconds ThreadCpuTime() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

// Translates `batch` on this thread, holding it to the time bound; returns the translation.
Translation TimedTranslate(const std::string& batch) {
  const auto bound = kTimeBase + kTimePerByte * static_cast<long>(batch.size());
  std::string attempts;
  for (int attempt = 1;; ++attempt) {
    const auto wall_start = std::chrono::steady_clock::now();
    const auto cpu_start = ThreadCpuTime();
    Translation t = Translate(batch);
    const auto cpu = ThreadCpuTime() - cpu_start;
    const auto wall = std::chrono::steady_clock::now() - wall_start;
    if (wall <= bound || cpu <= bound) return t;
    attempts += "\n  attempt " + std::to_string(attempt) + ": wall " +
                std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(wall).count()) +
                " us, CPU " + std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(cpu).count()) +
                " us";
    if (attempt == kTimeAttempts) {
      Violated("time", std::to_string(batch.size()) + "-byte batch, bound " + std::to_string(bound.count()) +
                           " us:" + attempts + "\nbatch:\n" + Shown(batch.substr(0, 2000)));
    }
  }
}

// ---- oracle "threads"

// Two threads kept for the whole run that translate one batch at the same moment, each with its
// own session number. (A new pair of threads for every input would cost more than the
// translations: about 2 ms under AddressSanitizer.)
class TwinTranslators {
 public:
  TwinTranslators() {
    for (int i = 0; i < 2; ++i) threads_[i] = std::thread(&TwinTranslators::Work, this, i);
  }
  ~TwinTranslators() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
      ++job_;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
  }
  TwinTranslators(const TwinTranslators&) = delete;
  TwinTranslators& operator=(const TwinTranslators&) = delete;

  std::array<Translation, 2> Run(const std::string& batch, std::array<unsigned long, 2> sessions) {
    std::unique_lock lock(mutex_);
    batch_ = &batch;
    sessions_ = sessions;
    pending_ = 2;
    ++job_;
    wake_.notify_all();
    done_.wait(lock, [&] { return pending_ == 0; });
    return std::move(results_);
  }

 private:
  void Work(int i) {
    unsigned long seen = 0;
    for (;;) {
      const std::string* batch;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return job_ != seen; });
        seen = job_;
        if (stop_) return;
        batch = batch_;
        // Under the lock, so that the two calls never overlap: a session number kept for the
        // whole process would not survive that, and the oracle would end in a sanitizer report
        // instead of its own.
        set_session_id(sessions_[i]);
        reset_session(sessions_[i]);
      }
      // Both start together: a sleeping thread would wake too late to overlap a short call.
      ready_.fetch_add(1);
      for (int spins = 0; ready_.load() < 2 * seen; ++spins) {
        if (spins > 100'000) std::this_thread::yield();
      }
      Translation t = Translate(*batch);
      std::lock_guard lock(mutex_);
      results_[i] = std::move(t);
      if (--pending_ == 0) done_.notify_one();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::atomic<unsigned long> ready_{0};
  unsigned long job_ = 0;
  bool stop_ = false;
  const std::string* batch_ = nullptr;
  std::array<unsigned long, 2> sessions_{};
  int pending_ = 0;
  std::array<Translation, 2> results_;
  std::array<std::thread, 2> threads_;
};

void CheckThreads(const std::string& batch, const Translation& expected_a) {
  static TwinTranslators twins;
  set_session_id(kSessionB);
  reset_session(kSessionB);
  const Translation expected_b = Translate(batch);
  set_session_id(kSessionA);
  const std::array<Translation, 2> got = twins.Run(batch, {kSessionA, kSessionB});
  reset_session(kSessionA);
  const std::array<const Translation*, 2> expected = {&expected_a, &expected_b};
  for (int i = 0; i < 2; ++i) {
    if (got[i] == *expected[i]) continue;
    Violated("threads", "batch:\n" + Shown(batch) + "\nsession " + std::to_string(i == 0 ? kSessionA : kSessionB) +
                            " on one thread:\n" + Shown(*expected[i]) + "\nbeside another thread:\n" + Shown(got[i]));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string batch(input.substr(0, input.find('\0')));  // what translate() reads
  set_session_id(kSessionA);
  reset_session(kSessionA);
  const Translation single = TimedTranslate(batch);
  CheckThreads(batch, single);
  CheckStatements(input);
  return 0;
}
