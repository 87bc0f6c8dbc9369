/*
 * Writes and reads the table file of a CSV dump. AppendCsvValue quotes one value for the writer.
 * CsvRowReader pulls bytes from a descriptor through a 64 KiB block, one at a time via Get, or a
 * whole run at a time inside quoted values. Next parses one row with a three-state machine (Start,
 * Quoted, AfterQuote) into a vector of fields that is reused from row to row, so the fields of a
 * row are valid only until the next call.
 */
#include "CsvFormat.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kavra {

// Each double quote is copied and then followed by a second one, so a"b is written as "a""b" and
// the empty value as "".
void AppendCsvValue(std::string& out, std::string_view value) {
  out += '"';
  for (;;) {
    const size_t quote = value.find('"');
    if (quote == std::string_view::npos) break;
    out.append(value.data(), quote + 1);
    out += '"';
    value.remove_prefix(quote + 1);
  }
  out.append(value);
  out += '"';
}

CsvRowReader::CsvRowReader(int fd) : fd_(fd), block_(kBlockSize) {}

// Refills the block only when it is used up, retrying a read cut short by a signal; once the end
// is seen, later calls return -1 without reading again.
int CsvRowReader::Get() {
  if (pos_ == len_) {
    if (eof_) return -1;
    ssize_t n;
    do n = ::read(fd_, block_.data(), block_.size());
    while (n < 0 && errno == EINTR);
    if (n < 0) return -2;
    if (n == 0) {
      eof_ = true;
      return -1;
    }
    pos_ = 0;
    len_ = static_cast<size_t>(n);
  }
  ++offset_;
  return static_cast<unsigned char>(block_[pos_++]);
}

// Entries are reused rather than cleared away, so their text buffers keep their capacity and
// fields_ only grows to the widest row.
CsvField& CsvRowReader::NewField() {
  if (count_ == fields_.size()) fields_.emplace_back();
  CsvField& f = fields_[count_++];
  f.text.clear();
  f.null = false;
  return f;
}

CsvRowReader::Result CsvRowReader::Next() {
  enum class State { Start, Quoted, AfterQuote } state = State::Start;
  count_ = 0;
  detail_.clear();
  CsvField* field = &NewField();
  bool only_cr = true;  // nothing but carriage returns in front of the value so far

  auto read_error = [this] {
    detail_ = std::strerror(errno);
    return kReadError;
  };
  auto end_row = [this]() {
    ++rows_;
    if (rows_ == 1) {
      columns_ = count_;
    } else if (count_ != columns_) {
      detail_ = "row " + std::to_string(rows_) + " has " + std::to_string(count_) + " values, the first row has " +
                std::to_string(columns_);
      return kStructureError;
    }
    return kRow;
  };
  auto next_value = [&] {
    field = &NewField();
    only_cr = true;
    state = State::Start;
  };

  for (;;) {
    if (state == State::Quoted) {
      // the inside of a quoted value, a piece at a time
      if (pos_ == len_) {
        const int c = Get();
        if (c == -2) return read_error();
        if (c == -1) {
          detail_ = "the file ends inside a quoted value of row " + std::to_string(rows_ + 1);
          return kStructureError;
        }
        // Get consumed a byte only to refill the block; pos_ and offset_ are stepped back so that
        // memchr below sees that byte too.
        --pos_;
        --offset_;
      }
      const char* begin = block_.data() + pos_;
      const void* quote = std::memchr(begin, '"', len_ - pos_);
      const size_t n = quote ? static_cast<size_t>(static_cast<const char*>(quote) - begin) : len_ - pos_;
      field->text.append(begin, n);
      pos_ += n;
      offset_ += static_cast<long long>(n);
      if (quote) {
        ++pos_;
        ++offset_;
        state = State::AfterQuote;
      }
      continue;
    }
    const int c = Get();
    if (c == -2) return read_error();
    if (state == State::Start) {
      if (c == -1) {
        // A clean end is the end of the file at the start of a row, with only the first field open
        // and nothing but carriage returns read.
        if (count_ == 1 && only_cr) {
          count_ = 0;
          return kEnd;
        }
        detail_ = "the file ends inside row " + std::to_string(rows_ + 1);
        return kStructureError;
      }
      if (c == '"') {
        state = State::Quoted;  // text in front of the quote stays part of the value
      } else if ((c == ';' || c == '\n') && only_cr) {
        field->text.clear();
        field->null = true;
        if (c == '\n') return end_row();
        next_value();
      } else {
        field->text += static_cast<char>(c);
        if (c != '\r') only_cr = false;
      }
      continue;
    }
    // after a closing quote
    if (c == '"') {
      field->text += '"';
      state = State::Quoted;
    } else if (c == ';') {
      next_value();
    } else if (c == '\n' || c == -1) {
      return end_row();
    }
    // any other character (a carriage return before the line feed) is ignored
  }
}

}  // namespace kavra
