/*
 * Opens a path as a file descriptor, refusing names with an embedded NUL and retrying ::open while
 * a signal interrupts it; a failed open becomes an error built from errno.
 */
#include "platform/open_file.hpp"

#include <cerrno>
#include <fcntl.h>

#include <string>

namespace tolvex {

std::expected<int, Error> open_file(std::string_view path, int flags, unsigned mode) {
  if (path.find('\0') != std::string_view::npos) {
    return std::unexpected(Error::io("file name contained an unexpected NUL byte"));
  }
  // The copy supplies the terminating NUL that ::open needs and a string_view need not have.
  const std::string p(path);
  int fd = -1;
  do {
    fd = ::open(p.c_str(), flags, static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(Error::io_errno(errno));
  return fd;
}

}  // namespace tolvex
