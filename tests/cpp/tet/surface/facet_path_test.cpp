// Faces meshed on their facets: the flat chart test, the crease test that routes a face
// between remeshing and the atlas, the joining of an atlas's pieces and its failures.

#include "tet/surface/facet_path.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tet/surface/atlas_fixtures.hpp"
#include "tet/surface/curved_fixtures.hpp"
#include "tet/surface/mesh_face.hpp"
#include "tet/surface/sampling_fixtures.hpp"

namespace tolvex::tet::surface {
namespace {

using namespace testing;
using V3 = std::array<double, 3>;

const brep::Surface kFloor = brep::Surface::Plane{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

// The facets of a grid face in facet order.
std::vector<Corners> facets_of(const GridFace& g) { return atlas_facets(*g.model, 0).tris; }

TEST(FlatChart, AFacetAtExactly60DegreesMakesTheFaceNotFlat) {
  // Two facets folded along the x axis, each turned from the z axis by an angle whose
  // cosine is 1 / |(0, t, 1)|: exactly 0.5 for the first t, one step above for the second.
  for (const double t : {1.7320508075688774, 1.7320508075688772}) {
    const std::vector<Corners> facets{{V3{0, 0, 0}, V3{1, 0, 0}, V3{0, 1, -t}},
                                      {V3{0, 0, 0}, V3{0, -1, -t}, V3{1, 0, 0}}};
    const double cosine = 1.0 / std::sqrt(t * t + 1);
    const auto chart = flat_chart(kFloor, facets);
    if (cosine == 0.5) {
      EXPECT_FALSE(chart.has_value());
    } else {
      ASSERT_GT(cosine, 0.5);
      ASSERT_TRUE(chart.has_value());
      EXPECT_EQ(chart->normal, (V3{0, 0, 1}));
      EXPECT_EQ(chart->facets->size(), 2u);
    }
  }
}

TEST(FlatChart, TakesAGentlyCurvedFaceAndRefusesABandOrAFold) {
  const auto dome = grid_face(steps_of(-1, 1, 6), steps_of(-1, 1, 6),
                              [](double x, double y) { return 0.2 * (x * x + y * y); }, kFloor);
  EXPECT_TRUE(flat_chart(kFloor, facets_of(dome)).has_value());
  // A steep arch: its facets turn about 63 degrees either way.
  const auto pipe = grid_face(steps_of(0, 3.14159, 12), steps_of(0, 1, 2),
                              [](double x, double) { return 2 * std::sin(x); }, kFloor);
  EXPECT_FALSE(flat_chart(kFloor, facets_of(pipe)).has_value());
  // A flap folded back over its neighbour, both within 60 degrees of the mean normal.
  const std::vector<Corners> folded{{V3{0, 0, 0}, V3{1, 0, 0}, V3{0, 1, 0}},
                                    {V3{1, 0, 0}, V3{1, 1, 0}, V3{0, 1, 0}},
                                    {V3{0, 0, 0.1}, V3{0.8, 0, 0.2}, V3{0, 0.8, 0.2}}};
  EXPECT_FALSE(flat_chart(kFloor, folded).has_value());
  EXPECT_FALSE(flat_chart(kFloor, std::vector<Corners>{}).has_value());
}

TEST(FacetMethod, RemeshesSmoothNurbsAndDiscreteFacesAndSendsTheRestToTheAtlas) {
  // An accordion: folds of 90 degrees along every column line, 70 long in all against a
  // diagonal under 13; and the same strip gently waved.
  const auto accordion = grid_face(steps_of(0, 8, 8), steps_of(0, 10, 1),
                                   [](double x, double) { return std::fmod(x, 2.0) == 1.0 ? 1.0 : 0.0; }, kFloor);
  const auto waves = grid_face(steps_of(0, 8, 16), steps_of(0, 10, 2),
                               [](double x, double) { return 0.3 * std::sin(x); }, kFloor);
  EXPECT_TRUE(creased(facets_of(accordion)));
  EXPECT_FALSE(creased(facets_of(waves)));
  struct Case {
    const char* what;
    brep::Surface surface;
    bool folded;
    FacetMethod method;
  };
  const std::vector<Case> cases = {
      {"creased NURBS", brep::Surface::Nurbs{}, true, FacetMethod::Atlas},
      {"smooth NURBS", brep::Surface::Nurbs{}, false, FacetMethod::Remesh},
      {"creased discrete", brep::Surface::Discrete{}, true, FacetMethod::Atlas},
      {"smooth discrete", brep::Surface::Discrete{}, false, FacetMethod::Remesh},
      {"creased revolved", brep::Surface::Revolution{}, true, FacetMethod::Atlas},
      {"smooth revolved", brep::Surface::Revolution{}, false, FacetMethod::Atlas},
      {"sphere", testing::sphere(1), false, FacetMethod::Atlas},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(facet_method(c.surface, facets_of(c.folded ? accordion : waves)), c.method) << c.what;
  }
}

TEST(MergePieces, ListsSharedPointsOncePerPieceAndRenumbersTheRest) {
  // Two pieces sharing made point 0 (the cut) and model point 7.
  const V3 cut{0, 0, 0};
  FaceOut a{{Slot::model(7), Slot::made(0), Slot::made(1)}, {cut, V3{1, 0, 0}}, {{0, 1, 2}}};
  FaceOut b{{Slot::made(0), Slot::model(7), Slot::made(1), Slot::made(2)}, {cut, V3{2, 0, 0}, V3{3, 0, 0}},
            {{0, 1, 2}, {1, 3, 2}}};
  const FaceOut m = merge_pieces({a, b}, 1);
  EXPECT_EQ(m.made, (std::vector<Point>{cut, V3{1, 0, 0}, V3{2, 0, 0}, V3{3, 0, 0}}));
  EXPECT_EQ(m.slots, (std::vector<Slot>{Slot::model(7), Slot::made(0), Slot::made(1), Slot::made(0), Slot::model(7),
                                        Slot::made(2), Slot::made(3)}));
  EXPECT_EQ(m.tris, (std::vector<std::array<std::size_t, 3>>{{0, 1, 2}, {3, 4, 5}, {4, 6, 5}}));
  EXPECT_TRUE(merge_pieces({}, 3).tris.empty());
  EXPECT_THROW(merge_pieces({a, b}, 3), InternalError);
}

TEST(AtlasError, NamesTheFaceAndItsKindOrHandsOnTheRequests) {
  for (const std::string_view reason : {kNoFacets, kPieceWithoutChart, kOpenPiece, kOutlineWithoutFacets}) {
    const BoundaryError e = atlas_error(3, "revolved", std::string(reason));
    EXPECT_EQ(e, BoundaryError(BoundaryError::Curved{3, "revolved", std::string(reason)}));
    EXPECT_EQ(e.display(), "face 3 is curved (revolved) beyond its chart: " + std::string(reason));
  }
  const BoundaryError placed = atlas_error(3, "torus", PlacedReason{std::string(kOpenPiece), {0.25, 0.25, 0}});
  EXPECT_EQ(placed, BoundaryError(BoundaryError::Curved{3, "torus", std::string(kOpenPiece), Point{0.25, 0.25, 0}}));
  const SampleRequests requests{{4, 0.25}, {1, 3.0}, {4, 0.25}};
  EXPECT_EQ(atlas_error(3, "nurbs", requests), BoundaryError(BoundaryError::Samples{requests}));
}

TEST(MeshOnFacets, RefusesARevolvedFaceWithoutFacetsWithTheAtlasReason) {
  const auto g = grid_face(steps_of(0, 1, 2), steps_of(0, 1, 2), [](double, double) { return 0.0; }, kFloor);
  geom::TaggedPlc plc = g.model->plc;
  brep::Brep b = g.model->brep;
  b.faces[0].facets.clear();
  b.surfaces[0] = brep::Surface::Revolution{};
  const brep::Model model(std::move(plc), std::move(b));
  const SegmentEdges segments;
  const std::vector<std::uint32_t> coedges{0, 1, 2, 3};
  const DomainTree tree = uniform_field(1.0, {0, 0, 0}, {1, 1, 1});
  const MeshParams params;
  const FaceInputs in{model, 0, g.points, g.chains, segments, coedges, {}, {}, tree, params};
  const auto out = mesh_face(in);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().display(), "face 0 is curved (revolved) beyond its chart: no facets");
}

}  // namespace
}  // namespace tolvex::tet::surface
