#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "exact/log.hpp"
#include "tet/predicates_internal.hpp"
#include "tet/volume/cdt.hpp"

namespace {

using tolvex::tet::volume::FaceIds;
using tolvex::tet::volume::Point;
using tolvex::tet::volume::Tet4;
using tolvex::tet::volume::Wrap;

// A front over `points` without kept tetrahedra, or with `kept` and their removed flags.
Wrap make_wrap(std::vector<Point> points, std::vector<Tet4> kept = {}, std::vector<std::uint8_t> removed = {}) {
  const std::size_t n = points.size();
  std::vector<std::uint32_t> ids(n);
  std::iota(ids.begin(), ids.end(), 0u);
  if (removed.empty()) removed.assign(kept.size(), 0);
  return Wrap(std::move(points), std::move(ids), std::move(removed), std::vector<std::vector<std::uint32_t>>(n), {},
              kept);
}

// F = (0, 1, 2) in the plane z = 0, open below; d = 3 below it, so (F, d) is positive.
const FaceIds F{0, 1, 2};
std::vector<Point> base() { return {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.2, 0.2, -1}}; }

TEST(Wrap, PushingAnOpenKeyAgainListsItAgainButOpensItOnce) {
  Wrap w = make_wrap(base());
  w.push(F);
  w.push({1, 2, 0});  // the same key
  EXPECT_EQ(w.stack().size(), 2u);
  EXPECT_EQ(w.open_faces(), 1u);
  EXPECT_EQ(w.validate(), std::nullopt);
  EXPECT_TRUE(w.is_open({2, 0, 1}));
  EXPECT_FALSE(w.is_open({0, 2, 1}));
}

TEST(Wrap, ClosingAgainstThreeOpenSidesRemovesFourFacesAndPushesNone) {
  Wrap w = make_wrap(base());
  for (const FaceIds& f : {F, FaceIds{0, 3, 1}, FaceIds{1, 3, 2}, FaceIds{2, 3, 0}}) w.push(f);
  w.close(F, 3);
  EXPECT_EQ(w.open_faces(), 0u);
  EXPECT_EQ(w.stack().size(), 4u);
  EXPECT_EQ(w.validate(), std::nullopt);
}

TEST(Wrap, ClosingAloneOpensTheThreeSidesFacingAway) {
  Wrap w = make_wrap(base());
  w.push(F);
  w.close(F, 3);
  EXPECT_EQ(w.open_faces(), 3u);
  // Each new face has the tetrahedron behind it: its fourth vertex on the closed side.
  for (const FaceIds& f : {FaceIds{0, 1, 3}, FaceIds{1, 2, 3}, FaceIds{2, 0, 3}}) {
    EXPECT_TRUE(w.is_open(f));
  }
  EXPECT_EQ(w.validate(), std::nullopt);
}

TEST(Wrap, ASideWhoseReverseIsOpenAloneMakesTheTetInvalid) {
  Wrap w = make_wrap(base());
  w.push(F);
  EXPECT_TRUE(w.valid(F, 3));
  w.push({0, 1, 3});  // the reverse of the side (0, 3, 1)
  EXPECT_FALSE(w.valid(F, 3));
  w.push({0, 3, 1});  // with the side itself open the face closes against it
  EXPECT_TRUE(w.valid(F, 3));
}

struct ValidCase {
  const char* name;
  std::vector<Point> extra;  // points 4, 5, 6
  std::uint32_t apex;
  FaceIds other;  // an open face besides F
  bool valid;
};

class WrapValid : public ::testing::TestWithParam<ValidCase> {};

TEST_P(WrapValid, AgainstOneOtherOpenFace) {
  const ValidCase& c = GetParam();
  auto pts = base();
  pts.insert(pts.end(), c.extra.begin(), c.extra.end());
  Wrap w = make_wrap(pts);
  w.push(F);
  w.push(c.other);
  EXPECT_EQ(w.valid(F, c.apex), c.valid) << c.name;
  EXPECT_EQ(w.validate(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WrapValid,
    ::testing::Values(
        ValidCase{"a face through the tet", {{-1, -1, -0.5}, {3, -1, -0.5}, {-1, 3, -0.5}}, 3, {4, 5, 6}, false},
        ValidCase{"the same face below a flat tet", {{-1, -1, -0.5}, {3, -1, -0.5}, {-1, 3, -0.5}, {0.2, 0.2, -0.25}},
                  7, {4, 5, 6}, true},
        ValidCase{"a shared edge only", {{0.5, -0.5, -0.5}}, 3, {0, 4, 1}, true},
        ValidCase{"a shared vertex only", {{-0.5, -0.5, -0.3}, {-0.3, -0.6, 0.2}}, 3, {0, 4, 5}, true},
        ValidCase{"in F's plane on its filled side", {{0.1, 0.1, 0}, {0.6, 0.1, 0}, {0.1, 0.6, 0}}, 3, {4, 5, 6},
                  true},
        ValidCase{"a vertex inside the tet", {{0.2, 0.2, -0.2}, {5, 5, 5}, {5, -5, 5}}, 3, {4, 5, 6}, false}),
    [](const auto& info) {
      std::string s = info.param.name;
      for (char& ch : s) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return s;
    });

// The points of a 10 x 10 x 10 lattice of unit spacing, so that the grid's cells are about
// one unit wide and a face across the lattice is listed in a hundred of them; point (x, y, z)
// is 100 x + 10 y + z.
std::vector<Point> lattice() {
  std::vector<Point> pts;
  for (int x = 0; x < 10; ++x) {
    for (int y = 0; y < 10; ++y) {
      for (int z = 0; z < 10; ++z) pts.push_back({double(x), double(y), double(z)});
    }
  }
  return pts;
}

// The work budget bounds the search of a region that cannot be filled; it must not run out
// where the region fills. A torus band's Delaunay tetrahedra span its tube, and their faces,
// listed in hundreds of cells each, were counted in every cell a test met them and after they
// closed: one search in the band used up the budget with the fill a few hundred tests from
// done. A test counts each open face it examines once, and a closed face's entries only
// while it unlinks them.
TEST(Wrap, ATestCountsAnOpenFaceOnceAndAClosedFaceNoLongerThanItIsListed) {
  Wrap w = make_wrap(lattice());
  // A tetrahedron across the lattice, its four faces pushed and closed before the grid is
  // first read, as the kept Delaunay tetrahedra close theirs.
  const FaceIds big{0, 900, 90};
  w.push(big);
  for (const FaceIds& f : {FaceIds{0, 9, 900}, FaceIds{900, 9, 90}, FaceIds{90, 9, 0}}) w.push(f);
  w.close(big, 9);
  EXPECT_EQ(w.open_faces(), 0u);
  // T = (top, origin) spans the lattice's box; an open face in the box beside T.
  const FaceIds top{9, 909, 99};
  const FaceIds beside{992, 932, 392};
  w.push(top);
  w.push(beside);
  const std::uint64_t start = w.work();
  EXPECT_TRUE(w.valid(top, 0));
  EXPECT_EQ(w.work() - start, 1u);
  EXPECT_TRUE(w.valid(top, 0));
  EXPECT_EQ(w.work() - start, 2u);
  // A face closed after it was listed costs one per entry, once: closing `beside` against
  // its three sides leaves the front as it was before it.
  for (const FaceIds& f : {FaceIds{992, 0, 932}, FaceIds{932, 0, 392}, FaceIds{392, 0, 992}}) w.push(f);
  w.close(beside, 0);
  EXPECT_EQ(w.open_faces(), 1u);
  const std::uint64_t closed = w.work();
  EXPECT_TRUE(w.valid(top, 0));
  EXPECT_GT(w.work(), closed + 4);  // the entries of the four faces, each in several cells
  const std::uint64_t unlinked = w.work();
  EXPECT_TRUE(w.valid(top, 0));
  EXPECT_EQ(w.work(), unlinked);
  EXPECT_EQ(w.validate(), std::nullopt);
}

// A region bounded by its surface points alone holds Delaunay tetrahedra that span it, and
// each face of one was listed in every grid cell its box touches: a box round a cone seated
// in it, at a twentieth of its side, listed faces in hundreds of cells each, four gigabytes
// of entries in a fill whose output was a hundred megabytes. Faces across the lattice, each
// box touching about 8 x 8 x 8 cells, are listed in a few dozen coarser ones, and a test
// still meets them wherever they pass.
TEST(Wrap, AFaceAcrossTheRegionIsListedInAFewCellsAndStillMeetsEveryTest) {
  Wrap w = make_wrap(lattice());
  const FaceIds far{0, 1, 10};
  w.push(far);
  EXPECT_TRUE(w.valid(far, 100));  // reads the grid, so that later faces are listed at once
  const std::size_t before = w.grid_entries();
  // Faces through the lattice in the planes x + y + z = 9 and 18 and x = y + z.
  const std::vector<FaceIds> across{{9, 900, 90}, {909, 990, 99}, {0, 990, 909}};
  for (const FaceIds& f : across) w.push(f);
  EXPECT_LE(w.grid_entries() - before, 3 * 64u);
  // A unit tetrahedron that each face passes through near its middle is invalid; those
  // between the faces are not.
  struct Case {
    FaceIds face;
    std::uint32_t apex;
    bool valid;
  };
  for (const Case& c : {Case{{234, 235, 244}, 334, false}, Case{{567, 568, 577}, 667, false},
                        Case{{632, 622, 631}, 532, false}, Case{{122, 123, 132}, 222, true},
                        Case{{777, 778, 787}, 877, true}}) {
    EXPECT_EQ(w.valid(c.face, c.apex), c.valid) << c.face[0];
  }
  EXPECT_EQ(w.validate(), std::nullopt);
}

// Two unit lattices of kLatticeSide points a side, at z = 0 and z = `upper`, the lower's
// points first, then the upper's, then `beyond`.
constexpr std::uint32_t kLatticeSide = 61;

std::vector<Point> two_lattices(double upper, const Point& beyond) {
  std::vector<Point> pts;
  for (const double z : {0.0, upper}) {
    for (std::uint32_t x = 0; x < kLatticeSide; ++x) {
      for (std::uint32_t y = 0; y < kLatticeSide; ++y) pts.push_back({double(x), double(y), z});
    }
  }
  pts.push_back(beyond);
  return pts;
}

// The lattice's triangles from its first point `first`, open upwards or downwards.
void push_lattice(Wrap& w, std::uint32_t first, bool upwards) {
  for (std::uint32_t x = 0; x + 1 < kLatticeSide; ++x) {
    for (std::uint32_t y = 0; y + 1 < kLatticeSide; ++y) {
      const std::uint32_t a = first + x * kLatticeSide + y;
      const std::uint32_t b = a + kLatticeSide;
      if (upwards) {
        w.push({a, a + 1, b});
        w.push({b, a + 1, b + 1});
      } else {
        w.push({a, b, a + 1});
        w.push({b, b + 1, a + 1});
      }
    }
  }
}

// A thin-walled region fills a few hundredths of its box, and cells sized by the box hold
// tens of its points: an impeller's fill walked a thousand faces per test and ran for many
// minutes. Two walls 60 units apart, each a unit lattice with its triangles open: a test of
// a unit tetrahedron on one wall examines the faces of a few cells about its own size.
TEST(Wrap, ATestBesideAThinWallExaminesOnlyTheFacesNearIt) {
  constexpr std::uint32_t kSide = kLatticeSide;
  const std::vector<Point> pts = two_lattices(60.0, {30.3, 30.3, 0.6});
  const auto apex = static_cast<std::uint32_t>(pts.size() - 1);
  Wrap w = make_wrap(pts);
  push_lattice(w, 0, true);  // open towards the region between the walls
  const std::uint32_t a = 30 * kSide + 30;
  const FaceIds f{a, a + 1, a + kSide};  // a face of the wall, the apex on its open side
  const std::uint64_t start = w.work();
  EXPECT_TRUE(w.valid(f, apex));
  const std::uint64_t one = w.work() - start;
  EXPECT_GT(one, 0u);
  EXPECT_LE(one, 48u);  // 127 with cells sized by the box
  EXPECT_EQ(w.validate(), std::nullopt);
}

// Two walls a hair apart, each a unit lattice with its triangles open towards the other,
// and a point far off above them: the tetrahedron of a face of the lower wall and that
// point passes through the upper wall right above the face. The test walked the cells of
// the tetrahedron's whole box from the far point's end and examined the faces of hundreds
// of cells before it met the blocker (a sheet a hair above a cube's face ran its fill out
// of work so); it meets the blocker among the faces beside the face.
TEST(Wrap, ATestOfAFarPointBlockedBesideTheFaceExaminesOnlyTheFacesNearIt) {
  constexpr std::uint32_t kSide = kLatticeSide;
  const std::vector<Point> pts = two_lattices(0.01, {5.3, 5.3, 5.0});
  const auto far = static_cast<std::uint32_t>(pts.size() - 1);
  Wrap w = make_wrap(pts);
  push_lattice(w, 0, true);
  push_lattice(w, kSide * kSide, false);
  const std::uint32_t a = 30 * kSide + 30;
  const FaceIds f{a, a + 1, a + kSide};
  const std::uint64_t start = w.work();
  EXPECT_FALSE(w.valid(f, far));
  EXPECT_LE(w.work() - start, 64u);  // 2889 walking the whole box
  EXPECT_EQ(w.validate(), std::nullopt);
}

// A face whose open side an open face blocks a hair away, with a lattice of points beyond
// it: every tetrahedron to a lattice point crosses the blocker. The search validated every
// point of the region in turn before it gave the face up (an impeller's fill spent eleven
// minutes so and then failed); it stops after a few batches, and the Steiner point below
// the blocker closes the face.
TEST(Wrap, ASearchBlockedBesideItsFaceStopsAfterAFewBatches) {
  std::vector<Point> pts = base();
  pts.pop_back();
  pts.push_back({-100, -100, -0.1});
  pts.push_back({-100, 300, -0.1});
  pts.push_back({300, -100, -0.1});
  for (int x = 0; x < 30; ++x) {
    for (int y = 0; y < 30; ++y) {
      for (int z = 1; z <= 8; ++z) pts.push_back({x - 10.0, y - 10.0, -double(z)});
    }
  }
  const std::size_t n = pts.size();
  Wrap w = make_wrap(std::move(pts));
  w.push(F);
  w.push({3, 4, 5});  // open below, towards the lattice
  const std::uint64_t start = w.work();
  EXPECT_EQ(w.apex(F), std::nullopt);
  EXPECT_LT(w.work() - start, 2048u);  // above 20000 when every point was validated
  const auto s = w.steiner_point(F);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(*s, n);
  EXPECT_GT(w.points()[*s][2], -0.1);
}

// The first valid point d0 lies nearly in F's plane, so the circumsphere of (F, d0) holds a
// lattice far below, every point of which an open face blocks: the refinement validated all
// of them before it came back to d0.
TEST(Wrap, ARefinementInAVastSphereStopsAfterAFewBatches) {
  std::vector<Point> pts = base();
  pts.back() = {50, 0, -0.01};  // d0 = 3
  pts.push_back({-1000, -1000, -0.1});
  pts.push_back({-1000, 3000, -0.1});
  pts.push_back({3000, -1000, -0.1});
  for (int x = 0; x < 30; ++x) {
    for (int y = 0; y < 30; ++y) {
      for (int z = 0; z < 8; ++z) pts.push_back({x - 10.0, y - 10.0, -60.0 - z});
    }
  }
  Wrap w = make_wrap(std::move(pts));
  w.push(F);
  w.push({4, 5, 6});  // open below, between F and the lattice
  const std::uint64_t start = w.work();
  EXPECT_EQ(w.apex(F), 3u);
  EXPECT_LT(w.work() - start, 2048u);  // above 7000 when every point in the sphere was validated
}

TEST(Wrap, AKeptTetThatIsNotRemovedGivesItsApexWithoutATest) {
  auto pts = base();
  pts.insert(pts.end(), {{-1, -1, -0.5}, {3, -1, -0.5}, {-1, 3, -0.5}});
  for (std::uint8_t removed : {0, 1}) {
    Wrap w = make_wrap(pts, {{0, 1, 2, 3}}, {removed});
    w.push(F);
    w.push({4, 5, 6});  // crosses the kept tetrahedron
    EXPECT_FALSE(w.valid(F, 3));
    const auto d = w.apex(F);
    if (removed) {
      EXPECT_NE(d, std::optional<std::uint32_t>(3));
      EXPECT_EQ(w.searched(), 1u);
    } else {
      EXPECT_EQ(d, std::optional<std::uint32_t>(3));
      EXPECT_EQ(w.searched(), 0u);
    }
  }
}

// A kept tetrahedron whose box holds one that a search made is taken without a test when a
// face plane of either has the other strictly beyond it, and tested when the two touch.
// Where a region's Delaunay tetrahedra span a ball, nearly every box holds the few made by
// the searches beside a dent in its wall, and each test walked the open faces of thousands
// of cells.
TEST(Wrap, AKeptTetApartFromTheSearchedOnesInItsBoxNeedsNoTest) {
  using tolvex::tet::predicates::orient_inline;
  for (const bool touching : {false, true}) {
    // F has no kept tetrahedron: a search makes (F, 3), in x + y < 2.5. The kept one has a
    // face in the plane x + y = 2.5 (or a corner at the searched apex instead), its box
    // round both.
    auto pts = base();
    pts.insert(pts.end(), {{5, -2.5, -3}, {-2.5, 5, -3}, {5, -2.5, 3}, {5, 5, 0}});
    Tet4 k{touching ? 3u : 4u, 5, 6, 7};
    if (orient_inline(pts[k[0]], pts[k[1]], pts[k[2]], pts[k[3]]) < 0) std::swap(k[1], k[2]);
    Wrap w = make_wrap(pts, {k});
    w.push(F);
    const auto d = w.apex(F);
    ASSERT_EQ(d, std::optional<std::uint32_t>(3));
    w.close(F, *d);
    const FaceIds g{k[0], k[1], k[2]};
    w.push(g);
    const std::uint64_t work = w.work();
    const auto e = w.apex(g);
    EXPECT_EQ(w.work() > work, touching);
    if (!touching) {
      EXPECT_EQ(e, std::optional<std::uint32_t>(k[3]));
    }
    EXPECT_EQ(w.searched(), 1u);
  }
}

TEST(Wrap, AFaceWithNothingOnItsOpenSideGetsASteinerPointOnce) {
  tolvex::exact::log::clear();
  Wrap w = make_wrap({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.3, 0.3, 1}});
  w.push(F);
  EXPECT_EQ(w.apex(F), std::nullopt);
  const auto s = w.steiner_point(F);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(*s, 4u);
  EXPECT_EQ(w.output_id(*s), 0x40000000u);
  // Half the shortest edge from the centroid along the inward normal.
  EXPECT_EQ(w.points()[4], (Point{1.0 / 3, 1.0 / 3, -0.5}));
  EXPECT_EQ(w.validate(), std::nullopt);
  // A second Steiner point of the region records no second event.
  const FaceIds G{0, 3, 1};
  w.push(G);
  EXPECT_TRUE(w.steiner_point(G).has_value());
  const auto log = tolvex::exact::log::take();
  ASSERT_EQ(log.events.size(), 1u);
  EXPECT_EQ(log.events[0].stage, "volume.cdt");
  EXPECT_EQ(log.events[0].message, "no apex for open face [0, 1, 2] at [[0.0, 0.0, 0.0], [1.0, 0.0, 0.0], [0.0, 1.0, 0.0]]");
}

// A thin conical shell's fill ran into a gap it could not close and chained 485 Steiner
// points into one spot, each on a face of the one before, for half a minute before a face
// had no valid try left. A chain past its length stops, and only the chain, but only once
// the fill has spent a quarter of its work budget: a fill that closes within that must not
// give up for a long chain and mesh its surface again.
TEST(Wrap, AChainOfSteinerPointsPastItsLengthStopsOnceTheFillHasSpentAQuarterOfItsWork) {
  std::vector<Point> pts{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.3, 0.3, 1}};
  // Far off, a corner tetrahedron T = (g, d) and a strip of open faces in its box beside
  // it: a test of T examines each of them and finds it clear.
  const auto g0 = static_cast<std::uint32_t>(pts.size());
  pts.insert(pts.end(), {{50, 0, 10}, {90, 0, 10}, {50, 40, 10}, {50, 0, 0}});
  const auto strip = static_cast<std::uint32_t>(pts.size());
  for (int i = 0; i < 10; ++i) pts.insert(pts.end(), {{80.0 + i, 35, 1}, {80.0 + i, 36, 2}});
  Wrap w = make_wrap(pts);
  for (std::uint32_t i = 0; i + 1 < 10; ++i) {
    const std::uint32_t r = strip + 2 * i;
    w.push({r, r + 2, r + 1});
    w.push({r + 1, r + 2, r + 3});
  }
  FaceIds face = F;
  w.push(face);
  auto extend = [&] {
    const auto s = w.steiner_point(face);
    if (!s) return false;
    w.close(face, *s);
    face = {face[1], face[2], *s};  // a face the new tetrahedron opened, the point a corner
    return w.is_open(face);
  };
  for (std::uint32_t i = 0; i <= Wrap::kSteinerChain; ++i) ASSERT_TRUE(extend()) << i;
  EXPECT_EQ(w.steiner().size(), Wrap::kSteinerChain + 1);
  ASSERT_LE(w.work(), w.budget() / Wrap::kChainWorkShare);
  const FaceIds T{g0, g0 + 1, g0 + 2};
  while (w.work() <= w.budget() / Wrap::kChainWorkShare) ASSERT_TRUE(w.valid(T, g0 + 3));
  EXPECT_EQ(w.steiner_point(face), std::nullopt);
  EXPECT_EQ(w.steiner().size(), Wrap::kSteinerChain + 1);
  // A face off the chain, with no Steiner corner, still gets its point.
  const FaceIds other{1, 0, 3};
  w.push(other);
  EXPECT_TRUE(w.steiner_point(other).has_value());
  EXPECT_EQ(w.validate(), std::nullopt);
}

// A machined part's fill chained Steiner points into the gap between two cones, each after
// a search that found no apex and with a tetrahedron or so to show for it, and ran on for
// six seconds to a quarter of its work budget before it gave up. A chain past its length
// stops at once when the fill's last kSteinerChain Steiner points came with tetrahedra that
// cost more work each than the budget grants a region point.
TEST(Wrap, AChainOfSteinerPointsPastItsLengthThatMakesNoHeadwayStopsAtOnce) {
  std::vector<Point> pts{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.3, 0.3, 1}};
  // Far off, a corner tetrahedron T = (g, d) and a strip of open faces in its box beside it,
  // so that a test of T spends work as a search that finds nothing does; farther off, region
  // points that give the fill a budget whose quarter a chain spends little of.
  const auto g0 = static_cast<std::uint32_t>(pts.size());
  pts.insert(pts.end(), {{50, 0, 10}, {90, 0, 10}, {50, 40, 10}, {50, 0, 0}});
  const auto strip = static_cast<std::uint32_t>(pts.size());
  for (int i = 0; i < 10; ++i) pts.insert(pts.end(), {{80.0 + i, 35, 1}, {80.0 + i, 36, 2}});
  for (int i = 0; i < 400; ++i) pts.push_back({200.0 + i, 200, 200});
  Wrap w = make_wrap(pts);
  for (std::uint32_t i = 0; i + 1 < 10; ++i) {
    const std::uint32_t r = strip + 2 * i;
    w.push({r, r + 2, r + 1});
    w.push({r + 1, r + 2, r + 3});
  }
  const FaceIds T{g0, g0 + 1, g0 + 2};
  FaceIds face = F;
  w.push(face);
  // Each point of the chain after twice the budget's work per point, for the one
  // tetrahedron it makes.
  auto extend = [&] {
    const std::uint64_t searched = w.work() + 2 * Wrap::kWorkPerPoint;
    while (w.work() < searched) {
      if (!w.valid(T, g0 + 3)) return false;
    }
    const auto s = w.steiner_point(face);
    if (!s) return false;
    w.close(face, *s);
    face = {face[1], face[2], *s};
    return w.is_open(face);
  };
  for (std::uint32_t i = 0; i < Wrap::kSteinerChain; ++i) ASSERT_TRUE(extend()) << i;
  EXPECT_FALSE(extend());
  EXPECT_EQ(w.steiner().size(), Wrap::kSteinerChain);
  EXPECT_EQ(w.made(), Wrap::kSteinerChain);
  EXPECT_LE(w.work(), w.budget() / Wrap::kChainWorkShare);
  // A face off the chain, with no Steiner corner, still gets its point.
  const FaceIds other{1, 0, 3};
  w.push(other);
  EXPECT_TRUE(w.steiner_point(other).has_value());
  EXPECT_EQ(w.validate(), std::nullopt);
}

TEST(Wrap, ValidateNamesAnOpenFaceTakenOffTheStack) {
  Wrap w = make_wrap(base());
  w.push(F);
  w.stack().pop_back();
  EXPECT_EQ(w.validate(), std::optional<std::string>("open face [0, 1, 2] is not on the stack"));
}

TEST(Wrap, ADegenerateFaceGetsNoSteinerPoint) {
  Wrap w = make_wrap({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
  w.push({0, 1, 2});
  EXPECT_EQ(w.apex({0, 1, 2}), std::nullopt);
  EXPECT_EQ(w.steiner_point({0, 1, 2}), std::nullopt);
  EXPECT_EQ(w.points().size(), 3u);
  EXPECT_EQ(w.validate(), std::nullopt);
}

TEST(Wrap, CandidatesOnOneSphereSortAlikeInEveryInputOrder) {
  // All three lie on the sphere through F's corners centred at (0.5, 0.5, -0.5).
  Wrap w = make_wrap({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, -1}, {0, 0, -1}, {1, 0, -1}, {0.3, 0.3, -0.2}});
  std::vector<std::uint32_t> first{3, 4, 5, 6};
  w.sort(F, first);
  EXPECT_EQ(first.front(), 6u);  // strictly inside every other sphere
  std::vector<std::uint32_t> order{3, 4, 5, 6};
  do {
    std::vector<std::uint32_t> c = order;
    w.sort(F, c);
    EXPECT_EQ(c, first);
  } while (std::next_permutation(order.begin(), order.end()));
}

}  // namespace
