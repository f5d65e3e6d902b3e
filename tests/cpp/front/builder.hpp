#pragma once
// Small scenes and unwrapping helpers for the builder's tests.

#include <cmath>
#include <expected>
#include <stdexcept>
#include <string>
#include <utility>

#include "front/geometry.hpp"
#include "geom/build/prim.hpp"

namespace tolvex::front::testing {

template <class T>
T ok(std::expected<T, Error> r) {
  if (!r) throw std::runtime_error("unexpected error: " + r.error().message());
  return std::move(*r);
}

inline void ok(std::expected<void, Error> r) {
  if (!r) throw std::runtime_error("unexpected error: " + r.error().message());
}

// The message of a call that must fail.
template <class T>
std::string error_of(const std::expected<T, Error>& r) {
  if (r) return "(no error)";
  return r.error().message();
}

inline geom::Faceted box(const geom::Vec3& lo, const geom::Vec3& hi) {
  auto b = geom::solid_box(lo, hi);
  if (!b) throw std::runtime_error(b.error().message());
  return std::move(*b);
}

// A box whose triangles hold a NaN coordinate: it does not assemble.
inline geom::Faceted broken_box() {
  geom::Faceted b = box({0, 0, 0}, {1, 1, 1});
  b.tris[3].b[1] = std::nan("");
  return b;
}

inline const std::vector<std::string> kBoxRoles{"-z", "+z", "-y", "+y", "-x", "+x"};

inline SolidRef add_box(Geometry& g, const geom::Vec3& lo, const geom::Vec3& hi,
                        std::optional<double> size = std::nullopt, bool is_void = false) {
  return ok(g.add_faceted(box(lo, hi), kBoxRoles, size, is_void));
}

inline Scope surf(brep::FaceFilter filter) { return Scope{Scope::Level::Surf, std::nullopt, std::move(filter), {}}; }

// The one face whose centroid is nearest to p.
inline Scope face_near(const geom::Vec3& p) {
  brep::FaceFilter f;
  f.near = p;
  return surf(f);
}

// The faces of role `role` (of every solid, or of one).
inline Scope faces_of_role(std::uint32_t role, std::optional<std::uint32_t> solid = std::nullopt) {
  brep::FaceFilter f;
  f.role = role;
  f.solid = solid;
  return surf(f);
}

inline constexpr std::uint32_t kMinusX = 4;  // the role of a box's face at its smallest x

}  // namespace tolvex::front::testing
