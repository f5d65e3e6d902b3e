#pragma once
// Numbers read from files (MSH, STEP, OBJ, STL): the whole token must be a number.

#include <charconv>
#include <concepts>
#include <optional>
#include <string_view>

namespace tolvex {

// A decimal double: optional sign ('+' or '-'), digits with an optional point (".5" and
// "5." included) and exponent, or inf, infinity, nan in any case. No hex, no spaces, the
// whole token consumed. Values beyond the range give signed infinity; tiny ones round to
// zero or a subnormal.
std::optional<double> parse_double(std::string_view token);

// A decimal integer with an optional '+' or '-' sign; the whole token must be digits
// and the value must fit T.
template <std::integral T>
std::optional<T> parse_int(std::string_view token) {
  if (!token.empty() && token[0] == '+') {
    token.remove_prefix(1);
    if (!token.empty() && token[0] == '-') return std::nullopt;
  }
  if (token.empty()) return std::nullopt;
  T v{};
  auto res = std::from_chars(token.data(), token.data() + token.size(), v, 10);
  if (res.ec != std::errc() || res.ptr != token.data() + token.size()) return std::nullopt;
  return v;
}

}  // namespace tolvex
