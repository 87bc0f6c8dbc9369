// The dump uploader without a server: batches cut from the dump, translated by the translator
// library (found through "Path" of a private registry hive) and written to the translated file,
// whose separators show where each batch ended; the log shows what was read.
#include "DumpUploader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kavra {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as bytes; a file that cannot be opened reads as an empty string.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Binary and truncating, so "\r\n" line ends reach the file unchanged and any old content is gone.
void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Returns the text before each separator, e.g. "a|b|" split on "|" gives {"a", "b"}. Any text
// after the last separator fails the test, so a translated file must end with a separator.
std::vector<std::string> Split(const std::string& text, const std::string& separator) {
  std::vector<std::string> out;
  size_t pos = 0;
  for (size_t at; (at = text.find(separator, pos)) != std::string::npos; pos = at + separator.size())
    out.push_back(text.substr(pos, at - pos));
  EXPECT_EQ(pos, text.size()) << "text after the last separator";
  return out;
}

class DumpUpload : public testing::Test {
 protected:
  // Runs once for the suite. It makes a folder for this process and writes a user registry file
  // whose info key gives Path as the translator library's folder with a trailing slash. Both
  // registry variables then point at files in that folder; the machine file is never written.
  static void SetUpTestSuite() {
    // The process id keeps parallel runs of the suite apart. dir_ is a heap pointer set here and
    // freed in TearDownTestSuite.
    dir_ = new fs::path(fs::temp_directory_path() / ("kavra-upload-" + std::to_string(getpid())));
    fs::create_directories(*dir_);
    const fs::path translator = fs::path(KAVRA_TRANSLATOR_PATH).parent_path();
    WriteText(*dir_ / "user.ini", "[Software\\Bramwick\\KAVRA@Bramwick\\info]\nPath=" + translator.string() + "/\n");
    setenv("KAVRA_USER_REGISTRY", (*dir_ / "user.ini").c_str(), 1);
    setenv("KAVRA_MACHINE_REGISTRY", (*dir_ / "machine.ini").c_str(), 1);
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete dir_;
  }
  // Each test gets a folder named after it. A parameterized test's name holds a slash, which gives
  // a nested folder that create_directories makes.
  void SetUp() override {
    folder_ = *dir_ / testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(folder_);
  }

  // result stays -1 when Start or Run throws; error and message then hold the exception's text and
  // has_message(), while batches and the files are still read.
  struct Outcome {
    int result = -1;
    std::string error;  // the upload error's text, when there was one
    bool message = false;
    long long batches = 0;
    std::vector<std::string> translated;
    std::string log;
  };

  // Uploads `script` with the options (reading the dump and translating by default).
  Outcome Upload(const std::string& script, unsigned options = DumpUploader::kReadDump | DumpUploader::kTranslate |
                                                                  DumpUploader::kLog,
                 int log_limit = 65536) {
    // Each call rewrites dump.sql, so several uploads in one test share the same folder.
    WriteText(folder_ / "dump.sql", script);
    // Removing the log keeps each call's log to this upload only, which LogLevels relies on when
    // it uploads three times in one folder.
    fs::remove(folder_ / "upload.log");  // the log is appended to
    Outcome out;
    DumpUploader up;
    up.set_log_limit(log_limit);
    try {
      // No server, port, database, user or password are given, and the default options leave out
      // kExecute.
      up.Start((folder_ / "dump.sql").string(), (folder_ / "translated.sql").string(), (folder_ / "upload.log").string(),
               "", 0, "", "", "", options);
      out.result = up.Run();
    } catch (const UploadError& e) {
      out.error = e.what();
      out.message = e.has_message();
    }
    // Read even after an exception, so a refused dump can be checked for zero batches.
    out.batches = up.batches();
    // End runs before the translated file and the log are read back.
    up.End();
    // The translated file is only read when the options translate.
    if (options & DumpUploader::kTranslate)
      out.translated = Split(ReadText(folder_ / "translated.sql"), DumpUploader::kTranslatedSeparator);
    out.log = ReadText(folder_ / "upload.log");
    return out;
  }

  static fs::path* dir_;
  fs::path folder_;
};
fs::path* DumpUpload::dir_ = nullptr;

// Three GO lines give three batches in order, and the log records each block as it was read.
TEST_F(DumpUpload, BatchesEndAtGoLines) {
  const Outcome o = Upload("SELECT 1\r\nGO\r\nSELECT 2\r\nGO\r\nSELECT 3\r\nGO\r\n");
  EXPECT_EQ(o.result, 1) << o.error;
  EXPECT_EQ(o.translated, (std::vector<std::string>{"SELECT 1", "SELECT 2", "SELECT 3"}));
  // every batch after the first begins with the line feed of the separator before it
  EXPECT_NE(o.log.find("Find block SELECT 1\n"), std::string::npos) << o.log;
  EXPECT_NE(o.log.find("Find block \nSELECT 2\n"), std::string::npos) << o.log;
  EXPECT_NE(o.log.find("Find block \nSELECT 3\n"), std::string::npos) << o.log;
}

struct NotSeparator {
  const char* name;
  const char* script;
};
void PrintTo(const NotSeparator& c, std::ostream* os) { *os << c.name; }

class DumpUploadNotSeparator : public DumpUpload, public testing::WithParamInterface<NotSeparator> {};

// Only "GO" alone on a line with Windows line ends separates; anything else stays in the batch.
TEST_P(DumpUploadNotSeparator, StaysInTheBatch) {
  const Outcome o = Upload(GetParam().script);
  EXPECT_EQ(o.result, 1) << o.error;
  // A line that looks like GO but is not exactly "GO" joins the statements around it into the one
  // batch.
  EXPECT_EQ(o.batches, 1);
  const std::string script = GetParam().script;
  const std::string batch = script.substr(0, script.size() - 6);  // without the last "\r\nGO\r\n"
  // For LowerCase the log must hold "Find block SELECT 1\r\ngo\r\nSELECT 2\n": all the text before
  // the final separator as one block.
  EXPECT_NE(o.log.find("Find block " + batch + "\n"), std::string::npos) << o.log;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, DumpUploadNotSeparator,
    testing::Values(NotSeparator{"LowerCase", "SELECT 1\r\ngo\r\nSELECT 2\r\nGO\r\n"},
                    NotSeparator{"TrailingBlank", "SELECT 1\r\nGO \r\nSELECT 2\r\nGO\r\n"},
                    NotSeparator{"BareLineFeeds", "SELECT 1\nGO\nSELECT 2\r\nGO\r\n"},
                    NotSeparator{"PartOfAWord", "SELECT 1\r\nGOTO\r\nSELECT 2\r\nGO\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Run gives 2 here, not 1, because the dump ends with a batch that has no GO line after it.
TEST_F(DumpUpload, LastBatchWithoutGoRuns) {
  const Outcome o = Upload("SELECT 1\r\nGO\r\nSELECT 2");
  EXPECT_EQ(o.result, 2) << o.error;
  EXPECT_EQ(o.translated, (std::vector<std::string>{"SELECT 1", "SELECT 2"}));
}

// A final "GO" without "\r\n" still closes the second batch, and Run again gives 2.
TEST_F(DumpUpload, LastGoWithoutLineEndStillSeparates) {
  const Outcome o = Upload("SELECT 1\r\nGO\r\nSELECT 2\r\nGO");
  EXPECT_EQ(o.result, 2) << o.error;
  EXPECT_EQ(o.batches, 2);
  EXPECT_NE(o.log.find("Find block \nSELECT 2\n"), std::string::npos) << o.log;
}

// Blank and tab lines after the last GO make no batch, and Run gives 1.
TEST_F(DumpUpload, BlanksAfterTheLastGoAreNothing) {
  const Outcome o = Upload("SELECT 1\r\nGO\r\n\r\n \t\r\n");
  EXPECT_EQ(o.result, 1) << o.error;
  EXPECT_EQ(o.translated, (std::vector<std::string>{"SELECT 1"}));
}

// The blank line between two GO lines is not translated, so only the two SELECTs reach the file.
TEST_F(DumpUpload, BatchesOfBlanksAreSkipped) {
  const Outcome o = Upload("SELECT 1\r\nGO\r\n\r\nGO\r\nSELECT 2\r\nGO\r\n");
  EXPECT_EQ(o.translated, (std::vector<std::string>{"SELECT 1", "SELECT 2"}));
}

// The first read returns 0 bytes, logged as shown, and no batch is cut.
TEST_F(DumpUpload, EmptyDumpRunsNothing) {
  const Outcome o = Upload("");
  EXPECT_EQ(o.result, 1) << o.error;
  EXPECT_EQ(o.batches, 0);
  EXPECT_TRUE(o.translated.empty());
  EXPECT_NE(o.log.find("Read next block ... Read cut file ... 0\nfalse\n"), std::string::npos) << o.log;
}

// The three leading bytes are dropped, so the first block begins with SELECT.
TEST_F(DumpUpload, ByteOrderMarkIsNoText) {
  const Outcome o = Upload("\xEF\xBB\xBFSELECT 1\r\nGO\r\n");
  EXPECT_NE(o.log.find("Find block SELECT 1\n"), std::string::npos) << o.log;
}

TEST_F(DumpUpload, Utf16DumpIsRefused) {
  // The length is given because the literal holds zero bytes; built from a char pointer alone, the
  // string would stop at the first one.
  const Outcome o = Upload(std::string("\xFF\xFES\0E\0L\0", 8));
  // The refusal carries a message naming UTF-16, and no batch is cut.
  EXPECT_TRUE(o.message);
  EXPECT_NE(o.error.find("UTF-16"), std::string::npos) << o.error;
  EXPECT_EQ(o.batches, 0);
}

// Many batches over several refills of the buffer, with separators across its end.
// The second separator begins three bytes before the end of the first buffer load.
TEST_F(DumpUpload, RefillsKeepEveryBatchInOrder) {
  std::string script;
  std::vector<std::string> want;
  script = "SELECT 0\r\nGO\r\n";
  want.push_back("SELECT 0");
  // The script is 14 bytes so far. second is "SELECT '" (8 bytes), then kBufferSize-3-14-9 a's,
  // then "'" (1 byte), i.e. kBufferSize-17 bytes, so the separator after it starts at
  // kBufferSize-3.
  const std::string second =
      "SELECT '" + std::string(DumpUploader::kBufferSize - 3 - script.size() - 9, 'a') + "'";
  script += second + "\r\nGO\r\n";
  // The search starts at offset 14 to skip the first separator, which starts at 8.
  ASSERT_EQ(script.find("\r\nGO\r\n", 14), DumpUploader::kBufferSize - 3);
  want.push_back(second);
  // Fills past three buffers plus 12345 bytes. i*7919%40000 varies the padding, e.g. 7919 x's for
  // i = 1 and 7514 for i = 6.
  for (int i = 0; script.size() < 3 * DumpUploader::kBufferSize + 12345; ++i) {
    const std::string select =
        "SELECT " + std::to_string(i) + ", '" + std::string(static_cast<size_t>(i * 7919 % 40000), 'x') + "'";
    script += select + "\r\nGO\r\n";
    want.push_back(select);
  }
  const Outcome o = Upload(script);
  EXPECT_EQ(o.result, 1) << o.error;
  // Sizes are checked first, so a lost or extra batch stops the test before the long vectors are
  // compared element by element.
  ASSERT_EQ(o.translated.size(), want.size());
  EXPECT_EQ(o.translated, want);
}

TEST_F(DumpUpload, BatchLongerThanTheBufferIsReported) {
  // big is kBufferSize+9 bytes, more than one buffer holds.
  const std::string big = "SELECT '" + std::string(DumpUploader::kBufferSize, 'y') + "'";
  const Outcome o = Upload("SELECT 1\r\nGO\r\n" + big + "\r\nGO\r\nSELECT 3\r\nGO\r\n");
  EXPECT_TRUE(o.message);
  EXPECT_NE(o.error.find("longer than 1048575 bytes"), std::string::npos) << o.error;
  // The first batch is translated before the long one is refused; the third is never reached.
  EXPECT_EQ(o.translated, (std::vector<std::string>{"SELECT 1"}));
}

TEST_F(DumpUpload, BatchFillingTheBufferAtTheEndRuns) {
  std::string last = "SELECT '";
  // "SELECT '" (8 bytes), kBufferSize-9 z's and "'" make exactly kBufferSize bytes.
  last += std::string(DumpUploader::kBufferSize - last.size() - 1, 'z') + "'";
  ASSERT_EQ(last.size(), DumpUploader::kBufferSize);
  const Outcome o = Upload(last);
  // A batch that fills the buffer exactly, with no GO after it, still runs as one batch, and the
  // result is 2 as in LastBatchWithoutGoRuns.
  EXPECT_EQ(o.result, 2) << o.error;
  EXPECT_EQ(o.batches, 1);
}

TEST_F(DumpUpload, TranslationFailuresAreCounted) {
  // "SELEC 1" is not a statement the translator accepts; the second batch is accepted.
  WriteText(folder_ / "dump.sql", "SELEC 1\r\nGO\r\nSELECT 2\r\nGO\r\n");
  DumpUploader up;
  up.Start((folder_ / "dump.sql").string(), (folder_ / "translated.sql").string(), (folder_ / "upload.log").string(),
           "", 0, "", "", "", DumpUploader::kReadDump | DumpUploader::kTranslate | DumpUploader::kLog);
  // The failed translation does not stop the run: Run returns 1 and the failure is counted once.
  EXPECT_EQ(up.Run(), 1);
  EXPECT_EQ(up.translation_failures(), 1);
  up.End();
  const auto parts = Split(ReadText(folder_ / "translated.sql"), DumpUploader::kTranslatedSeparator);
  ASSERT_EQ(parts.size(), 2u);
  // The failed batch still takes its place in the translated file as an error text, so separators
  // still match batches one to one.
  EXPECT_TRUE(parts[0].starts_with("ERROR! Could not translate query:")) << parts[0];
  EXPECT_NE(ReadText(folder_ / "upload.log").find("ERROR: the batch 1 could not be translated"), std::string::npos);
}

TEST_F(DumpUpload, TranslatedFileIsWrittenAnew) {
  // If the file were not truncated, the 5000 leftover bytes would show up as text after the last
  // separator.
  WriteText(folder_ / "translated.sql", std::string(5000, '#'));
  const Outcome o = Upload("SELECT 1\r\nGO\r\n");
  EXPECT_EQ(o.translated, (std::vector<std::string>{"SELECT 1"}));
}

TEST_F(DumpUpload, TranslatedFileReadsBack) {
  Upload("SELECT 1\r\nGO\r\nSELECT 2\r\nGO\r\nSELECT 3\r\nGO\r\n");
  DumpUploader up;
  // Only the translated file is read here, with no dump path. The separators written by the upload
  // above cut it into three batches, logged like the original ones.
  up.Start("", (folder_ / "translated.sql").string(), (folder_ / "again.log").string(), "", 0, "", "", "",
           DumpUploader::kReadTranslated | DumpUploader::kLog);
  EXPECT_EQ(up.Run(), 1);
  EXPECT_EQ(up.batches(), 3);
  up.End();
  const std::string log = ReadText(folder_ / "again.log");
  EXPECT_NE(log.find("Find block SELECT 1\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Find block \nSELECT 3\n"), std::string::npos) << log;
}

struct BadStart {
  const char* name;
  unsigned options;
  bool dump, translated;
  const char* logged;
};
void PrintTo(const BadStart& c, std::ostream* os) { *os << c.name; }

class DumpUploadStart : public DumpUpload, public testing::WithParamInterface<BadStart> {};

// A start that lacks what its options need raises a plain error and says why in the log; nothing
// is connected or written.
TEST_P(DumpUploadStart, FailsWithAPlainError) {
  const BadStart& c = GetParam();
  WriteText(folder_ / "dump.sql", "SELECT 1\r\nGO\r\n");
  DumpUploader up;
  bool plain = false;
  try {
    // Server settings are given so that the failure comes only from the options and paths, and
    // kLog is always added so the reason reaches the log.
    up.Start(c.dump ? (folder_ / "dump.sql").string() : "", c.translated ? (folder_ / "translated.sql").string() : "",
             (folder_ / "upload.log").string(), "127.0.0.1", 0, "db", "user", "", c.options | DumpUploader::kLog);
  } catch (const UploadError& e) {
    // plain stays false if Start does not throw, which fails the test as well.
    plain = !e.has_message();
  }
  EXPECT_TRUE(plain);
  EXPECT_NE(ReadText(folder_ / "upload.log").find(c.logged), std::string::npos) << ReadText(folder_ / "upload.log");
  // The folder is new for this test, so any translated file would have come from this Start.
  EXPECT_FALSE(fs::exists(folder_ / "translated.sql"));
}

// dump and translated tell which paths Start gets. NoPassword asks to execute with an empty
// password, and MissingDumpFile reads a translated file that was never written.
INSTANTIATE_TEST_SUITE_P(
    Options, DumpUploadStart,
    testing::Values(
        BadStart{"NoDumpPath", DumpUploader::kReadDump, false, true, "ERROR: Error path backup mssql file\n"},
        BadStart{"NoTranslatedPath", DumpUploader::kReadDump | DumpUploader::kTranslate, true, false,
                 "ERROR: Error path backup pgsql file\n"},
        BadStart{"MissingDumpFile", DumpUploader::kReadTranslated, false, true, "Open file ["},
        BadStart{"ReadAndWriteTheTranslatedFile", DumpUploader::kReadTranslated | DumpUploader::kTranslate, true, true,
                 "can't be read and written in one upload"},
        BadStart{"NoPassword", DumpUploader::kReadDump | DumpUploader::kExecute, true, false,
                 "ERROR: Error param PostgreSQL server\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// log_limit picks what gets logged: the default 65536 logs each block, kDetail only reads and
// results, and kProgress nothing for this upload.
TEST_F(DumpUpload, LogLevels) {
  const std::string script = "SELECT 1\r\nGO\r\n";
  const Outcome all = Upload(script);
  EXPECT_NE(all.log.find("Find block"), std::string::npos);
  const Outcome progress = Upload(script, DumpUploader::kReadDump | DumpUploader::kTranslate | DumpUploader::kLog,
                                  DumpUploader::kDetail);
  EXPECT_EQ(progress.log.find("Find block"), std::string::npos) << progress.log;
  // 14 is the byte count of "SELECT 1\r\nGO\r\n".
  EXPECT_NE(progress.log.find("Read cut file ... 14\nok\n"), std::string::npos) << progress.log;
  EXPECT_EQ(Upload(script, DumpUploader::kReadDump | DumpUploader::kTranslate | DumpUploader::kLog,
                   DumpUploader::kProgress)
                .log,
            "");
}

}  // namespace
}  // namespace kavra
