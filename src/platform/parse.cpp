#include "platform/parse.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "platform/text.hpp"

namespace tolvex {

std::optional<double> parse_double(std::string_view token) {
  std::string_view body = token;
  bool negative = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (body.empty()) return std::nullopt;
  const double sign = negative ? -1.0 : 1.0;
  if (equals_nocase(body, "inf") || equals_nocase(body, "infinity")) {
    return sign * std::numeric_limits<double>::infinity();
  }
  if (equals_nocase(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
  // from_chars would accept "infinity" spellings and "nan(...)" forms that are handled
  // above or refused here: only digits, a point and an exponent pass on.
  for (char c : body) {
    bool ok = (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
    if (!ok) return std::nullopt;
  }
  if (body[0] == '+' || body[0] == '-') return std::nullopt;
  double v = 0;
  auto res = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
  if (res.ptr != body.data() + body.size()) return std::nullopt;
  if (res.ec == std::errc::result_out_of_range) {
    // strtod gives the correctly signed infinity or the rounded tiny value.
    std::string copy(body);
    v = std::strtod(copy.c_str(), nullptr);
  } else if (res.ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -v : v;
}

}  // namespace tolvex
