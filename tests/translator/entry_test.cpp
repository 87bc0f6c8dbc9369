// The exported entry points of libkavra.so, called as a client does.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "translator/kavra.h"

namespace fs = std::filesystem;

namespace {

struct Output {
  int length;
  std::string text;
  TranslationInfo info;
};

Output Call(const char* sql) {
  char* out = nullptr;
  TranslationInfo info;
  std::memset(&info, 0x5A, sizeof info);  // every field must be written
  Output o{translate(sql, &out, &info), out ? out : "", info};
  std::free(out);
  return o;
}

TEST(Translate, EmptyBatch) {
  Output o = Call("");
  EXPECT_EQ(14, o.length);
  EXPECT_EQ("Grammar error!", o.text);
  EXPECT_EQ(nullptr, o.info.table_list);
  EXPECT_EQ(0, o.info.table_count);
  EXPECT_EQ(0, o.info.table_list_size);
  EXPECT_EQ(nullptr, o.info.lock_text);
  EXPECT_EQ(0, o.info.need_transaction);
}

TEST(Translate, FailureIsAReplyText) {
  Output o = Call("-- only a comment");
  const std::string head = "ERROR! Could not translate query:\n\"-- only a comment\",\nSyntax error at line 2 column 1.\nExpected ";
  EXPECT_EQ(head, o.text.substr(0, head.size()));
  EXPECT_EQ(static_cast<int>(o.text.size()), o.length);
}

TEST(Translate, LengthCountsBytesOfTheBoundaryCodePage) {
  // a Cyrillic name: two bytes per letter in UTF-8
  Output o = Call("SELECT \xd0\xa2 FROM $");
  EXPECT_EQ(static_cast<int>(o.text.size()), o.length);
  EXPECT_NE(std::string::npos, o.text.find("\"SELECT \xd0\xa2 FROM $\""));
}

// SET QUOTED_IDENTIFIER holds for the rest of the batch and for the later batches of the same
// session, whichever thread translates them; other sessions keep their own.
TEST(Translate, QuotedIdentifierIsASettingOfTheSession) {
  const char* kQuery = "SELECT \"abc\"";
  reset_session(501);
  reset_session(502);
  set_session_id(501);
  EXPECT_EQ("SELECT \"abc\"", Call(kQuery).text);  // on by default: a name
  EXPECT_EQ("SELECT \"x\";\nSELECT 'abc'", Call("SELECT \"x\" SET QUOTED_IDENTIFIER OFF SELECT \"abc\"").text);
  EXPECT_EQ("SELECT 'abc'", Call(kQuery).text);
  set_session_id(502);
  EXPECT_EQ("SELECT \"abc\"", Call(kQuery).text);
  // the session's next batch on another thread
  std::string on_other_thread;
  std::thread([&] {
    set_session_id(501);
    on_other_thread = Call(kQuery).text;
  }).join();
  EXPECT_EQ("SELECT 'abc'", on_other_thread);
  // a batch that can't be translated sets nothing
  set_session_id(501);
  EXPECT_EQ(0u, Call("SET QUOTED_IDENTIFIER ON SELECT FROM").text.find("ERROR! Could not translate query:"));
  EXPECT_EQ("SELECT 'abc'", Call(kQuery).text);
  EXPECT_EQ(" ", Call("SET QUOTED_IDENTIFIER ON").text);
  EXPECT_EQ("SELECT \"abc\"", Call(kQuery).text);
  Call("SET QUOTED_IDENTIFIER OFF");
  // a new session with the same number starts with the default
  reset_session(501);
  EXPECT_EQ("SELECT \"abc\"", Call(kQuery).text);
  set_session_id(0);
}

// The state that decides, besides text and session, what translate gives: it follows the
// session's settings, so that a caller keeping translations knows when they still hold.
TEST(Translate, StateFollowsTheSettingsOfTheSession) {
  reset_session(601);
  reset_session(602);
  set_session_id(601);
  const long initial = translation_state(601);
  EXPECT_EQ(initial, translation_state(602));
  Call("SET QUOTED_IDENTIFIER OFF");
  EXPECT_NE(initial, translation_state(601));
  EXPECT_EQ(initial, translation_state(602));
  Call("SET QUOTED_IDENTIFIER ON");
  EXPECT_EQ(initial, translation_state(601));
  Call("SET QUOTED_IDENTIFIER OFF");
  reset_session(601);
  EXPECT_EQ(initial, translation_state(601));
  set_session_id(0);
}

// SET NOCOUNT, too, holds for the later batches of the session: a batch with result cursors
// reports the row counts of its changes only while it is off, and the state follows it.
TEST(Translate, NoCountIsASettingOfTheSession) {
  const char* kBatch = "DECLARE @n INT UPDATE t SET a = 1 SELECT @n";
  const std::string kCount = "GET DIAGNOSTICS kavra_n = ROW_COUNT";
  reset_session(701);
  reset_session(702);
  set_session_id(701);
  const long initial = translation_state(701);
  EXPECT_EQ(0, session_nocount(701));
  EXPECT_NE(std::string::npos, Call(kBatch).text.find(kCount));
  Call("SET NOCOUNT ON");
  EXPECT_EQ(1, session_nocount(701));
  EXPECT_NE(initial, translation_state(701));
  EXPECT_EQ(std::string::npos, Call(kBatch).text.find(kCount));
  // another session, and dynamic SQL that sets it for itself alone
  set_session_id(702);
  EXPECT_EQ(0, session_nocount(702));
  EXPECT_NE(std::string::npos, Call(kBatch).text.find(kCount));
  Call("EXEC ('SET NOCOUNT ON')");
  EXPECT_EQ(0, session_nocount(702));
  // a procedure's own SET NOCOUNT ends with it
  Call("CREATE PROCEDURE nc AS SET NOCOUNT ON");
  EXPECT_EQ(0, session_nocount(702));
  set_session_id(701);
  Call("SET NOCOUNT OFF");
  EXPECT_EQ(initial, translation_state(701));
  Call("SET NOCOUNT ON");
  reset_session(701);
  EXPECT_EQ(0, session_nocount(701));
  set_session_id(0);
}

TEST(Version, SamePointerEveryCall) {
  const char* v = GetVersionKavra();
  EXPECT_STREQ("KAVRA@Bramwick v.1.1.0", v);
  EXPECT_EQ(v, GetVersionKavra());
}

// A private copy of the library, loaded with the given registry hive, to see what it logs.
class LogTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kavra-log-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    Dl_info info{};
    ASSERT_NE(0, dladdr(reinterpret_cast<void*>(&translate), &info));
    library_ = dir_ / "libkavra-copy.so";
    fs::copy_file(info.dli_fname, library_, fs::copy_options::overwrite_existing);
    hive_ = dir_ / "user.ini";
    log_ = dir_ / "kavra.log";
    setenv("KAVRA_USER_REGISTRY", hive_.c_str(), 1);
    setenv("KAVRA_MACHINE_REGISTRY", (dir_ / "machine.ini").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("KAVRA_USER_REGISTRY");
    unsetenv("KAVRA_MACHINE_REGISTRY");
    unsetenv("KAVRA_CODEPAGE");
    fs::remove_all(dir_);
  }
  void WriteHive(const std::string& active) {
    std::ofstream(hive_) << "[Software\\Bramwick\\KAVRA@Bramwick]\nIsLogsActive=" << active
                         << "\nLogPath=" << log_.string() << "\n";
  }
  // Loads the copy in a new process (the library reads its settings once, when it is loaded),
  // translates each batch there; returns the outputs.
  std::vector<std::string> RunBatches(std::initializer_list<const char*> batches) {
    std::vector<std::string> outputs;
    int fds[2];
    if (pipe(fds) != 0) {
      ADD_FAILURE() << "pipe";
      return outputs;
    }
    const pid_t child = fork();
    if (child == 0) {
      close(fds[0]);
      void* lib = dlopen(library_.c_str(), RTLD_NOW | RTLD_LOCAL);
      auto fn = lib ? reinterpret_cast<int (*)(const char*, char**, TranslationInfo*)>(dlsym(lib, "translate"))
                    : nullptr;
      if (!fn) _exit(2);
      std::string all;
      for (const char* b : batches) {
        char* out = nullptr;
        TranslationInfo info{};
        fn(b, &out, &info);
        all += out ? out : "";
        all += '\0';
        std::free(out);
        std::free(info.table_list);
        std::free(info.lock_text);
      }
      for (size_t done = 0; done < all.size();) {
        const ssize_t n = write(fds[1], all.data() + done, all.size() - done);
        if (n <= 0) _exit(3);
        done += static_cast<size_t>(n);
      }
      _exit(0);
    }
    close(fds[1]);
    std::string all;
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) all.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child could not load " << library_;
    for (size_t start = 0, end; (end = all.find('\0', start)) != std::string::npos; start = end + 1)
      outputs.push_back(all.substr(start, end - start));
    return outputs;
  }
  std::string ReadLog() {
    std::ifstream in(log_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path dir_, library_, hive_, log_;
};

TEST_F(LogTest, WritesInputAndOutputWhenActive) {
  WriteHive("active");
  RunBatches({"", "CONTINUE"});
  const std::string log = ReadLog();
  EXPECT_EQ(0u, log.find("\nin_sql:\n\nout_sql:\nGrammar error!\nin_sql:\nCONTINUE\nout_sql:\nERROR! Could not translate query:"))
      << log;
  // a second process appends instead of overwriting the first one's lines
  RunBatches({""});
  EXPECT_EQ(log + "\nin_sql:\n\nout_sql:\nGrammar error!", ReadLog());
  EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write, fs::status(log_).permissions() & fs::perms::all);
}

TEST_F(LogTest, SwitchIsCaseSensitive) {
  WriteHive("Active");
  RunBatches({"SELECT 1"});
  EXPECT_FALSE(fs::exists(log_));
}

TEST_F(LogTest, MachineHiveIsReadWhenTheUserHasNoValue) {
  std::ofstream(dir_ / "machine.ini") << "[Software\\Bramwick\\KAVRA@Bramwick]\nIsLogsActive=active\nLogPath="
                                       << log_.string() << "\n";
  RunBatches({""});
  EXPECT_EQ("\nin_sql:\n\nout_sql:\nGrammar error!", ReadLog());
}

TEST_F(LogTest, OtherCodePages) {
  // CP1251: 0xC0 is the Cyrillic A; it comes back as the same byte inside the reply
  setenv("KAVRA_CODEPAGE", "CP1251", 1);
  std::vector<std::string> out = RunBatches({"SELECT \xc0 $"});
  ASSERT_EQ(1u, out.size());
  EXPECT_NE(std::string::npos, out[0].find("\"SELECT \xc0 $\""));
  // Latin-1 cannot hold the Cyrillic letter that CP1251 decodes: it would become "?"; here its
  // own byte 0xE9 (e acute) is a letter, a name, and 0xA7 (the section sign) a lexical error
  // reported as [A7]
  setenv("KAVRA_CODEPAGE", "ISO-8859-1", 1);
  out = RunBatches({"SELECT \xe9 \xa7"});
  ASSERT_EQ(1u, out.size());
  EXPECT_NE(std::string::npos, out[0].find("column 10.\nThe grammar does not specify what to do with '[A7]'"))
      << out[0];
}

}  // namespace
