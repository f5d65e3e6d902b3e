#pragma once
// Edge polylines and sizing fields for the edge sampling tests.

#include <array>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "tet/sizing/tree.hpp"

namespace tolvex::tet::surface::testing {

using V3 = std::array<double, 3>;

// A field of one size everywhere in the box.
inline DomainTree uniform_field(double size, const V3& lo, const V3& hi) {
  DomainTree t;
  t.root.size = size;
  t.min = lo;
  t.max = hi;
  return t;
}

// A field over the box [0, 10]³ that is `low` where x < 5 and `high` where x >= 5.
inline DomainTree step_field(double low, double high) {
  DomainTree t;
  t.min = {0, 0, 0};
  t.max = {10, 10, 10};
  t.root.children = std::make_unique<std::array<DomainTree::Node, 8>>();
  for (std::size_t i = 0; i < 8; ++i) (*t.root.children)[i].size = (i & 1) ? high : low;
  return t;
}

inline std::vector<V3> segment(const V3& a, const V3& b) { return {a, b}; }

// n + 1 points on the arc of radius r about the origin in the z = 0 plane, from angle a0
// through the signed angle sweep.
inline std::vector<V3> arc(double r, double a0, double sweep, int n) {
  std::vector<V3> pts;
  for (int k = 0; k <= n; ++k) {
    const double a = a0 + sweep * k / n;
    pts.push_back({r * std::cos(a), r * std::sin(a), 0.0});
  }
  return pts;
}

// The closed polyline of a thin triangle, sharp at its first point, which is repeated last.
inline std::vector<V3> thin_triangle_loop() { return {{0, 0, 0}, {1, 0, 0}, {1, 0.2, 0}, {0, 0, 0}}; }

}  // namespace tolvex::tet::surface::testing
