/*
 * Turns values into the system's text: shortest_digits() takes a float's round-trip digits,
 * positional() and exponential() lay them out, and show_float() picks between them, while
 * printf_double() serves fixed decimals. The format_value() overloads build a body per FormatSpec
 * and pad it with pad_into(). vformat() walks a format string, parses each placeholder's spec and
 * calls that Arg's write function; a malformed string throws InternalError.
 */
#include "platform/fmt.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/error.hpp"

namespace tolvex {
namespace {

// Shortest round-trip decimal digits of a finite, non-zero magnitude: digits without a
// point and the decimal exponent of the first digit (value = d.ddd × 10^exp).
struct Digits {
  std::string digits;
  int exp = 0;
};

template <class F>
Digits shortest_digits(F magnitude) {
  char buf[64];
  // Without a precision, to_chars gives the shortest digits that read back to the same value, so
  // 123.45 becomes "1.2345e+02", and a float keeps its own shortest digits rather than those of
  // its double widening.
  auto res = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific);
  std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
  auto e = text.find('e');
  Digits d;
  for (char c : text.substr(0, e)) {
    if (c != '.') d.digits += c;
  }
  // from_chars accepts no leading '+', so it is skipped: "e+02" yields exp 2, "e-04" yields -4.
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+'), text.data() + text.size(), d.exp);
  return d;
}

// Lays out digits positionally: "123.45", "0.00012", "1200".
std::string positional(const Digits& d, bool keep_point_zero) {
  std::string out;
  const int n = static_cast<int>(d.digits.size());
  // Digits "12" with exp -4 give "0.", three zeros and "12", that is "0.00012".
  if (d.exp < 0) {
    out = "0.";
    out.append(static_cast<std::size_t>(-d.exp - 1), '0');
    out += d.digits;
  } else if (n <= d.exp + 1) {
    out = d.digits;
    out.append(static_cast<std::size_t>(d.exp + 1 - n), '0');
    if (keep_point_zero) out += ".0";
  } else {
    out = d.digits.substr(0, static_cast<std::size_t>(d.exp + 1));
    out += '.';
    out += d.digits.substr(static_cast<std::size_t>(d.exp + 1));
  }
  return out;
}

// "d.ddde-5" with the shortest digits.
std::string exponential(const Digits& d) {
  std::string out(1, d.digits[0]);
  if (d.digits.size() > 1) {
    out += '.';
    out += d.digits.substr(1);
  }
  out += 'e';
  out += std::to_string(d.exp);
  return out;
}

// The text of a non-finite value, or empty for a finite one.
std::string_view special(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  return {};
}

template <class F>
std::string show_float(F v, bool debug) {
  if (auto s = special(static_cast<double>(v)); !s.empty()) return std::string(s);
  std::string sign = std::signbit(v) ? "-" : "";
  // Zero is handled here because shortest_digits expects a non-zero magnitude; the sign comes from
  // signbit, so -0.0 shows as "-0".
  if (v == 0) return sign + (debug ? "0.0" : "0");
  Digits d = shortest_digits(std::fabs(v));
  // Magnitude 0.00001 has exp -5, so its debug form reads "1e-5".
  if (debug && (d.exp < -4 || d.exp >= 16)) return sign + exponential(d);
  return sign + positional(d, debug);
}

std::string printf_double(const char* conv, double v, int decimals) {
  if (auto s = special(v); !s.empty()) return std::string(s);
  // The precision is clamped to 0..1100; the first snprintf only measures the text, so the string
  // is sized exactly before the second call writes into it, with room for the terminating null.
  decimals = std::max(0, std::min(decimals, 1100));
  char fmt[8] = {'%', '.', '*', conv[0], 0};
  int len = std::snprintf(nullptr, 0, fmt, decimals, v);
  std::string out(static_cast<std::size_t>(len), '\0');
  std::snprintf(out.data(), out.size() + 1, fmt, decimals, v);
  return out;
}

}  // namespace

std::string show(double v) { return show_float(v, false); }
std::string show(float v) { return show_float(v, false); }
std::string show_debug(double v) { return show_float(v, true); }

void append_point(std::string& out, std::span<const double, 3> p) {
  out += show(p[0]);
  out += ' ';
  out += show(p[1]);
  out += ' ';
  out += show(p[2]);
}

std::string show_fixed(double v, int decimals) { return printf_double("f", v, decimals); }

std::string show_exp(double v, int decimals) {
  std::string s = printf_double("e", v, decimals);
  auto e = s.find('e');
  if (e == std::string::npos) return s;  // inf or NaN
  // printf writes "e+05" / "e-05"; the system's form is "e5" / "e-5".
  std::string mant = s.substr(0, e);
  std::string_view ex(s.data() + e + 1, s.size() - e - 1);
  // The sign is read and dropped, then leading zeros go while more than one digit remains:
  // "1.230e-03" becomes "1.230e-3" and "e+00" becomes "e0".
  bool neg = ex[0] == '-';
  ex.remove_prefix(1);
  while (ex.size() > 1 && ex[0] == '0') ex.remove_prefix(1);
  return mant + "e" + (neg ? "-" : "") + std::string(ex);
}

std::string quote(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

void pad_into(std::string& out, std::string_view body, const FormatSpec& spec, bool numeric) {
  // Width counts characters, not bytes: UTF-8 continuation bytes take no column.
  int len = 0;
  for (unsigned char c : body) len += (c & 0xC0) != 0x80;
  int fill = spec.width > len ? spec.width - len : 0;
  if (fill == 0) {
    out += body;
    return;
  }
  // Zero padding goes after a sign: "-5" at width 5 becomes "-0005". It applies only to numbers
  // without an explicit alignment.
  if (numeric && spec.zero && spec.align == 0) {
    std::size_t sign = (!body.empty() && (body[0] == '-' || body[0] == '+')) ? 1 : 0;
    out += body.substr(0, sign);
    out.append(static_cast<std::size_t>(fill), '0');
    out += body.substr(sign);
    return;
  }
  char align = spec.align ? spec.align : (numeric ? '>' : '<');
  // Centring puts the smaller half in front: a fill of 5 puts 2 before and 3 after.
  int before = align == '>' ? fill : align == '^' ? fill / 2 : 0;
  for (int i = 0; i < before; ++i) out += spec.fill;
  out += body;
  for (int i = 0; i < fill - before; ++i) out += spec.fill;
}

void format_value(std::string& out, double v, const FormatSpec& spec) {
  std::string body;
  // With a precision, printf's digits are used; otherwise the shortest digits, with zero written
  // "0e0" or "-0e0" and NaN or infinity as their text.
  if (spec.type == 'e') {
    body = spec.precision >= 0 ? show_exp(v, spec.precision)
                               : (special(v).empty() && v != 0
                                      ? (std::signbit(v) ? "-" : "") + exponential(shortest_digits(std::fabs(v)))
                                      : (v == 0 ? std::string(std::signbit(v) ? "-0e0" : "0e0") : std::string(special(v))));
  } else if (spec.precision >= 0) {
    body = show_fixed(v, spec.precision);
  } else {
    body = spec.debug() ? show_debug(v) : show(v);
  }
  pad_into(out, body, spec, true);
}

void format_value(std::string& out, float v, const FormatSpec& spec) {
  // Only the plain form is printed from the float itself; precision, exponent and debug forms go
  // through the double overload with the widened value.
  if (spec.precision >= 0 || spec.type == 'e' || spec.debug()) {
    format_value(out, static_cast<double>(v), spec);
    return;
  }
  pad_into(out, show(v), spec, true);
}

void format_value(std::string& out, bool v, const FormatSpec& spec) {
  pad_into(out, v ? "true" : "false", spec, false);
}

void format_value(std::string& out, std::string_view v, const FormatSpec& spec) {
  if (spec.debug()) {
    pad_into(out, quote(v), spec, false);
  } else if (spec.precision >= 0 && static_cast<std::size_t>(spec.precision) < v.size()) {
    pad_into(out, v.substr(0, static_cast<std::size_t>(spec.precision)), spec, false);
  } else {
    pad_into(out, v, spec, false);
  }
}

void format_value(std::string& out, long long v, const FormatSpec& spec) {
  pad_into(out, std::to_string(v), spec, true);
}

void format_value(std::string& out, unsigned long long v, const FormatSpec& spec) {
  pad_into(out, std::to_string(v), spec, true);
}

namespace fmt_detail {
namespace {

[[noreturn]] void bad_format(std::string_view fmt, const char* why) {
  throw_internal("bad format string \"" + std::string(fmt) + "\": " + why);
}

// Reads decimal digits from i onward and leaves i at the first non-digit; with no digits it
// returns 0.
int read_int(std::string_view s, std::size_t& i) {
  int v = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    v = v * 10 + (s[i] - '0');
    ++i;
  }
  return v;
}

// Parses "[[fill]align][0][width][.precision][type]".
FormatSpec parse_spec(std::string_view s, std::string_view fmt) {
  FormatSpec spec;
  std::size_t i = 0;
  auto is_align = [](char c) { return c == '<' || c == '>' || c == '^'; };
  // A fill character is recognised only when the second character is an alignment, so "*^6" sets
  // fill '*', while ">5" sets only the alignment.
  if (s.size() >= 2 && is_align(s[1])) {
    spec.fill = s[0];
    spec.align = s[1];
    i = 2;
  } else if (!s.empty() && is_align(s[0])) {
    spec.align = s[0];
    i = 1;
  }
  // A '0' here is the zero flag rather than part of the width, so "08.3" means zero padding, width
  // 8 and 3 decimals.
  if (i < s.size() && s[i] == '0') {
    spec.zero = true;
    ++i;
  }
  if (i < s.size() && s[i] >= '0' && s[i] <= '9') spec.width = read_int(s, i);
  if (i < s.size() && s[i] == '.') {
    ++i;
    spec.precision = read_int(s, i);
  }
  if (i < s.size() && (s[i] == '?' || s[i] == 'e')) spec.type = s[i++];
  // Anything left over, such as an unknown type letter, throws.
  if (i != s.size()) bad_format(fmt, "unknown placeholder");
  return spec;
}

}  // namespace

std::string vformat(std::string_view fmt, std::span<const Arg> args) {
  std::string out;
  out.reserve(fmt.size() + 16 * args.size());
  std::size_t next = 0;
  for (std::size_t i = 0; i < fmt.size(); ++i) {
    char c = fmt[i];
    // "}}" writes one brace; a single '}' outside a placeholder throws.
    if (c == '}') {
      if (i + 1 < fmt.size() && fmt[i + 1] == '}') {
        out += '}';
        ++i;
        continue;
      }
      bad_format(fmt, "unmatched }");
    }
    if (c != '{') {
      out += c;
      continue;
    }
    if (i + 1 < fmt.size() && fmt[i + 1] == '{') {
      out += '{';
      ++i;
      continue;
    }
    auto close = fmt.find('}', i);
    if (close == std::string_view::npos) bad_format(fmt, "unmatched {");
    std::string_view inner = fmt.substr(i + 1, close - i - 1);
    auto colon = inner.find(':');
    std::string_view name = inner.substr(0, colon);
    std::size_t index = next;
    // A leading digit selects the argument by position and leaves the running counter alone, so
    // "{1} {} {0}" takes arguments 1, 0 and 0.
    if (!name.empty() && name[0] >= '0' && name[0] <= '9') {
      std::size_t k = 0;
      index = static_cast<std::size_t>(read_int(name, k));
    } else {
      ++next;
    }
    // An index beyond the arguments throws before the spec is parsed.
    if (index >= args.size()) bad_format(fmt, "too few arguments");
    FormatSpec spec = colon == std::string_view::npos ? FormatSpec{} : parse_spec(inner.substr(colon + 1), fmt);
    args[index].write(out, args[index].value, spec);
    i = close;
  }
  return out;
}

}  // namespace fmt_detail
}  // namespace tolvex
