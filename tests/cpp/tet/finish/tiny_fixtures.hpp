#pragma once
// Hand-made complexes and a flat model for the finishing tests whose outcome must be
// known exactly: a pyramid fan around one point of the plane z = 0, and a shape that
// knows that plane (face 0) and the x axis (edge 0).

#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <utility>
#include <vector>

#include "platform/predicates.hpp"
#include "tet/finish/complex.hpp"
#include "tet/finish/shape.hpp"

namespace tolvex::tet::finish::testing {

// Face 0 is the plane z = 0 (face 1 the plane z = 1, for the tops of fixtures), edge 0 the
// x axis, edge 1 the same axis fitted as a polyline; everything else is off the model.
class FlatShape final : public Shape {
 public:
  std::optional<Point> project(PointClass e, const Point& p) const override {
    if (e.kind == PointClass::Face && e.id <= 1) return Point{p[0], p[1], double(e.id)};
    if (e.kind == PointClass::Edge && e.id <= 1) return Point{p[0], 0.0, 0.0};
    return std::nullopt;
  }
  std::optional<Point> project_near(PointClass e, const Point& p) const override { return project(e, p); }
  std::optional<Uv> param(PointClass, const Point&) const override { return std::nullopt; }
  std::optional<Found> project_from(PointClass e, const Point& p, Uv seed) const override {
    const auto q = project(e, p);
    if (!q) return std::nullopt;
    return Found{*q, seed};
  }
  bool smooth(PointClass e) const override {
    return (e.kind == PointClass::Face && e.id <= 1) || (e.kind == PointClass::Edge && e.id == 0);
  }
};

// Appends the tetrahedron, its corners reordered to a positive orientation.
inline void add_positive(Complex& c, std::array<std::uint32_t, 4> k, std::uint32_t region = 1) {
  const auto& p = c.points;
  if (orient3d(p[k[0]].data(), p[k[1]].data(), p[k[2]].data(), p[k[3]].data()) < 0) std::swap(k[2], k[3]);
  c.tets.push_back(k);
  c.tet_regions.push_back(region);
}

// Point 0 at `centre` on z = 0, points 1..n on the unit circle around the origin, point
// n + 1 the apex (0, 0, height). Tetrahedra (0, i, i + 1, apex); faces: the n triangles of
// the fan on z = 0 with label 0 and the n sides with label `side_label`; all points
// Interior (classification makes the fan's points face points).
inline Complex pyramid(const Point& centre, int n = 6, double height = 1.0, std::uint32_t side_label = kNoId) {
  Complex c;
  c.points.push_back(centre);
  for (int i = 0; i < n; ++i) {
    const double a = 2 * std::numbers::pi * i / n;
    c.points.push_back({std::cos(a), std::sin(a), 0.0});
  }
  c.points.push_back({0.0, 0.0, height});
  const auto apex = static_cast<std::uint32_t>(n + 1);
  for (std::uint32_t i = 1; i <= static_cast<std::uint32_t>(n); ++i) {
    const std::uint32_t j = i % n + 1;
    add_positive(c, {0, i, j, apex});
    c.faces.push_back({{0, 1}, {0, j, i}, 0});
    c.faces.push_back({{0, 1}, {i, j, apex}, side_label});
  }
  c.point_class.assign(c.points.size(), PointClass::interior());
  return c;
}

}  // namespace tolvex::tet::finish::testing
