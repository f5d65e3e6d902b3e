/*
 * Tests a meshing run of Geometry through a Mesher whose volume, surface, draft and flat callbacks
 * are scripted lambdas, so each test sees the parameters of every attempt and decides what it
 * returns. The tests cover rescaling towards a target count, and how mesher failures, internal
 * errors and exhausted memory reach the caller. They also cover which solids are flagged as read
 * from files, what the run hands back (mesh, labels, run log, model) and how MeshOptions and
 * SurfaceOptions are read and range-checked before any attempt. Script records every call, volume
 * and surface alike, in call order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "exact/log.hpp"
#include "front/builder.hpp"
#include "front/geometry.hpp"
#include "front/mesh.hpp"
#include "front/values.hpp"
#include "platform/memory.hpp"

namespace tolvex::front {
namespace {

using namespace testing;
using geom::Vec3;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// n copies of one tetrahedron in region 1.
tet::TetMesh tets(std::size_t n) {
  // The n tetrahedra all reuse the same four corners, so results differ only in their count.
  // point_class is sized to match the points.
  tet::TetMesh m;
  m.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  m.point_class.resize(4);
  m.tets.assign(n, {0, 1, 2, 3});
  m.tet_regions.assign(n, 1);
  return m;
}

// A stand-in for the mesher: answers each volume attempt with the next count of its
// script (the last one repeats) and remembers the parameters it was given.
struct Script {
  // Counts are picked by attempt number: attempt k returns counts[min(k, size) - 1], so {2000,
  // 1000} gives 2000, then 1000, then 1000 again. Volume calls need a non-empty list, or .at
  // throws.
  std::vector<std::size_t> counts;
  // One-based, and compared with the size of `seen`, which surface calls also grow. The surface
  // callback fails whenever this is set, whatever its value.
  std::optional<std::size_t> fail_on;  // attempt number that fails
  // The parameters of every call in order; tests use its size as the number of attempts made.
  std::vector<tet::MeshParams> seen;
  // Raw pointers, kept only to compare which model object each call received.
  std::vector<const brep::Model*> models;

  Mesher mesher() {
    Mesher m;
    m.volume = [this](const geom::Scene&, const std::shared_ptr<const brep::Model>& model, const tet::MeshParams& p,
                      const std::vector<bool>&) -> std::expected<tet::TetMesh, std::string> {
      seen.push_back(p);
      models.push_back(model.get());
      // `seen` already holds this attempt, so its size is this attempt's one-based number.
      if (fail_on && *fail_on == seen.size()) return std::unexpected("cannot mesh: region 1 is not closed");
      return tets(counts.at(std::min(seen.size(), counts.size()) - 1));
    };
    m.surface = [this](const geom::Scene&, const std::shared_ptr<const brep::Model>& model, const tet::MeshParams& p,
                       const std::vector<bool>&) -> std::expected<tet::SurfaceMesh, std::string> {
      seen.push_back(p);
      models.push_back(model.get());
      if (fail_on) return std::unexpected("cannot mesh face 3 (plane): its mesh is empty.");
      tet::SurfaceMesh s;
      s.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
      s.faces.resize(1);
      s.faces[0].tri = {0, 1, 2};
      return s;
    };
    return m;
  }
};

Geometry one_box() {
  Geometry g;
  add_box(g, {0, 0, 0}, {1, 1, 1});
  return g;
}

// maxh 1.0 makes a run's maxh equal to its scale s, and tol_surf 0.01 becomes 0.01·s² after
// scaling.
MeshOptions targeting(std::uint64_t target) {
  MeshOptions o;
  o.maxh = 1.0;
  o.tol_surf = 0.01;
  o.target_elements = target;
  return o;
}

struct TargetCase {
  const char* name;
  std::uint64_t target;
  // The tetrahedron counts the mesher returns, one per run; the last one repeats.
  std::vector<std::size_t> counts;
  // The size scale of each run in order; its length is the number of runs.
  std::vector<double> scales;
};

void PrintTo(const TargetCase& c, std::ostream* os) { *os << c.name; }

class TargetCount : public ::testing::TestWithParam<TargetCase> {};

// With a target of 1000, a count of 1200 rescales sizes by cbrt(1200/1000) ≈ 1.063. A count of
// 1050 lies within 6% and ends the run. A count of 0 counts as 1, giving cbrt(0.001) = 0.1. Scales
// multiply from run to run, and no more than six runs are made.
TEST_P(TargetCount, ScalesSizesByTheCubeRootOfCountOverTarget) {
  const TargetCase& c = GetParam();
  Script script{c.counts, {}, {}, {}};
  const Geometry g = one_box();
  const Mesh m = ok(g.mesh(targeting(c.target), script.mesher()));
  ASSERT_EQ(script.seen.size(), c.scales.size());
  const tet::MeshParams& base = script.seen.front();
  // The first run keeps the given maxh of 1.0, so each later maxh is its scale times 1.
  ASSERT_EQ(base.maxh, 1.0);
  for (std::size_t i = 0; i < c.scales.size(); ++i) {
    const double s = script.seen[i].maxh;
    // The tolerance is relative because the scales range from 0.1 to about 2.5.
    EXPECT_NEAR(s, c.scales[i], 1e-14 * c.scales[i]) << "run " << i;
    // Every run scales the first run's parameters: sizes by s, tolerances by s squared.
    EXPECT_EQ(script.seen[i], base.scaled(s)) << "run " << i;
    EXPECT_NEAR(script.seen[i].tol_surf, 0.01 * s * s, 1e-15) << "run " << i;
  }
  // The run hands out the last attempt's mesh even when it misses the target, as in
  // stops_after_six_runs with 2000.
  EXPECT_EQ(m.mesh.tets.size(), c.counts.at(std::min(c.counts.size(), c.scales.size()) - 1));
}

// Cube roots of count over target, for the expected scales.
const double kC12 = std::cbrt(1.2), kC09 = std::cbrt(0.9), kC2 = std::cbrt(2.0);

INSTANTIATE_TEST_SUITE_P(
    Runs, TargetCount,
    ::testing::Values(TargetCase{"no_target_runs_once", 0, {5000}, {1.0}},
                      TargetCase{"within_six_percent_runs_once", 1000, {1050}, {1.0}},
                      TargetCase{"too_many_makes_sizes_larger", 1000, {1200, 1000}, {1.0, kC12}},
                      TargetCase{"too_few_makes_sizes_smaller", 1000, {900, 1000}, {1.0, kC09}},
                      TargetCase{"no_tetrahedra_count_as_one", 1000, {0, 1000}, {1.0, std::cbrt(0.001)}},
                      TargetCase{"scales_accumulate", 1000, {2000, 2000, 1000}, {1.0, kC2, kC2 * kC2}},
                      TargetCase{"stops_after_six_runs",
                                 1000,
                                 {2000},
                                 {1.0, kC2, kC2 * kC2, kC2 * kC2 * kC2, kC2 * kC2 * kC2 * kC2,
                                  kC2 * kC2 * kC2 * kC2 * kC2}}),
    [](const auto& info) { return std::string(info.param.name); });

// Without a global size the first run takes the size at which the target's count of
// regular tetrahedra fills the model's volume, and the re-runs scale it.
TEST(MeshRun, WithoutAGlobalSizeTheTargetSetsTheFirstSize) {
  Script script{{1200, 1000}, {}, {}, {}};
  const Geometry g = one_box();
  MeshOptions o;
  o.target_elements = 1000;
  const Mesh m = ok(g.mesh(o, script.mesher()));
  ASSERT_EQ(script.seen.size(), 2u);
  // A regular tetrahedron of edge h has volume h³/(6√2). Filling the unit box with 1000 of them
  // gives h³ = 6√2/1000, so h ≈ 0.204.
  const double h = std::cbrt(6 * std::sqrt(2.0) / 1000);
  EXPECT_NEAR(script.seen[0].maxh, h, 1e-12);
  EXPECT_NEAR(script.seen[1].maxh, h * std::cbrt(1.2), 1e-12);
  EXPECT_EQ(m.mesh.tets.size(), 1000u);
}

// Memory that runs out in a stage of the mesher reaches the caller as OutOfMemory, whose
// text names the stage, what the sizes asked for and the setting to change.
TEST(MeshRun, MemoryThatRunsOutNamesTheStageAndTheSetting) {
  // The callbacks throw with a stage name only; the text the caller sees adds the size estimate
  // and the setting to change.
  Mesher runs_out;
  runs_out.volume = [](const geom::Scene&, const std::shared_ptr<const brep::Model>&, const tet::MeshParams&,
                       const std::vector<bool>&) -> std::expected<tet::TetMesh, std::string> {
    throw OutOfMemory("memory ran out in surface meshing");
  };
  runs_out.surface = [](const geom::Scene&, const std::shared_ptr<const brep::Model>&, const tet::MeshParams&,
                        const std::vector<bool>&) -> std::expected<tet::SurfaceMesh, std::string> {
    throw OutOfMemory("memory ran out in the sizing tree");
  };
  const Geometry g = one_box();
  MeshOptions o;
  o.maxh = 0.1;
  try {
    (void)g.mesh(o, runs_out);
    FAIL() << "no exception";
  } catch (const OutOfMemory& e) {
    const std::string text = e.what();
    // 8486 matches 6√2/0.1³ ≈ 8485.3 regular tetrahedra of edge 0.1 in the unit box, rounded up.
    // The memory figure after "can use " is not checked; only the prefix and the advice at the end
    // are.
    EXPECT_TRUE(text.starts_with("memory ran out in surface meshing, where the sizes ask for about 8486 tetrahedra "
                                 "and about 1386 boundary triangles, about 42 MB, and this process can use "))
        << text;
    EXPECT_TRUE(text.ends_with("; raise maxh")) << text;
  }
  o.maxh.reset();
  // Once the size comes from a target rather than maxh, the advice names target_elements.
  o.target_elements = 1000;
  try {
    (void)g.mesh(o, runs_out);
    FAIL() << "no exception";
  } catch (const OutOfMemory& e) {
    EXPECT_TRUE(std::string(e.what()).ends_with("; lower target_elements")) << e.what();
  }
  SurfaceOptions so;
  so.target_triangles = 500;
  try {
    (void)g.surface_mesh(so, runs_out);
    FAIL() << "no exception";
  } catch (const OutOfMemory& e) {
    // The surface run reports the surface callback's stage and advises on target_triangles.
    EXPECT_TRUE(std::string(e.what()).starts_with("memory ran out in the sizing tree, where the sizes ask for about "))
        << e.what();
    EXPECT_NE(std::string(e.what()).find(" boundary triangles, about "), std::string::npos) << e.what();
    EXPECT_TRUE(std::string(e.what()).ends_with("; lower target_triangles")) << e.what();
  }
}

// A run towards a target judges only the mesh it hands out for tetrahedra flat across walls
// a hair apart: a first run flat at its own size is rescaled as any other, and a last one
// flat is refused in the check's words.
TEST(MeshRun, ARunTowardsATargetJudgesOnlyTheMeshItHandsOutForFlatTetrahedra) {
  // Runs towards a target use draft, and flat judges only the final mesh. In the first case the
  // 2000-count first run is flat, yet it is simply rescaled, and the 1000-count second run passes.
  // In the second case the final mesh is flat and the run is refused with flat's text.
  struct Case {
    std::size_t flat;  // the count of the run whose mesh lies flat
    bool refused;
  };
  for (const Case c : {Case{2000, false}, Case{1000, true}}) {
    Script script{{2000, 1000}, {}, {}, {}};
    Mesher m = script.mesher();
    // draft takes the scripted volume, so Script still counts the attempts.
    m.draft = m.volume;
    m.volume = [](const geom::Scene&, const std::shared_ptr<const brep::Model>&, const tet::MeshParams&,
                  const std::vector<bool>&) -> std::expected<tet::TetMesh, std::string> {
      ADD_FAILURE() << "a run towards a target ran the checked mesher";
      return std::unexpected("checked");
    };
    std::vector<tet::MeshParams> judged;
    m.flat = [&](const std::shared_ptr<const brep::Model>&, const tet::MeshParams& p, const tet::TetMesh& mesh,
                 const std::vector<bool>&) -> std::optional<std::string> {
      judged.push_back(p);
      if (mesh.tets.size() == c.flat) return "cannot mesh: flat";
      return std::nullopt;
    };
    const auto r = one_box().mesh(targeting(1000), m);
    ASSERT_EQ(script.seen.size(), 2u);
    ASSERT_EQ(judged.size(), 1u);
    // flat is called once, with the parameters of the last attempt.
    EXPECT_EQ(judged[0], script.seen.back());
    ASSERT_EQ(!r, c.refused);
    if (!r) EXPECT_EQ(r.error().message(), "cannot mesh: flat");
  }
}

TEST(MeshRun, AFailedRunEndsTheRequestWithTheMeshersExplanation) {
  // The first attempt returns 2000 and is rescaled, and the second fails. The error keeps the
  // mesher's text as a Mesh error, and no third attempt follows.
  Script script{{2000}, 2, {}, {}};
  auto r = one_box().mesh(targeting(1000), script.mesher());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Kind::Mesh);
  EXPECT_EQ(r.error().message(), "cannot mesh: region 1 is not closed");
  EXPECT_EQ(script.seen.size(), 2u);
}

// InternalError text is embedded in a Mesh error. A thrown non-exception value such as 7 is
// reported as "panic". std::bad_alloc is not converted and reaches the caller as it is.
TEST(MeshRun, AnInternalFailureInsideTheMesherBecomesAMeshingError) {
  const Geometry g = one_box();
  Mesher throws_internal;
  throws_internal.volume = [](const geom::Scene&, const std::shared_ptr<const brep::Model>&,
                              const tet::MeshParams&, const std::vector<bool>&) -> std::expected<tet::TetMesh, std::string> {
    throw InternalError("index out of range: 7 of 3");
  };
  auto r = g.mesh({}, throws_internal);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Kind::Mesh);
  EXPECT_EQ(r.error().message(),
            "cannot mesh: the mesher failed inside (index out of range: 7 of 3), an internal error; please report it "
            "with the input");
  Mesher throws_other;
  throws_other.volume = [](const geom::Scene&, const std::shared_ptr<const brep::Model>&,
                           const tet::MeshParams&, const std::vector<bool>&) -> std::expected<tet::TetMesh, std::string> { throw 7; };
  EXPECT_EQ(error_of(g.mesh({}, throws_other)),
            "cannot mesh: the mesher failed inside (panic), an internal error; please report it with the input");
  Mesher out_of_memory;
  out_of_memory.volume = [](const geom::Scene&, const std::shared_ptr<const brep::Model>&,
                            const tet::MeshParams&, const std::vector<bool>&) -> std::expected<tet::TetMesh, std::string> {
    throw std::bad_alloc();
  };
  EXPECT_THROW((void)g.mesh({}, out_of_memory), std::bad_alloc);
}

// The mesher learns which solids were read from files, whose faces a failure sends to the
// CAD: an STL import and its copy, and the bodies of a STEP file, not a box built here.
TEST(MeshRun, TellsTheMesherWhichSolidsWereReadFromFiles) {
  Geometry g = one_box();
  ok(g.add_solid("import", D({{"path", S(std::string(TOLVEX_TEST_DATA) + "/import/cube_ascii.stl")}}), std::nullopt,
                 false));
  ok(g.copy(Object::solid(2, 1)));
  ok(g.add_named_solids({NamedBody{"part", box({5, 5, 5}, {6, 6, 6})}}, std::nullopt));
  std::vector<std::vector<bool>> told;
  Mesher spy;
  spy.volume = [&](const geom::Scene&, const std::shared_ptr<const brep::Model>&, const tet::MeshParams&,
                   const std::vector<bool>& from_file) -> std::expected<tet::TetMesh, std::string> {
    told.push_back(from_file);
    return tets(1);
  };
  spy.surface = [&](const geom::Scene&, const std::shared_ptr<const brep::Model>&, const tet::MeshParams&,
                    const std::vector<bool>& from_file) -> std::expected<tet::SurfaceMesh, std::string> {
    told.push_back(from_file);
    return std::unexpected("cannot mesh: told");
  };
  MeshOptions o;
  o.maxh = 0.5;
  // The volume callback returns a mesh so this run succeeds; the surface result is ignored, and
  // only the flags it was given are checked.
  ASSERT_TRUE(g.mesh(o, spy));
  SurfaceOptions so;
  so.maxh = 0.5;
  (void)g.surface_mesh(so, spy);
  const std::vector<bool> expected{false, true, true, true};
  EXPECT_EQ(told, (std::vector<std::vector<bool>>{expected, expected}));
}

// True when the run's timings hold an entry with this stage name.
bool has_stage(const Run& run, std::string_view name) {
  return std::any_of(run.timings.begin(), run.timings.end(), [&](const auto& t) { return t.first == name; });
}

TEST(MeshRun, ReturnsTheMeshWithQualityLabelsRunLogAndModel) {
  Geometry g = one_box();
  g.label_solid(0, "W");
  g.label_tag(3, "wall");
  // Naming two selections "inlet" merges them into one face name with two ids.
  ok(g.name(faces_of_role(kMinusX), "inlet"));
  ok(g.name(faces_of_role(1), "inlet"));
  // A stat recorded before the run must not show up in the run's log.
  exact::log::stat("before.the.run", 1.0);
  Script script{{7}, {}, {}, {}};
  const Mesh m = ok(g.mesh({}, script.mesher()));
  EXPECT_EQ(m.mesh.tets.size(), 7u);
  EXPECT_EQ(m.quality, tet::quality_stats(m.mesh));
  EXPECT_EQ(m.labels, ok(g.labels()));
  ASSERT_EQ(m.labels.face_names.size(), 1u);
  EXPECT_EQ(m.labels.face_names[0].ids.size(), 2u);
  EXPECT_EQ(m.labels.solids.at(0).label, "W");
  EXPECT_EQ(m.model, ok(g.model()));
  // The mesher receives the same model object that the result carries.
  EXPECT_EQ(script.models.at(0), m.model.get());
  EXPECT_TRUE(has_stage(m.run, "assemble.total"));
  EXPECT_TRUE(has_stage(m.run, "mesh.total"));
  EXPECT_TRUE(
      std::any_of(m.run.stats.begin(), m.run.stats.end(), [](const auto& s) { return s.first == "mesh.tets"; }));
  EXPECT_FALSE(std::any_of(m.run.stats.begin(), m.run.stats.end(),
                           [](const auto& s) { return s.first == "before.the.run"; }));
  // A second run on the unchanged builder meshes the same model.
  const Mesh again = ok(g.mesh({}, script.mesher()));
  // An unchanged builder hands back the same model object, not an equal one.
  EXPECT_EQ(again.model, m.model);
}

TEST(MeshRun, HandsTheMesherThePairsAndTheRunsOptions) {
  Geometry g;
  add_box(g, {0, 0, 0}, {1, 1, 1});
  add_box(g, {3, 0, 0}, {4, 1, 1});
  ok(g.periodic(faces_of_role(kMinusX, 0), faces_of_role(kMinusX, 1), std::nullopt));
  MeshOptions o;
  o.max_points = 1234;
  o.min_h_surf = 0.01;
  o.cells_across = 0.0;
  o.maxh_vol = 0.3;
  Script script{{1}, {}, {}, {}};
  ok(g.mesh(o, script.mesher()));
  const tet::MeshParams& p = script.seen.at(0);
  // The periodic pairs set on the builder reach the mesher as they are.
  EXPECT_EQ(p.periodic, ok(g.periodic_pairs()));
  EXPECT_EQ(p.periodic.size(), 1u);
  EXPECT_EQ(p.max_points, 1234u);
  EXPECT_EQ(p.min_h_surf, 0.01);
  EXPECT_EQ(p.maxh_vol, 0.3);
  // Volume runs get min_angle 0 and target_triangles 0, unlike the surface run below, which gets
  // 20 and its target.
  EXPECT_EQ(p.min_angle, 0.0);
  EXPECT_EQ(p.target_triangles, 0u);
  // Thickness caps reach the mesher when cells_across is on.
  o.cells_across = 4.0;
  ok(g.mesh(o, script.mesher()));
  const tet::MeshParams& capped = script.seen.at(1);
  EXPECT_EQ(capped.cells_across, 4.0);
  // With cells_across at 0, no thickness caps are asked for; at 4, maxh_regions is filled.
  EXPECT_FALSE(capped.maxh_regions.empty());
}

TEST(MeshRun, FailsBeforeMeshingWhenTheModelDoesNotAssembleOrASizeIsBad) {
  Geometry g;
  ok(g.add_faceted(broken_box(), {}, std::nullopt, false));
  Script script{{1}, {}, {}, {}};
  // The broken box fails to assemble, and both mesh and surface_mesh report this as Invalid before
  // calling the mesher.
  auto r = g.mesh({}, script.mesher());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Kind::Invalid);
  EXPECT_EQ(r.error().message(), "solid 0 does not assemble: a coordinate is not finite");
  EXPECT_EQ(error_of(g.surface_mesh({}, script.mesher())), "solid 0 does not assemble: a coordinate is not finite");
  // A bad size is reported first, before the model is even asked for.
  MeshOptions zero;
  zero.maxh = 0.0;
  EXPECT_EQ(error_of(g.mesh(zero, script.mesher())), "maxh must be a positive finite size, got 0");
  // No call was recorded, so neither the bad model nor the bad size reached the mesher.
  EXPECT_TRUE(script.seen.empty());
}

TEST(SurfaceMeshRun, UsesTheSurfaceParametersAndRecordsNoStagesOfItsOwn) {
  Geometry g;
  add_box(g, {0, 0, 0}, {1, 1, 1});
  add_box(g, {3, 0, 0}, {4, 1, 1});
  ok(g.periodic(faces_of_role(kMinusX, 0), faces_of_role(kMinusX, 1), std::nullopt));
  g.label_tag(5, "x");
  SurfaceOptions o;
  o.target_triangles = 1000;
  o.maxh_surf = 0.2;
  // Empty counts are enough here because only the surface callback runs.
  Script script{{}, {}, {}, {}};
  const SurfaceMesh s = ok(g.surface_mesh(o, script.mesher()));
  ASSERT_EQ(script.seen.size(), 1u);
  const tet::MeshParams& p = script.seen[0];
  // The surface run drops the periodic pairs and has no point limit, cells_across or size floor,
  // whatever the volume defaults are.
  EXPECT_TRUE(p.periodic.empty());
  EXPECT_EQ(p.max_points, tet::kNoPointLimit);
  EXPECT_EQ(p.min_angle, 20.0);
  EXPECT_EQ(p.cells_across, 0.0);
  EXPECT_EQ(p.min_h_surf, 0.0);
  EXPECT_EQ(p.target_triangles, 1000u);
  EXPECT_EQ(p.maxh_surf, 0.2);
  EXPECT_EQ(s.mesh.faces.size(), 1u);
  EXPECT_EQ(s.labels.tag_labels, (std::map<std::uint32_t, std::string>{{5, "x"}}));
  EXPECT_FALSE(has_stage(s.run, "assemble.total"));
  EXPECT_FALSE(has_stage(s.run, "mesh.total"));
  EXPECT_TRUE(std::any_of(s.run.stats.begin(), s.run.stats.end(),
                          [](const auto& st) { return st.first == "surface.faces"; }));
  // fail_on makes the surface callback fail on its first call.
  Script failing{{}, 1, {}, {}};
  auto r = g.surface_mesh({}, failing.mesher());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Kind::Mesh);
  EXPECT_EQ(r.error().message(), "cannot mesh face 3 (plane): its mesh is empty.");
}

// Face names that repeat merge, with ids in the order they were named, so the second box's face
// comes before the first's. A name whose selection later matches nothing stays, with no ids.
TEST(Labels, MergeNamesAndKeepSelectionsThatNowMatchNothing) {
  Geometry g;
  add_box(g, {0, 0, 0}, {1, 1, 1});
  add_box(g, {3, 0, 0}, {4, 1, 1});
  ok(g.name(faces_of_role(kMinusX, 1), "x"));
  ok(g.name(faces_of_role(1, 0), "top"));
  ok(g.name(faces_of_role(kMinusX, 0), "x"));
  brep::EdgeFilter e;
  e.between = std::array<std::uint32_t, 2>{2, 0};
  ok(g.name(Scope{Scope::Level::Edge, std::nullopt, std::nullopt, e}, "rims"));
  const auto second = ok(g.resolve(faces_of_role(kMinusX, 1)));
  const auto first = ok(g.resolve(faces_of_role(kMinusX, 0)));
  const auto top = ok(g.resolve(faces_of_role(1, 0)));
  Labels l = ok(g.labels());
  ASSERT_EQ(l.face_names.size(), 2u);
  EXPECT_EQ(l.face_names[0].name, "x");
  EXPECT_EQ(l.face_names[0].ids, (std::vector<std::uint32_t>{second.at(0), first.at(0)}));
  EXPECT_EQ(l.face_names[1], (NamedIds{"top", top}));
  ASSERT_EQ(l.edge_names.size(), 1u);
  EXPECT_EQ(l.edge_names[0].ids.size(), 12u);
  // Cutting solid 1 down to nothing empties the first selection and the edge name.
  ok(g.add_faceted(box({10, 10, 10}, {11, 11, 11}), {}, std::nullopt, false));
  const SolidRef tools[] = {{3, 2}};
  // Intersecting solid 1 with a box far away leaves nothing of it.
  ok(g.intersect({2, 1}, tools));
  l = ok(g.labels());
  EXPECT_EQ(l.face_names[0].ids, (std::vector<std::uint32_t>{ok(g.resolve(faces_of_role(kMinusX, 0))).at(0)}));
  EXPECT_EQ(l.edge_names[0], (NamedIds{"rims", {}}));
}

struct OptionCase {
  const char* name;
  bool surface;
  Value opts;
  std::string message;
};

void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

class OptionReading : public ::testing::TestWithParam<OptionCase> {};

// error_of gives the refusal's text; the readers' texts take the form of Python conversion errors.
TEST_P(OptionReading, RefusesWithTheReadersText) {
  const OptionCase& c = GetParam();
  const std::string got =
      c.surface ? error_of(SurfaceOptions::of_value(c.opts)) : error_of(MeshOptions::of_value(c.opts));
  EXPECT_EQ(got, c.message);
}

// Each reader lists only its own keys: the surface options have no max_points, cells_across,
// target_elements or min_h_surf, and the volume options no target_triangles.
INSTANTIATE_TEST_SUITE_P(
    Texts, OptionReading,
    ::testing::Values(
        OptionCase{"unknown_volume_key", false, D({{"Maxh", F(1)}}),
                   "unknown field `Maxh`, expected one of `maxh`, `max_points`, `grading`, `cells_across`, "
                   "`tol_edge`, `tol_surf`, `maxh_edge`, `maxh_surf`, `maxh_vol`, `target_elements`, `min_h_surf`"},
        OptionCase{"max_points_is_no_surface_key", true, D({{"max_points", I(5)}}),
                   "unknown field `max_points`, expected one of `maxh`, `grading`, `tol_edge`, `tol_surf`, "
                   "`maxh_edge`, `maxh_surf`, `maxh_vol`, `target_triangles`"},
        OptionCase{"size_floor_none", false, D({{"min_h_surf", None()}}),
                   "TypeError: must be real number, not NoneType"},
        OptionCase{"negative_point_budget", false, D({{"max_points", I(-1)}}),
                   "OverflowError: can't convert negative int to unsigned"},
        OptionCase{"fractional_target", false, D({{"target_elements", F(1e4)}}),
                   "TypeError: 'float' object cannot be interpreted as an integer"},
        OptionCase{"target_past_64_bits", true, D({{"target_triangles", Value::wide_integer(1e20)}}),
                   "OverflowError: int too big to convert"},
        OptionCase{"maxh_text", false, D({{"maxh", S("1")}}), "TypeError: must be real number, not str"},
        OptionCase{"grading_list", true, D({{"grading", L({F(1)})}}), "TypeError: must be real number, not list"},
        OptionCase{"key_not_text", true, Value::map(Value::Map{{I(1)}, {F(1)}}), "dict keys must have type str"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OptionReading, TakesDefaultsNoneAndGivenValues) {
  // None leaves maxh and target_elements unset, and the other fields keep their defaults.
  const MeshOptions d = ok(MeshOptions::of_value(D({{"maxh", None()}, {"target_elements", None()}})));
  EXPECT_EQ(d.maxh, std::nullopt);
  EXPECT_EQ(d.max_points, 500000u);
  EXPECT_EQ(d.min_h_surf, 0.0);
  EXPECT_EQ(d.target_elements, std::nullopt);
  const MeshOptions m =
      ok(MeshOptions::of_value(D({{"maxh", I(2)}, {"target_elements", I(300)}, {"cells_across", F(3)}})));
  // An integer is accepted where a real size is read.
  EXPECT_EQ(m.maxh, 2.0);
  EXPECT_EQ(m.target_elements, 300u);
  EXPECT_EQ(m.cells_across, 3.0);
  const SurfaceOptions s = ok(SurfaceOptions::of_value(D({{"target_triangles", I(40)}, {"tol_edge", F(0.1)}})));
  EXPECT_EQ(s.target_triangles, 40u);
  EXPECT_EQ(s.tol_edge, 0.1);
}

struct RangeCase {
  const char* name;
  Value opts;
  std::string message;
};

void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

class OptionRange : public ::testing::TestWithParam<RangeCase> {};

// These options read without error; the range check happens when meshing starts, before the mesher
// is called.
TEST_P(OptionRange, RefusesBeforeAnyWork) {
  const RangeCase& c = GetParam();
  const MeshOptions o = ok(MeshOptions::of_value(c.opts));
  Script script{{1}, {}, {}, {}};
  auto r = one_box().mesh(o, script.mesher());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Kind::Invalid);
  EXPECT_EQ(r.error().message(), c.message);
  EXPECT_TRUE(script.seen.empty());
}

// Sizes and tolerances must be positive and finite, grading and cells_across only finite, and
// min_h_surf finite and at least 0. NaN and infinity are printed as "NaN" and "inf".
INSTANTIATE_TEST_SUITE_P(
    Options, OptionRange,
    ::testing::Values(
        RangeCase{"regression_maxh_zero_hangs", D({{"maxh", F(0)}}), "maxh must be a positive finite size, got 0"},
        RangeCase{"maxh_negative", D({{"maxh", F(-1)}}), "maxh must be a positive finite size, got -1"},
        RangeCase{"maxh_infinite", D({{"maxh", F(kInf)}}), "maxh must be a positive finite size, got inf"},
        RangeCase{"maxh_surf_nan", D({{"maxh_surf", F(kNaN)}}), "maxh_surf must be a positive finite size, got NaN"},
        RangeCase{"maxh_edge_zero", D({{"maxh_edge", F(0)}}), "maxh_edge must be a positive finite size, got 0"},
        RangeCase{"maxh_vol_negative", D({{"maxh_vol", F(-3)}}), "maxh_vol must be a positive finite size, got -3"},
        RangeCase{"tol_surf_zero", D({{"tol_surf", F(0)}}), "tol_surf must be a positive finite tolerance, got 0"},
        RangeCase{"tol_edge_infinite", D({{"tol_edge", F(kInf)}}),
                  "tol_edge must be a positive finite tolerance, got inf"},
        RangeCase{"grading_infinite", D({{"grading", F(kInf)}}), "grading must be finite, got inf"},
        RangeCase{"cells_across_infinite", D({{"cells_across", F(kInf)}}), "cells_across must be finite, got inf"},
        RangeCase{"size_floor_negative", D({{"min_h_surf", F(-0.5)}}),
                  "min_h_surf must be a finite size of 0 or more, got -0.5"}),
    [](const auto& info) { return std::string(info.param.name); });

// surface_mesh refuses a zero maxh with the same text, and no attempt is made.
TEST(OptionRange, SurfaceOptionsPassTheSameChecks) {
  SurfaceOptions o;
  o.maxh = 0.0;
  Script script{{}, {}, {}, {}};
  EXPECT_EQ(error_of(one_box().surface_mesh(o, script.mesher())), "maxh must be a positive finite size, got 0");
  EXPECT_TRUE(script.seen.empty());
}

}  // namespace
}  // namespace tolvex::front
