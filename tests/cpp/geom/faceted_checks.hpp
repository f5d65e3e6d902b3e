#pragma once
// Checks shared by the faceted-solid tests: closedness of a triangle set, the record's
// own invariants, and small vector helpers.

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "geom/faceted.hpp"

namespace tolvex::geom::testing {

using Key = std::array<std::uint64_t, 3>;

inline Key key_of(const Vec3& p) {
  return {std::bit_cast<std::uint64_t>(p[0] + 0.0), std::bit_cast<std::uint64_t>(p[1] + 0.0),
          std::bit_cast<std::uint64_t>(p[2] + 0.0)};
}

// Every edge lies on exactly two triangles that run it in opposite directions (so the
// surface is closed and consistently oriented); points are matched bit for bit.
inline ::testing::AssertionResult is_closed(std::span<const csg::Tri> tris) {
  std::map<std::pair<Key, Key>, int> directed;
  for (const csg::Tri& t : tris) {
    const std::array<Vec3, 3> c{t.a, t.b, t.c};
    for (int i = 0; i < 3; ++i) ++directed[{key_of(c[i]), key_of(c[(i + 1) % 3])}];
  }
  for (const auto& [edge, count] : directed) {
    if (count != 1) return ::testing::AssertionFailure() << "an edge is run " << count << " times one way";
    const auto back = directed.find({edge.second, edge.first});
    if (back == directed.end() || back->second != 1)
      return ::testing::AssertionFailure() << "an edge has no opposite partner";
  }
  return ::testing::AssertionSuccess();
}

// The record's invariants: one surface index per triangle, each naming a kind; flat
// facets over non-empty, in-range triangle ranges whose triangles carry its surface.
inline ::testing::AssertionResult is_consistent(const Faceted& f) {
  if (f.tri_surface.size() != f.tris.size()) return ::testing::AssertionFailure() << "tri_surface length";
  for (const std::uint32_t s : f.tri_surface) {
    if (s >= f.surfaces.size()) return ::testing::AssertionFailure() << "surface index " << s << " out of range";
  }
  for (const FlatFacet& ff : f.flats) {
    if (!(ff.first < ff.end && ff.end <= f.tris.size())) return ::testing::AssertionFailure() << "flat range";
    for (std::size_t i = ff.first; i < ff.end; ++i) {
      if (f.tri_surface[i] != ff.surface) return ::testing::AssertionFailure() << "flat triangle surface";
    }
  }
  return ::testing::AssertionSuccess();
}

inline double dist(const Vec3& a, const Vec3& b) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

inline void expect_near3(const Vec3& a, const Vec3& b, double tol = 1e-12) {
  EXPECT_LE(dist(a, b), tol) << "(" << a[0] << ", " << a[1] << ", " << a[2] << ") vs (" << b[0] << ", " << b[1]
                             << ", " << b[2] << ")";
}

}  // namespace tolvex::geom::testing
