// Contact filling on a hand-made wedge: a thin layer of region 2 between a region below
// the plane z = 0 and a region above the plane z = s·y, the two planes meeting along the
// x axis (a model edge). The layer goes to the smaller neighbour when its interfaces face
// each other, it is thin and it is a speck of its region, and the faces around it are
// rebuilt.

#include "tet/finish/contact.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <tuple>
#include <vector>

#include "exact/log.hpp"
#include "platform/fmt.hpp"
#include "platform/parallel.hpp"
#include "tet/finish/complex.hpp"
#include "tet/finish/tiny_fixtures.hpp"

namespace tolvex::tet::finish {
namespace {

using testing::add_positive;
using Triple = std::array<std::uint32_t, 3>;

// Point names of the wedge.
enum : std::uint32_t { A, B, C, D, E, G, P1, P3, Q, Q2, R0, R1, R2, R3 };
// Model faces: the floor of the layer, its roof, the ends, and a face bordering the region
// below and a region 9 that has no tetrahedra.
enum : std::uint32_t { kFloor, kRoof, kEnds, kOther };

Triple key(Triple t) {
  std::sort(t.begin(), t.end());
  return t;
}

struct Wedge {
  Complex complex;
  brep::Brep brep;
  std::vector<PointClass> classes;
  std::map<Triple, std::uint32_t> labels;  // of the faces made before the call
};

// The layer prism A B C D E G (x from 0 to 1; A, B on the edge y = z = 0; C, D on the floor
// y = d, z = 0; E, G on the roof y = d, z = s·d) in three tetrahedra of region 2; two
// tetrahedra of region `below` under the floor, two of region `above` over the roof, and
// two of region `ends` beyond the ends (Q at x = 1.5, Q2 at x = -0.5), and the bulk of
// region 2 away from everything else: a corner tetrahedron of edge `rest` at x = 10 (none
// when `rest` is 0), 10.7 in volume by default against at most 0.05 for the layer. Every
// hull and interface triangle is a face, with its model face where it lies on one; the
// inner triangle A C G of the layer is an embedded face with region 2 on both sides. The
// layer's tetrahedra reach across from the floor to the roof 0.07 of their longest edge at
// s = 0.1, d = 1; 0.3 at s = 0.5, d = 1; 0.13 at s = 0.5, d = 0.3.
Wedge wedge(double s, std::uint32_t below, std::uint32_t above, double d = 1.0, std::uint32_t ends = 2,
            double rest = 4.0) {
  Wedge w;
  Complex& c = w.complex;
  c.points = {{0, 0, 0},         {1, 0, 0},          {0, d, 0},       {1, d, 0},
              {0, d, s * d},     {1, d, s * d},      {0.5, 0.5, -1},  {0.5, 0.3, 1.5},
              {1.5, 0.7 * d, s * d / 3}, {-0.5, 0.7 * d, s * d / 3}};
  if (rest > 0) {
    for (const Point& p : {Point{10, 0, 0}, Point{10 + rest, 0, 0}, Point{10, rest, 0}, Point{10, 0, rest}})
      c.points.push_back(p);
  }
  c.point_class.assign(c.points.size(), PointClass::interior());
  add_positive(c, {A, C, E, G}, 2);
  add_positive(c, {A, C, D, G}, 2);
  add_positive(c, {A, B, D, G}, 2);
  add_positive(c, {A, B, D, P1}, below);
  add_positive(c, {A, D, C, P1}, below);
  add_positive(c, {A, B, G, P3}, above);
  add_positive(c, {A, G, E, P3}, above);
  add_positive(c, {B, D, G, Q}, ends);
  add_positive(c, {A, C, E, Q2}, ends);
  if (rest > 0) add_positive(c, {R0, R1, R2, R3}, 2);

  auto face = [](std::uint32_t front, std::uint32_t back) {
    brep::Face f;
    f.region_front = front;
    f.region_back = back;
    return f;
  };
  w.brep.faces = {face(below, 2), face(above, 2), face(0, 2), face(below, 9)};
  w.brep.coedges = {{0, kFloor, true}, {0, kRoof, true}};
  w.brep.edges.resize(1);
  w.brep.edges[0].coedges = {0, 1};
  w.classes = {PointClass::edge(0),     PointClass::edge(0),     PointClass::face(kOther),
               PointClass::face(kFloor), PointClass::face(kRoof), PointClass::face(kRoof)};
  w.labels = {{key({A, B, D}), kFloor}, {key({A, D, C}), kFloor}, {key({A, B, G}), kRoof},
              {key({A, G, E}), kRoof}};

  // Faces on every triangle of one tetrahedron, or of two of different regions, the first
  // region on the side the normal points to.
  std::map<Triple, std::vector<std::pair<std::size_t, int>>> uses;
  for (std::size_t t = 0; t < c.tets.size(); ++t) {
    for (int j = 0; j < 4; ++j) {
      Triple f{c.tets[t][(j + 1) % 4], c.tets[t][(j + 2) % 4], c.tets[t][(j + 3) % 4]};
      uses[key(f)].push_back({t, j});
    }
  }
  for (const auto& [k, on] : uses) {
    const auto [t, j] = on.front();
    const std::uint32_t r = c.tet_regions[t];
    const std::uint32_t other = on.size() == 2 ? c.tet_regions[on[1].first] : 0;
    if (on.size() == 2 && r == other) continue;
    Triple v{c.tets[t][(j + 1) % 4], c.tets[t][(j + 2) % 4], c.tets[t][(j + 3) % 4]};
    // orient3d is negative when the apex lies on the side the normal points to.
    const auto& p = c.points;
    const bool into = orient3d(p[v[0]].data(), p[v[1]].data(), p[v[2]].data(), p[c.tets[t][j]].data()) < 0;
    const auto it = w.labels.find(k);
    c.faces.push_back({into ? std::array{r, other} : std::array{other, r}, v, it == w.labels.end() ? kNoId : it->second});
  }
  c.faces.push_back({{2, 2}, {A, C, G}, kNoId});
  return w;
}

// Whether the normal of the face points into a tetrahedron of its first region (or away
// from one of its second).
bool oriented(const Complex& c, const Face& f) {
  const auto& p = c.points;
  for (std::size_t t = 0; t < c.tets.size(); ++t) {
    const auto& k = c.tets[t];
    std::uint32_t apex = kNoId;
    int shared = 0;
    for (std::uint32_t v : k) {
      if (std::find(f.vertices.begin(), f.vertices.end(), v) != f.vertices.end()) {
        ++shared;
      } else {
        apex = v;
      }
    }
    if (shared != 3) continue;
    const double side = orient3d(p[f.vertices[0]].data(), p[f.vertices[1]].data(), p[f.vertices[2]].data(),
                                 p[apex].data());
    // orient3d is positive when the apex lies against the normal.
    const bool into = side < 0;
    if (c.tet_regions[t] != (into ? f.regions[0] : f.regions[1])) return false;
  }
  return true;
}

TEST(ContactFill, WedgeOrientationHelperMatchesTheComplex) {
  const Wedge w = wedge(0.1, 1, 3);
  EXPECT_EQ(validate(w.complex), std::nullopt);
  for (const Face& f : w.complex.faces) {
    if (f.regions[0] != f.regions[1]) {
      EXPECT_TRUE(oriented(w.complex, f));
    }
  }
}

struct LayerCase {
  const char* name;
  double slope;
  double depth;
  std::uint32_t below;
  std::uint32_t above;
  std::size_t moved;
  std::uint32_t to;
};

class ContactLayer : public ::testing::TestWithParam<LayerCase> {};

TEST_P(ContactLayer, MovesTheLayerToTheSmallerRegionWhenItsInterfacesFaceEachOtherAndItIsThin) {
  const LayerCase& k = GetParam();
  Wedge w = wedge(k.slope, k.below, k.above, k.depth);
  const Complex before = w.complex;
  exact::log::clear();
  const auto [moved, fresh] = contact::fill(w.complex, w.brep, w.classes);
  const auto events = exact::log::take().events;
  ASSERT_EQ(validate(w.complex), std::nullopt);
  EXPECT_EQ(moved, k.moved);
  if (k.moved == 0) {
    EXPECT_TRUE(fresh.empty());
    EXPECT_EQ(w.complex, before);
    EXPECT_TRUE(events.empty());
    return;
  }
  // The region that lost the layer says so, with the layer's volume (a prism of cross
  // section s·d²/2 and length 1).
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, exact::log::Level::Warn);
  EXPECT_EQ(events[0].stage, "finish.contact");
  EXPECT_EQ(events[0].message,
            format("region 2 gave 3 tetrahedra (volume {:.3e}) of thin layers between regions {} and {} to region {}",
                   k.slope * k.depth * k.depth / 2, std::min(k.below, k.above), std::max(k.below, k.above), k.to));
  // The layer and nothing else changes region.
  for (std::size_t t = 0; t < before.tets.size(); ++t) {
    EXPECT_EQ(w.complex.tet_regions[t], t < 3 ? k.to : before.tet_regions[t]) << "tet " << t;
  }
  EXPECT_EQ(w.complex.points, before.points);
  EXPECT_EQ(w.complex.tets, before.tets);

  std::map<Triple, Face> after;
  for (const Face& f : w.complex.faces) after.emplace(key(f.vertices), f);
  // The floor or roof that now has the layer's new region on both sides is gone; the other
  // keeps its label between the two regions that now meet.
  const std::uint32_t gone = k.to == k.below ? kFloor : kRoof;
  const std::uint32_t kept = k.to == k.below ? kRoof : kFloor;
  for (const auto& [tri, label] : w.labels) {
    if (label == gone) {
      EXPECT_FALSE(after.contains(tri));
    } else {
      ASSERT_TRUE(after.contains(tri));
      EXPECT_EQ(after.at(tri).label, kept);
      auto r = after.at(tri).regions;
      std::sort(r.begin(), r.end());
      EXPECT_EQ(r, (std::array{std::min(k.below, k.above), std::max(k.below, k.above)}));
    }
  }
  // The ends were inside region 2; now they part the layer from the tetrahedra beyond and
  // take the model face of their first corner on a face bordering both sides: the floor at
  // D or the roof at G and E, whichever the layer joined. C's face borders the region below
  // but not region 2, so the end at x = 0 has none when the layer went below.
  ASSERT_EQ(fresh.size(), 2u);
  EXPECT_TRUE(std::is_sorted(fresh.begin(), fresh.end()));
  std::map<Triple, std::uint32_t> made;
  for (auto i : fresh) {
    ASSERT_LT(i, w.complex.faces.size());
    made[key(w.complex.faces[i].vertices)] = w.complex.faces[i].label;
  }
  const bool went_below = k.to == k.below;
  EXPECT_EQ(made, (std::map<Triple, std::uint32_t>{{key({B, D, G}), went_below ? kFloor : kRoof},
                                                    {key({A, C, E}), went_below ? kNoId : kRoof}}));
  for (const Face& f : w.complex.faces) {
    if (f.regions[0] != f.regions[1]) {
      EXPECT_TRUE(oriented(w.complex, f)) << f.vertices[0];
    }
  }
  // The embedded face between two layer tetrahedra stays as it was.
  ASSERT_TRUE(after.contains(key({A, C, G})));
  EXPECT_EQ(after.at(key({A, C, G})).regions, (std::array<std::uint32_t, 2>{2, 2}));
}

INSTANTIATE_TEST_SUITE_P(
    Wedges, ContactLayer,
    ::testing::Values(LayerCase{"thin", 0.1, 1.0, 1, 3, 3, 1}, LayerCase{"at26degrees", 0.5, 0.3, 1, 3, 3, 1},
                      LayerCase{"smallerAbove", 0.1, 1.0, 5, 3, 3, 3},
                      // tan 31° = 0.6: the interfaces meet at 149°, no seed.
                      LayerCase{"at31degrees", 0.6, 0.3, 1, 3, 0, 0},
                      // As thick as a quarter of its length: a narrow part of region 2 that
                      // the model has, such as a weld bead between two plates.
                      LayerCase{"thickAt26degrees", 0.5, 1.0, 1, 3, 0, 0}),
    [](const auto& info) { return info.param.name; });

TEST(ContactFill, ALayerGrowsOnlyThroughNeighboursBetweenTheSameTwoRegions) {
  // Regions 4 below and 6 above. The tetrahedron B D G Q beyond the layer's end (region 2,
  // a face neighbour of the layer) joins the zone once Q lies on a model face between
  // region 2 and region r: with r = 4 it lies between 4 and 6 like the layer and goes with
  // it; with r = 5 it lies between 4 and 5 and stays. Q is drawn in to x = 1.05, just past
  // the end, where the floor and roof it borders carry on, so that the tetrahedron is as
  // thin between them as the layer.
  constexpr std::size_t kBeyond = 7;
  for (const std::uint32_t r : {4u, 5u}) {
    Wedge w = wedge(0.1, 4, 6);
    w.complex.points[Q][0] = 1.05;
    brep::Face side;
    side.region_front = 2;
    side.region_back = r;
    w.brep.faces.push_back(side);
    w.classes.resize(Q + 1, PointClass::interior());
    w.classes[Q] = PointClass::face(static_cast<std::uint32_t>(w.brep.faces.size() - 1));
    auto corners = w.complex.tets[kBeyond];
    std::sort(corners.begin(), corners.end());
    ASSERT_EQ(corners, (std::array<std::uint32_t, 4>{B, D, G, Q}));
    const auto [moved, fresh] = contact::fill(w.complex, w.brep, w.classes);
    ASSERT_EQ(validate(w.complex), std::nullopt);
    EXPECT_EQ(moved, r == 4 ? 4u : 3u) << r;
    for (std::size_t t = 0; t < 3; ++t) EXPECT_EQ(w.complex.tet_regions[t], 4u) << r;
    EXPECT_EQ(w.complex.tet_regions[kBeyond], r == 4 ? 4u : 2u) << r;
    for (const Face& f : w.complex.faces) {
      if (f.regions[0] != f.regions[1]) {
        EXPECT_TRUE(oriented(w.complex, f)) << r;
      }
    }
  }
}

class ContactShare : public ::testing::TestWithParam<double> {};

TEST_P(ContactShare, ALayerMovesOnlyWhenItIsAtMostAHundredthOfItsRegion) {
  // The tetrahedra beyond the ends belong to region 7, so region 2 is the thin layer (0.05
  // in volume) and a block away from it, sized so that the layer is the given share of
  // the region: at a share of 1 the layer is the whole region, one the model has however
  // thin, and not a sliver of a larger one.
  const double share = GetParam();
  constexpr double kLayer = 0.05;
  Wedge w = wedge(0.1, 1, 3, 1.0, 7, share < 1 ? std::cbrt(6 * (kLayer / share - kLayer)) : 0.0);
  const Complex before = w.complex;
  const auto [moved, fresh] = contact::fill(w.complex, w.brep, w.classes);
  ASSERT_EQ(validate(w.complex), std::nullopt);
  if (share <= 0.01) {
    EXPECT_EQ(moved, 3u);
    for (std::size_t t = 0; t < 3; ++t) EXPECT_EQ(w.complex.tet_regions[t], 1u);
    return;
  }
  EXPECT_EQ(moved, 0u);
  EXPECT_TRUE(fresh.empty());
  EXPECT_EQ(w.complex, before);
}

INSTANTIATE_TEST_SUITE_P(Shares, ContactShare, ::testing::Values(0.005, 0.0099, 0.0101, 0.05, 0.7, 1.0));

TEST(ContactFill, OneRegionAndPlainBoundaryLayersMoveNothing) {
  // One region: the layer's neighbours are region 2 as well.
  Wedge one = wedge(0.1, 2, 2);
  // A layer whose every corner borders the region below (the roof's points classed on the
  // floor's other face) lies against one region: a boundary layer.
  Wedge against = wedge(0.1, 1, 3);
  against.classes[E] = PointClass::face(kOther);
  against.classes[G] = PointClass::face(kOther);
  // No class at all: nothing is in the zone.
  Wedge bare = wedge(0.1, 1, 3);
  bare.classes.clear();
  for (Wedge* w : {&one, &against, &bare}) {
    const Complex before = w->complex;
    const auto [moved, fresh] = contact::fill(w->complex, w->brep, w->classes);
    EXPECT_EQ(moved, 0u);
    EXPECT_TRUE(fresh.empty());
    EXPECT_EQ(w->complex, before);
  }
}

TEST(ContactFill, OneThreadAndManyAgree) {
  Wedge one = wedge(0.1, 1, 3);
  Wedge many = one;
  {
    ThreadLimit limit(1);
    contact::fill(one.complex, one.brep, one.classes);
  }
  contact::fill(many.complex, many.brep, many.classes);
  EXPECT_EQ(one.complex, many.complex);
}

// Many wedges side by side, each on its own points, their slopes taking turns between two
// that move the layer and one that does not: enough tetrahedra and faces that the lookups
// are made in many pieces on the pool.
Wedge row(std::size_t copies) {
  constexpr std::array<double, 3> kSlopes{0.1, 0.6, 0.5};
  Wedge out = wedge(0.1, 1, 3);
  out.complex = {};
  out.classes.clear();
  for (std::size_t i = 0; i < copies; ++i) {
    Wedge w = wedge(kSlopes[i % kSlopes.size()], 1, 3);
    const auto base = static_cast<std::uint32_t>(out.complex.points.size());
    Complex& c = out.complex;
    for (Point p : w.complex.points) {
      p[0] += 3.0 * static_cast<double>(i);
      c.points.push_back(p);
    }
    c.point_class.insert(c.point_class.end(), w.complex.point_class.begin(), w.complex.point_class.end());
    for (auto t : w.complex.tets) {
      for (auto& v : t) v += base;
      c.tets.push_back(t);
    }
    c.tet_regions.insert(c.tet_regions.end(), w.complex.tet_regions.begin(), w.complex.tet_regions.end());
    for (Face f : w.complex.faces) {
      for (auto& v : f.vertices) v += base;
      c.faces.push_back(f);
    }
    w.classes.resize(w.complex.points.size(), PointClass::interior());
    out.classes.insert(out.classes.end(), w.classes.begin(), w.classes.end());
  }
  return out;
}

TEST(ContactFill, ARowOfWedgesFillsLikeEachWedgeAloneOnOneThreadAndMany) {
  constexpr std::size_t kCopies = 2500;
  const Wedge start = row(kCopies);
  const std::size_t points = wedge(0.1, 1, 3).complex.points.size();
  Wedge one = start;
  std::pair<std::size_t, std::vector<std::uint64_t>> one_result;
  {
    ThreadLimit limit(1);
    one_result = contact::fill(one.complex, one.brep, one.classes);
  }
  Wedge many = start;
  const auto many_result = contact::fill(many.complex, many.brep, many.classes);
  EXPECT_EQ(one.complex, many.complex);
  EXPECT_EQ(one_result, many_result);
  ASSERT_EQ(validate(many.complex), std::nullopt);

  // Each wedge of the row ends as the same wedge filled alone: the regions of its
  // tetrahedra, its faces, and which of them are fresh.
  auto copy_of = [&](const Face& f) { return f.vertices[0] / points; };
  std::vector<std::vector<std::pair<Face, bool>>> faces(kCopies);
  std::vector<bool> fresh(many.complex.faces.size(), false);
  for (std::uint64_t f : many_result.second) fresh[f] = true;
  for (std::size_t f = 0; f < many.complex.faces.size(); ++f) {
    Face face = many.complex.faces[f];
    const std::size_t i = copy_of(face);
    for (auto& v : face.vertices) v -= static_cast<std::uint32_t>(i * points);
    faces[i].push_back({face, fresh[f]});
  }
  std::size_t moved = 0;
  for (std::size_t i = 0; i < kCopies; ++i) {
    Wedge alone = wedge(std::array{0.1, 0.6, 0.5}[i % 3], 1, 3);
    const auto [m, made] = contact::fill(alone.complex, alone.brep, alone.classes);
    moved += m;
    const std::size_t tets = alone.complex.tets.size();
    const std::vector<std::uint32_t> regions(many.complex.tet_regions.begin() + static_cast<std::ptrdiff_t>(i * tets),
                                             many.complex.tet_regions.begin() + static_cast<std::ptrdiff_t>((i + 1) * tets));
    ASSERT_EQ(regions, alone.complex.tet_regions) << "wedge " << i;
    std::vector<std::pair<Face, bool>> expected;
    for (std::size_t f = 0; f < alone.complex.faces.size(); ++f)
      expected.push_back({alone.complex.faces[f], std::ranges::find(made, f) != made.end()});
    auto less = [](const std::pair<Face, bool>& a, const std::pair<Face, bool>& b) {
      return std::tie(a.first.vertices, a.first.regions, a.first.label, a.second) <
             std::tie(b.first.vertices, b.first.regions, b.first.label, b.second);
    };
    std::ranges::sort(expected, less);
    std::ranges::sort(faces[i], less);
    ASSERT_EQ(faces[i], expected) << "wedge " << i;
  }
  EXPECT_EQ(many_result.first, moved);
  EXPECT_GT(moved, 0u);
}

TEST(ContactFill, AnIdOutsideTheModelIsABrokenInvariant) {
  Wedge w = wedge(0.1, 1, 3);
  w.classes[D] = PointClass::face(40);
  EXPECT_THROW(contact::fill(w.complex, w.brep, w.classes), InternalError);
}

}  // namespace
}  // namespace tolvex::tet::finish
