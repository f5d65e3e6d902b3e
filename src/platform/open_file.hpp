#pragma once
// Opening a file by name the way every reader and writer of the system does.

#include <expected>
#include <string_view>

#include "platform/error.hpp"

namespace tolvex {

// The descriptor of `path` opened as ::open does with `flags` (and `mode` for a file it
// creates), the call repeated while a signal interrupts it. A name holding a NUL byte,
// which the system would cut short, and a failed open are Io errors, the latter with the
// system's text.
std::expected<int, Error> open_file(std::string_view path, int flags, unsigned mode = 0);

}  // namespace tolvex
