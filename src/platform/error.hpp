#pragma once
// The two kinds of failure: a broken internal invariant (InternalError, thrown) and the
// library's error value (Error), which only the Python layer turns into an exception.

#include <expected>
#include <optional>
#include <stdexcept>
#include <string>

namespace tolvex {

// A broken internal invariant. Never thrown for anything a user can cause.
class InternalError : public std::logic_error {
 public:
  explicit InternalError(const std::string& message) : std::logic_error(message) {}
};

[[noreturn]] void throw_internal(const std::string& message);

// The library's error: invalid input (or a model that does not assemble), a meshing
// failure with the mesher's explanation, or a file error with the system's text.
class Error {
 public:
  enum class Kind { Invalid, Mesh, Io };

  static Error invalid(std::string message) { return Error(Kind::Invalid, std::move(message), std::nullopt); }
  static Error mesh(std::string message) { return Error(Kind::Mesh, std::move(message), std::nullopt); }
  // A file error described by the operating system's error number.
  static Error io_errno(int os_error);
  // A file error without an operating-system number (a short read, a bad encoding).
  static Error io(std::string text) { return Error(Kind::Io, std::move(text), std::nullopt); }

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  std::optional<int> os_error() const { return os_error_; }
  // The text shown to the user: the message itself; for an operating-system error
  // "{description} (os error {number})".
  std::string display() const;

 private:
  Error(Kind kind, std::string message, std::optional<int> os_error)
      : kind_(kind), message_(std::move(message)), os_error_(os_error) {}
  Kind kind_;
  std::string message_;
  std::optional<int> os_error_;
};

// The failure of a std::expected<T, Error> for invalid input: `return invalid("...")`.
inline std::unexpected<Error> invalid(std::string message) { return std::unexpected(Error::invalid(std::move(message))); }

}  // namespace tolvex
