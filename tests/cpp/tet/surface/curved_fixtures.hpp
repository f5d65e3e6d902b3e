#pragma once
// Carrier surfaces of the curved-face tests, made directly (no model), and the points of
// face outlines laid on them.

#include <array>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "brep/surface.hpp"
#include "geom/index/tube.hpp"
#include "geom/nurbs/nurbs.hpp"

namespace tolvex::tet::surface::testing {

using V3 = std::array<double, 3>;
constexpr double kPi = std::numbers::pi;

// Axis z through the origin, angle zero along x.
inline brep::Surface cylinder(double r) { return brep::Surface::Cylinder{{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, r}; }
inline brep::Surface cone(double half_angle) {
  return brep::Surface::Cone{{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, half_angle};
}
inline brep::Surface torus(double R, double r) { return brep::Surface::Torus{{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, R, r}; }
inline brep::Surface sphere(double r) { return brep::Surface::Sphere{{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, r}; }

// The extrusion along z of the cubic through the points of the plane (x, y).
inline brep::Surface extrusion(const std::vector<std::array<double, 2>>& profile) {
  auto c = geom::PlaneCurve::interpolate(profile);
  return brep::Surface::Extrusion{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1},
                                  std::make_shared<const geom::PlaneCurve>(std::move(*c))};
}
// n + 1 points of the circle of radius r about the origin, the first repeated last.
inline std::vector<std::array<double, 2>> circle2(double r, int n) {
  std::vector<std::array<double, 2>> pts;
  for (int k = 0; k <= n; ++k) {
    const double a = 2 * kPi * (k % n) / n;
    pts.push_back({r * std::cos(a), r * std::sin(a)});
  }
  return pts;
}

inline brep::Surface tube(double r, std::vector<V3> nodes) {
  return brep::Surface::Tube{r, std::make_shared<const geom::TubePath>(std::move(nodes))};
}

inline double dist(const V3& a, const V3& b) { return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]); }

}  // namespace tolvex::tet::surface::testing
