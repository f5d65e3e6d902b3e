#pragma once
// Number text and message formatting. Every message and file text of the system goes
// through here so that a double always reads the same wherever it appears.
//
// Placeholders of `format`:
//   {}        a value as displayed: doubles in shortest round-trip digits, positional,
//             never an exponent ("1", "-0.5", "0.0000001", "inf", "NaN", "-0")
//   {:?}      debug form: doubles keep ".0" and switch to exponent form below 1e-4 or from
//             1e16 in magnitude ("1.0", "1e-5", "2.5e16"); strings quoted and escaped;
//             lists "[1, 2]", tuples "(4, true)", optionals "Some(3)" / "None"
//   {:.N}     fixed with N decimals (as printf %.Nf)
//   {:.Ne}    N decimals of mantissa, exponent without "+" or padding ("1.230e-3")
//   {:e}      shortest digits in exponent form ("1.5e-7")
//   fill/align/width in front of these: {:>5} {:<8} {:^6} {:8.3} {:08.3}; numbers align
//   right and text left by default. {{ and }} are literal braces. {0}, {1} pick an
//   argument by position; a name ({tag}) takes the next argument, as an empty {} does.
// Values inside lists, tuples and optionals are written in their debug form.
// A type of another subsystem joins in by declaring, in its own namespace,
//   void format_value(std::string& out, const T& value, const tolvex::FormatSpec& spec);

#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace tolvex {

struct FormatSpec {
  char fill = ' ';
  char align = 0;      // '<', '>', '^', or 0 for the type's default
  bool zero = false;   // sign-aware zero padding of numbers
  int width = -1;
  int precision = -1;
  char type = 0;       // 0, '?' (debug) or 'e' (exponent)
  bool debug() const { return type == '?'; }
};

// The building blocks, for code that writes numbers without a template.
std::string show(double v);                    // {}
std::string show(float v);                     // {} of a single-precision value
std::string show_debug(double v);              // {:?}
std::string show_exp(double v, int decimals);  // {:.Ne}
std::string show_fixed(double v, int decimals);  // {:.N}
std::string quote(std::string_view s);         // {:?} of a string
// Appends "{} {} {}" of a point's coordinates: a node's line in the text mesh formats.
void append_point(std::string& out, std::span<const double, 3> p);

// Writes body into out, padded to spec.width with spec.fill; numeric bodies align
// right by default and honour spec.zero.
void pad_into(std::string& out, std::string_view body, const FormatSpec& spec, bool numeric);

void format_value(std::string& out, double v, const FormatSpec& spec);
void format_value(std::string& out, float v, const FormatSpec& spec);
void format_value(std::string& out, bool v, const FormatSpec& spec);
void format_value(std::string& out, std::string_view v, const FormatSpec& spec);
void format_value(std::string& out, long long v, const FormatSpec& spec);
void format_value(std::string& out, unsigned long long v, const FormatSpec& spec);
inline void format_value(std::string& out, const std::string& v, const FormatSpec& spec) {
  format_value(out, std::string_view(v), spec);
}
inline void format_value(std::string& out, const char* v, const FormatSpec& spec) {
  format_value(out, std::string_view(v), spec);
}
template <std::integral T>
  requires(!std::same_as<T, bool>)
void format_value(std::string& out, T v, const FormatSpec& spec) {
  if constexpr (std::is_signed_v<T>) {
    format_value(out, static_cast<long long>(v), spec);
  } else {
    format_value(out, static_cast<unsigned long long>(v), spec);
  }
}

template <class T>
void format_value(std::string& out, const std::optional<T>& v, const FormatSpec& spec);
template <class T, class A>
void format_value(std::string& out, const std::vector<T, A>& v, const FormatSpec& spec);
template <class T>
void format_value(std::string& out, std::span<T> v, const FormatSpec& spec);
template <class A, class B>
void format_value(std::string& out, const std::pair<A, B>& v, const FormatSpec& spec);
template <class... T>
void format_value(std::string& out, const std::tuple<T...>& v, const FormatSpec& spec);

namespace fmt_detail {

inline constexpr FormatSpec kDebug{.type = '?'};

// Formats a compound value into a scratch string first so that width applies to the whole.
template <class F>
void padded(std::string& out, const FormatSpec& spec, F&& body) {
  if (spec.width <= 0) {
    body(out);
    return;
  }
  std::string tmp;
  body(tmp);
  pad_into(out, tmp, spec, false);
}

template <class Seq>
void write_list(std::string& out, const Seq& seq, const FormatSpec& spec) {
  padded(out, spec, [&](std::string& o) {
    o += '[';
    bool first = true;
    for (const auto& item : seq) {
      if (!first) o += ", ";
      first = false;
      format_value(o, item, kDebug);
    }
    o += ']';
  });
}

struct Arg {
  const void* value;
  void (*write)(std::string&, const void*, const FormatSpec&);
};

template <class T>
Arg make_arg(const T& v) {
  return Arg{&v, [](std::string& out, const void* p, const FormatSpec& spec) {
               format_value(out, *static_cast<const T*>(p), spec);
             }};
}

std::string vformat(std::string_view fmt, std::span<const Arg> args);

}  // namespace fmt_detail

template <class T>
void format_value(std::string& out, const std::optional<T>& v, const FormatSpec& spec) {
  fmt_detail::padded(out, spec, [&](std::string& o) {
    if (!v) {
      o += "None";
      return;
    }
    o += "Some(";
    format_value(o, *v, fmt_detail::kDebug);
    o += ')';
  });
}

template <class T, class A>
void format_value(std::string& out, const std::vector<T, A>& v, const FormatSpec& spec) {
  fmt_detail::write_list(out, v, spec);
}

template <class T>
void format_value(std::string& out, std::span<T> v, const FormatSpec& spec) {
  fmt_detail::write_list(out, v, spec);
}

template <class A, class B>
void format_value(std::string& out, const std::pair<A, B>& v, const FormatSpec& spec) {
  format_value(out, std::tie(v.first, v.second), spec);
}

template <class... T>
void format_value(std::string& out, const std::tuple<T...>& v, const FormatSpec& spec) {
  fmt_detail::padded(out, spec, [&](std::string& o) {
    o += '(';
    std::apply(
        [&](const auto&... item) {
          bool first = true;
          ((o += first ? "" : ", ", first = false, format_value(o, item, fmt_detail::kDebug)), ...);
        },
        v);
    if constexpr (sizeof...(T) == 1) o += ',';
    o += ')';
  });
}

// The message formatter. A placeholder without an argument, or an unbalanced brace,
// throws InternalError: format strings are fixed texts of the code, never user input.
template <class... A>
std::string format(std::string_view fmt, const A&... args) {
  const fmt_detail::Arg list[] = {fmt_detail::make_arg(args)..., fmt_detail::Arg{nullptr, nullptr}};
  return fmt_detail::vformat(fmt, std::span<const fmt_detail::Arg>(list, sizeof...(A)));
}

}  // namespace tolvex
