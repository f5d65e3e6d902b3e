// Classification of surface points by the labels of their faces, on a face list long
// enough that the pool takes it in many pieces: every point's outcome must be the one its
// faces call for, whatever the order the pieces come in.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/parallel.hpp"
#include "tet/finish/complex.hpp"
#include "tet/finish/finish.hpp"

namespace tolvex::tet::finish {
namespace {

// What a point's faces carry, and the class it must end with.
struct Case {
  const char* name;
  std::vector<std::uint32_t> labels;  // one face per entry, in list order
  PointClass before;
  PointClass after;
};

TEST(ClassifySurfacePoints, EachPointTakesTheOneLabelOfItsFacesOnOneThreadAndMany) {
  const std::vector<Case> cases = {
      {"one label", {3, 3, 3}, PointClass::interior(), PointClass::face(3)},
      {"two labels", {3, 3, 4}, PointClass::interior(), PointClass::interior()},
      {"second label first", {4, 3, 3}, PointClass::interior(), PointClass::interior()},
      {"an unlabelled face last", {3, 3, kNoId}, PointClass::interior(), PointClass::interior()},
      {"an unlabelled face first", {kNoId, 3}, PointClass::interior(), PointClass::interior()},
      {"the conflict marker as a label", {kNoId - 1}, PointClass::interior(), PointClass::interior()},
      {"no face", {}, PointClass::interior(), PointClass::interior()},
      {"on an edge already", {3, 3}, PointClass::edge(1), PointClass::edge(1)},
  };
  // Each point of the complex follows one case; its faces, each with two fresh points,
  // are spread over the whole list so that they fall into different pieces.
  constexpr std::size_t kRepeats = 3000;
  Complex c;
  std::vector<std::size_t> case_of;
  for (std::size_t r = 0; r < kRepeats; ++r) {
    for (std::size_t k = 0; k < cases.size(); ++k) {
      case_of.push_back(k);
      c.points.push_back({static_cast<double>(r), static_cast<double>(k), 0});
      c.point_class.push_back(cases[k].before);
    }
  }
  const auto owners = static_cast<std::uint32_t>(c.points.size());
  for (std::size_t round = 0; round < 3; ++round) {
    for (std::uint32_t p = 0; p < owners; ++p) {
      const auto& labels = cases[case_of[p]].labels;
      if (round >= labels.size()) continue;
      const auto a = static_cast<std::uint32_t>(c.points.size());
      c.points.push_back({0, 0, static_cast<double>(a)});
      c.points.push_back({1, 0, static_cast<double>(a)});
      c.point_class.push_back(PointClass::edge(0));
      c.point_class.push_back(PointClass::edge(0));
      c.faces.push_back({{1, 0}, {p, a, a + 1}, labels[round]});
    }
  }
  ASSERT_GT(c.faces.size(), std::size_t{3} << 14);

  Complex many = c;
  classify_surface_points(many);
  {
    ThreadLimit limit(1);
    classify_surface_points(c);
  }
  EXPECT_EQ(c.point_class, many.point_class);
  for (std::uint32_t p = 0; p < owners; ++p) {
    const Case& k = cases[case_of[p]];
    ASSERT_EQ(many.point_class[p], k.after) << k.name << " at point " << p;
  }
  for (std::size_t p = owners; p < many.points.size(); ++p) ASSERT_EQ(many.point_class[p], PointClass::edge(0));
}

}  // namespace
}  // namespace tolvex::tet::finish
