#pragma once
// Text read line by line through an 8192-byte buffer, from a file or from bytes in memory,
// the first failure handed back as the library's error. A line may be of any length: it
// grows with the bytes actually read, never with a size announced by the text.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace tolvex {

class LineReader {
 public:
  static constexpr std::size_t kBufferSize = 8192;

  // Opens the file for reading: the system's error when it cannot be opened.
  static std::expected<LineReader, Error> open(std::string_view path);
  // Reads the given bytes as if they were a file's.
  static LineReader of_text(std::string text);

  LineReader(LineReader&& other) noexcept;
  LineReader& operator=(LineReader&&) = delete;
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  ~LineReader();

  // The next line into `line`, without its line feed and without a carriage return in
  // front of that line feed; false at the end of the text (nothing left to read); the
  // system's error when a read fails. An interrupted read is retried. The bytes are not
  // checked for any encoding.
  std::expected<bool, Error> read_line(std::string& line);

 private:
  LineReader(int fd, std::string buffer) : fd_(fd), buffer_(std::move(buffer)) {}
  // Refills the buffer; false at the end.
  std::expected<bool, Error> fill();

  int fd_ = -1;  // -1 for text in memory
  std::string buffer_;
  std::size_t pos_ = 0;
};

}  // namespace tolvex
