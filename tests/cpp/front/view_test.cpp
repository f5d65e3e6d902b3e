// The topology views of results: built once on first use, shared, and retried after a
// build that failed.

#include <gtest/gtest.h>

#include <numeric>
#include <thread>
#include <vector>

#include "front/mesh.hpp"
#include "results.hpp"

namespace tolvex::front {
namespace {

using testing::face_record;
using testing::one_tet;

// The address every one of several threads, started together, gets for the view.
template <class Result>
std::vector<const void*> views_from_threads(const Result& r) {
  std::vector<const void*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&r, &seen, i] { seen[i] = &r.view(); });
  }
  for (auto& t : threads) t.join();
  return seen;
}

TEST(ResultView, VolumeViewIsBuiltOnceForConcurrentFirstUsersAndCoversTheMesh) {
  const Mesh m = testing::unit_box_mesh();  // a copy, whose cell starts empty
  ASSERT_EQ(m.view_cell.peek(), nullptr);
  const auto seen = views_from_threads(m);
  for (const void* p : seen) EXPECT_EQ(p, seen[0]);
  EXPECT_EQ(m.view_cell.peek(), seen[0]);
  EXPECT_EQ(&m.view(), seen[0]);

  const TetView& v = m.view();
  EXPECT_EQ(v.topology.tets.size(), m.mesh.tets.size());
  EXPECT_NEAR(std::accumulate(v.geometry.volume.begin(), v.geometry.volume.end(), 0.0), 1.0, 1e-9);
  // Every boundary record lands on its own topology face.
  std::size_t on_model = 0;
  for (const std::uint32_t p : v.classes.face_patch) on_model += p != topo::kNone;
  EXPECT_EQ(on_model, m.mesh.faces.size());
}

TEST(ResultView, SurfaceViewIsBuiltOnceOverTheFaceRecordsInOrder) {
  const SurfaceMesh s = testing::unit_box_surface();
  ASSERT_EQ(s.view_cell.peek(), nullptr);
  const auto seen = views_from_threads(s);
  for (const void* p : seen) EXPECT_EQ(p, seen[0]);

  const TriView& v = s.view();
  ASSERT_EQ(v.topology.tris.size(), s.mesh.faces.size());
  for (std::size_t t = 0; t < s.mesh.faces.size(); ++t) {
    EXPECT_EQ(v.topology.tri_tags[t], s.mesh.faces[t].tag);
    EXPECT_EQ(v.classes.tri_patch[t], s.mesh.faces[t].face);
  }
  EXPECT_NEAR(std::accumulate(v.geometry.area.begin(), v.geometry.area.end(), 0.0), 6.0, 1e-9);
}

TEST(ResultView, AFailedBuildLeavesTheCellEmptyAndTheNextUseBuildsAgain) {
  Mesh m = one_tet();
  m.mesh.tets = {{0, 1, 2, 2}};  // a repeated vertex
  EXPECT_THROW(m.view(), InternalError);
  EXPECT_EQ(m.view_cell.peek(), nullptr);
  m.mesh.tets = {{0, 1, 2, 3}};
  EXPECT_EQ(m.view().topology.faces.size(), 4u);

  SurfaceMesh s;
  s.mesh.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  s.mesh.faces = {face_record({0, 1, 7}, 0)};  // a point id past the points
  EXPECT_THROW(s.view(), InternalError);
  EXPECT_EQ(s.view_cell.peek(), nullptr);
  s.mesh.faces = {face_record({0, 1, 2}, 0)};
  EXPECT_EQ(s.view().topology.edges.size(), 3u);
}

TEST(ResultView, ACopyBuildsItsOwnViewAndAMoveTakesTheViewAlong) {
  Mesh m = one_tet();
  const TetView* built = &m.view();
  Mesh copy = m;
  EXPECT_EQ(copy.view_cell.peek(), nullptr);
  EXPECT_NE(&copy.view(), built);
  Mesh moved = std::move(m);
  EXPECT_EQ(&moved.view(), built);
}

}  // namespace
}  // namespace tolvex::front
