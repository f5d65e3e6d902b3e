// The Improver's record: how each point may move, cached carrier parameters, committed
// moves and the first broken invariant of the complex it holds.

#include <gtest/gtest.h>

#include "tet/finish/finish.hpp"
#include "tet/finish/finish_fixtures.hpp"
#include "tet/finish/improve.hpp"
#include "tet/finish/tiny_fixtures.hpp"

namespace tolvex::tet::finish {
namespace {

using testing::FlatShape;
using testing::pyramid;

// Each case builds a fresh pyramid, classifies it, optionally overrides one point's class, then
// builds an Improver with the case's pinned list and checks the mobility of one point.
TEST(Improver, MobilityFollowsTheClassTheFacesAndThePinnedList) {
  struct Case {
    const char* name;
    std::uint32_t point;
    PointClass cls;  // set after classification; none keeps what classification gave
    std::uint32_t side_label;
    std::vector<std::uint32_t> pinned;
    Mobility expected;
  };
  // A sentinel compared with == below: a case holding this value keeps the class that
  // classification gave.
  const PointClass keep{PointClass::Interior, 12345};
  const Case cases[] = {
      {"fan centre on one face", 0, keep, kNoId, {}, Mobility::OnFace},
      {"fan centre pinned", 0, keep, kNoId, {0}, Mobility::Fixed},
      {"ring point on labelled and unlabelled faces", 1, keep, kNoId, {}, Mobility::Fixed},
      {"face point whose faces carry two labels", 1, PointClass::face(0), 1, {}, Mobility::Fixed},
      {"model vertex", 0, PointClass::vertex(0), kNoId, {}, Mobility::Fixed},
      {"point on a smooth edge", 0, PointClass::edge(0), kNoId, {}, Mobility::OnEdge},
      {"point on a polyline edge", 0, PointClass::edge(1), kNoId, {}, Mobility::Fixed},
      {"interior point off the boundary", 8, keep, kNoId, {}, Mobility::Interior},
      {"interior point on a boundary face", 7, PointClass::interior(), kNoId, {}, Mobility::Fixed},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Complex c = pyramid({0.1, 0.0, 0.0}, 6, 1.0, k.side_label);
    // Points 0 to 7 come from the pyramid, so this extra point is index 8 and lies on no face.
    c.points.push_back({0.0, 0.0, 5.0});  // point 8, on nothing
    c.point_class.push_back(PointClass::interior());
    classify_surface_points(c);
    // The override comes after classification, so the Improver sees the forced class.
    if (!(k.cls == keep)) c.point_class[k.point] = k.cls;
    const FlatShape shape;
    Improver imp(c, shape, k.pinned);
    EXPECT_EQ(imp.mobility(k.point), k.expected);
  }
}

// A frustum model's shape offers no parameter search, so surface_uv must be empty for every point
// while the record still validates.
TEST(Improver, CachesCarrierParametersOnlyWhereTheCarrierHasASearch) {
  // A NURBS-free model has no parameter search: no point caches anything.
  auto m = testing::convex_solid(geom::frustum({0, 0, 0}, {0, 0, 2}, 12, 1.0, 1.0).value(), 0.5);
  classify_surface_points(m.complex);
  const BrepShape shape(m.model->brep);
  Improver imp(m.complex, shape, {});
  for (std::uint32_t v = 0; v < m.complex.points.size(); ++v) EXPECT_FALSE(imp.surface_uv(v));
  EXPECT_EQ(imp.validate(), std::nullopt);
}

// A move that names the point's star updates those qualities and records the point as touched; a
// move naming no tetrahedra leaves the stored qualities stale, and validate must report it with
// the word quality.
TEST(Improver, CommitMoveRecomputesTheQualitiesOfTheGivenTetrahedra) {
  Complex c = pyramid({0.3, 0.0, 0.0});
  classify_surface_points(c);
  const FlatShape shape;
  Improver imp(c, shape, {});
  std::vector<std::uint32_t> star(imp.tets_of(0).begin(), imp.tets_of(0).end());
  imp.commit_move(0, star, {0.0, 0.0, 0.0});
  EXPECT_EQ(c.points[0], (Point{0, 0, 0}));
  EXPECT_EQ(imp.touched(), std::vector<std::uint32_t>{0});
  EXPECT_EQ(imp.validate(), std::nullopt);
  // Moving without naming the tetrahedra leaves stale qualities, which validate names.
  imp.commit_move(0, {}, {0.2, 0.1, 0.0});
  const auto broken = imp.validate();
  ASSERT_TRUE(broken);
  EXPECT_NE(broken->find("quality"), std::string::npos) << *broken;
}

// Each case spoils a fresh pyramid in one way and expects the validation message to contain its
// words; the empty string marks the intact case.
TEST(ComplexValidate, NamesTheFirstBrokenInvariant) {
  struct Case {
    const char* name;
    void (*spoil)(Complex&);
    const char* words;
  };
  // Swapping two corners of a tetrahedron reverses its orientation, and repeating tetrahedron 0
  // gives each of its triangles one more use.
  const Case cases[] = {
      {"intact", [](Complex&) {}, ""},
      {"short point classes", [](Complex& c) { c.point_class.pop_back(); }, "point_class has"},
      {"short regions", [](Complex& c) { c.tet_regions.pop_back(); }, "tet_regions has"},
      {"corner out of range", [](Complex& c) { c.tets[2][1] = 99; }, "beyond the"},
      {"repeated corner", [](Complex& c) { c.tets[2][1] = c.tets[2][0]; }, "repeats corner"},
      {"inverted", [](Complex& c) { std::swap(c.tets[3][0], c.tets[3][1]); }, "is not positive"},
      {"flat", [](Complex& c) { c.points[7] = {0.0, 0.0, 0.0}; }, "is not positive"},
      {"hull triangle without a face", [](Complex& c) { c.faces.pop_back(); }, "is no face"},
      {"interface without a face", [](Complex& c) { c.tet_regions[0] = 2; }, "between regions"},
      {"face vertex out of range", [](Complex& c) { c.faces[0].vertices[2] = 50; }, "beyond the"},
      {"triangle in three tetrahedra", [](Complex& c) { c.tets.push_back(c.tets[0]); c.tet_regions.push_back(1); },
       "shares a triangle"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Complex c = pyramid({0.1, 0.0, 0.0});
    k.spoil(c);
    const auto broken = validate(c);
    // Empty words mean the complex must validate with no message.
    if (std::string(k.words).empty()) {
      EXPECT_EQ(broken, std::nullopt);
    } else {
      ASSERT_TRUE(broken);
      EXPECT_NE(broken->find(k.words), std::string::npos) << *broken;
    }
  }
}

}  // namespace
}  // namespace tolvex::tet::finish
