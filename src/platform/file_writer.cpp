/*
 * Writes a file through a buffer: create() opens it, write() gathers bytes in buffer_, and flush()
 * and write_through() hand them to the system, while finish() flushes and closes. error_ keeps the
 * first failure, and every later write, flush or finish returns it instead of touching the file.
 */
#include "platform/file_writer.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "platform/open_file.hpp"

namespace tolvex {

std::expected<FileWriter, Error> FileWriter::create(std::string_view path) {
  const auto fd = open_file(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (!fd) return std::unexpected(fd.error());
  return FileWriter(*fd);
}

FileWriter::FileWriter(FileWriter&& other) noexcept
    : fd_(other.fd_), buffer_(std::move(other.buffer_)), error_(std::move(other.error_)) {
  // Leaves the moved-from writer closed, so its destructor neither flushes nor closes the
  // descriptor a second time.
  other.fd_ = -1;
}

FileWriter::~FileWriter() {
  if (fd_ < 0) return;
  if (ok()) (void)flush();
  ::close(fd_);
}

bool FileWriter::write_through(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd_, data, size);
    if (n < 0) {
      // A write interrupted by a signal is retried; any other failure becomes the writer's error.
      if (errno == EINTR) continue;
      error_ = Error::io_errno(errno);
      return false;
    }
    if (n == 0) {
      error_ = Error::io("failed to write whole buffer");
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool FileWriter::write(std::string_view bytes) {
  if (!ok()) return false;
  if (fd_ < 0) {
    error_ = Error::io("write to a closed file");
    return false;
  }
  // With 8000 bytes buffered, 192 more still fit exactly; 193 would force a flush first, so the
  // file keeps the order in which the bytes arrived.
  if (buffer_.size() + bytes.size() <= kBufferSize) {
    buffer_.append(bytes);
    return true;
  }
  if (!flush()) return false;
  // A piece as large as the buffer goes straight through.
  if (bytes.size() >= kBufferSize) return write_through(bytes.data(), bytes.size());
  buffer_.append(bytes);
  return true;
}

std::expected<void, Error> FileWriter::flush() {
  if (!ok()) return failure();
  if (fd_ < 0) return {};
  const bool written = write_through(buffer_.data(), buffer_.size());
  buffer_.clear();
  if (!written) return failure();
  return {};
}

std::expected<void, Error> FileWriter::finish() {
  if (fd_ < 0) return ok() ? std::expected<void, Error>{} : failure();
  (void)flush();
  // close() can report a delayed write failure (on network file systems, for one).
  if (::close(fd_) != 0 && ok()) error_ = Error::io_errno(errno);
  fd_ = -1;
  if (!ok()) return failure();
  return {};
}

}  // namespace tolvex
