/*
 * Turns host values into numbers, counts, flags and text, and walks a mapping field by field,
 * wording each refusal as the host's exception or in one of the two wrong-kind wordings. Integer
 * readers first go through index_of, which also takes booleans and objects with an index
 * conversion, then through unsigned_of or a 32-bit range test. read_number takes floats, booleans,
 * integers and float-convertible objects, then applies the context's finiteness rule. read_fields
 * sets the context's field name and NaN setting before each reader runs, so a finiteness message
 * names the field being read.
 */
#include "front/fields.hpp"

#include <limits>

#include "platform/fmt.hpp"

namespace tolvex::front {

namespace {

using Kind = Value::Kind;

// A wide integer prints its stored double through format; any other prints an optional minus sign
// and then its magnitude, so negative with magnitude 5 gives "-5".
std::string int_text(const Value::Int& i) {
  if (i.wide) return tolvex::format("{}", i.wide_value);
  return (i.negative ? "-" : "") + std::to_string(i.magnitude);
}

// What a value is, in the Format wording's "invalid type: {}".
std::string unexpected_text(const Value& v) {
  switch (v.kind()) {
    case Kind::None: return "None";
    case Kind::Bool: return tolvex::format("boolean `{}`", std::get<bool>(v.data));
    case Kind::Int: return "integer `" + int_text(std::get<Value::Int>(v.data)) + "`";
    case Kind::Float: return tolvex::format("floating point `{:?}`", std::get<double>(v.data));
    case Kind::Str: return "string " + quote(std::get<std::string>(v.data));
    case Kind::List: return "sequence";
    case Kind::Map: return "map";
    // A set is no sequence where a fixed-size one is needed: name its type.
    case Kind::Set:
    case Kind::Object: break;
  }
  // Sets and objects both land here and are named by their type, as "'set' object".
  return tolvex::format("'{}' object", v.type());
}

std::string finite_message(const ReadContext& ctx, double x) {
  return tolvex::format("`{}` must be finite, got {}", ctx.field, x);
}

// The unsigned value of an integer, or the host's overflow message.
Read<std::uint64_t> unsigned_of(const Value::Int& i) {
  // A negative zero (not wide, magnitude 0) passes as 0; any other negative is refused here first,
  // so a wide negative gets the negative message rather than the too-big one.
  if (i.negative && (i.wide || i.magnitude != 0)) {
    return std::unexpected("OverflowError: can't convert negative int to unsigned");
  }
  if (i.wide) return std::unexpected("OverflowError: int too big to convert");
  return i.magnitude;
}

// The integer behind a value, as the host's index conversion sees it.
Read<Value::Int> index_of(const Value& v) {
  switch (v.kind()) {
    case Kind::Int: return std::get<Value::Int>(v.data);
    // True reads as magnitude 1 and False as 0, neither negative nor wide, so True counts as 1.
    case Kind::Bool: return Value::Int{false, std::get<bool>(v.data) ? 1u : 0u, false, 0.0};
    // The object's stored index conversion is returned as it stands, either a value or its own
    // failure message.
    case Kind::Object: return std::get<std::shared_ptr<const Value::Object>>(v.data)->to_index;
    default: break;
  }
  return std::unexpected(tolvex::format("TypeError: '{}' object cannot be interpreted as an integer", v.type()));
}

}  // namespace

std::string wrong_kind(const Value& v, Expect expect, const ReadContext& ctx) {
  if (ctx.wording == Wording::Conversion) {
    // Text maps to 'str' in the Conversion wording, while the Format wording below says "a
    // string".
    const char* target = expect == Expect::Sequence ? "Sequence" : expect == Expect::Mapping ? "Mapping" : "str";
    return tolvex::format("unexpected type: '{}' object cannot be converted to '{}'", v.type(), target);
  }
  const char* target = expect == Expect::Sequence ? "a sequence" : expect == Expect::Mapping ? "a map" : "a string";
  return "invalid type: " + unexpected_text(v) + ", expected " + target;
}

std::string expected_names(std::span<const std::string_view> names) {
  auto tick = [](std::string_view n) { return "`" + std::string(n) + "`"; };
  switch (names.size()) {
    case 0: return "there are no fields";
    case 1: return tick(names[0]);
    case 2: return tick(names[0]) + " or " + tick(names[1]);
    default: break;
  }
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i != 0) out += ", ";
    out += tick(names[i]);
  }
  return out;
}

Read<double> read_number(const Value& v, const ReadContext& ctx) {
  double x = 0.0;
  switch (v.kind()) {
    case Kind::Float: x = std::get<double>(v.data); break;
    case Kind::Bool: x = std::get<bool>(v.data) ? 1.0 : 0.0; break;
    case Kind::Int: {
      const auto& i = std::get<Value::Int>(v.data);
      if (i.wide) {
        // A wide integer already carries a double; only an infinite one overflows, with the host's
        // message.
        if (std::isinf(i.wide_value)) return std::unexpected("OverflowError: int too large to convert to float");
        x = i.wide_value;
      } else {
        // u64 -> double rounds to nearest, as the host's int -> float conversion does.
        x = static_cast<double>(i.magnitude);
        if (i.negative) x = -x;
      }
      break;
    }
    case Kind::Object: {
      const auto& conv = std::get<std::shared_ptr<const Value::Object>>(v.data)->to_float;
      if (!conv) return std::unexpected(conv.error());
      x = *conv;
      break;
    }
    default: return std::unexpected(tolvex::format("TypeError: must be real number, not {}", v.type()));
  }
  // With finite set, an infinity always fails, as "`size` must be finite, got inf"; a NaN fails
  // too unless the field leaves NaN to a later check, in which case it is returned.
  if (ctx.finite && !std::isfinite(x) && !(ctx.nan_checked_later && std::isnan(x))) {
    return std::unexpected(finite_message(ctx, x));
  }
  return x;
}

Read<std::uint64_t> read_count(const Value& v, const ReadContext&) {
  auto i = index_of(v);
  if (!i) return std::unexpected(std::move(i.error()));
  return unsigned_of(*i);
}

Read<std::uint32_t> read_u32(const Value& v, const ReadContext&) {
  auto i = index_of(v);
  if (!i) return std::unexpected(std::move(i.error()));
  // The negative test matches unsigned_of, but every failure here shares one range message:
  // 4294967295 passes, 4294967296, any wide value and -1 all fail.
  if ((i->negative && (i->wide || i->magnitude != 0)) || i->wide ||
      i->magnitude > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected("OverflowError: out of range integral type conversion attempted");
  }
  return static_cast<std::uint32_t>(i->magnitude);
}

Read<bool> read_flag(const Value& v, const ReadContext&) {
  switch (v.kind()) {
    case Kind::None: return false;
    case Kind::Bool: return std::get<bool>(v.data);
    case Kind::Int: {
      const auto& i = std::get<Value::Int>(v.data);
      // A wide integer reads as true whatever its value.
      return i.wide || i.magnitude != 0;
    }
    case Kind::Float: return std::get<double>(v.data) != 0.0;  // NaN is true, as for the host
    case Kind::Str: return !std::get<std::string>(v.data).empty();
    case Kind::List: return !std::get<Value::List>(v.data).items.empty();
    case Kind::Set: return !std::get<Value::Set>(v.data).items.empty();
    case Kind::Map: return !std::get<Value::Map>(v.data).keys.empty();
    case Kind::Object: return std::get<std::shared_ptr<const Value::Object>>(v.data)->truth;
  }
  return false;
}

Read<std::string> read_text(const Value& v, const ReadContext& ctx) {
  if (v.kind() != Kind::Str) return std::unexpected(wrong_kind(v, Expect::Text, ctx));
  return std::get<std::string>(v.data);
}

const std::vector<Value>* sequence_items(const Value& v, bool allow_set) {
  if (const auto* l = std::get_if<Value::List>(&v.data)) return &l->items;
  if (allow_set) {
    if (const auto* s = std::get_if<Value::Set>(&v.data)) return &s->items;
  }
  return nullptr;
}

const std::optional<std::string>& unread_of(const Value& v) {
  // An empty optional kept for every other kind of value, so callers see no failure; it is static
  // so the returned reference stays valid after the call.
  static const std::optional<std::string> kRead;
  if (const auto* l = std::get_if<Value::List>(&v.data)) return l->unread;
  if (const auto* m = std::get_if<Value::Map>(&v.data)) return m->unread;
  return kRead;
}

Read<void> read_fields(const Value& mapping, std::span<const Field> fields, ReadContext ctx) {
  const auto* map = std::get_if<Value::Map>(&mapping.data);
  if (map == nullptr) return std::unexpected(wrong_kind(mapping, Expect::Mapping, ctx));
  // A mapping whose entries could not be read fails with its stored message before any key is
  // looked at.
  if (map->unread) return std::unexpected(*map->unread);
  // Keys and values are paired by position, so unequal counts break an internal rule and throw
  // rather than return an error.
  if (map->keys.size() != map->values.size()) throw_internal("a mapping value has keys and values of different counts");
  std::vector<bool> seen(fields.size(), false);
  for (std::size_t k = 0; k < map->keys.size(); ++k) {
    const auto* key = std::get_if<std::string>(&map->keys[k].data);
    if (key == nullptr) return std::unexpected("dict keys must have type str");
    std::size_t f = 0;
    while (f < fields.size() && fields[f].name != *key) ++f;
    if (f == fields.size()) {
      std::vector<std::string_view> names;
      names.reserve(fields.size());
      for (const Field& field : fields) names.push_back(field.name);
      return std::unexpected("unknown field `" + *key + "`, expected " + expected_names(names));
    }
    if (seen[f]) return std::unexpected("duplicate field `" + *key + "`");
    seen[f] = true;
    // ctx is a copy, so these per-field settings never reach the caller; each field overwrites the
    // ones the previous field set.
    ctx.field = fields[f].name;
    ctx.nan_checked_later = fields[f].nan_checked_later;
    // A failing reader ends the walk at once: later keys stay unread and the missing-field check
    // below never runs.
    if (auto r = fields[f].read(map->values[k], ctx); !r) return r;
  }
  for (std::size_t f = 0; f < fields.size(); ++f) {
    // Only runs after every key has read cleanly, and reports the first required field left out in
    // declaration order.
    if (fields[f].required && !seen[f]) return std::unexpected("missing field `" + std::string(fields[f].name) + "`");
  }
  return {};
}

std::expected<void, Error> check_size(std::string_view what, double size) {
  // Writing !(size > 0.0) also refuses NaN, since every comparison with NaN is false, besides zero
  // and negatives.
  if (!(size > 0.0) || !std::isfinite(size)) {
    return invalid(tolvex::format("{} must be a positive finite size, got {}", what, size));
  }
  return {};
}

std::expected<void, Error> check_tolerance(std::string_view what, double tol) {
  if (!(tol > 0.0) || !std::isfinite(tol)) {
    return invalid(tolvex::format("{} must be a positive finite tolerance, got {}", what, tol));
  }
  return {};
}

std::expected<void, Error> check_finite(std::string_view what, double x) {
  if (!std::isfinite(x)) return invalid(tolvex::format("{} must be finite, got {}", what, x));
  return {};
}

std::expected<void, Error> check_grading(double grading) {
  // Only infinities are refused; NaN and values of 0 or less pass through here.
  if (std::isinf(grading)) return invalid(tolvex::format("grading must be finite, got {}", grading));
  return {};
}

std::expected<void, Error> check_finite(std::string_view what, const std::array<double, 3>& v) {
  if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2])) {
    // The three components are copied into a vector so that format prints them as one list.
    return invalid(tolvex::format("{} must be finite, got {}", what, std::vector<double>(v.begin(), v.end())));
  }
  return {};
}

}  // namespace tolvex::front
