// A statement text being built in UTF-16, in a buffer of fixed capacity: nothing is ever written
// past it. A write that does not fit sets the overflow mark and is dropped; the builder then
// goes back to a mark taken before (Truncate).
#ifndef KAVRA_BULKCOPY_STATEMENT_TEXT_H
#define KAVRA_BULKCOPY_STATEMENT_TEXT_H

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace kavra::bulkcopy {

class StatementText {
 public:
  // `capacity` characters (UTF-16 units), not counting the terminator kept after them.
  explicit StatementText(size_t capacity) : data_(new char16_t[capacity + 1]), capacity_(capacity) {
    data_[0] = u'\0';
  }

  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  bool overflowed() const { return overflow_; }
  // The text, terminated.
  const char16_t* c_str() {
    data_[size_] = u'\0';
    return data_.get();
  }
  std::u16string_view view() const { return {data_.get(), size_}; }

  // Back to the first `size` characters, and the overflow mark cleared.
  void Truncate(size_t size) {
    if (size < size_) size_ = size;
    overflow_ = false;
  }

  void Put(char16_t c) {
    if (size_ < capacity_)
      data_[size_++] = c;
    else
      overflow_ = true;
  }
  void PutAscii(std::string_view s) {
    for (char c : s) Put(static_cast<char16_t>(static_cast<unsigned char>(c)));
  }
  void PutText(std::u16string_view s) {
    for (char16_t c : s) Put(c);
  }
  // A PostgreSQL quoted identifier: the name between double quotes, its double quotes doubled.
  void PutIdentifier(std::u16string_view name);
  // A string literal: the text between apostrophes, every apostrophe and backslash doubled (the
  // sessions run with standard_conforming_strings off, where a backslash escapes). `bytes` is
  // text of the boundary code page; UTF-8 (`utf8`) is decoded here, any other code page through
  // iconv. A byte sequence that is no character becomes "?".
  void PutLiteral(std::string_view bytes, bool utf8);
  void PutInteger(long long value);

 private:
  void PutCodePoint(char32_t c);

  std::unique_ptr<char16_t[]> data_;
  size_t capacity_;
  size_t size_ = 0;
  bool overflow_ = false;
};

// Whether the boundary code page is UTF-8.
bool CodePageIsUtf8();

// Text of the boundary code page as UTF-16.
std::u16string ToUtf16(std::string_view bytes);

// Where to cut UTF-8 text so that it holds at most `limit` bytes without splitting a character.
size_t Utf8CutPoint(std::string_view bytes, size_t limit);

}  // namespace kavra::bulkcopy

#endif
