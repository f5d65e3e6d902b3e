// Walls of two bodies on one surface. A file that writes an assembly as fragments (each
// solid cut where another crosses it, the pieces sharing the faces between them) gives
// every piece its own copy of the surface it lies on, with the same numbers, and the
// pieces of one wall continue one another across the edges where the other solid cuts it.
// Such an edge is an intersection of two surfaces, written as a spline that strays from
// each within the uncertainty the file declares: its samples, and with them the corners of
// both pieces along it, lie that far off the surface. Measured by their corners the two
// pieces would seem a hair apart; measured by their surfaces they are one.

#include <cmath>

#include "geom/scene/assemble_internal.hpp"
#include "geom/vec.hpp"

namespace tolvex::geom::detail {

namespace {

// Whether two directions agree within `turn` (radians), either way along when `signed_`
// is false.
bool along(const Vec3& a, const Vec3& b, double turn, bool signed_) {
  const double la = vec::norm(a), lb = vec::norm(b);
  if (!(la > 0.0) || !(lb > 0.0) || !std::isfinite(la * lb)) return false;
  if (signed_ && !(vec::dot(a, b) > 0.0)) return false;
  return vec::norm(vec::cross(a, b)) <= turn * la * lb;
}

// The distance from p to the line through o along a.
double off_line(const Vec3& p, const Vec3& o, const Vec3& a) {
  const Vec3 d = vec::sub(p, o);
  return vec::norm(vec::cross(d, a)) / vec::norm(a);
}

}  // namespace

bool one_surface(const SurfaceKind& a, const SurfaceKind& b, double tol, double size) {
  if (a.tag() != b.tag()) return false;
  // Directions that turn apart by tol over the model's size part the surfaces by tol.
  const double turn = size > 0.0 ? tol / size : 0.0;
  if (const auto pa = a.plane()) {
    const auto pb = b.plane();
    return pb && along(pa->second, pb->second, turn, false) &&
           std::fabs(vec::dot(vec::sub(pb->first, pa->first), pa->second)) <= tol;
  }
  if (const auto* x = a.as<SurfaceKind::Cylinder>()) {
    const auto* y = b.as<SurfaceKind::Cylinder>();
    return std::fabs(x->radius - y->radius) <= tol && along(x->axis, y->axis, turn, false) &&
           off_line(y->origin, x->origin, x->axis) <= tol;
  }
  if (const auto* x = a.as<SurfaceKind::Sphere>()) {
    const auto* y = b.as<SurfaceKind::Sphere>();
    return std::fabs(x->radius - y->radius) <= tol && vec::dist(x->origin, y->origin) <= tol;
  }
  if (const auto* x = a.as<SurfaceKind::Cone>()) {
    const auto* y = b.as<SurfaceKind::Cone>();
    return std::fabs(x->slope - y->slope) <= turn * (1.0 + x->slope * x->slope) && along(x->axis, y->axis, turn, true) &&
           vec::dist(x->origin, y->origin) <= tol;
  }
  if (const auto* x = a.as<SurfaceKind::Torus>()) {
    const auto* y = b.as<SurfaceKind::Torus>();
    return std::fabs(x->major_radius - y->major_radius) <= tol && std::fabs(x->minor_radius - y->minor_radius) <= tol &&
           along(x->axis, y->axis, turn, false) && vec::dist(x->origin, y->origin) <= tol;
  }
  return false;
}

}  // namespace tolvex::geom::detail
