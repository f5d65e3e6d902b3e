/*
 * Checks and carries out the four kinds of move held in Transform's variant. check() rejects
 * numbers that are not finite, axes and normals that unit_vector cannot normalise, and zero
 * stretch factors. apply() runs check() first, then hands the move to the faceted body's kernel
 * method. point() maps one point with matching formulas and runs no check.
 */
#include "front/ops.hpp"

#include <cmath>
#include <vector>

#include "front/fields.hpp"
#include "front/vec_internal.hpp"
#include "platform/fmt.hpp"

namespace tolvex::front {

namespace {

using geom::Vec3;
using namespace geom::vec;

std::expected<void, Error> nonzero_vector(std::string_view what, const Vec3& a) {
  // The check fails whenever unit_vector yields no value.
  if (!unit_vector(a)) return invalid(tolvex::format("{} must be a nonzero vector", what));
  return {};
}

}  // namespace

std::expected<void, Error> Transform::check() const {
  if (const auto* t = std::get_if<Translate>(&kind)) return check_finite("a translation offset", t->offset);
  if (const auto* r = std::get_if<Rotate>(&kind)) {
    if (auto ok = check_finite("a rotation angle", r->angle); !ok) return ok;
    if (auto ok = nonzero_vector("a rotation axis", r->axis); !ok) return ok;
    return check_finite("a rotation point", r->point);
  }
  if (const auto* m = std::get_if<Mirror>(&kind)) {
    if (auto ok = nonzero_vector("a mirror normal", m->normal); !ok) return ok;
    return check_finite("a mirror point", m->point);
  }
  // std::get is reached only for Stretch, since each of the other three alternatives has already
  // returned.
  const auto& s = std::get<Stretch>(kind);
  for (const double f : s.factors) {
    if (!std::isfinite(f) || f == 0.0) {
      return invalid(tolvex::format("stretch factors {:?} must be finite and nonzero",
                                    std::vector<double>(s.factors.begin(), s.factors.end())));
    }
  }
  return check_finite("a stretch centre", s.centre);
}

Vec3 Transform::point(const Vec3& p) const {
  if (const auto* t = std::get_if<Translate>(&kind)) return add(p, t->offset);
  if (const auto* r = std::get_if<Rotate>(&kind)) {
    const Vec3 a = unit_vector(r->axis).value_or(Vec3{0.0, 0.0, 0.0});
    const Vec3 q = sub(p, r->point);
    const double c = std::cos(r->angle), s = std::sin(r->angle);
    // Rodrigues' rotation of q about the unit axis a.
    return add(add(add(r->point, scale(q, c)), scale(cross(a, q), s)), scale(a, (1.0 - c) * dot(a, q)));
  }
  if (const auto* m = std::get_if<Mirror>(&kind)) {
    const Vec3 n = unit_vector(m->normal).value_or(Vec3{0.0, 0.0, 0.0});
    return sub(p, scale(n, 2.0 * dot(n, sub(p, m->point))));
  }
  const auto& s = std::get<Stretch>(kind);
  const Vec3 d = sub(p, s.centre);
  // With factors (2, 1, 1) about centre (1, 0, 0), the point (3, 5, 7) maps to (5, 5, 7).
  return {s.centre[0] + s.factors[0] * d[0], s.centre[1] + s.factors[1] * d[1], s.centre[2] + s.factors[2] * d[2]};
}

std::expected<geom::Faceted, Error> Transform::apply(const geom::Faceted& body) const {
  // Checking first means a failing move never reaches the kernel, and the body is left untouched.
  if (auto ok = check(); !ok) return std::unexpected(ok.error());
  if (const auto* t = std::get_if<Translate>(&kind)) {
    // A translation goes through the general transform as an identity matrix plus the offset.
    const geom::Mat3 identity{{{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}}};
    return body.transformed(identity, t->offset);
  }
  // The kernel divides by the plain length; a unit axis keeps a huge one from overflowing.
  if (const auto* r = std::get_if<Rotate>(&kind)) return body.rotated(r->point, *unit_vector(r->axis), r->angle);
  // The dereference holds because check() has already shown that the normal normalises.
  if (const auto* m = std::get_if<Mirror>(&kind)) return body.mirrored(*unit_vector(m->normal), m->point);
  const auto& s = std::get<Stretch>(kind);
  return body.scaled(s.factors, s.centre);
}

}  // namespace tolvex::front
