#pragma once
// Reading records by field name from a Value mapping: the one reader behind the shape and
// sheet records, the meshing options and every other dictionary of the front. A record
// lists its fields in declaration order with a reader each; the walk follows the
// mapping's own key order, and the first failing key or value ends it:
//   - a key that is not a string: "dict keys must have type str"
//   - a key that names no field: "unknown field `k`, expected `a` or `b`" (two fields) or
//     "..., expected one of `a`, `b`, `c`" (more)
//   - a field given twice (only mappings other than dicts can): "duplicate field `k`"
//   - a value that does not read: the value reader's message
// and afterwards the first required field left out, in declaration order, gives
// "missing field `k`". Omitted fields keep what the record held before (its defaults).
//
// Value readers mirror the host's own conversions: numbers take floats, integers and
// objects with a float conversion; counts take integers and objects with an index
// conversion; flags take any value's truth; fixed-size points take sequences of exactly
// that length; lists take sequences, sets and frozensets. Their failures read as the
// host's exception ("TypeError: must be real number, not str"), or for a value of the
// wrong kind in one of two wordings (see Wording).

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "front/value.hpp"
#include "platform/error.hpp"

namespace tolvex::front {

template <class T>
using Read = std::expected<T, std::string>;

// How a value of the wrong kind is reported. Conversion: "unexpected type: 'int' object
// cannot be converted to 'Sequence'" (shape records and options). Format: "invalid type:
// integer `5`, expected a sequence" (sheet records).
enum class Wording : std::uint8_t { Conversion, Format };

// What a container value was expected to be.
enum class Expect : std::uint8_t { Sequence, Mapping, Text };

// How a fixed-size sequence of the wrong length is reported: "expected sequence of length
// 3, got 2" (Sequence) or "invalid length 3, expected an array of length 2" (Array).
enum class LengthWording : std::uint8_t { Sequence, Array };

struct ReadContext {
  Wording wording = Wording::Conversion;
  // Every number read must be finite; the layers below rely on it for coordinates,
  // vectors and sizes.
  bool finite = false;
  // The field being read, for the finiteness message.
  std::string_view field;
  // Where numbers must be finite, a NaN is taken all the same in the field being read:
  // a check further on refuses it in its own words (set per field by read_fields).
  bool nan_checked_later = false;
};

// The message for a value of the wrong kind in the context's wording.
std::string wrong_kind(const Value& v, Expect expect, const ReadContext& ctx);

// The list of names of an "expected {}" message: "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_names(std::span<const std::string_view> names);

Read<double> read_number(const Value& v, const ReadContext& ctx);
Read<std::uint64_t> read_count(const Value& v, const ReadContext& ctx);
Read<std::uint32_t> read_u32(const Value& v, const ReadContext& ctx);
Read<bool> read_flag(const Value& v, const ReadContext& ctx);
Read<std::string> read_text(const Value& v, const ReadContext& ctx);

// The items of a sequence (List), or of a set where `allow_set`; otherwise none.
const std::vector<Value>* sequence_items(const Value& v, bool allow_set);
// The host's exception where a sequence or mapping could not give its items or entries:
// reading them fails with it.
const std::optional<std::string>& unread_of(const Value& v);

// The reader of a field type, by the type it stores.
template <class T>
struct Reader;

template <>
struct Reader<double> {
  static Read<double> read(const Value& v, const ReadContext& c) { return read_number(v, c); }
};
template <>
struct Reader<std::uint64_t> {
  static Read<std::uint64_t> read(const Value& v, const ReadContext& c) { return read_count(v, c); }
};
template <>
struct Reader<std::uint32_t> {
  static Read<std::uint32_t> read(const Value& v, const ReadContext& c) { return read_u32(v, c); }
};
template <>
struct Reader<bool> {
  static Read<bool> read(const Value& v, const ReadContext& c) { return read_flag(v, c); }
};
template <>
struct Reader<std::string> {
  static Read<std::string> read(const Value& v, const ReadContext& c) { return read_text(v, c); }
};

// None is absent; anything else is read as T.
template <class T>
struct Reader<std::optional<T>> {
  static Read<std::optional<T>> read(const Value& v, const ReadContext& c) {
    if (v.kind() == Value::Kind::None) return std::optional<T>{};
    auto r = Reader<T>::read(v, c);
    if (!r) return std::unexpected(std::move(r.error()));
    return std::optional<T>(std::move(*r));
  }
};

// A sequence of exactly N items, read in order.
template <class T, std::size_t N>
Read<std::array<T, N>> read_array(const Value& v, const ReadContext& c, LengthWording length) {
  const std::vector<Value>* items = sequence_items(v, false);
  if (items == nullptr) return std::unexpected(wrong_kind(v, Expect::Sequence, c));
  if (const auto& failure = unread_of(v)) return std::unexpected(*failure);
  if (items->size() != N) {
    const std::string n = std::to_string(N), got = std::to_string(items->size());
    std::string msg = length == LengthWording::Sequence
                          ? "expected sequence of length " + n + ", got " + got
                          : "invalid length " + got + ", expected an array of length " + n;
    return std::unexpected(std::move(msg));
  }
  std::array<T, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    auto r = Reader<T>::read((*items)[i], c);
    if (!r) return std::unexpected(std::move(r.error()));
    out[i] = std::move(*r);
  }
  return out;
}

template <class T, std::size_t N>
struct Reader<std::array<T, N>> {
  static Read<std::array<T, N>> read(const Value& v, const ReadContext& c) {
    return read_array<T, N>(v, c, LengthWording::Sequence);
  }
};

// A sequence, set or frozenset of any length, read in its order.
template <class T>
struct Reader<std::vector<T>> {
  static Read<std::vector<T>> read(const Value& v, const ReadContext& c) {
    const std::vector<Value>* items = sequence_items(v, true);
    if (items == nullptr) return std::unexpected(wrong_kind(v, Expect::Sequence, c));
    if (const auto& failure = unread_of(v)) return std::unexpected(*failure);
    std::vector<T> out;
    out.reserve(items->size());
    for (const Value& item : *items) {
      auto r = Reader<T>::read(item, c);
      if (!r) return std::unexpected(std::move(r.error()));
      out.push_back(std::move(*r));
    }
    return out;
  }
};

// One field of a record: its name, whether it must be given, and the reader that stores
// its value into the record being filled.
struct Field {
  std::string_view name;
  bool required = false;
  std::function<Read<void>(const Value&, const ReadContext&)> read;
  // A NaN in this field is left to a check further on (ReadContext::nan_checked_later).
  bool nan_checked_later = false;
};

inline constexpr bool kRequired = true;

// The field with a NaN left to a later check that refuses it in its own words, where the
// context asks for finite numbers; infinities are still refused when read.
inline Field nan_checked_later(Field f) {
  f.nan_checked_later = true;
  return f;
}

// A field read by the reader of its stored type into `out`.
template <class T>
Field field(std::string_view name, T& out, bool required = false) {
  return Field{name, required, [&out](const Value& v, const ReadContext& c) -> Read<void> {
                 auto r = Reader<T>::read(v, c);
                 if (!r) return std::unexpected(std::move(r.error()));
                 out = std::move(*r);
                 return {};
               }};
}

// Walks `mapping` by the fields, as described at the top of this file. `ctx.field` and
// `ctx.nan_checked_later` are set per field; its other settings apply to every value.
Read<void> read_fields(const Value& mapping, std::span<const Field> fields, ReadContext ctx);

// An invalid-input error unless size is finite and positive: "{what} must be a positive
// finite size, got {size}". Sizes from the user pass here before any work uses them.
std::expected<void, Error> check_size(std::string_view what, double size);

// The same for a chord tolerance: "{what} must be a positive finite tolerance, got {tol}".
std::expected<void, Error> check_tolerance(std::string_view what, double tol);

// An invalid-input error unless the number, or every component of the vector, is finite:
// "{what} must be finite, got inf" or "{what} must be finite, got [1.0, NaN, 0.0]".
// Coordinates and vectors from the user pass here: the exact layers below take them as given.
std::expected<void, Error> check_finite(std::string_view what, double x);
std::expected<void, Error> check_finite(std::string_view what, const std::array<double, 3>& v);

// A grading takes any value but an infinity: one of 0 or less, or NaN, means 0.5, but an
// infinite rate times a distance of 0 is NaN in the graded sizes. "grading must be
// finite, got inf".
std::expected<void, Error> check_grading(double grading);

}  // namespace tolvex::front
