// The finishing driver: its passes in order with their run-log stages, its counts, the
// pinned points of periodic faces, and results that do not depend on the thread count.

#include <gtest/gtest.h>

#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "exact/log.hpp"
#include "platform/parallel.hpp"
#include "tet/finish/finish.hpp"
#include "tet/finish/finish_fixtures.hpp"
#include "tet/finish/improve.hpp"

namespace tolvex::tet::finish {
namespace {

using testing::convex_solid;
using testing::lattice_boxes;

// Collects the first member of each pair, in order, so a test can compare the run log's keys as a
// sequence while ignoring their values.
template <class Pairs>
std::vector<std::string> names(const Pairs& pairs) {
  std::vector<std::string> out;
  for (const auto& p : pairs) out.push_back(p.first);
  return out;
}

// Runs the classifying entry point on the two-region 4-lattice and checks the timing and stat
// names in their exact order; the later index checks rely on that order.
TEST(Finish, RecordsItsStagesAndStatisticsInOrder) {
  auto m = lattice_boxes(4);
  // The log is cleared first so that take returns only this run's entries.
  exact::log::clear();
  const FinishCounts counts = finish_classified(m.complex, *m.model, MeshParams{});
  const auto log = exact::log::take();
  EXPECT_EQ(names(log.timings), (std::vector<std::string>{"finish.shape", "finish.index", "finish.snap",
                                                          "finish.repair", "finish.resnap", "finish.relax",
                                                          "finish.compact", "finish.improve"}));
  EXPECT_EQ(names(log.stats),
            (std::vector<std::string>{"finish.relaxed", "finish.snap_left", "finish.improve_flips",
                                      "finish.improve_moves", "finish.improve_bad_before",
                                      "finish.improve_bad_after"}));
  // In the list above, stats[1] is finish.snap_left and stats[4] is finish.improve_bad_before;
  // reordering the stat names breaks these two index checks.
  EXPECT_EQ(log.stats[1].second, static_cast<double>(counts.snap_left));
  EXPECT_EQ(log.stats[4].second, static_cast<double>(counts.bad_before));
}

TEST(Finish, AGoodMeshOnItsModelIsLeftAsItIs) {
  // Lattice tetrahedra are far from bad and every boundary point sits on its plane.
  auto m = lattice_boxes(4);
  const Complex before = m.complex;
  const BrepShape shape(m.model->brep);
  // The empty braces are an empty pinned list, so every point may move.
  const FinishCounts counts = finish(m.complex, shape, {});
  // Every count must equal a value-initialized FinishCounts, so no pass reported any work.
  EXPECT_EQ(counts, FinishCounts{});
  EXPECT_EQ(validate(m.complex), std::nullopt);
  EXPECT_EQ(m.complex.tets, before.tets);
  EXPECT_EQ(m.complex.faces, before.faces);
  // Points only take their carrier's rounding of themselves.
  for (std::size_t v = 0; v < before.points.size(); ++v) {
    for (int d = 0; d < 3; ++d) EXPECT_NEAR(m.complex.points[v][d], before.points[v][d], 1e-14) << v;
  }
  EXPECT_EQ(m.complex.edge_segments, before.edge_segments);
}

// Uses the 2-lattice with face labels 0 and 3; the expected set is built only from those two
// labels.
TEST(Finish, PinsEveryVertexOfTheFacesOfPeriodicPairs) {
  auto m = lattice_boxes(2);
  const std::uint32_t a = 0, b = 3;
  const PeriodicPair pair{{1, 0, 0}, a, b};
  const auto pinned = pinned_vertices(m.complex, std::vector<PeriodicPair>{pair});
  std::vector<std::uint32_t> expected;
  for (const Face& f : m.complex.faces) {
    if (f.label == a || f.label == b) expected.insert(expected.end(), f.vertices.begin(), f.vertices.end());
  }
  std::sort(expected.begin(), expected.end());
  // Sorting and removing duplicates makes the expectation a sorted list with no repeats, so
  // pinned_vertices must answer in that form too.
  expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
  // Guards against a vacuous pass in which neither label occurs among the complex's faces.
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(pinned, expected);
  // An empty pair list must pin nothing.
  EXPECT_TRUE(pinned_vertices(m.complex, {}).empty());
}

TEST(Finish, PinnedPointsAreNotRelaxed) {
  auto m = convex_solid(geom::icosphere({0, 0, 0}, 2, 1.0).value(), 0.3);
  // This copy is taken before finish changes m.complex, so the unpinned run starts from the same
  // complex.
  Complex free_run = m.complex;
  const BrepShape shape(m.model->brep);
  // The sphere is face 0: pinning it keeps relaxation off all its points.
  const auto pinned = pinned_vertices(m.complex, std::vector<PeriodicPair>{{{0, 0, 0}, 0, 0}});
  ASSERT_FALSE(pinned.empty());
  exact::log::clear();
  finish(m.complex, shape, pinned);
  const auto log = exact::log::take();
  // Relies on finish.relaxed being the first stat, as the ordering test requires.
  ASSERT_EQ(log.stats.front().first, "finish.relaxed");
  EXPECT_EQ(log.stats.front().second, 0.0);
  exact::log::clear();
  finish(free_run, shape, {});
  // The unpinned run must relax something, so the zero above comes from pinning and not from a
  // mesh that needed no relaxation.
  EXPECT_GT(exact::log::take().stats.front().second, 0.0);
}

// Pairs a model's builder with a name, which the generator at the instantiation turns into the
// test-name suffix.
struct Model {
  const char* name;
  testing::Meshed (*build)();
};

const Model kModels[] = {
    {"sphere", [] { return convex_solid(geom::icosphere({0, 0, 0}, 2, 1.0).value(), 0.3); }},
    {"cylinder", [] { return convex_solid(geom::frustum({0, 0, 0}, {0, 0, 2}, 24, 1.0, 1.0).value(), 0.3); }},
    {"planted_boxes",
     [] {
       // Planting slivers moves every third eligible interior point, counting from the first, so
       // the lattice also starts with bad tetrahedra; the count of moved points is not used.
       auto m = lattice_boxes(6);
       testing::plant_slivers(m.complex, 3);
       return m;
     }},
};

class FinishModel : public ::testing::TestWithParam<Model> {};

TEST_P(FinishModel, GivesTheSameComplexOnOneThreadAndOnMany) {
  auto one = GetParam().build();
  auto many = GetParam().build();
  const BrepShape shape_one(one.model->brep);
  const BrepShape shape_many(many.model->brep);
  FinishCounts c1;
  {
    ThreadLimit limit(1);
    c1 = finish(one.complex, shape_one, {});
  }
  const FinishCounts cn = finish(many.complex, shape_many, {});
  EXPECT_EQ(c1, cn);
  // The complexes are compared as whole values, so points, tetrahedra, faces and classes must all
  // match.
  EXPECT_TRUE(one.complex == many.complex);
  EXPECT_EQ(validate(one.complex), std::nullopt);
}

TEST_P(FinishModel, KeepsEveryTetrahedronPositiveAndEveryBoundaryFace) {
  auto m = GetParam().build();
  const std::size_t n_points = m.complex.points.size();
  // Copied before finish runs, so the check below can show that finish leaves the edge chains as
  // they were.
  const auto segments = m.complex.edge_segments;
  const BrepShape shape(m.model->brep);
  const FinishCounts counts = finish(m.complex, shape, {});
  EXPECT_EQ(validate(m.complex), std::nullopt);
  EXPECT_EQ(m.complex.points.size(), n_points);
  EXPECT_EQ(m.complex.edge_segments, segments);
  // bad_after may not exceed the number of tetrahedra that remain.
  EXPECT_LE(counts.bad_after, m.complex.tets.size());
}

TEST_P(FinishModel, EveryPassLeavesAValidRecord) {
  auto m = GetParam().build();
  // Classification runs before the Improver is built, because the Improver's mobility depends on
  // the point classes.
  classify_surface_points(m.complex);
  const BrepShape shape(m.model->brep);
  Improver imp(m.complex, shape, {});
  ASSERT_EQ(imp.validate(), std::nullopt) << "index";
  std::vector<std::uint32_t> all(m.complex.points.size());
  std::iota(all.begin(), all.end(), 0u);
  // Snaps every point id; the ids it returns as left over are snapped again after the first
  // repair.
  const auto left = imp.snap(all);
  ASSERT_EQ(imp.validate(), std::nullopt) << "snap";
  imp.repair(true);
  ASSERT_EQ(imp.validate(), std::nullopt) << "repair";
  imp.snap(left);
  ASSERT_EQ(imp.validate(), std::nullopt) << "resnap";
  imp.repair(false);
  ASSERT_EQ(imp.validate(), std::nullopt) << "repair after the resnap";
  imp.relax_surface(kBadDeg);
  ASSERT_EQ(imp.validate(), std::nullopt) << "relax";
  imp.compact();
  // After compact, the complex is checked with the free validate rather than the Improver's.
  EXPECT_EQ(validate(m.complex), std::nullopt) << "compact";
}

// Many threads snap in waves and defer the bookkeeping of repair to the pool; after every
// pass the record must be the one a single thread leaves, marks and lists included.
TEST_P(FinishModel, EveryPassLeavesTheSameRecordOnOneThreadAndOnMany) {
  // The shape and Improver are optional so they can be emplaced after build; they then refer to
  // this Run's own model and complex, so a Run must not be moved after start. Declaring imp after
  // shape makes imp destroyed first.
  struct Run {
    testing::Meshed m;
    std::optional<BrepShape> shape;
    std::optional<Improver> imp;
    std::vector<std::uint32_t> left;
  };
  auto start = [&](Run& r) {
    r.m = GetParam().build();
    classify_surface_points(r.m.complex);
    r.shape.emplace(r.m.model->brep);
    r.imp.emplace(r.m.complex, *r.shape, std::span<const std::uint32_t>{});
  };
  // Captureless lambdas convert to plain function pointers, so each pass can be applied to either
  // Run.
  const std::vector<std::pair<const char*, void (*)(Run&)>> passes = {
      {"snap",
       [](Run& r) {
         std::vector<std::uint32_t> all(r.m.complex.points.size());
         std::iota(all.begin(), all.end(), 0u);
         r.left = r.imp->snap(all);
       }},
      {"repair", [](Run& r) { r.imp->repair(true); }},
      {"resnap", [](Run& r) { r.left = r.imp->snap(r.left); }},
      {"repair after the resnap", [](Run& r) { r.imp->repair(false); }},
      {"relax", [](Run& r) { r.imp->relax_surface(kBadDeg); }},
  };
  Run one;
  Run many;
  start(one);
  start(many);
  // Each pass runs on one Run with one thread and on the other with eight; the Improvers'
  // bookkeeping is then compared before the next pass.
  for (const auto& [name, pass] : passes) {
    {
      ThreadLimit limit(1);
      pass(one);
    }
    {
      ThreadLimit limit(8);
      pass(many);
    }
    ASSERT_EQ(many.imp->validate(), std::nullopt) << name;
    ASSERT_TRUE(one.m.complex == many.m.complex) << name;
    EXPECT_EQ(one.left, many.left) << name;
    EXPECT_EQ(one.imp->touched(), many.imp->touched()) << name;
    EXPECT_EQ(one.imp->dead_tets(), many.imp->dead_tets()) << name;
    EXPECT_EQ(one.imp->flips(), many.imp->flips()) << name;
    EXPECT_EQ(one.imp->moves(), many.imp->moves()) << name;
    EXPECT_EQ(one.imp->batch_size(), many.imp->batch_size()) << name;
    // Per-point sequence numbers and tetrahedron lists must match too, not only the complex.
    for (std::uint32_t v = 0; v < one.m.complex.points.size(); ++v) {
      ASSERT_EQ(one.imp->change_seq(v), many.imp->change_seq(v)) << name << " " << v;
      ASSERT_EQ(one.imp->stuck_seq(v), many.imp->stuck_seq(v)) << name << " " << v;
      ASSERT_EQ(one.imp->tets_of(v), many.imp->tets_of(v)) << name << " " << v;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Models, FinishModel, ::testing::ValuesIn(kModels),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvex::tet::finish
