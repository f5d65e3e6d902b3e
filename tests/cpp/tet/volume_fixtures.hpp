#pragma once
// Point sets, regions and the checks every filling of a region must pass, for the tests
// of the constrained tetrahedralization, the region check and the refinement.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "platform/predicates.hpp"
#include "tet/volume/tets.hpp"

namespace tolvex::tet::testing {

using P3 = std::array<double, 3>;
using Ids3 = std::array<std::uint32_t, 3>;
using Ids4 = std::array<std::uint32_t, 4>;

// n points on the unit sphere, from a fixed seed.
inline std::vector<P3> sphere_points(int n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> g;
  std::vector<P3> p;
  for (int i = 0; i < n; ++i) {
    P3 q{g(rng), g(rng), g(rng)};
    const double r = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
    p.push_back({q[0] / r, q[1] / r, q[2] / r});
  }
  return p;
}

// The boundary of a set of positive tetrahedra: the faces not shared inside the set,
// turned so that the set lies on their open side, ascending by sorted ids.
inline std::vector<Ids3> boundary_of(const std::vector<Ids4>& tets) {
  using volume::tets::FACES;
  std::map<Ids3, Ids3> open;  // sorted ids -> the face as its tetrahedron lists it
  for (const Ids4& t : tets) {
    for (int k = 0; k < 4; ++k) {
      const Ids3 f{t[FACES[k][0]], t[FACES[k][1]], t[FACES[k][2]]};
      Ids3 s = f;
      std::sort(s.begin(), s.end());
      if (!open.erase(s)) open[s] = f;
    }
  }
  std::vector<Ids3> out;
  for (const auto& [s, f] : open) out.push_back(f);
  return out;
}

// Tetrahedra as a set, each turned evenly so that its smallest id comes first and the
// smallest of the other three second.
inline std::set<Ids4> canonical(const std::vector<Ids4>& list) {
  std::set<Ids4> out;
  for (Ids4 t : list) {
    // Even permutations keep the orientation: rotate the smallest id to the front by
    // swapping it into place together with another pair.
    const int m = static_cast<int>(std::min_element(t.begin(), t.end()) - t.begin());
    if (m != 0) {
      std::swap(t[0], t[m]);
      const int a = m == 1 ? 2 : 1, b = m == 3 ? 2 : 3;
      std::swap(t[a], t[b]);
    }
    // Now rotate the last three so the smallest of them comes second (a 3-cycle).
    while (t[1] > t[2] || t[1] > t[3]) std::rotate(t.begin() + 1, t.begin() + 2, t.end());
    out.insert(t);
  }
  return out;
}

// The volume enclosed by faces that have the region on their open side (counterclockwise
// seen from outside).
inline double region_volume(const std::vector<P3>& p, const std::vector<Ids3>& faces) {
  double v = 0;
  for (const Ids3& f : faces) {
    const P3& a = p[f[0]];
    const P3& b = p[f[1]];
    const P3& c = p[f[2]];
    v += a[0] * (b[1] * c[2] - b[2] * c[1]) + a[1] * (b[2] * c[0] - b[0] * c[2]) + a[2] * (b[0] * c[1] - b[1] * c[0]);
  }
  return v / 6.0;
}

inline Ids3 oriented_key(const Ids3& f) {
  if (f[1] < f[0] && f[1] < f[2]) return {f[1], f[2], f[0]};
  if (f[2] < f[0] && f[2] < f[1]) return {f[2], f[0], f[1]};
  return f;
}

// What every filling of a region must be: positive tetrahedra over `points`, each
// boundary face the face of exactly one of them (on its open side), every other face
// shared by exactly two in opposite orientations, and volumes adding up to the region's.
inline void expect_tiling(const std::vector<P3>& points, const std::vector<Ids4>& tets, const std::vector<Ids3>& faces) {
  using volume::tets::FACES;
  std::map<Ids3, int> count;  // oriented face key -> tetrahedra having it
  double total = 0;
  for (const Ids4& t : tets) {
    for (std::uint32_t v : t) {
      ASSERT_LT(v, points.size());
    }
    const double vol =
        tolvex::orient3d(points[t[0]].data(), points[t[1]].data(), points[t[2]].data(), points[t[3]].data()) / 6.0;
    ASSERT_GT(vol, 0) << "tet " << t[0] << " " << t[1] << " " << t[2] << " " << t[3];
    total += vol;
    for (int k = 0; k < 4; ++k) ++count[oriented_key({t[FACES[k][0]], t[FACES[k][1]], t[FACES[k][2]]})];
  }
  std::set<Ids3> boundary;
  for (const Ids3& b : faces) boundary.insert(oriented_key(b));
  for (const Ids3& b : boundary) {
    EXPECT_EQ(count[b], 1) << "boundary face " << b[0] << " " << b[1] << " " << b[2];
  }
  for (const auto& [k, c] : count) {
    EXPECT_EQ(c, 1) << "face used twice";
    if (boundary.contains(k)) continue;
    EXPECT_EQ(count.count(oriented_key({k[0], k[2], k[1]})), 1u) << "open face " << k[0] << " " << k[1] << " " << k[2];
  }
  const double expect = region_volume(points, faces);
  EXPECT_NEAR(total, expect, 1e-9 * std::fabs(expect));
}

}  // namespace tolvex::tet::testing
