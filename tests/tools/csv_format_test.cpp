// The table file format of the CSV dump: the row reader on files as the dump writes them and as
// people and other programs leave them, and the writer's values read back unchanged.
#include "CsvFormat.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace kavra {
namespace {

using Value = std::optional<std::string>;  // nullopt: NULL
using Row = std::vector<Value>;

// A file in memory holding `text`, positioned at its start.
platform::UniqueFd MemoryFile(const std::string& text) {
  // An anonymous memory-backed file gives the reader a real descriptor without touching the disk.
  // EXPECT is used rather than ASSERT because gtest's ASSERT macros need a function that returns
  // void.
  platform::UniqueFd fd(memfd_create("csv", MFD_CLOEXEC));
  EXPECT_TRUE(fd);
  EXPECT_EQ(::write(fd.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::lseek(fd.get(), 0, SEEK_SET);
  return fd;
}

// Holds what one full read of a file produced: the rows returned before the reader stopped, the
// result that stopped it, and the reader's detail text. This lets a structure error be checked
// together with the good rows before it.
struct Outcome {
  std::vector<Row> rows;
  CsvRowReader::Result end = CsvRowReader::kEnd;
  std::string detail;
};

// Calls Next until it returns anything but kRow, copying the first count() fields of each row into
// owned values. The final result and the detail are taken after the loop ends.
Outcome ReadAll(const std::string& text) {
  platform::UniqueFd fd = MemoryFile(text);
  CsvRowReader reader(fd.get());
  Outcome out;
  CsvRowReader::Result r;
  while ((r = reader.Next()) == CsvRowReader::kRow) {
    Row row;
    for (size_t i = 0; i < reader.count(); ++i) {
      const CsvField& f = reader.fields()[i];
      // The null flag separates a missing value, as in ";;", from an empty quoted one, as in
      // "\"\"", so the first gives NULL and the second an empty string.
      row.push_back(f.null ? Value() : Value(f.text));
    }
    out.rows.push_back(row);
  }
  out.end = r;
  out.detail = reader.detail();
  return out;
}

struct ReadCase {
  const char* name;
  std::string file;
  std::vector<Row> rows;
};

// Lets gtest show a case by its name instead of dumping the struct's bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class CsvRead : public testing::TestWithParam<ReadCase> {};

TEST_P(CsvRead, Rows) {
  const Outcome got = ReadAll(GetParam().file);
  EXPECT_EQ(got.end, CsvRowReader::kEnd) << got.detail;
  EXPECT_EQ(got.rows, GetParam().rows);
}

// Each case is a file and the rows it must give. For example, "\"a\";;\"c\"\n" gives a, NULL, c,
// and in "ab\"cd\"" the text before the opening quote joins the quoted text as "abcd".
const ReadCase kReadCases[] = {
    {"Plain", "\"a\";\"b\"\n\"c\";\"d\"\n", {{"a", "b"}, {"c", "d"}}},
    {"DoubledQuotes", "\"say \"\"hi\"\"\";\"\"\"\"\n", {{"say \"hi\"", "\""}}},
    {"SeparatorsInside", "\"a;b\";\"c\nd\"\n", {{"a;b", "c\nd"}}},
    {"WindowsLineEnds", "\"a\";\"b\"\r\n\"c\";\"d\"\r\n", {{"a", "b"}, {"c", "d"}}},
    {"CarriageReturnInsideIsKept", "\"a\r\nb\"\n", {{"a\r\nb"}}},
    {"EmptyStringIsNotNull", "\"\";\"x\"\n", {{"", "x"}}},
    {"NullInTheMiddle", "\"a\";;\"c\"\n", {{"a", std::nullopt, "c"}}},
    {"NullFirst", ";\"b\"\n", {{std::nullopt, "b"}}},
    {"NullLast", "\"a\";\n\"b\";\r\n", {{"a", std::nullopt}, {"b", std::nullopt}}},
    {"AllNull", ";;\n", {{std::nullopt, std::nullopt, std::nullopt}}},
    {"OneNullColumn", "\n\"x\"\n\r\n", {{std::nullopt}, {"x"}, {std::nullopt}}},
    {"TextBeforeTheQuoteIsKept", "ab\"cd\";\"e\"\n", {{"abcd", "e"}}},
    {"TextAfterTheClosingQuoteIsIgnored", "\"ab\"cd;\"e\"\n", {{"ab", "e"}}},
    {"LastRowWithoutLineEnd", "\"a\";\"b\"\n\"c\";\"d\"", {{"a", "b"}, {"c", "d"}}},
    {"Empty", "", {}},
    {"BackslashesAndCyrillic", "\"C:\\\\dir\\\\\";\"Съешь ещё\"\n", {{"C:\\\\dir\\\\", "Съешь ещё"}}},
};

INSTANTIATE_TEST_SUITE_P(Files, CsvRead, testing::ValuesIn(kReadCases),
                         [](const auto& info) { return std::string(info.param.name); });

// good_rows is how many rows Next returned before it reported the error.
struct BadCase {
  const char* name;
  std::string file;
  size_t good_rows;
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class CsvBadFile : public testing::TestWithParam<BadCase> {};

TEST_P(CsvBadFile, IsAStructureError) {
  const Outcome got = ReadAll(GetParam().file);
  EXPECT_EQ(got.end, CsvRowReader::kStructureError);
  EXPECT_EQ(got.rows.size(), GetParam().good_rows);
  EXPECT_FALSE(got.detail.empty());
}

// Every bad case has exactly one good row. The first row fixes the column count at 2 or 1, so a
// later row with another count, a blank line (read as one NULL value), or a file ending inside or
// just after a value stops the read there.
const BadCase kBadCases[] = {
    {"EndInsideQuotes", "\"a\";\"b\"\n\"c\";\"d", 1},
    {"EndAfterSeparator", "\"a\";\"b\"\n\"c\";", 1},
    {"EndAfterTextBeforeQuote", "\"a\"\nxy", 1},
    {"MoreValues", "\"a\";\"b\"\n\"c\";\"d\";\"e\"\n", 1},
    {"FewerValues", "\"a\";\"b\"\n\"c\"\n", 1},
    {"BlankLineInATwoColumnFile", "\"a\";\"b\"\n\n\"c\";\"d\"\n", 1},
};

INSTANTIATE_TEST_SUITE_P(Files, CsvBadFile, testing::ValuesIn(kBadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CsvBadFile, DetailNamesTheRow) {
  const Outcome got = ReadAll("\"a\";\"b\"\n\"c\";\"d\"\n\"e\"\n");
  EXPECT_EQ(got.end, CsvRowReader::kStructureError);
  // Rows are counted from 1, so the third row is named row 3 and compared with the value count of
  // the first.
  EXPECT_EQ(got.detail, "row 3 has 1 values, the first row has 2");
}

// Values longer than the reader's block, with quotes and line ends on the block boundaries.
TEST(CsvRead, LongValuesAcrossBlocks) {
  const size_t block = CsvRowReader::kBlockSize;
  std::string a(block - 2, 'x');  // the doubled quote straddles the first boundary
  // The opening quote is byte 0 and the block-2 x's fill bytes 1 to block-2, so AppendCsvValue's
  // doubled quote lands on bytes block-1 and block, one on each side of the first boundary.
  a += "\"yz";
  // b is three blocks of separators with a line feed at index block; all of it sits inside quotes,
  // so it must come back as one value across several refills.
  std::string b(3 * block, ';');
  b[block] = '\n';
  std::string file;
  AppendCsvValue(file, a);
  file += ';';
  AppendCsvValue(file, b);
  file += "\r\n";
  const Outcome got = ReadAll(file);
  ASSERT_EQ(got.end, CsvRowReader::kEnd) << got.detail;
  ASSERT_EQ(got.rows.size(), 1u);
  EXPECT_EQ(got.rows[0], (Row{a, b}));
}

// The writer always wraps the value in quotes and doubles each quote inside it, leaving the
// separator as it is.
TEST(CsvWrite, QuotesEveryValueAndDoublesItsQuotes) {
  std::string out;
  AppendCsvValue(out, "O\"Neil; \"x\"");
  EXPECT_EQ(out, "\"O\"\"Neil; \"\"x\"\"\"");
}

// Whatever a value holds comes back from the file as it was written, NULL included.
TEST(CsvWrite, RoundTrip) {
  const std::vector<Row> rows = {
      {"plain", "", std::nullopt, "\"", "\"\""},
      {"a;b", "line\nfeed", "cr\r\nlf", "back\\slash\\", "\\\""},
      {"Съешь же ещё этих мягких французских булок", " lead", "trail ", ";", "\n"},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"\r", "\"\r\n\"", "'", "x\"y", "end"},
  };
  std::string file;
  for (const Row& row : rows) {
    for (size_t i = 0; i < row.size(); ++i) {
      // A NULL is written as nothing between its separators, while an empty string still gets its
      // two quotes; this is how the reader tells them apart.
      if (row[i]) AppendCsvValue(file, *row[i]);
      // The last value of a row is followed by a line feed instead of a separator.
      file += i + 1 < row.size() ? ';' : '\n';
    }
  }
  const Outcome got = ReadAll(file);
  EXPECT_EQ(got.end, CsvRowReader::kEnd) << got.detail;
  EXPECT_EQ(got.rows, rows);
}

}  // namespace
}  // namespace kavra
