// The volume meshing road on whole models: boxes, two boxes sharing a face, the L-prism;
// closedness of regions, the merge of per-region ids and the periodic point pairs.

#include "tet/mesher/pipeline.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "brep/model.hpp"
#include "exact/log.hpp"
#include "geom/scene/scene.hpp"
#include "platform/parallel.hpp"
#include "platform/predicates.hpp"
#include "tet/mesher/thin_walls.hpp"
#include "tet/sizing/domain.hpp"
#include "tet/surface/model_fixtures.hpp"

namespace tolvex::tet {
namespace {

namespace log = exact::log;
using surface::testing::box;
using surface::testing::l_prism;
using surface::testing::model_of;
using surface::testing::sized;
using Tri = std::array<std::uint32_t, 3>;

struct Outcome {
  std::expected<TetMesh, MeshError> mesh;
  log::Contents log;
};

Outcome run(const brep::Model& model, const MeshParams& params) {
  log::clear();
  auto mesh = mesh_scene(geom::Scene{}, model, params);
  return {std::move(mesh), log::take()};
}

double signed_volume(const TetMesh& m, const std::array<std::uint64_t, 4>& t) {
  // orient3d is positive for a finished tetrahedron and equals six times its volume.
  return orient3d(m.points[t[0]].data(), m.points[t[1]].data(), m.points[t[2]].data(), m.points[t[3]].data()) / 6;
}

// The tetrahedra fill their regions face to face: every tetrahedron is positive, every
// triangle lies on one or two tetrahedra, and the triangles on one tetrahedron, or on two of
// different regions, are exactly the mesh's faces, each with its regions (outside as 0).
void expect_conforming(const TetMesh& m) {
  std::map<std::array<std::uint64_t, 3>, std::vector<std::uint32_t>> sides;
  for (std::size_t i = 0; i < m.tets.size(); ++i) {
    const auto& t = m.tets[i];
    ASSERT_GT(signed_volume(m, t), 0) << "tet " << i;
    for (int k = 0; k < 4; ++k) {
      std::array<std::uint64_t, 3> f{t[(k + 1) % 4], t[(k + 2) % 4], t[(k + 3) % 4]};
      std::sort(f.begin(), f.end());
      sides[f].push_back(m.tet_regions[i]);
    }
  }
  std::map<std::array<std::uint64_t, 3>, std::array<std::uint32_t, 2>> want;
  for (const auto& [f, regions] : sides) {
    ASSERT_LE(regions.size(), 2u);
    if (regions.size() == 1) want[f] = {0, regions[0]};
    if (regions.size() == 2 && regions[0] != regions[1]) {
      want[f] = {std::min(regions[0], regions[1]), std::max(regions[0], regions[1])};
    }
  }
  std::map<std::array<std::uint64_t, 3>, std::array<std::uint32_t, 2>> got;
  for (const SurfaceFace& f : m.faces) {
    ASSERT_TRUE(std::is_sorted(f.tri.begin(), f.tri.end()));
    ASSERT_TRUE(got.emplace(f.tri, f.regions).second) << "a face twice";
  }
  EXPECT_EQ(got, want);
}

std::map<std::uint32_t, double> region_volumes(const TetMesh& m) {
  std::map<std::uint32_t, double> out;
  for (std::size_t i = 0; i < m.tets.size(); ++i) out[m.tet_regions[i]] += signed_volume(m, m.tets[i]);
  return out;
}

std::vector<std::string> timing_names(const log::Contents& c) {
  std::vector<std::string> out;
  for (const auto& [name, s] : c.timings) out.push_back(name);
  return out;
}

std::vector<std::string> stat_names(const log::Contents& c) {
  std::vector<std::string> out;
  for (const auto& [name, v] : c.stats) out.push_back(name);
  return out;
}

double stat(const log::Contents& c, std::string_view name) {
  for (const auto& [n, v] : c.stats) {
    if (n == name) return v;
  }
  ADD_FAILURE() << "no statistic " << name;
  return -1;
}

// Whether `want` appears in `names` in this order, possibly with others between.
bool in_order(const std::vector<std::string>& names, const std::vector<std::string>& want) {
  auto it = names.begin();
  for (const auto& w : want) {
    it = std::find(it, names.end(), w);
    if (it == names.end()) return false;
    ++it;
  }
  return true;
}

TEST(MeshScene, UnitBoxHasItsCornersFirstOneRegionOfVolumeOneAndOutsideFaces) {
  auto model = box({0, 0, 0}, {1, 1, 1});
  ASSERT_TRUE(model);
  Outcome r = run(*model, sized(0.25));
  ASSERT_TRUE(r.mesh.has_value()) << r.mesh.error().display();
  const TetMesh& m = *r.mesh;

  ASSERT_EQ(model->brep.vertices.size(), 8u);
  EXPECT_EQ(m.plc_points, 8u);
  for (std::uint32_t i = 0; i < 8; ++i) {
    EXPECT_EQ(m.points[i], model->brep.vertices[i].point);
    EXPECT_EQ(m.point_class[i], PointClass::vertex(i));
  }
  ASSERT_EQ(m.point_class.size(), m.points.size());
  ASSERT_EQ(m.tet_regions.size(), m.tets.size());
  EXPECT_GT(m.tets.size(), 100u);
  EXPECT_TRUE(std::all_of(m.tet_regions.begin(), m.tet_regions.end(), [](auto r) { return r == 1; }));
  auto volumes = region_volumes(m);
  ASSERT_EQ(volumes.size(), 1u);
  EXPECT_NEAR(volumes[1], 1.0, 1e-12);
  expect_conforming(m);
  for (const SurfaceFace& f : m.faces) {
    EXPECT_EQ(f.regions, (std::array<std::uint32_t, 2>{0, 1}));
    ASSERT_LT(f.face, model->brep.faces.size());
    EXPECT_EQ(f.surface, model->brep.faces[f.face].surface);
  }
  // Every model edge is covered by its segments; the interior points are free.
  std::set<std::uint32_t> edges;
  for (const EdgeSegment& s : m.edge_segments) edges.insert(s.edge);
  EXPECT_EQ(edges.size(), model->brep.edges.size());
  EXPECT_TRUE(m.periodic_points.empty());
  EXPECT_TRUE(m.exempt_faces.empty());

  EXPECT_TRUE(in_order(timing_names(r.log), {"mesher.sizing", "mesher.blocks", "surface.faces", "volume.cdt",
                                             "volume.refine", "finish.shape", "finish.improve", "finish.contact",
                                             "finish.output"}))
      << format("{:?}", timing_names(r.log));
  EXPECT_TRUE(in_order(stat_names(r.log), {"mesher.blocks", "volume.steiner_points", "volume.interior_points",
                                           "finish.snap_left", "finish.improve_flips", "finish.improve_moves",
                                           "finish.improve_bad_before", "finish.improve_bad_after",
                                           "finish.contact_tets"}))
      << format("{:?}", stat_names(r.log));
  EXPECT_EQ(stat(r.log, "mesher.blocks"), 1);
  EXPECT_EQ(stat(r.log, "finish.contact_tets"), 0);
  std::size_t surface_points = 0;
  for (const PointClass& c : m.point_class) surface_points += c.kind != PointClass::Interior;
  EXPECT_EQ(stat(r.log, "volume.interior_points"), static_cast<double>(m.points.size() - surface_points));
}

TEST(MeshScene, TwoBoxesSharingAFaceMeetInInterfaceFaces) {
  auto model = model_of({{geom::solid_box({0, 0, 0}, {1, 1, 1}).value(), 1},
                         {geom::solid_box({1, 0, 0}, {2, 1, 1}).value(), 2}});
  ASSERT_TRUE(model);
  Outcome r = run(*model, sized(0.3));
  ASSERT_TRUE(r.mesh.has_value()) << r.mesh.error().display();
  const TetMesh& m = *r.mesh;
  expect_conforming(m);
  auto volumes = region_volumes(m);
  ASSERT_EQ(volumes.size(), 2u);
  EXPECT_NEAR(volumes[1], 1.0, 1e-12);
  EXPECT_NEAR(volumes[2], 1.0, 1e-12);
  std::size_t interface = 0;
  for (const SurfaceFace& f : m.faces) {
    if (f.regions == std::array<std::uint32_t, 2>{1, 2}) {
      ++interface;
      for (auto v : f.tri) EXPECT_EQ(m.points[v][0], 1.0);
    }
  }
  EXPECT_GT(interface, 0u);
}

// Six regions of unequal sizes: each free thread refines a region as soon as it is
// tetrahedralized, with fewer threads than regions and with more, and the mesh is the same.
TEST(MeshScene, OneThreadAndManyGiveTheSameMesh) {
  std::vector<std::pair<geom::Faceted, std::uint32_t>> solids;
  double x = 0;
  for (std::uint32_t k = 0; k < 6; ++k) {
    const double w = 0.5 + 0.2 * k;
    solids.push_back({geom::solid_box({x, 0, 0}, {x + w, 1, 1}).value(), k + 1});
    x += w;
  }
  auto model = model_of(solids);
  ASSERT_TRUE(model);
  std::optional<TetMesh> one;
  for (int threads : {1, 2, 3, 8}) {
    ThreadLimit limit(threads);
    auto got = run(*model, sized(0.2)).mesh;
    ASSERT_TRUE(got.has_value()) << got.error().display();
    if (!one) {
      one = std::move(*got);
      continue;
    }
    EXPECT_EQ(one->points, got->points) << threads;
    EXPECT_EQ(one->tets, got->tets) << threads;
    EXPECT_EQ(one->tet_regions, got->tet_regions) << threads;
    EXPECT_EQ(one->faces, got->faces) << threads;
    EXPECT_EQ(one->point_class, got->point_class) << threads;
    EXPECT_EQ(one->edge_segments, got->edge_segments) << threads;
  }
}

TEST(MeshScene, LPrismFillsItsVolume) {
  auto model = l_prism();
  ASSERT_TRUE(model);
  Outcome r = run(*model, sized(0.2));
  ASSERT_TRUE(r.mesh.has_value()) << r.mesh.error().display();
  expect_conforming(*r.mesh);
  EXPECT_NEAR(region_volumes(*r.mesh)[1], 3.0, 1e-12);
}

// A global size that is not positive counts as unset, in refinement as in the sizing field:
// a zero would otherwise ask refinement for points without end.
TEST(MeshScene, ASizeThatIsNotPositiveCountsAsUnset) {
  auto model = box({0, 0, 0}, {1, 1, 1});
  ASSERT_TRUE(model);
  auto unset = run(*model, MeshParams{}).mesh;
  ASSERT_TRUE(unset.has_value());
  for (double maxh : {0.0, -2.0}) {
    MeshParams p;
    p.maxh = maxh;
    auto got = run(*model, p).mesh;
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->tets, unset->tets) << maxh;
  }
}

// The face whose facets all have coordinate x on axis k.
std::uint32_t face_at(const brep::Model& m, int k, double x) {
  for (std::uint32_t f = 0; f < m.brep.faces.size(); ++f) {
    bool all = true;
    for (const auto t : m.brep.faces[f].facets) {
      for (const auto v : m.plc.triangles[t]) all = all && m.plc.vertices[v][k] == x;
    }
    if (all) return f;
  }
  return kNoId;
}

TEST(MeshScene, PeriodicFacesPairEveryMasterPoint) {
  auto model = box({0, 0, 0}, {1, 1, 1});
  ASSERT_TRUE(model);
  MeshParams params = sized(0.25);
  const std::uint32_t master = face_at(*model, 0, 0.0), slave = face_at(*model, 0, 1.0);
  params.periodic = {{{1, 0, 0}, master, slave}};
  Outcome r = run(*model, params);
  ASSERT_TRUE(r.mesh.has_value()) << r.mesh.error().display();
  const TetMesh& m = *r.mesh;
  std::set<std::uint64_t> on_master;
  for (const SurfaceFace& f : m.faces) {
    if (f.face == master) on_master.insert(f.tri.begin(), f.tri.end());
  }
  ASSERT_EQ(m.periodic_points.size(), on_master.size());
  for (const auto& [a, b] : m.periodic_points) {
    EXPECT_TRUE(on_master.contains(a));
    // Snapping onto the faces' carriers may move a point by a rounding error, differently on
    // the two faces; pairs are matched within a tolerance for that reason.
    EXPECT_NEAR(m.points[b][0], m.points[a][0] + 1, 1e-12);
    EXPECT_NEAR(m.points[b][1], m.points[a][1], 1e-12);
    EXPECT_NEAR(m.points[b][2], m.points[a][2], 1e-12);
  }
  EXPECT_EQ(stat(r.log, "mesher.blocks"), 1);
}

TEST(Regions, AreTheIdsBesideFacesAscendingWithoutTheOutside) {
  std::vector<brep::Face> faces(4);
  faces[0].region_front = 0, faces[0].region_back = 7;
  faces[1].region_front = 3, faces[1].region_back = 7;
  faces[2].region_front = 0, faces[2].region_back = 0;
  faces[3].region_front = 5, faces[3].region_back = 5;
  EXPECT_EQ(regions(faces), (std::vector<std::uint32_t>{3, 5, 7}));
  EXPECT_TRUE(regions({}).empty());
}

// The surface of the tetrahedron 0, 1, 2, 3 with region 1 on its back, as one face.
Boundary tet_boundary() {
  Boundary b;
  b.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.2, 0.2, 0.2}};
  b.face_tris = {{{0, 1, 2}, {0, 3, 1}, {1, 3, 2}, {0, 2, 3}}};
  return b;
}

std::vector<brep::Face> faces_between(std::vector<std::array<std::uint32_t, 2>> pairs) {
  std::vector<brep::Face> out(pairs.size());
  for (std::size_t i = 0; i < pairs.size(); ++i) out[i].region_front = pairs[i][0], out[i].region_back = pairs[i][1];
  return out;
}

TEST(OpenRegion, CountsOpenEdgesAndNamesTheSmallerPointOfTheFirst) {
  struct Case {
    const char* name;
    std::vector<std::vector<Tri>> tris;
    std::vector<std::array<std::uint32_t, 2>> regions;
    std::uint32_t region;
    std::size_t open;
    Point at;
  };
  const std::vector<Case> cases = {
      {"closed", {{{0, 1, 2}, {0, 3, 1}, {1, 3, 2}, {0, 2, 3}}}, {{0, 1}}, 1, 0, {}},
      {"closed from the front", {{{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}}}, {{1, 0}}, 1, 0, {}},
      {"a triangle short", {{{0, 1, 2}, {0, 3, 1}, {1, 3, 2}}}, {{0, 1}}, 1, 3, {0, 0, 0}},
      {"a triangle turned", {{{0, 1, 2}, {0, 3, 1}, {1, 3, 2}, {0, 3, 2}}}, {{0, 1}}, 1, 3, {0, 0, 0}},
      // A face with the region on both sides never opens an edge by itself.
      {"both sides", {{{0, 1, 2}, {0, 3, 1}, {1, 3, 2}, {0, 2, 3}}, {{1, 2, 4}}}, {{0, 1}, {1, 1}}, 1, 0, {}},
      {"another region", {{{0, 1, 2}, {0, 3, 1}, {1, 3, 2}}}, {{0, 1}}, 2, 0, {}},
      {"edge 1-2 first open", {{{1, 3, 2}}}, {{0, 1}}, 1, 3, {1, 0, 0}},
  };
  for (const Case& c : cases) {
    Boundary b = tet_boundary();
    b.face_tris = c.tris;
    auto faces = faces_between(c.regions);
    log::clear();
    auto got = open_region(b, faces, c.region);
    auto logged = log::take();
    if (c.open == 0) {
      EXPECT_FALSE(got.has_value()) << c.name;
      EXPECT_TRUE(logged.events.empty()) << c.name;
      continue;
    }
    ASSERT_TRUE(got.has_value()) << c.name;
    EXPECT_EQ(got->region, c.region) << c.name;
    EXPECT_EQ(got->open_edges, c.open) << c.name;
    EXPECT_EQ(got->at, c.at) << c.name;
    ASSERT_EQ(logged.events.size(), 1u) << c.name;
    EXPECT_EQ(logged.events[0].stage, "surface.open");
    EXPECT_EQ(logged.events[0].level, log::Level::Debug);
  }
}

TEST(OpenRegion, EventListsEdgePointsAndTheFacesUsingThem) {
  Boundary b = tet_boundary();
  b.face_tris = {{{0, 1, 2}, {0, 3, 1}, {1, 3, 2}}, {{2, 1, 4}}};
  auto faces = faces_between({{0, 1}, {0, 5}});
  log::clear();
  ASSERT_TRUE(open_region(b, faces, 1).has_value());
  auto logged = log::take();
  ASSERT_EQ(logged.events.size(), 1u);
  EXPECT_EQ(logged.events[0].message,
            "region 1: open edges [([0.0, 0.0, 0.0], [0.0, 1.0, 0.0], [(0, [0, 1], -1)]), "
            "([0.0, 0.0, 0.0], [0.0, 0.0, 1.0], [(0, [0, 1], 1)]), "
            "([0.0, 1.0, 0.0], [0.0, 0.0, 1.0], [(0, [0, 1], -1)])]");
  // Face 1 holds edge 1-2 too, but only open edges are listed.
}

TEST(OpenRegion, ListsAtMostSixEdges) {
  Boundary b;
  b.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {1, 0, 1}};
  b.face_tris = {{{0, 1, 2}, {3, 4, 5}, {1, 4, 5}}};
  auto faces = faces_between({{0, 1}});
  log::clear();
  auto got = open_region(b, faces, 1);
  auto logged = log::take();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->open_edges, 8u);
  ASSERT_EQ(logged.events.size(), 1u);
  const std::string& text = logged.events[0].message;
  EXPECT_EQ(std::count(text.begin(), text.end(), '('), 6 * 2);  // one entry and one use each
}

TEST(FillRegions, AnOpenRegionStopsBeforeAnyTetrahedralization) {
  auto model = model_of({{geom::solid_box({0, 0, 0}, {1, 1, 1}).value(), 1},
                         {geom::solid_box({2, 0, 0}, {3, 1, 1}).value(), 2}});
  ASSERT_TRUE(model);
  const MeshParams params = sized(0.5);
  const DomainTree tree = build_sizing_domain(*model, params);
  auto surface = surface::boundary_keeping(*model, tree, params);
  ASSERT_TRUE(surface.has_value());
  // Drop one triangle of every face of region 2 and one of the first face of region 1.
  Boundary b = surface->first;
  std::uint32_t first_of_1 = kNoId;
  for (std::size_t f = 0; f < b.face_tris.size(); ++f) {
    const auto& face = model->brep.faces[f];
    if (face.region_back == 2 || face.region_front == 2) b.face_tris[f].pop_back();
    if ((face.region_back == 1 || face.region_front == 1) && first_of_1 == kNoId) {
      first_of_1 = static_cast<std::uint32_t>(f);
      b.face_tris[f].pop_back();
    }
  }
  for (int threads : {1, 8}) {
    ThreadLimit limit(threads);
    log::clear();
    auto got = fill_regions(*model, b, {}, tree, params);
    auto logged = log::take();
    ASSERT_FALSE(got.has_value());
    const auto* e = got.error().as<MeshError::NotClosed>();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->region, 1u) << "the lowest open region, whatever the scheduling";
    EXPECT_EQ(e->open_edges, 3u);
    for (const auto& [name, s] : logged.timings) EXPECT_NE(name, "volume.cdt");
  }
}

TEST(FillRegions, AFaceNamingAMissingPointStopsWithAnErrorOnTheCaller) {
  auto model = box({0, 0, 0}, {1, 1, 1});
  ASSERT_TRUE(model);
  const MeshParams params = sized(0.5);
  const DomainTree tree = build_sizing_domain(*model, params);
  Boundary b = surface::boundary_keeping(*model, tree, params)->first;
  b.face_tris[0].push_back({0, 1, static_cast<std::uint32_t>(b.points.size() + 5)});
  // The check runs on the pool; its stop reaches this thread as an exception.
  EXPECT_THROW(fill_regions(*model, b, {}, tree, params), InternalError);
}

TEST(FillRegions, ModelWithoutRegionsHoldsTheSurfaceAndNoTetrahedra) {
  // A surface whose faces have region 0 on both sides: no region gets tetrahedra.
  Boundary b = tet_boundary();
  b.points.pop_back();
  tolvex::geom::TaggedPlc plc;
  brep::Brep brep;
  brep.vertices.resize(4);
  brep.faces.resize(1);
  brep::Model model(std::move(plc), std::move(brep));
  const DomainTree tree = build_sizing_domain(*box({0, 0, 0}, {1, 1, 1}), sized(1));
  log::clear();
  auto got = fill_regions(model, b, {}, tree, sized(1));
  auto logged = log::take();
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->tets.empty());
  EXPECT_EQ(got->points, b.points);
  EXPECT_EQ(got->faces.size(), 4u);
  EXPECT_EQ(stat(logged, "volume.steiner_points"), 0);
  EXPECT_EQ(stat(logged, "volume.interior_points"), 0);
}

// Every region takes the whole point limit, the block regions of one owner too (the limit
// holds per block); an owner at its limit is named once, and the counts do not depend on
// the threads.
TEST(FillRegions, EveryRegionTakesThePointLimitOnItsOwn) {
  auto model = model_of({{geom::solid_box({0, 0, 0}, {1, 1, 1}).value(), 1},
                         {geom::solid_box({1, 0, 0}, {3, 1, 1}).value(), 2}});
  ASSERT_TRUE(model);
  MeshParams params = sized(0.1);
  params.max_points = 300;
  const DomainTree tree = build_sizing_domain(*model, params);
  const auto surface = surface::boundary_keeping(*model, tree, params);
  ASSERT_TRUE(surface.has_value());
  // The points each region added after the surface's, and the warnings.
  auto fill = [&](std::span<const std::uint32_t> owners) {
    log::clear();
    auto got = fill_regions(*model, surface->first, {}, tree, params, owners);
    const auto logged = log::take();
    EXPECT_TRUE(got.has_value());
    std::map<std::uint32_t, std::set<std::uint32_t>> added;
    for (std::size_t t = 0; t < got->tets.size(); ++t) {
      for (const std::uint32_t v : got->tets[t]) {
        if (v >= surface->first.points.size()) added[got->tet_regions[t]].insert(v);
      }
    }
    std::vector<std::string> warned;
    for (const auto& e : logged.events) {
      if (e.level == log::Level::Warn && e.stage == "volume.refine") warned.push_back(e.message);
    }
    return std::pair{std::array<std::size_t, 2>{added[1].size(), added[2].size()}, warned};
  };
  const std::vector<std::uint32_t> one_owner{0, 7, 7};
  const auto [blocks, warned] = fill(one_owner);
  EXPECT_GT(blocks[0], 250u);
  EXPECT_GT(blocks[1], 250u);
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_TRUE(warned[0].starts_with(
      "region 7 stopped at the point limit (max_points = 300 in one of its blocks) with edges up to "))
      << warned[0];
  {
    ThreadLimit limit(1);
    EXPECT_EQ(fill(one_owner).first, blocks);
  }
  const auto [own, each] = fill({});
  EXPECT_EQ(own, blocks);
  ASSERT_EQ(each.size(), 2u);
  EXPECT_TRUE(each[0].starts_with("region 1 stopped at the point limit (max_points = 300) with edges up to "))
      << each[0];
  EXPECT_TRUE(each[1].starts_with("region 2 ")) << each[1];
  params.max_points = kNoPointLimit;
  EXPECT_TRUE(fill(one_owner).second.empty());
}

TetMesh periodic_fixture() {
  TetMesh m;
  // Face 0 at x = 0, face 1 at x = 1 with a near-twin of point 1, face 2 elsewhere.
  m.points = {{0, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}, {1, 1, 0}, {1, 0, 1}, {1, 1, 1e-9}, {5, 5, 5}};
  m.faces = {SurfaceFace{.tri = {0, 1, 2}, .face = 0}, SurfaceFace{.tri = {3, 6, 5}, .face = 1},
             SurfaceFace{.tri = {3, 4, 5}, .face = 1}, SurfaceFace{.tri = {7, 7, 7}, .face = 2}};
  return m;
}

TEST(PeriodicPoints, PairEachMasterPointWithTheFirstSlavePointInCellOrder) {
  const TetMesh m = periodic_fixture();
  // Points 4 and 6 both lie within the tolerance of the moved point 1, in one cell, where
  // the lower id went in first.
  auto got = periodic_points(m, std::vector<PeriodicPair>{{{1, 0, 0}, 0, 1}});
  EXPECT_EQ(got, (std::vector<std::array<std::uint64_t, 2>>{{0, 3}, {1, 4}, {2, 5}}));
  // A slave face without mesh faces, and a shift that lands nowhere, give no pairs.
  EXPECT_TRUE(periodic_points(m, std::vector<PeriodicPair>{{{1, 0, 0}, 0, 9}}).empty());
  EXPECT_TRUE(periodic_points(m, std::vector<PeriodicPair>{{{2, 0, 0}, 0, 1}}).empty());
  // Pairs in the order of the periodic list.
  auto two = periodic_points(m, std::vector<PeriodicPair>{{{-1, 0, 0}, 1, 0}, {{1, 0, 0}, 0, 1}});
  EXPECT_EQ(two.size(), 7u);  // point 6 of face 1 finds point 1 as well
  EXPECT_EQ(two.front(), (std::array<std::uint64_t, 2>{3, 0}));
  EXPECT_TRUE(periodic_points(m, {}).empty());
}

TEST(PeriodicPoints, FarShiftsSaturateInsteadOfWrapping) {
  const TetMesh m = periodic_fixture();
  EXPECT_TRUE(periodic_points(m, std::vector<PeriodicPair>{{{1e308, -1e308, 0}, 0, 1}}).empty());
  EXPECT_TRUE(periodic_points(m, std::vector<PeriodicPair>{{{std::nan(""), 0, 0}, 0, 1}}).empty());
}

// Filling the regions fails on one and on many threads, naming `region` as the one that
// cannot be filled.
void expect_not_filled(const brep::Model& model, const Boundary& b, const DomainTree& tree, double h,
                       std::uint32_t region) {
  for (int threads : {1, 8}) {
    ThreadLimit limit(threads);
    auto got = fill_regions(model, b, {}, tree, sized(h));
    ASSERT_FALSE(got.has_value());
    const auto* e = got.error().as<MeshError::NotFilled>();
    ASSERT_NE(e, nullptr) << got.error().display();
    EXPECT_EQ(e->region, region) << threads << " threads";
  }
}

// Regions that fill beside one that cannot: the one that cannot is reported, however far
// the others got.
TEST(FillRegions, ARegionThatCannotBeFilledAmongOthersThatCanIsReported) {
  Boundary b;
  for (const double x : {0.0, 5.0, 10.0}) {
    const double z = x == 10.0 ? 0.0 : 1.0;  // the last tetrahedron is flat
    b.points.insert(b.points.end(), {{x, 0, 0}, {x + 1, 0, 0}, {x, 1, 0}, {x + 0.25, 0.25, z}});
  }
  for (std::uint32_t k = 0; k < 3; ++k) {
    const std::uint32_t o = 4 * k;
    b.face_tris.push_back({{o, o + 2, o + 1}, {o, o + 1, o + 3}, {o + 1, o + 2, o + 3}, {o, o + 3, o + 2}});
  }
  geom::TaggedPlc plc;
  brep::Brep brep;
  brep.faces = faces_between({{0, 7}, {0, 3}, {0, 9}});
  brep::Model model(std::move(plc), std::move(brep));
  expect_not_filled(model, b, build_sizing_domain(*box({0, 0, 0}, {11, 1, 1}), sized(0.2)), 0.2, 9);
}

TEST(FillRegions, TheLowestRegionThatCannotBeFilledIsReported) {
  // Two flat tetrahedra (their fourth corner in the plane of the other three), closed but
  // without volume: neither region can be filled. Region 7's face comes first.
  Boundary b;
  b.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.25, 0.25, 0}, {5, 0, 0}, {6, 0, 0}, {5, 1, 0}, {5.25, 0.25, 0}};
  b.face_tris = {{{0, 1, 2}, {0, 3, 1}, {1, 3, 2}, {0, 2, 3}}, {{4, 5, 6}, {4, 7, 5}, {5, 7, 6}, {4, 6, 7}}};
  geom::TaggedPlc plc;
  brep::Brep brep;
  brep.faces = faces_between({{0, 7}, {0, 3}});
  brep::Model model(std::move(plc), std::move(brep));
  expect_not_filled(model, b, build_sizing_domain(*box({0, 0, 0}, {6, 1, 1}), sized(1)), 1, 3);
}

// In a box of side 2 (region 1), a spherical pocket of radius 0.5 and in it a ball of
// radius 0.49 (region 2) moved off its centre by 0.005: a gap of the outside between 0.005
// and 0.015 wide all round, which the pocket's chords at a size of 1 sag well across.
std::unique_ptr<const brep::Model> ball_in_a_pocket() {
  return model_of({{geom::solid_box({-1, -1, -1}, {1, 1, 1}).value(), 1},
                   {geom::icosphere({0, 0, 0}, 4, 0.5).value(), 0},
                   {geom::icosphere({0.005, 0, 0}, 4, 0.49).value(), 2}});
}

TEST(NarrowGaps, AreMeasuredBetweenTheSurfacesAndFitChordsThatSagAQuarterOfThem) {
  const auto model = ball_in_a_pocket();
  ASSERT_TRUE(model);
  const DomainTree tree = build_sizing_domain(*model, sized(1));
  const std::vector<GapWall> walls = narrow_gaps(*model, tree);
  ASSERT_FALSE(walls.empty());
  std::set<std::uint32_t> regions;
  for (const GapWall& w : walls) {
    const auto& r = model->plc.regions[w.facet];
    regions.insert(r[0] + r[1]);
    // Between the two spheres, whatever the facets' own distance.
    EXPECT_GE(w.gap, 0.005 - 1e-9);
    EXPECT_LE(w.gap, 0.015 + 1e-9);
    const double radius = r[0] + r[1] == 1 ? 0.5 : 0.49;
    EXPECT_LT(w.fitting, w.size);
    EXPECT_NEAR(w.fitting * w.fitting / (8 * radius), w.gap / 4, 1e-9);
  }
  // Both walls, each by its own curvature.
  EXPECT_EQ(regions, (std::set<std::uint32_t>{1, 2}));
}

TEST(MeshScene, WallsCrossingANarrowGapAreMeshedAgainApartAlikeOnOneThreadAndMany) {
  const auto model = ball_in_a_pocket();
  ASSERT_TRUE(model);
  std::optional<TetMesh> one;
  for (int threads : {1, 2, 8}) {
    ThreadLimit limit(threads);
    Outcome got = run(*model, sized(1));
    ASSERT_TRUE(got.mesh.has_value()) << got.mesh.error().display();
    EXPECT_TRUE(std::ranges::any_of(got.log.events, [](const log::Event& e) { return e.stage == "mesher.gaps"; }));
    expect_conforming(*got.mesh);
    const auto volumes = region_volumes(*got.mesh);
    EXPECT_NEAR(volumes.at(2), 4 * M_PI / 3 * 0.49 * 0.49 * 0.49, 0.01);
    if (!one) {
      one = std::move(*got.mesh);
      continue;
    }
    EXPECT_EQ(one->points, got.mesh->points) << threads;
    EXPECT_EQ(one->tets, got.mesh->tets) << threads;
    EXPECT_EQ(one->faces, got.mesh->faces) << threads;
  }
}

}  // namespace
}  // namespace tolvex::tet
