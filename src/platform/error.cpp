#include "platform/error.hpp"

#include <cstring>

namespace tolvex {

void throw_internal(const std::string& message) { throw InternalError(message); }

Error Error::io_errno(int os_error) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  const char* text = strerror_r(os_error, buf, sizeof buf);
  return Error(Kind::Io, text, os_error);
}

std::string Error::display() const {
  if (kind_ == Kind::Io && os_error_) {
    return message_ + " (os error " + std::to_string(*os_error_) + ")";
  }
  return message_;
}

}  // namespace tolvex
