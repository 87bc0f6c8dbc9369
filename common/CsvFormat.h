// The table file of a CSV dump: one line per row, ended by a line feed; every value between
// double quotes with its double quotes doubled; values separated by ";". A NULL value is written
// as nothing at all (no quotes), so `"a";;"c"` is ("a", NULL, "c") and `""` is the empty string,
// as in PostgreSQL's own CSV format.
//
// The reader takes what the writer writes and also: a carriage return before the line feed (and
// any other character between a closing quote and the next ";" or line feed is ignored), text in
// front of an opening quote (it becomes part of the value), and a last row whose line feed is
// missing. It reads the file in blocks and keeps one row at a time.
#ifndef KAVRA_COMMON_CSVFORMAT_H
#define KAVRA_COMMON_CSVFORMAT_H

#include <string>
#include <string_view>
#include <vector>

namespace kavra {

struct CsvField {
  std::string text;
  bool null = false;
};

// Appends one value in its quoted form (nothing for NULL).
void AppendCsvValue(std::string& out, std::string_view value);

class CsvRowReader {
 public:
  // Result codes of Next(); the numbers are those of the converter's error texts.
  enum Result {
    kRow = 0,
    kReadError = 1,       // the file can't be read
    kStructureError = 2,  // end of file inside a value, or a row with another number of values
    kEnd = 3,             // no more rows
  };

  // Reads from the open descriptor `fd` (not owned) from its current offset.
  explicit CsvRowReader(int fd);

  // Reads the next row; its values are fields()[0 .. count()-1]. The first row fixes the number
  // of values; a later row with another number is a structure error.
  Result Next();
  size_t count() const { return count_; }
  const std::vector<CsvField>& fields() const { return fields_; }
  // Rows read so far (the current one included).
  long long rows() const { return rows_; }
  // The number of values of the first row (0 before it).
  size_t columns() const { return columns_; }
  // Bytes consumed so far.
  long long offset() const { return offset_; }
  // What went wrong, for the error text (empty after success).
  const std::string& detail() const { return detail_; }

  static constexpr size_t kBlockSize = 65536;

 private:
  // The next byte, or -1 at the end of the file, -2 on a read error.
  int Get();
  CsvField& NewField();

  int fd_;
  std::vector<char> block_;
  size_t pos_ = 0, len_ = 0;
  bool eof_ = false;
  long long offset_ = 0;
  std::vector<CsvField> fields_;
  size_t count_ = 0;
  size_t columns_ = 0;
  long long rows_ = 0;
  std::string detail_;
};

}  // namespace kavra

#endif
