#pragma once
// Text files written the way every writer of the system writes them: created or
// truncated at the caller's path, filled through an 8192-byte buffer, and the first
// failure kept, so that a writer can stop at it and hand it back as the library's error.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace tolvex {

class FileWriter {
 public:
  static constexpr std::size_t kBufferSize = 8192;

  // Creates the file, or truncates it when it exists.
  static std::expected<FileWriter, Error> create(std::string_view path);

  FileWriter(FileWriter&& other) noexcept;
  FileWriter& operator=(FileWriter&&) = delete;
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;
  // Closes the file; what is still buffered is written on a best-effort basis, since a
  // destructor cannot report. Callers that care call finish().
  ~FileWriter();

  // Appends bytes; false once any write has failed (this one or an earlier one), after
  // which nothing more reaches the file.
  bool write(std::string_view bytes);
  bool ok() const { return !error_.has_value(); }
  // The first failure; only meaningful when !ok().
  const Error& error() const { return *error_; }
  std::unexpected<Error> failure() const { return std::unexpected(*error_); }

  // Writes out the buffer.
  std::expected<void, Error> flush();
  // Flushes and closes, reporting the first failure of the whole life of the writer.
  std::expected<void, Error> finish();

 private:
  explicit FileWriter(int fd) : fd_(fd) { buffer_.reserve(kBufferSize); }
  bool write_through(const char* data, std::size_t size);

  int fd_ = -1;
  std::string buffer_;
  std::optional<Error> error_;
};

}  // namespace tolvex
