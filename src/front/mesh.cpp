#include "front/mesh.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <type_traits>

#include "front/fields.hpp"
#include "platform/fmt.hpp"

namespace tolvex::front {

namespace {

// Options read as the host converts them: range checks come afterwards, in check(), so
// that a record built in C++ passes the same ones.
constexpr ReadContext kOptionContext{.wording = Wording::Conversion, .finite = false, .field = {}};

std::expected<void, Error> read_options(const Value& opts, std::span<const Field> fields) {
  if (auto ok = read_fields(opts, fields, kOptionContext); !ok) return invalid(ok.error());
  return {};
}

// A wide integer is known only by its nearest double, which shows as such.
std::string int_text(const Value::Int& i) {
  if (i.wide) return format("{:?}", i.wide_value);
  return (i.negative ? "-" : "") + std::to_string(i.magnitude);
}

// What the caller gave, as an option's message shows it: None, a truth value, a number or
// a quoted text as written, anything else by its type.
std::string shown(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::None: return "None";
    case Value::Kind::Bool: return std::get<bool>(v.data) ? "True" : "False";
    case Value::Kind::Int: return int_text(std::get<Value::Int>(v.data));
    case Value::Kind::Float: return format("{:?}", std::get<double>(v.data));
    case Value::Kind::Str: return quote(std::get<std::string>(v.data));
    case Value::Kind::Object: {
      const Value::Object& o = *std::get<std::shared_ptr<const Value::Object>>(v.data);
      if (o.to_index) return int_text(*o.to_index);
      if (o.to_float) return format("{:?}", *o.to_float);
      break;
    }
    default: break;
  }
  return format("a value of type '{}'", v.type());
}

// What an option of type T needs, in its message.
template <class T>
std::string needed(const Value& v) {
  if constexpr (std::is_same_v<T, double> || std::is_same_v<T, std::optional<double>>) {
    return "a number";
  } else {
    const auto* i = std::get_if<Value::Int>(&v.data);
    if (i && !i->negative && i->wide) return "a whole number from 0 to 18446744073709551615";
    return "a whole number 0 or more";
  }
}

// An option read by the reader of its type; a value that does not read names the option,
// what it needs and what it got: "option 'target_elements' must be a whole number 0 or
// more, got -5". None is "not given" for the optional ones.
template <class T>
Field option(std::string_view name, T& out) {
  return Field{name, false, [name, &out](const Value& v, const ReadContext& c) -> Read<void> {
                 auto r = Reader<T>::read(v, c);
                 if (!r) return std::unexpected(format("option '{}' must be {}, got {}", name, needed<T>(v), shown(v)));
                 out = std::move(*r);
                 return {};
               }};
}

std::expected<void, Error> check_optional_size(std::string_view what, const std::optional<double>& h) {
  if (h) return check_size(what, *h);
  return {};
}

std::expected<void, Error> check_optional_tolerance(std::string_view what, const std::optional<double>& tol) {
  if (tol) return check_tolerance(what, tol.value());
  return {};
}

}  // namespace

std::expected<void, Error> Overrides::check() const {
  if (auto ok = check_optional_size("maxh", maxh); !ok) return ok;
  if (grading) {
    if (auto ok = check_finite("grading", *grading); !ok) return ok;
  }
  if (auto ok = check_optional_tolerance("tol_edge", tol_edge); !ok) return ok;
  if (auto ok = check_optional_tolerance("tol_surf", tol_surf); !ok) return ok;
  if (auto ok = check_optional_size("maxh_edge", maxh_edge); !ok) return ok;
  if (auto ok = check_optional_size("maxh_surf", maxh_surf); !ok) return ok;
  return check_optional_size("maxh_vol", maxh_vol);
}

std::expected<MeshOptions, Error> MeshOptions::of_value(const Value& opts) {
  MeshOptions o;
  const Field f[] = {option("maxh", o.maxh),           option("max_points", o.max_points),
                     option("grading", o.grading),     option("cells_across", o.cells_across),
                     option("tol_edge", o.tol_edge),   option("tol_surf", o.tol_surf),
                     option("maxh_edge", o.maxh_edge), option("maxh_surf", o.maxh_surf),
                     option("maxh_vol", o.maxh_vol),   option("target_elements", o.target_elements),
                     option("min_h_surf", o.min_h_surf)};
  if (auto ok = read_options(opts, f); !ok) return std::unexpected(ok.error());
  return o;
}

Overrides MeshOptions::overrides() const { return {maxh, grading, tol_edge, tol_surf, maxh_edge, maxh_surf, maxh_vol}; }

std::expected<void, Error> MeshOptions::check() const {
  if (auto ok = overrides().check(); !ok) return ok;
  if (cells_across) {
    if (auto ok = check_finite("cells_across", *cells_across); !ok) return ok;
  }
  if (!(min_h_surf >= 0.0) || !std::isfinite(min_h_surf)) {
    return invalid(format("min_h_surf must be a finite size of 0 or more, got {}", min_h_surf));
  }
  return {};
}

std::expected<SurfaceOptions, Error> SurfaceOptions::of_value(const Value& opts) {
  SurfaceOptions o;
  const Field f[] = {option("maxh", o.maxh),           option("grading", o.grading),
                     option("tol_edge", o.tol_edge),   option("tol_surf", o.tol_surf),
                     option("maxh_edge", o.maxh_edge), option("maxh_surf", o.maxh_surf),
                     option("maxh_vol", o.maxh_vol),   option("target_triangles", o.target_triangles)};
  if (auto ok = read_options(opts, f); !ok) return std::unexpected(ok.error());
  return o;
}

Overrides SurfaceOptions::overrides() const {
  return {maxh, grading, tol_edge, tol_surf, maxh_edge, maxh_surf, maxh_vol};
}

std::expected<void, Error> SurfaceOptions::check() const { return overrides().check(); }

}  // namespace tolvex::front
