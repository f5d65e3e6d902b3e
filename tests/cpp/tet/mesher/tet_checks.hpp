#pragma once
// Checks of finished volume meshes shared by the mesher's tests.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "platform/predicates.hpp"
#include "tet/mesh.hpp"

namespace tolvex::tet::testing {

// orient3d is positive for a finished tetrahedron and equals six times its volume.
inline double tet_volume(const TetMesh& m, const std::array<std::uint64_t, 4>& t) {
  return orient3d(m.points[t[0]].data(), m.points[t[1]].data(), m.points[t[2]].data(), m.points[t[3]].data()) / 6;
}

inline std::map<std::uint32_t, double> region_volumes(const TetMesh& m) {
  std::map<std::uint32_t, double> out;
  for (std::size_t i = 0; i < m.tets.size(); ++i) out[m.tet_regions[i]] += tet_volume(m, m.tets[i]);
  return out;
}

// The tetrahedra fill their regions face to face: every tetrahedron is positive, every
// triangle lies on one or two tetrahedra, and the triangles on one tetrahedron, or on two of
// different regions, are exactly the mesh's faces with their regions (outside as 0); faces
// between equal regions (embedded sheets) may come on top, on two tetrahedra inside a
// region and on none outside every solid.
inline void expect_conforming(const TetMesh& m) {
  using Key = std::array<std::uint64_t, 3>;
  std::map<Key, std::vector<std::uint32_t>> sides;
  for (std::size_t i = 0; i < m.tets.size(); ++i) {
    const auto& t = m.tets[i];
    ASSERT_GT(tet_volume(m, t), 0) << "tet " << i;
    for (int k = 0; k < 4; ++k) {
      Key f{t[(k + 1) % 4], t[(k + 2) % 4], t[(k + 3) % 4]};
      std::sort(f.begin(), f.end());
      sides[f].push_back(m.tet_regions[i]);
    }
  }
  std::map<Key, std::array<std::uint32_t, 2>> want;
  for (const auto& [f, regions] : sides) {
    ASSERT_LE(regions.size(), 2u);
    if (regions.size() == 1) want[f] = {0, regions[0]};
    if (regions.size() == 2 && regions[0] != regions[1]) {
      want[f] = {std::min(regions[0], regions[1]), std::max(regions[0], regions[1])};
    }
  }
  std::map<Key, std::array<std::uint32_t, 2>> got;
  for (const SurfaceFace& f : m.faces) {
    ASSERT_TRUE(std::is_sorted(f.tri.begin(), f.tri.end()));
    ASSERT_TRUE(got.emplace(f.tri, f.regions).second) << "a face twice";
    if (f.regions[0] == f.regions[1]) {
      auto it = sides.find(f.tri);
      if (f.regions[0] == 0) {
        ASSERT_TRUE(it == sides.end()) << "a face outside every solid on a tetrahedron";
      } else {
        ASSERT_TRUE(it != sides.end() && it->second.size() == 2) << "an inside face on no two tetrahedra";
      }
      got.erase(f.tri);
    }
  }
  EXPECT_EQ(got, want);
}

}  // namespace tolvex::tet::testing
