// The topology views of results: built once on first use, shared, and retried after a
// build that failed.

#include <gtest/gtest.h>

#include <cmath>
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
  // One slot per thread, and each thread writes only its own slot, so no lock is needed; join()
  // makes every write visible before the vector is returned.
  std::vector<const void*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // All eight threads can reach view() before any has built it, so a lazy build that ran more
    // than once would show up as different addresses.
    threads.emplace_back([&r, &seen, i] { seen[i] = &r.view(); });
  }
  for (auto& t : threads) t.join();
  return seen;
}

TEST(ResultView, VolumeViewIsBuiltOnceForConcurrentFirstUsersAndCoversTheMesh) {
  const Mesh m = testing::unit_box_mesh();  // a copy, whose cell starts empty
  // The cell must start empty; otherwise the threads would only read an already built view and
  // nothing about concurrent first use would be checked.
  ASSERT_EQ(m.view_cell.peek(), nullptr);
  const auto seen = views_from_threads(m);
  for (const void* p : seen) EXPECT_EQ(p, seen[0]);
  // The cell now holds the very view the threads got, and a later view() hands back that same
  // object instead of building again.
  EXPECT_EQ(m.view_cell.peek(), seen[0]);
  EXPECT_EQ(&m.view(), seen[0]);

  const TetView& v = m.view();
  EXPECT_EQ(v.topology.tets.size(), m.mesh.tets.size());
  // The tetrahedra fill the unit box, so their volumes must add up to 1.
  EXPECT_NEAR(std::accumulate(v.geometry.volume.begin(), v.geometry.volume.end(), 0.0), 1.0, 1e-9);
  // Every boundary record lands on its own topology face.
  std::size_t on_model = 0;
  // kNone marks a topology face that has no boundary record, so the faces that are not kNone must
  // number exactly one per record in mesh.faces.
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
  // The surface view keeps the order of the face records: triangle t carries the tag and model
  // face of record t.
  for (std::size_t t = 0; t < s.mesh.faces.size(); ++t) {
    EXPECT_EQ(v.topology.tri_tags[t], s.mesh.faces[t].tag);
    EXPECT_EQ(v.classes.tri_patch[t], s.mesh.faces[t].face);
  }
  // The six unit faces of the box give a total area of 6.
  EXPECT_NEAR(std::accumulate(v.geometry.area.begin(), v.geometry.area.end(), 0.0), 6.0, 1e-9);
}

TEST(ResultView, AFailedBuildLeavesTheCellEmptyAndTheNextUseBuildsAgain) {
  Mesh m = one_tet();
  m.mesh.tets = {{0, 1, 2, 2}};  // a repeated vertex
  // The build throws on the bad tetrahedron and leaves the cell empty rather than holding a
  // partial view, so once the data is corrected the next view() builds from scratch.
  EXPECT_THROW(m.view(), InternalError);
  EXPECT_EQ(m.view_cell.peek(), nullptr);
  m.mesh.tets = {{0, 1, 2, 3}};
  // A single tetrahedron has 4 faces.
  EXPECT_EQ(m.view().topology.faces.size(), 4u);

  SurfaceMesh s;
  s.mesh.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  s.mesh.faces = {face_record({0, 1, 7}, 0)};  // a point id past the points
  EXPECT_THROW(s.view(), InternalError);
  EXPECT_EQ(s.view_cell.peek(), nullptr);
  s.mesh.faces = {face_record({0, 1, 2}, 0)};
  // A single triangle has 3 edges.
  EXPECT_EQ(s.view().topology.edges.size(), 3u);
}

TEST(ResultView, ACopyBuildsItsOwnViewAndAMoveTakesTheViewAlong) {
  Mesh m = one_tet();
  const TetView* built = &m.view();
  // The copy starts with an empty cell and builds a view at a new address, while the move keeps
  // the original's built view at its old address.
  Mesh copy = m;
  EXPECT_EQ(copy.view_cell.peek(), nullptr);
  EXPECT_NE(&copy.view(), built);
  Mesh moved = std::move(m);
  EXPECT_EQ(&moved.view(), built);
}

using Pairs = std::vector<std::array<std::uint32_t, 2>>;

// The unit square in the xy plane as two triangles of one tag, split along its diagonal.
SurfaceMesh unit_square() {
  SurfaceMesh s;
  // Counter-clockwise seen from +z. The diagonal 0-2 is shared by both triangles and is the only
  // interior edge.
  s.mesh.points = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  s.mesh.faces = {face_record({0, 1, 2}, 0), face_record({0, 2, 3}, 0)};
  return s;
}

// Two squares side by side, x in [0, 0.5] and [0.5, 1], tagged left and right.
SurfaceMesh two_tag_strip(std::uint32_t left, std::uint32_t right) {
  SurfaceMesh s;
  // Edge 1-4 at x = 0.5 is shared by the left and right halves: with two tags it separates them,
  // and with one tag it is interior.
  s.mesh.points = {{0, 0, 0}, {0.5, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.5, 1, 0}, {1, 1, 0}};
  s.mesh.faces = {face_record({0, 1, 4}, left), face_record({0, 4, 3}, left), face_record({1, 2, 5}, right),
                  face_record({1, 5, 4}, right)};
  return s;
}

// axis picks the coordinate that both ends must have equal to value. lo and hi bound a second
// coordinate of both ends, which one depending on axis. want lists the selected edges as point
// pairs, lower id first.
struct LineCase {
  const char* what;
  std::size_t axis;
  double value, lo, hi;
  Pairs want;
};

TEST(EdgesOnLine, UnitSquareGivesTheBoundaryEdgesOnEachSideAndNeverTheDiagonal) {
  const SurfaceMesh s = unit_square();
  const std::vector<LineCase> cases{
      {"x = 1", 0, 1, 0, 1, {{1, 2}}},
      {"y = 0", 1, 0, 0, 1, {{0, 1}}},
      {"x = 0", 0, 0, 0, 1, {{0, 3}}},
      {"y = 1", 1, 1, 0, 1, {{2, 3}}},
      {"axis 2 measures z and runs along x", 2, 0, 0, 1, {{0, 1}, {1, 2}, {2, 3}, {0, 3}}},
      {"x = 0.5 crosses only the diagonal", 0, 0.5, 0, 1, {}},
      {"an end just outside [lo, hi] by less than tol", 0, 1, 0.5e-7, 1, {{1, 2}}},
      {"an end outside [lo, hi] by more than tol", 0, 1, 2e-7, 1, {}},
      {"the value missed by more than tol", 0, 1 + 2e-7, 0, 1, {}},
  };
  // Worked through the tolerance cases: lo = 0.5e-7 leaves end (1, 0, 0) outside by 0.5e-7, within
  // 1e-7, so edge 1-2 stays. lo = 2e-7 puts it 2e-7 out and drops it.
  for (const LineCase& c : cases) {
    EXPECT_EQ(s.edges_on_line(c.axis, c.value, c.lo, c.hi, 1e-7).value(), c.want) << c.what;
  }
}

TEST(EdgesOnLine, TwoTagsMeetingInsideMakeTheirCommonLineABoundary) {
  EXPECT_EQ(two_tag_strip(1, 2).edges_on_line(0, 0.5, 0, 1, 1e-7).value(), (Pairs{{1, 4}}));
  EXPECT_EQ(two_tag_strip(1, 1).edges_on_line(0, 0.5, 0, 1, 1e-7).value(), Pairs{});
}

TEST(EdgesOnLine, AnEndWithANanCoordinateIsNotOnTheLine) {
  SurfaceMesh s = unit_square();
  s.mesh.points[2][1] = std::nan("");
  // NaN compares false with everything, so point 2's y fails the range check and edge 1-2 on x = 1
  // is dropped.
  EXPECT_EQ(s.edges_on_line(0, 1, 0, 1, 1e-7).value(), Pairs{});
}

TEST(EdgesOnLine, AnAxisPastTwoIsAnErrorWhenThereAreBoundaryEdges) {
  // The square has four boundary edges to check, so axis 3 is reached and refused as Invalid with
  // this text.
  const auto r = unit_square().edges_on_line(3, 1, 0, 1, 1e-7);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), Error::Kind::Invalid);
  EXPECT_EQ(r.error().message(), "edges_on_line: axis 3 is not 0, 1 or 2");
  // A closed surface of one tag has none, so there is nothing to select.
  EXPECT_EQ(testing::unit_box_surface().edges_on_line(3, 1, 0, 1, 1e-7).value(), Pairs{});
}

}  // namespace
}  // namespace tolvex::front
