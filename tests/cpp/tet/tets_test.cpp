#include "tet/volume/tets.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using namespace tolvex::tet::volume::tets;

TEST(Tets, AllocReusesTheSlotReleasedLast) {
  Tets s;
  for (std::uint32_t i = 0; i < 12; ++i) EXPECT_EQ(s.alloc({i, i + 1, i + 2, i + 3}), i);
  s.release(5);
  s.release(9);
  EXPECT_EQ(s.alloc({1, 2, 3, 4}), 9u);
  EXPECT_EQ(s.alloc({1, 2, 3, 5}), 5u);
  EXPECT_EQ(s.alloc({1, 2, 3, 6}), 12u);
  EXPECT_EQ(s.nbrs[9], (Tet{kNone, kNone, kNone, kNone}));
  EXPECT_TRUE(s.alive[5] && s.alive[9]);
}

TEST(Tets, FromListLinksExactlyTheSharedFace) {
  // Two tetrahedra on the face (0, 1, 2), apexes 3 and 4 on opposite sides.
  const std::vector<Tet> list{{0, 1, 2, 3}, {0, 2, 1, 4}};
  const Tets s = Tets::from_list(list);
  EXPECT_EQ(s.nbrs[0], (Tet{kNone, kNone, kNone, 1 * 4 + 3}));
  EXPECT_EQ(s.nbrs[1], (Tet{kNone, kNone, kNone, 0 * 4 + 3}));
  EXPECT_EQ(s.validate(), std::nullopt);
}

// A centre tetrahedron (0, 1, 2, 3) with one outer tetrahedron on each face (apexes
// 4..7), as a positive configuration would have them.
Tets star_of_five() {
  std::vector<Tet> list{{0, 1, 2, 3}};
  for (int k = 0; k < 4; ++k) {
    const Tet& c = list[0];
    // The outer tetrahedron sees face k from the other side: reverse the face.
    list.push_back({c[FACES[k][0]], c[FACES[k][2]], c[FACES[k][1]], static_cast<std::uint32_t>(4 + k)});
  }
  return Tets::from_list(list);
}

TEST(Tets, ConeOverOneTetrahedronLinksFourNewTetrahedra) {
  Tets s = star_of_five();
  ASSERT_EQ(s.validate(), std::nullopt);
  std::vector<SlotFace> faces{{0, 0}, {0, 1}, {0, 2}, {0, 3}};
  std::vector<std::uint32_t> out;
  s.cone(faces, 99, out);
  ASSERT_EQ(out.size(), 4u);
  s.release(0);
  EXPECT_EQ(s.validate(), std::nullopt);
  for (int k = 0; k < 4; ++k) {
    const std::uint32_t n = out[k];
    EXPECT_EQ(s.tets[n][3], 99u);
    // Face 3 faces the former outer neighbour, which refers back.
    EXPECT_EQ(s.nbrs[n][3] >> 2, static_cast<std::uint32_t>(1 + k));
    EXPECT_EQ(s.nbrs[1 + k][3], n * 4 + 3);
  }
  // Every pair of the four new tetrahedra shares exactly one linked face.
  for (int a = 0; a < 4; ++a) {
    for (int b = 0; b < 4; ++b) {
      if (a == b) continue;
      int shared = 0;
      for (int k = 0; k < 4; ++k) shared += (s.nbrs[out[a]][k] >> 2) == out[b];
      EXPECT_EQ(shared, 1) << a << " " << b;
    }
  }
}

TEST(Tets, ValidateNamesABrokenLink) {
  Tets s = star_of_five();
  s.nbrs[2][3] = 3 * 4 + 3;  // refers to slot 3, which refers to slot 0
  const auto bad = s.validate();
  ASSERT_TRUE(bad.has_value());
  EXPECT_NE(bad->find("does not refer back"), std::string::npos) << *bad;

  Tets t = star_of_five();
  t.release(1);  // slot 0 still refers to it
  ASSERT_TRUE(t.validate().has_value());
  EXPECT_NE(t.validate()->find("dead slot"), std::string::npos);
}

}  // namespace
