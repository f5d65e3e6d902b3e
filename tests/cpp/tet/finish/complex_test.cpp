// Which tetrahedra a finished mesh must not hold: flat ones by the measure 6V / L^3, which
// the exact orientation and the dihedral angle let pass when the corners stand a few
// roundings apart, beside thin ones that are no fault.

#include "tet/finish/complex.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/predicates.hpp"
#include "tet/measures.hpp"

namespace tolvex::tet::finish {
namespace {

struct FlatCase {
  std::string name;
  double measure;  // 6V / L^3 of the tetrahedron
  bool flat;
};

// The right triangle (0, 0, 0), (1, 0, 0), (0, 1, 0) and an apex over (0.3, 0.3) at the
// height that gives the measure: 6V is the height, the longest edge the hypotenuse.
Complex sliver(double measure) {
  Complex c;
  const double longest = std::sqrt(2.0);
  c.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.3, 0.3, measure * longest * longest * longest}};
  c.point_class.assign(c.points.size(), PointClass::interior());
  std::array<std::uint32_t, 4> k{0, 1, 2, 3};
  if (orient3d(c.points[0].data(), c.points[1].data(), c.points[2].data(), c.points[3].data()) < 0) {
    std::swap(k[0], k[1]);
  }
  c.tets.push_back(k);
  c.tet_regions.push_back(1);
  return c;
}

class FlatTet : public ::testing::TestWithParam<FlatCase> {};

TEST_P(FlatTet, CountsAsUnsoundBelowTheMeasureAlone) {
  const Complex c = sliver(GetParam().measure);
  const auto& k = c.tets[0];
  const auto& p = c.points;
  // Positive and with a dihedral angle above 0: only the measure can tell it flat.
  ASSERT_GT(orient3d(p[k[0]].data(), p[k[1]].data(), p[k[2]].data(), p[k[3]].data()), 0.0);
  ASSERT_GT(tet_min_dihedral(p[k[0]], p[k[1]], p[k[2]], p[k[3]]), 0.0);
  EXPECT_EQ(flat_tet(p[k[0]], p[k[1]], p[k[2]], p[k[3]]), GetParam().flat);
  EXPECT_EQ(flat_tet(p[k[1]], p[k[0]], p[k[2]], p[k[3]]), GetParam().flat);
  EXPECT_EQ(unsound_tets(c).count, GetParam().flat ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Measures, FlatTet,
                         ::testing::Values(FlatCase{"between_faces_that_nearly_touch", 1e-17, true},
                                           FlatCase{"a_thousand_times_thicker", 1e-15, true},
                                           FlatCase{"just_below_the_bound", 0.9e-10, true},
                                           FlatCase{"just_above_the_bound", 1.1e-10, false},
                                           FlatCase{"thin_but_sound", 1e-7, false}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tolvex::tet::finish
