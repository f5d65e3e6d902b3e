/*
 * Carries out a triangle's exact tests and builds its text for messages and formatting.
 * projection_axis ranks the axes by the normal's components in doubles. It then returns the first
 * axis whose exact 2D orientation is nonzero. contains_coplanar takes that axis and sign and
 * checks the point against each directed edge in turn. The name and text functions only serve
 * error messages and the formatter.
 */
#include "csg/tri.hpp"

#include <cmath>

#include "exact/orient.hpp"
#include "exact/proj.hpp"
#include "platform/error.hpp"
#include "platform/fmt.hpp"
#include "platform/predicates.hpp"

namespace tolvex::csg {

// A triangle has zero area exactly when its shadows on all three axis planes do, so one nonzero
// projected orientation is enough to return false.
bool Tri::is_degenerate() const {
  for (Axis axis : {Axis::X, Axis::Y, Axis::Z}) {
    if (orient2d_dropped(a, b, c, axis) != Sign::Zero) return false;
  }
  return true;
}

namespace {

// Axes ranked by the magnitude of the normal's components, ties to the earlier axis.
std::array<Axis, 3> rank_axes(double nx, double ny, double nz) {
  // A NaN compares false with everything, so it would leave the ranking arbitrary. Infinities pass
  // and rank as the largest component.
  if (std::isnan(nx) || std::isnan(ny) || std::isnan(nz)) throw InternalError("finite coordinates");
  const double ax = std::fabs(nx), ay = std::fabs(ny), az = std::fabs(nz);
  Axis first = Axis::X, second = Axis::Y;
  double hi = ax, lo = ay;
  // Example: a normal (1, -3, 2) gives ax = 1 < ay = 3, so first is Y and second is X. Then az = 2
  // is not above 3 but is above 1, so the order is {Y, Z, X}.
  if (ax < ay) {
    first = Axis::Y;
    second = Axis::X;
    hi = ay;
    lo = ax;
  }
  if (az > hi) return {Axis::Z, first, second};
  if (az > lo) return {first, Axis::Z, second};
  return {first, second, Axis::Z};
}

}  // namespace

std::pair<Axis, Sign> Tri::projection_axis() const {
  const Vec3 e1{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  const Vec3 e2{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
  const double nx = e1[1] * e2[2] - e1[2] * e2[1];
  const double ny = e1[2] * e2[0] - e1[0] * e2[2];
  const double nz = e1[0] * e2[1] - e1[1] * e2[0];
  // The rounded normal may be wrong in sign or size. It only sets the order in which axes are
  // tried, and the exact orientation decides. So any triangle with area in some projection gets an
  // axis where its orientation is truly nonzero.
  for (Axis axis : rank_axes(nx, ny, nz)) {
    const Sign s = orient2d_dropped(a, b, c, axis);
    if (s != Sign::Zero) return {axis, s};
  }
  // Reached only when all three projections are Zero, the case is_degenerate reports.
  throw InternalError(tolvex::format("degenerate (zero-area) triangle: {}", debug_text(*this)));
}

bool Tri::contains_coplanar(const Point3& p, Axis axis, Sign s) const {
  // A point given by its coordinates takes the same predicate on the doubles directly,
  // without the general forms of four points.
  if (const Vec3* e = p.explicit_coords()) {
    const Vec3* v[3] = {&a, &b, &c};
    for (int k = 0; k < 3; ++k) {
      // p is in the closed triangle when no edge sees it on the side opposite s. A Zero puts p on
      // that edge's line and is accepted.
      const Sign o = orient2d_dropped(*v[k], *v[(k + 1) % 3], *e, axis);
      if (o != Sign::Zero && o != s) return false;
    }
    return true;
  }
  // The point prepared once for its three tests: its interval form is worked out once,
  // and its exact form at most once.
  const exact::Projected q(p, axis);
  const exact::Projected corners[3] = {{Point3(a), axis}, {Point3(b), axis}, {Point3(c), axis}};
  for (int k = 0; k < 3; ++k) {
    const auto o = exact::orient2d(corners[k], corners[(k + 1) % 3], q);
    // A point with no valid form is reported as an error here rather than counted as outside.
    if (!o) throw InternalError("valid point");
    if (*o != Sign::Zero && *o != s) return false;
  }
  return true;
}

std::string debug_points(const Vec3* pts, std::size_t n) {
  std::vector<std::vector<double>> rows;
  rows.reserve(n);
  for (std::size_t i = 0; i < n; ++i) rows.push_back({pts[i][0], pts[i][1], pts[i][2]});
  return tolvex::format("{:?}", rows);
}

std::string debug_text(const Tri& t) {
  const Vec3 pts[3] = {t.a, t.b, t.c};
  return debug_points(pts, 3);
}

const char* axis_name(Axis axis) {
  switch (axis) {
    case Axis::X:
      return "X";
    case Axis::Y:
      return "Y";
    case Axis::Z:
      break;
  }
  return "Z";
}

const char* sign_name(Sign s) {
  switch (s) {
    case Sign::Negative:
      return "Negative";
    case Sign::Zero:
      return "Zero";
    case Sign::Positive:
      break;
  }
  return "Positive";
}

void format_value(std::string& out, const Tri& t, const tolvex::FormatSpec& spec) {
  tolvex::pad_into(out, debug_text(t), spec, false);
}

}  // namespace tolvex::csg
