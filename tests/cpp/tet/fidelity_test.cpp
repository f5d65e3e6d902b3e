// Boundary fidelity: meshes made of a model's own facets, empty and mislabeled meshes,
// missing features, contact faces, the boundary set and sharp edges, the sampling rules,
// and meshed models on one thread and many.

#include "tet/fidelity.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "brep/build.hpp"
#include "geom/vec.hpp"
#include "platform/parallel.hpp"
#include "tet/assess_fixtures.hpp"
#include "tet/fidelity_internal.hpp"

namespace tolvex::tet {
namespace {

using K = geom::SurfaceKind;
using surface::testing::model_of;
constexpr double kInf = std::numeric_limits<double>::infinity();

// Marks figures and defect values that have no finite bound, as for a face on no model surface or
// a feature no mesh edge follows.
std::array<double, 7> figures(const Fidelity& f) {
  // The seven figures in a fixed order, so one loop can bound them all and one literal array can
  // state them: index 3 is uncovered_area.
  return {f.mesh_to_plc, f.plc_to_mesh,    f.excess_area,    f.uncovered_area,
          f.feature_dev, f.feature_missed, f.mislabeled_area};
}

std::vector<Defect> of_kind(const Fidelity& f, DefectKind kind) {
  // Keeps the matching defects in their order in f.defects, which the kind-order check below
  // relies on.
  std::vector<Defect> out;
  for (const Defect& x : f.defects) {
    if (x.kind == kind) out.push_back(x);
  }
  return out;
}

std::unique_ptr<const brep::Model> empty_model() {
  // A model with no facets and an empty brep, for measuring against nothing.
  return std::make_unique<const brep::Model>(geom::TaggedPlc{}, brep::Brep{});
}

std::unique_ptr<const brep::Model> sphere_model() { return model_of({{geom::icosphere({0, 0, 0}, 3, 1).value(), 1}}); }

TEST(Fidelity, AModelsOwnPlanarFacetsMatchItExactly) {
  // Built in a lambda with emplace_back because unique_ptr cannot be moved out of a braced
  // initializer list.
  const std::vector<std::pair<std::string, std::unique_ptr<const brep::Model>>> models = [] {
    std::vector<std::pair<std::string, std::unique_ptr<const brep::Model>>> out;
    out.emplace_back("box", surface::testing::box({0, 0, 0}, {1, 1, 1}));
    out.emplace_back("tilted prism", surface::testing::tilted_prism());
    out.emplace_back("two boxes", model_of({{geom::solid_box({0, 0, 0}, {1, 1, 1}).value(), 1},
                                            {geom::solid_box({1, 0, 0}, {2, 1, 1}).value(), 2}}));
    return out;
  }();
  for (const auto& [name, model] : models) {
    SCOPED_TRACE(name);
    // The mesh's boundary faces are the model's own facets, so every figure should be zero up to
    // rounding.
    const Fidelity f = measure(testing::facets_as_mesh(*model), *model);
    // Distances from points on a facet to that facet are rounded, not zero.
    for (double x : figures(f)) EXPECT_LE(x, 1e-12);
    // The area figures and the missed fraction must be exactly zero, unlike the distances.
    EXPECT_EQ(f.excess_area, 0.0);
    EXPECT_EQ(f.uncovered_area, 0.0);
    EXPECT_EQ(f.feature_missed, 0.0);
    EXPECT_EQ(f.mislabeled_area, 0.0);
    EXPECT_TRUE(f.defects.empty());
  }
}

TEST(Fidelity, CurvedFacetsStayNearButNotOnTheExactSurfaces) {
  const auto model = sphere_model();
  const Fidelity f = measure(testing::facets_as_mesh(*model), *model);
  // Flat facets cut chords under the curved surface, so the model stands a little off the mesh,
  // but by less than 0.25.
  EXPECT_GT(f.plc_to_mesh, 0.0);
  EXPECT_LT(f.plc_to_mesh, 0.25);
  EXPECT_LT(f.mesh_to_plc, 0.25);
  // One sphere face: no feature edges, so nothing to miss.
  EXPECT_EQ(f.feature_dev, 0.0);
  EXPECT_EQ(f.feature_missed, 0.0);
  EXPECT_TRUE(f.defects.empty());
}

TEST(Fidelity, WithoutBoundaryTrianglesTheModelAreaIsUncovered) {
  const auto box = surface::testing::box({0, 0, 0}, {1, 1, 1});
  const Fidelity with_area = measure(TetMesh{}, *box);
  // With no boundary faces the whole box is uncovered: fraction 1 at index 3, yet no defect is
  // listed.
  EXPECT_EQ(figures(with_area), (std::array<double, 7>{0, 0, 0, 1, 0, 0, 0}));
  EXPECT_TRUE(with_area.defects.empty());
  const auto none = empty_model();
  // An empty mesh against an empty model gives the default Fidelity.
  EXPECT_EQ(measure(TetMesh{}, *none), Fidelity{});
}

TEST(Fidelity, AFaceOnASurfaceNoFacetCarriesIsMislabeledInfinitely) {
  const auto box = surface::testing::box({0, 0, 0}, {1, 1, 1});
  TetMesh m = testing::facets_as_mesh(*box);
  m.surfaces.push_back(K::Plane{{0, 0, 0}, {0, 0, 1}});
  // Face 3 now names the surface just appended, which none of the model's facets carries.
  m.faces[3].surface = static_cast<std::uint32_t>(m.surfaces.size() - 1);
  const Fidelity f = measure(m, *box);
  const auto bad = of_kind(f, DefectKind::Mislabeled);
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_EQ(bad[0].value, kInf);
  // One triangle of area 0.5 out of the box's surface area 6 gives the fraction 0.5 / 6.
  EXPECT_DOUBLE_EQ(f.mislabeled_area, 0.5 / 6);
  EXPECT_EQ(f.defects.size(), 1u);

  // Against a model without facets every face is off its surface, and nothing is sampled.
  const auto none = empty_model();
  const Fidelity g = measure(testing::facets_as_mesh(*box), *none);
  EXPECT_EQ(of_kind(g, DefectKind::Mislabeled).size(), m.faces.size());
  // Every face is mislabeled, so the fraction is all of the mesh's area; with no facets there is
  // nothing to measure distances to.
  EXPECT_EQ(g.mislabeled_area, 1.0);
  EXPECT_EQ(g.mesh_to_plc, 0.0);
  EXPECT_EQ(g.plc_to_mesh, 0.0);
}

TEST(Fidelity, ModelFeaturesWithoutMeshFeaturesAreMissedWhole) {
  // A smooth closed sphere of facets on one surface has no feature edge; the box's twelve
  // edges are all missed.
  const auto sphere = sphere_model();
  const auto box = surface::testing::box({-0.5, -0.5, -0.5}, {0.5, 0.5, 0.5});
  // The sphere's facets measured against a unit box centred on the same point.
  const Fidelity f = measure(testing::facets_as_mesh(*sphere), *box);
  EXPECT_EQ(f.feature_dev, kInf);
  EXPECT_EQ(f.feature_missed, 1.0);
  const auto missed = of_kind(f, DefectKind::FeatureMissed);
  ASSERT_FALSE(missed.empty());
  for (const Defect& d : missed) EXPECT_EQ(d.value, kInf);
  // The defects come in their fixed kind order: excess, mislabeled, uncovered, missed.
  const auto rank = [](DefectKind k) {
    // Maps each kind to its place in the required order; any other kind ranks last.
    return k == DefectKind::Excess ? 0 : k == DefectKind::Mislabeled ? 1 : k == DefectKind::Uncovered ? 2 : 3;
  };
  for (std::size_t i = 1; i < f.defects.size(); ++i) EXPECT_LE(rank(f.defects[i - 1].kind), rank(f.defects[i].kind));
  EXPECT_FALSE(of_kind(f, DefectKind::Uncovered).empty());
  EXPECT_FALSE(of_kind(f, DefectKind::Excess).empty());
}

// The facets of the box [0, 3] x [0, 3] x [0, 2] with the top face's two triangles lifted
// by 1.2 onto points of their own: off the model by more than a quarter of their longest
// edge, and the middle of the top farther still from the side faces.
TetMesh box_with_lifted_top(const brep::Model& box) {
  TetMesh m = testing::facets_as_mesh(box);
  std::vector<std::size_t> top;
  for (std::size_t i = 0; i < m.faces.size(); ++i) {
    // A face is on the top only if all three corners have z exactly 2.
    bool up = true;
    for (std::uint64_t v : m.faces[i].tri) up = up && m.points[v][2] == 2.0;
    if (up) top.push_back(i);
  }
  EXPECT_EQ(top.size(), 2u);
  for (std::size_t i : top) {
    for (std::uint64_t& v : m.faces[i].tri) {
      const Point p = m.points[v];
      // Takes the index the new point will have before it is pushed, so the side faces keep the
      // old corners.
      v = m.points.size();
      m.points.push_back({p[0], p[1], p[2] + 1.2});
      // point_class must stay as long as points.
      m.point_class.push_back(PointClass::interior());
    }
  }
  // Marks the two lifted triangles as contact faces by their indices in m.faces.
  m.exempt_faces.assign(top.begin(), top.end());
  return m;
}

TEST(Fidelity, ContactFacesAreNeitherMeasuredNorMissed) {
  const auto box = surface::testing::box({0, 0, 0}, {3, 3, 2});
  TetMesh m = box_with_lifted_top(*box);
  const Fidelity exempt = measure(m, *box);
  EXPECT_TRUE(exempt.defects.empty());
  EXPECT_EQ(exempt.excess_area, 0.0);
  EXPECT_EQ(exempt.uncovered_area, 0.0);
  EXPECT_EQ(exempt.mislabeled_area, 0.0);

  m.exempt_faces.clear();
  const Fidelity counted = measure(m, *box);
  EXPECT_EQ(of_kind(counted, DefectKind::Excess).size(), 2u);
  EXPECT_EQ(of_kind(counted, DefectKind::Mislabeled).size(), 2u);
  // The lifted top keeps its area 9 out of the box's 2·9 + 4·6 = 42, hence 9/42.
  EXPECT_DOUBLE_EQ(counted.excess_area, 9.0 / 42);
  EXPECT_GT(counted.uncovered_area, 0.0);
  EXPECT_LE(counted.uncovered_area, 9.0 / 42);
  // The lift 1.2 is taken over the top triangles' longest edge, the diagonal √18 ≈ 4.24, giving
  // about 0.28.
  EXPECT_NEAR(counted.mesh_to_plc, 1.2 / std::sqrt(18.0), 1e-12);

  // An entry that names no face is ignored.
  m.exempt_faces = {999};
  // Face index 999 does not exist, and the result must equal the unexempted one exactly.
  EXPECT_EQ(measure(m, *box), counted);
}

TEST(Fidelity, BoundarySetKeepsRegionBoundariesOrientedFromTheLowestRegion) {
  TetMesh m;
  m.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
  // Two tetrahedra sharing the triangle 1 2 3.
  m.tets = {{0, 1, 2, 3}, {1, 2, 3, 4}};
  const std::vector<TriIds> outer{{0, 1, 2}, {0, 3, 1}, {0, 2, 3}, {1, 4, 2}, {1, 3, 4}, {2, 4, 3}};

  m.tet_regions = {1, 1};
  // With one region the shared triangle is inner and only the six hull triangles remain.
  EXPECT_EQ(interfaces(m), outer);

  m.tet_regions = {2, 1};
  std::vector<TriIds> with_shared = outer;
  // The shared triangle comes after the first tetrahedron's three hull triangles, wound as seen
  // from the tetrahedron of region 1.
  with_shared.insert(with_shared.begin() + 3, TriIds{1, 2, 3});  // the second tetrahedron's turn
  EXPECT_EQ(interfaces(m), with_shared);
  m.tet_regions = {1, 2};
  // With the regions swapped it is wound from the first tetrahedron, so two corners trade places.
  with_shared[3] = {1, 3, 2};
  EXPECT_EQ(interfaces(m), with_shared);

  // Faces not among them follow in face order, each once.
  SurfaceFace embedded;
  embedded.tri = {4, 1, 0};
  SurfaceFace known;
  known.tri = {2, 1, 0};
  // known has the corners of hull triangle 0 1 2 in another order, so it is not added again;
  // embedded appears twice but is added once.
  m.faces = {embedded, known, embedded};
  with_shared.push_back({4, 1, 0});
  EXPECT_EQ(interfaces(m), with_shared);

  // Point 5 does not exist, since the mesh has points 0 to 4.
  m.faces[0].tri[0] = 5;
  EXPECT_THROW(interfaces(m), InternalError);
}

TEST(Fidelity, SharpEdgesAreOpenOverSharedOrCreased) {
  using geom::vec::cross;
  using geom::vec::sub;
  struct Case {
    std::string name;
    std::vector<Point> points;
    std::vector<TriIds> tris;
    std::vector<EdgeIds> want;
  };
  const std::vector<Point> square{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
  const std::vector<Case> cases{
      {"flat square", square, {{0, 1, 2}, {1, 3, 2}}, {{0, 1}, {0, 2}, {1, 3}, {2, 3}}},
      {"flat square wound both ways", square, {{0, 1, 2}, {1, 2, 3}}, {{0, 1}, {0, 2}, {1, 3}, {2, 3}}},
      {"folded square", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0, 1}}, {{0, 1, 2}, {0, 3, 1}},
       {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}}},
      {"three on an edge in one plane", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 2, 0}},
       {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}},
       {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, 2}, {1, 3}, {1, 4}}},
      {"a degenerate neighbour", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 0, 0}}, {{0, 1, 2}, {1, 0, 3}},
       {{0, 2}, {0, 3}, {1, 2}, {1, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto normal = [&](std::size_t t) {
      const auto& tri = c.tris[t];
      // An unnormalized normal; the predicate below gets only a cosine and two triangle indices.
      return cross(sub(c.points[tri[1]], c.points[tri[0]]), sub(c.points[tri[2]], c.points[tri[0]]));
    };
    // An edge counts as creased below cos 30° = √3/2; the square wound both ways keeps its
    // diagonal out, as do the folded and degenerate cases' edge 0 1 when it is not wanted.
    EXPECT_EQ(sharp_edges(c.tris, normal, [](double cos, std::size_t, std::size_t) { return cos < 0.8660254037844387; }),
              c.want);
  }
}

TEST(Fidelity, SamplingIsBoundedPerFacetAndInTotal) {
  // 1000 / 0.5 = 2000 subdivisions are capped at 32.
  EXPECT_EQ(subdivisions(1000.0, 0.5), 32);
  EXPECT_EQ(subdivisions(1.0, 0.5), 2);
  // 0.9 / 0.5 = 1.8 is rounded up to 2.
  EXPECT_EQ(subdivisions(0.9, 0.5), 2);
  // Zero, infinite or NaN input all fall back to one subdivision.
  EXPECT_EQ(subdivisions(0.0, 0.5), 1);
  EXPECT_EQ(subdivisions(1.0, 0.0), 1);
  EXPECT_EQ(subdivisions(1.0, kInf), 1);
  EXPECT_EQ(subdivisions(std::nan(""), 0.5), 1);

  // A facet a thousand times the mesh size: 32 × 32 samples, all inside it.
  std::vector<Point> samples;
  facet_samples({0, 0, 0}, {1000, 0, 0}, {0, 1000, 0}, subdivisions(1000.0, 0.5), samples);
  // 32 subdivisions give 32 × 32 = 1024 samples.
  EXPECT_EQ(samples.size(), 1024u);
  for (const Point& p : samples) {
    EXPECT_GT(p[0], 0.0);
    EXPECT_GT(p[1], 0.0);
    EXPECT_LT(p[0] + p[1], 1000.0);
  }
  samples.clear();
  facet_samples({0, 0, 0}, {6, 0, 0}, {0, 6, 0}, 2, samples);
  // Two subdivisions split the triangle into four; each sample is a centroid, e.g. (0,0), (3,0),
  // (0,3) gives (1,1) and the inverted middle one gives (2,2).
  EXPECT_EQ(samples, (std::vector<Point>{{1, 1, 0}, {2, 2, 0}, {1, 4, 0}, {4, 1, 0}}));

  // Half the median positive longest edge; then widened to about 8 samples a triangle.
  const std::vector<double> mesh{0.0, 1.0, 2.0, 3.0, std::nan("")};
  // The positive lengths 1, 2 and 3 have median 2, so the spacing is 1; zero and NaN are skipped.
  EXPECT_EQ(sampling_spacing(mesh, std::vector<double>{1.0}), 1.0);
  // A facet of length 1000 widens the spacing to √(1024 / 40) ≈ 5.06.
  EXPECT_DOUBLE_EQ(sampling_spacing(mesh, std::vector<double>{1000.0}), std::sqrt(1024.0 / 40.0));
  // No positive mesh length leaves the spacing infinite.
  EXPECT_EQ(sampling_spacing(std::vector<double>{0.0}, std::vector<double>{1.0}), kInf);
}

TEST(Fidelity, MeshedModelsFollowTheirModelsOnAnyThreadCount) {
  for (const auto& c : testing::meshed_cases()) {
    SCOPED_TRACE(c.name);
    const auto& m = testing::meshed(c);
    const Fidelity f = measure(m.mesh, *m.model);
    EXPECT_TRUE(f.defects.empty());
    for (double x : figures(f)) EXPECT_LT(x, 0.1);
    std::optional<Fidelity> one;
    {
      // Restricts measure to one thread until the end of this block.
      ThreadLimit limit(1);
      one = measure(m.mesh, *m.model);
    }
    // The one-thread result must equal the pooled one exactly.
    EXPECT_EQ(*one, f);
  }
}

}  // namespace
}  // namespace tolvex::tet
