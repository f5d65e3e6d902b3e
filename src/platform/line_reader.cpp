/*
 * Reads lines from a file or from text in memory: read_line() scans buffer_ from pos_ for a line
 * feed and calls fill() when the buffer is used up; fill() reloads it from the file or, for text
 * in memory, reports the end.
 */
#include "platform/line_reader.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "platform/open_file.hpp"

namespace tolvex {

std::expected<LineReader, Error> LineReader::open(std::string_view path) {
  const auto fd = open_file(path, O_RDONLY | O_CLOEXEC);
  if (!fd) return std::unexpected(fd.error());
  return LineReader(*fd, std::string());
}

LineReader LineReader::of_text(std::string text) { return LineReader(-1, std::move(text)); }

LineReader::LineReader(LineReader&& other) noexcept
    : fd_(other.fd_), buffer_(std::move(other.buffer_)), pos_(other.pos_) {
  other.fd_ = -1;
  // The moved-from reader is left empty and closed, so its destructor closes nothing.
  other.buffer_.clear();
  other.pos_ = 0;
}

LineReader::~LineReader() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<bool, Error> LineReader::fill() {
  buffer_.clear();
  pos_ = 0;
  // Text in memory is read once: after its bytes are used, the cleared buffer leaves the reader at
  // its end.
  if (fd_ < 0) return false;
  buffer_.resize(kBufferSize);
  for (;;) {
    const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      buffer_.clear();
      return std::unexpected(Error::io_errno(e));
    }
    buffer_.resize(static_cast<std::size_t>(n));
    return n > 0;
  }
}

std::expected<bool, Error> LineReader::read_line(std::string& line) {
  line.clear();
  bool any = false;
  for (;;) {
    if (pos_ >= buffer_.size()) {
      auto more = fill();
      if (!more) return std::unexpected(std::move(more.error()));
      // The end returns whether the last line got any bytes: "a\nb" yields "a", "b", then false;
      // "a\n" yields "a", then false.
      if (!*more) return any;
    }
    any = true;
    const char* start = buffer_.data() + pos_;
    const std::size_t left = buffer_.size() - pos_;
    const void* nl = std::memchr(start, '\n', left);
    if (nl == nullptr) {
      line.append(start, left);
      pos_ = buffer_.size();
      continue;
    }
    const std::size_t len = static_cast<std::size_t>(static_cast<const char*>(nl) - start);
    line.append(start, len);
    pos_ += len + 1;
    // Only a carriage return just before a line feed is stripped; a final line without a line feed
    // keeps it.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
  }
}

}  // namespace tolvex
