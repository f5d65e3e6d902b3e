/*
 * Reads the volume and surface option records from a keyed value and checks their ranges. of_value
 * binds each key to a member through a field table and fills the record in place. Range checks are
 * left to check(), which the meshing runs call before any work. Both records narrow to an
 * Overrides whose check() tests sizes and tolerances in a fixed order and returns the first
 * failure.
 */
#include "front/mesh.hpp"

#include <cmath>
#include <optional>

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

// An absent size passes. A present one goes to check_size with `what` as the key its error names.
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
  // The checks run in field order and stop at the first failure, so a record with two bad values
  // reports only the earlier one.
  if (auto ok = check_optional_size("maxh", maxh); !ok) return ok;
  if (grading) {
    if (auto ok = check_grading(*grading); !ok) return ok;
  }
  if (auto ok = check_optional_tolerance("tol_edge", tol_edge); !ok) return ok;
  if (auto ok = check_optional_tolerance("tol_surf", tol_surf); !ok) return ok;
  if (auto ok = check_optional_size("maxh_edge", maxh_edge); !ok) return ok;
  if (auto ok = check_optional_size("maxh_surf", maxh_surf); !ok) return ok;
  return check_optional_size("maxh_vol", maxh_vol);
}

std::expected<MeshOptions, Error> MeshOptions::of_value(const Value& opts) {
  MeshOptions o;
  // Each field ties a key to a member of o, so reading writes straight into o and omitted keys
  // keep their defaults.
  const Field f[] = {field("maxh", o.maxh),           field("max_points", o.max_points),
                     field("grading", o.grading),     field("cells_across", o.cells_across),
                     field("tol_edge", o.tol_edge),   field("tol_surf", o.tol_surf),
                     field("maxh_edge", o.maxh_edge), field("maxh_surf", o.maxh_surf),
                     field("maxh_vol", o.maxh_vol),   field("target_elements", o.target_elements),
                     field("min_h_surf", o.min_h_surf)};
  if (auto ok = read_options(opts, f); !ok) return std::unexpected(ok.error());
  return o;
}

// max_points, cells_across, target_elements and min_h_surf are not overrides. check() below tests
// cells_across and min_h_surf itself.
Overrides MeshOptions::overrides() const { return {maxh, grading, tol_edge, tol_surf, maxh_edge, maxh_surf, maxh_vol}; }

std::expected<void, Error> MeshOptions::check() const {
  if (auto ok = overrides().check(); !ok) return ok;
  if (cells_across) {
    if (auto ok = check_finite("cells_across", *cells_across); !ok) return ok;
  }
  // The negated >= also rejects NaN, since NaN compares false, and isfinite rejects infinity. For
  // example, -1, NaN and inf all fail, while 0 passes.
  if (!(min_h_surf >= 0.0) || !std::isfinite(min_h_surf)) {
    return invalid(format("min_h_surf must be a finite size of 0 or more, got {}", min_h_surf));
  }
  return {};
}

std::expected<SurfaceOptions, Error> SurfaceOptions::of_value(const Value& opts) {
  SurfaceOptions o;
  // No max_points, cells_across or min_h_surf keys are read here.
  const Field f[] = {field("maxh", o.maxh),           field("grading", o.grading),
                     field("tol_edge", o.tol_edge),   field("tol_surf", o.tol_surf),
                     field("maxh_edge", o.maxh_edge), field("maxh_surf", o.maxh_surf),
                     field("maxh_vol", o.maxh_vol),   field("target_triangles", o.target_triangles)};
  if (auto ok = read_options(opts, f); !ok) return std::unexpected(ok.error());
  return o;
}

Overrides SurfaceOptions::overrides() const {
  return {maxh, grading, tol_edge, tol_surf, maxh_edge, maxh_surf, maxh_vol};
}

// target_triangles is unsigned and gets no check of its own.
std::expected<void, Error> SurfaceOptions::check() const { return overrides().check(); }

}  // namespace tolvex::front
