// The construction's rules on small hand-made complexes: grouping, tolerances, carriers,
// corners, chains, loops, thin-face absorption and curve recovery.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "brep/build.hpp"
#include "brep/build_internal.hpp"
#include "exact/log.hpp"
#include "geom/index/discrete.hpp"

namespace tolvex::brep {
namespace {

using K = geom::SurfaceKind;
namespace log = exact::log;
constexpr double kPi = std::numbers::pi;

// A complex written by hand: surface kinds (solid 0, role = index), vertices, triangles.
struct Complex {
  geom::TaggedPlc plc;

  std::uint32_t kind(K k) {
    const auto id = static_cast<std::uint32_t>(plc.surface_kinds.size());
    plc.surface_kinds.push_back(std::move(k));
    plc.surface_solids.push_back(0);
    plc.surface_roles.push_back(id);
    return id;
  }
  std::uint32_t v(const V3& p) {
    plc.vertices.push_back(p);
    return static_cast<std::uint32_t>(plc.vertices.size() - 1);
  }
  void tri(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t surface, std::uint32_t tag = 0,
           std::array<std::uint32_t, 2> regions = {1, 0}) {
    plc.triangles.push_back({a, b, c});
    plc.surfaces.push_back(surface);
    plc.tags.push_back(tag);
    plc.regions.push_back(regions);
  }
  // A fan from a centre over a closed ring of n points on a circle of radius r in z = 0.
  std::vector<std::uint32_t> fan(std::uint32_t surface, int n, double r, double z_wobble = 0.0) {
    const std::uint32_t c = v({0, 0, 0});
    std::vector<std::uint32_t> ring;
    for (int i = 0; i < n; ++i) {
      const double a = 2 * kPi * i / n;
      ring.push_back(v({r * std::cos(a), r * std::sin(a), (i % 2) * z_wobble}));
    }
    for (int i = 0; i < n; ++i) tri(c, ring[i], ring[(i + 1) % n], surface);
    return ring;
  }
};

Brep build_checked(const geom::TaggedPlc& plc) {
  Brep b = build::from_plc(plc);
  const auto broken = validate(b, plc);
  EXPECT_FALSE(broken.has_value()) << *broken;
  return b;
}

std::vector<log::Event> events_of(const std::string& stage) {
  std::vector<log::Event> out;
  for (auto& e : log::take().events) {
    if (e.stage == stage) out.push_back(std::move(e));
  }
  return out;
}

std::shared_ptr<const geom::DiscreteSurface> some_discrete() {
  return std::make_shared<const geom::DiscreteSurface>(std::vector<V3>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
                                                       std::vector<std::array<std::uint32_t, 3>>{{0, 1, 2}});
}

// The side map against a plain ordered map on random soups with repeated corners.
TEST(Grouping, TheSideMapListsEverySideWithItsTrianglesInOrder) {
  std::mt19937 rng(5);
  for (const std::uint32_t nv : {3u, 12u, 200u}) {
    geom::TaggedPlc plc;
    plc.vertices.assign(nv, V3{});
    std::uniform_int_distribution<std::uint32_t> pick(0, nv - 1);
    for (int t = 0; t < 600; ++t) plc.triangles.push_back({pick(rng), pick(rng), pick(rng)});
    std::map<std::uint64_t, std::vector<std::uint32_t>> want;
    for (std::uint32_t t = 0; t < plc.triangles.size(); ++t) {
      for (int k = 0; k < 3; ++k) {
        const std::uint32_t a = plc.triangles[t][k];
        const std::uint32_t b = plc.triangles[t][(k + 1) % 3];
        if (a == b) continue;
        auto& list = want[build::SideMap::key(a, b)];
        if (list.empty() || list.back() != t) list.push_back(t);
      }
    }
    const build::SideMap sides(plc);
    ASSERT_EQ(sides.size(), want.size());
    std::size_t i = 0;
    for (const auto& [key, tris] : want) {
      EXPECT_EQ(sides.key_of(i), key);
      const auto got = sides.triangles(i);
      EXPECT_EQ(std::vector<std::uint32_t>(got.begin(), got.end()), tris);
      const auto [a, b] = sides.ends(i);
      EXPECT_EQ(sides.find(b, a), i);
      ++i;
    }
    for (std::uint32_t t = 0; t < plc.triangles.size(); ++t) {
      for (int k = 0; k < 3; ++k) {
        const std::uint32_t a = plc.triangles[t][k];
        const std::uint32_t b = plc.triangles[t][(k + 1) % 3];
        EXPECT_EQ(sides.side_of(t, k), sides.find(a, b));
      }
    }
  }
}

TEST(Grouping, AnEmptyComplexGivesAnEmptyBrep) {
  const Brep b = build_checked(geom::TaggedPlc{});
  EXPECT_TRUE(b.vertices.empty() && b.edges.empty() && b.coedges.empty() && b.faces.empty() && b.surfaces.empty());
}

TEST(Grouping, FacesJoinTrianglesWithEqualLabelsAcrossASide) {
  struct Case {
    std::string name;
    std::uint32_t tag1;
    bool share_side;
    std::size_t faces;
  };
  for (const Case& c : {Case{"equal labels", 0, true, 1}, Case{"other tag", 7, true, 2},
                        Case{"corner only", 0, false, 2}}) {
    Complex x;
    const auto s = x.kind(K::Plane{{0, 0, 0}, {0, 0, 1}});
    const auto a = x.v({0, 0, 0});
    const auto b = x.v({1, 0, 0});
    const auto d = x.v({0, 1, 0});
    x.tri(a, b, d, s, 0, {0, 1});
    if (c.share_side) {
      x.tri(b, x.v({1, 1, 0}), d, s, c.tag1, {1, 0});
    } else {
      x.tri(b, x.v({2, 0, 0}), x.v({2, -1, 0}), s, c.tag1, {1, 0});
    }
    const Brep br = build_checked(x.plc);
    ASSERT_EQ(br.faces.size(), c.faces) << c.name;
    // The face keeps the lower triangle's regions in their stored order.
    EXPECT_EQ(br.faces[0].region_front, 0u) << c.name;
    EXPECT_EQ(br.faces[0].region_back, 1u) << c.name;
    if (c.name == "other tag") {
      // The shared side is a model edge used by both faces.
      const auto it = std::find_if(br.edges.begin(), br.edges.end(), [](const Edge& e) { return e.coedges.size() == 2; });
      ASSERT_NE(it, br.edges.end());
      EXPECT_EQ(it->curve.tag(), Curve::kLine);
    }
  }
}

// The length tolerance is 1e-9 of the largest side, never below 1e-9: a plane face
// keeps its plane with a corner 0.9 tolerances off it and loses it at 2. Far from the
// origin a plane face keeps its plane within 1e-12 of its largest coordinate, the
// rounding of a file's digits there: a face turned off the axes 2e5 out lies 1e-8 and
// more off the plane written for it, and was carried by its facets.
TEST(Grouping, TheLengthToleranceScalesWithTheLargestSideAndAFarPlaneWithItsCoordinates) {
  struct Case {
    double range, at;
  };
  for (const Case& k : {Case{1e-15, 0.0}, Case{1e-3, 0.0}, Case{1.0, 0.0}, Case{1e4, 0.0}, Case{1.0, 2e5},
                        Case{1e4, 2e5}}) {
    const double range = k.range;
    const double eps = std::fmax(1e-9 * range, 1e-12 * (k.at + range));
    for (const double off : {0.9, 2.0}) {
      Complex x;
      const auto s = x.kind(K::Plane{{k.at, 0, 0}, {0, 0, 1}});
      const auto a = x.v({k.at, 0, 0});
      const auto b = x.v({k.at + range, 0, 0});
      const auto c = x.v({k.at + range, range, 0});
      const auto d = x.v({k.at, range, off * eps});
      x.tri(a, b, c, s);
      x.tri(a, c, d, s);
      log::clear();
      const Brep br = build_checked(x.plc);
      ASSERT_EQ(br.faces.size(), 1u);
      EXPECT_EQ(br.surfaces[0].tag(), off < 1.0 ? Surface::kPlane : Surface::kDiscrete)
          << range << " at " << k.at << " " << off;
      const auto ev = events_of("brep.plane");
      ASSERT_EQ(ev.size(), off < 1.0 ? 0u : 1u);
      if (!ev.empty()) {
        EXPECT_EQ(ev[0].message, "face 0 leaves its plane, carried by its facets");
        EXPECT_EQ(ev[0].level, log::Level::Debug);
      }
    }
  }
}

TEST(Carriers, PolyhedralFacesArePlanesWhenFlatAndTheirFacetsOtherwise) {
  struct Case {
    std::string name;
    double wobble;
    bool degenerate;
    Surface::Tag want;
  };
  for (const Case& c : {Case{"flat", 0.0, false, Surface::kPlane}, Case{"bent", 0.1, false, Surface::kDiscrete},
                        Case{"all degenerate", 0.0, true, Surface::kDiscrete}}) {
    Complex x;
    const auto s = x.kind(K::Facets{});
    if (c.degenerate) {
      const auto a = x.v({0, 0, 0});
      const auto b = x.v({1, 0, 0});
      x.tri(a, b, x.v({2, 0, 0}), s);
      x.tri(a, x.v({0, 1e-13, 0}), b, s);
    } else {
      x.fan(s, 8, 1.0, c.wobble);
    }
    log::clear();
    const Brep br = build_checked(x.plc);
    ASSERT_EQ(br.faces.size(), 1u) << c.name;
    EXPECT_EQ(br.surfaces[0].tag(), c.want) << c.name;
    EXPECT_TRUE(events_of("brep.plane").empty()) << c.name;
  }
}

TEST(Carriers, FacetsPlaneStartsAtTheFirstFacetThatIsNotDegenerate) {
  Complex x;
  const auto s = x.kind(K::Plane{{0, 0, 0}, {0, 0, 0}});  // a zero normal: treated as polyhedral
  const auto a = x.v({0, 0, 5});
  const auto b = x.v({1, 0, 5});
  x.tri(a, b, x.v({2, 0, 5}), s);  // collinear
  const auto c = x.v({0, 1, 5});
  x.tri(b, x.v({1, 1, 5}), c, s);
  const std::vector<std::uint32_t> facets{0, 1};
  const auto plane = build::facets_plane(facets, x.plc.surface_kinds[s], x.plc, 1e-9);
  ASSERT_TRUE(plane.has_value());
  EXPECT_EQ(plane->first, (V3{1, 0, 5}));
  EXPECT_EQ(plane->second, (V3{0, 0, 1}));
  // No facets at all: only a kind's own plane answers.
  EXPECT_FALSE(build::facets_plane({}, x.plc.surface_kinds[s], x.plc, 1e-9).has_value());
  EXPECT_TRUE(build::facets_plane({}, K::Plane{{0, 0, 0}, {0, 2, 0}}, x.plc, 1e-9).has_value());
}

TEST(Carriers, ADiscreteKindHasNoProvisionalCarrierButSharesItsSurfaceAtTheEnd) {
  Complex x;
  const auto surface = some_discrete();
  const auto s = x.kind(K::Discrete{surface});
  x.fan(s, 6, 1.0);
  const Brep br = build_checked(x.plc);
  EXPECT_FALSE(build::face_carrier(br.faces[0], x.plc, 1e-9).has_value());
  const auto* d = br.surfaces[0].as<Surface::Discrete>();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->surface.get(), surface.get());
}

// Along faces with carriers the chain runs through every vertex; along a face without one
// a turn of more than about 45 degrees makes a corner.
TEST(Corners, TurnsSplitEdgesOnlyWhereAFaceHasNoCarrier) {
  struct Case {
    std::string name;
    bool discrete;
    int ring;
    std::size_t edges;
  };
  for (const Case& c : {Case{"plane, 60 degree turns", false, 6, 1}, Case{"discrete, 30 degree turns", true, 12, 1},
                        Case{"discrete, 60 degree turns", true, 6, 6}}) {
    Complex x;
    const auto s = c.discrete ? x.kind(K::Discrete{some_discrete()}) : x.kind(K::Plane{{0, 0, 0}, {0, 0, 1}});
    x.fan(s, c.ring, 1.0);
    const Brep br = build_checked(x.plc);
    EXPECT_EQ(br.edges.size(), c.edges) << c.name;
    ASSERT_EQ(br.faces[0].loops.size(), 1u);
    EXPECT_EQ(br.faces[0].loops[0].coedges.size(), c.edges) << c.name;
  }
}

TEST(Corners, ListedCornerVerticesSplitEvenAStraightRun) {
  Complex x;
  const auto s = x.kind(K::Plane{{0, 0, 0}, {0, 0, 1}});
  const auto ring = x.fan(s, 12, 1.0);
  EXPECT_EQ(build_checked(x.plc).edges.size(), 1u);
  x.plc.corners = {ring[0], ring[4], ring[8]};
  const Brep br = build_checked(x.plc);
  ASSERT_EQ(br.edges.size(), 3u);
  for (const Edge& e : br.edges) EXPECT_NE(e.start, e.end);
  // The closed ring without corners runs from and to its smallest complex vertex.
  Complex y;
  const auto ring2 = y.fan(y.kind(K::Plane{{0, 0, 0}, {0, 0, 1}}), 12, 1.0);
  const Brep one = build_checked(y.plc);
  EXPECT_EQ(one.edges[0].points.front(), y.plc.vertices[ring2[0]]);
}

TEST(Corners, AFeatureEdgeInsideAFaceIsEmbedded) {
  Complex x;
  const auto s = x.kind(K::Plane{{0, 0, 0}, {0, 0, 1}});
  const auto a = x.v({0, 0, 0});
  const auto b = x.v({1, 0, 0});
  const auto c = x.v({1, 1, 0});
  const auto d = x.v({0, 1, 0});
  x.tri(a, b, c, s);
  x.tri(a, c, d, s);
  x.plc.features = {{a, c}};
  const Brep br = build_checked(x.plc);
  ASSERT_EQ(br.faces.size(), 1u);
  ASSERT_EQ(br.edges.size(), 3u);
  ASSERT_EQ(br.faces[0].loops.size(), 1u);
  EXPECT_EQ(br.faces[0].loops[0].coedges.size(), 2u);
  std::size_t embedded = 0;
  for (const Edge& e : br.edges) {
    if (e.points.size() == 2 && std::hypot(e.points[1][0] - e.points[0][0], e.points[1][1] - e.points[0][1]) > 1.4) {
      ASSERT_EQ(e.coedges.size(), 1u);
      EXPECT_TRUE(br.coedges[e.coedges[0]].forward);
      ++embedded;
    }
  }
  EXPECT_EQ(embedded, 1u);
}

// A half cylinder of coarse columns split by a narrow strip of its own surface reference:
// the strip is thin against the faceting error of its neighbours, both accept it, and the
// two halves then join into one face.
TEST(Absorption, AThinStripOnACylinderIsTakenAndItsNeighboursJoin) {
  Complex x;
  const auto cyl = x.kind(K::cylinder({0, 0, 0}, {0, 0, 1}, 1.0));
  const auto strip = x.kind(K::Facets{});
  std::vector<double> angles{0.0, kPi / 6, kPi / 3, kPi / 2 - 0.005, kPi / 2 + 0.005, 2 * kPi / 3, 5 * kPi / 6, kPi};
  std::vector<std::array<std::uint32_t, 2>> cols;
  for (double a : angles) cols.push_back({x.v({std::cos(a), std::sin(a), 0}), x.v({std::cos(a), std::sin(a), 1})});
  for (std::size_t i = 0; i + 1 < cols.size(); ++i) {
    const auto s = i == 3 ? strip : cyl;
    x.tri(cols[i][0], cols[i + 1][0], cols[i + 1][1], s);
    x.tri(cols[i][0], cols[i + 1][1], cols[i][1], s);
  }
  log::clear();
  const Brep br = build_checked(x.plc);
  ASSERT_EQ(br.faces.size(), 1u);
  EXPECT_EQ(br.faces[0].surface, cyl);
  EXPECT_EQ(br.faces[0].facets.size(), 14u);
  EXPECT_EQ(br.surfaces[0].tag(), Surface::kCylinder);
  const auto ev = events_of("brep.absorb");
  ASSERT_EQ(ev.size(), 1u);
  // Faces 0 (left half), 1 (strip) and 2 (right half); both halves accept and are equally
  // far from each other's carrier, so the lower id takes it.
  EXPECT_EQ(ev[0].message.rfind("face 1 (2 facets, width 1.000e-2, faceting errors ", 0), 0u) << ev[0].message;
  EXPECT_NE(ev[0].message.find(") into face 0"), std::string::npos) << ev[0].message;
}

TEST(Absorption, APlaneRefusesASliverOffItsPlane) {
  // A plane in z = 0, a sliver 1e-3 wide rising 1e-3 from it, and a coarsely faceted
  // cylinder whose faceting error makes the sliver thin.
  Complex x;
  const auto left = x.kind(K::Plane{{0, 0, 0}, {0, 0, 1}});
  const auto sliver = x.kind(K::Facets{});
  const auto right = x.kind(K::cylinder({0.5, 0, -10}, {0, 1, 0}, 10.0));
  const std::vector<double> xs{-1.0, 0.0, 1e-3, 1.0};
  const std::vector<double> zs{0.0, 0.0, 1e-3, 0.0};
  std::vector<std::array<std::uint32_t, 2>> cols;
  for (std::size_t i = 0; i < xs.size(); ++i) cols.push_back({x.v({xs[i], 0, zs[i]}), x.v({xs[i], 1, zs[i]})});
  const std::uint32_t kinds[] = {left, sliver, right};
  for (std::size_t i = 0; i + 1 < cols.size(); ++i) {
    x.tri(cols[i][0], cols[i + 1][0], cols[i + 1][1], kinds[i]);
    x.tri(cols[i][0], cols[i + 1][1], cols[i][1], kinds[i]);
  }
  log::clear();
  const Brep br = build_checked(x.plc);
  EXPECT_EQ(br.faces.size(), 3u);
  const auto ev = events_of("brep.absorb");
  ASSERT_FALSE(ev.empty());
  EXPECT_EQ(ev[0].message, "face 1 kept from face 0: 1.000e-3 off its carrier, 2.000e-9 explained");
  EXPECT_EQ(ev.back().message.rfind("face 1 (width 1.414e-3, faceting errors ", 0), 0u) << ev.back().message;
  EXPECT_NE(ev.back().message.find("taken by no neighbour of [(0, true, true), (2, true, true)]"), std::string::npos)
      << ev.back().message;
}

// A cylinder faceted with three columns is a triangular prism: each cap is one triangle
// whose corners all lie on the cylinder, as thin against the side's faceting error as a
// sliver, but its middle lies on the axis. The caps stay faces of their own.
TEST(Absorption, APrismCapWithItsCornersOnTheCylinderIsNoSliver) {
  Complex x;
  const auto side = x.kind(K::cylinder({0, 0, 0}, {0, 0, 2}, 1.0));
  const auto top = x.kind(K::Plane{{0, 0, 2}, {0, 0, 1}});
  const auto bottom = x.kind(K::Plane{{0, 0, 0}, {0, 0, -1}});
  std::array<std::array<std::uint32_t, 2>, 3> cols{};
  for (int k = 0; k < 3; ++k) {
    const double a = 2 * kPi * k / 3;
    cols[k] = {x.v({std::cos(a), std::sin(a), 0}), x.v({std::cos(a), std::sin(a), 2})};
  }
  for (int k = 0; k < 3; ++k) {
    const auto& c = cols[k];
    const auto& n = cols[(k + 1) % 3];
    x.tri(c[0], n[0], n[1], side);
    x.tri(c[0], n[1], c[1], side);
  }
  x.tri(cols[0][1], cols[1][1], cols[2][1], top);
  x.tri(cols[0][0], cols[2][0], cols[1][0], bottom);
  log::clear();
  const Brep br = build_checked(x.plc);
  ASSERT_EQ(br.faces.size(), 3u);
  std::vector<std::uint32_t> surfaces;
  for (const Face& f : br.faces) surfaces.push_back(f.surface);
  std::sort(surfaces.begin(), surfaces.end());
  EXPECT_EQ(surfaces, (std::vector<std::uint32_t>{side, top, bottom}));
  for (const auto& e : events_of("brep.absorb")) EXPECT_EQ(e.message.find(" into face "), std::string::npos) << e.message;
}

TEST(Absorption, FacesOnTheirCarriersAreNeverThin) {
  Complex x;
  const auto a = x.kind(K::Plane{{0, 0, 0}, {0, 0, 1}});
  const auto b = x.kind(K::Plane{{0, 0, 0}, {0, 0, 1}});
  const auto p0 = x.v({0, 0, 0});
  const auto p1 = x.v({1, 0, 0});
  const auto p2 = x.v({1, 1e-6, 0});
  const auto p3 = x.v({0, 1e-6, 0});
  const auto p4 = x.v({0, 1, 0});
  x.tri(p0, p1, p2, b);
  x.tri(p0, p2, p3, b);
  x.tri(p3, p2, p4, a);
  log::clear();
  EXPECT_EQ(build_checked(x.plc).faces.size(), 2u);
  EXPECT_TRUE(events_of("brep.absorb").empty());
}

// Curve recovery on chains given directly.
struct Chain {
  Complex x;
  std::vector<Face> faces;

  std::uint32_t face(K k) {
    Face f;
    f.surface = x.kind(std::move(k));
    faces.push_back(f);
    return static_cast<std::uint32_t>(faces.size() - 1);
  }
  Curve recover(const std::vector<V3>& pts, std::vector<FaceId> fs, double eps = 1e-9) const {
    const build::CurveContext cx(x.plc, eps);
    return build::recover_curve(cx, pts, fs, faces);
  }
};

TEST(Curves, StraightChainsAreLinesWithinTheirTolerance) {
  Chain c;
  const auto f0 = c.face(K::Plane{{0, 0, 0}, {0, 0, 1}});
  const auto f1 = c.face(K::Plane{{0, 0, 0}, {0, 1, 0}});
  std::vector<V3> pts;
  for (int i = 0; i < 10; ++i) pts.push_back({1.0 + i, 2.0 + 2.0 * i, 0});
  const Curve line = c.recover(pts, {f0, f1});
  const auto* l = line.as<Curve::Line>();
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->origin, pts[0]);
  EXPECT_NEAR(l->direction[0], 1 / std::sqrt(5.0), 1e-15);
  // Length 100 with eps 1e-7: the tolerance is 1e-5 of the chain's length.
  for (const auto& [off, is_line] : {std::pair{5e-6, true}, std::pair{2e-5, false}}) {
    std::vector<V3> wavy;
    for (int i = 0; i <= 10; ++i) wavy.push_back({10.0 * i, (i % 2) * off, 0});
    EXPECT_EQ(c.recover(wavy, {f0, f1}, 1e-7).tag() == Curve::kLine, is_line) << off;
  }
  // A closed chain has no chord and is never a line.
  EXPECT_NE(c.recover({{0, 0, 0}, {1, 0, 0}, {0, 0, 0}}, {f0, f1}).tag(), Curve::kLine);
}

std::vector<V3> circle_points(const V3& c, double r, double z, int n, bool closed) {
  std::vector<V3> pts;
  for (int i = 0; i < n; ++i) {
    const double a = 2 * kPi * i / n;
    pts.push_back({c[0] + r * std::cos(a), c[1] + r * std::sin(a), z});
  }
  if (closed) pts.push_back(pts.front());
  return pts;
}

TEST(Curves, SurfacesOfRevolutionMeetInCircles) {
  Chain c;
  const auto cyl = c.face(K::cylinder({1, 2, -5}, {0, 0, 3}, 2.0));
  const auto cap = c.face(K::Plane{{0, 0, 4}, {0, 0, -1}});
  const auto ball = c.face(K::Sphere{{1, 2, 0}, {0, 0, 1}, {1, 0, 0}, 5.0});
  const auto cut = c.face(K::Plane{{7, 7, 3}, {0, 0, 2}});
  const Curve rim = c.recover(circle_points({1, 2, 0}, 2.0, 4.0, 40, true), {cyl, cap});
  const auto* ci = rim.as<Curve::Circle>();
  ASSERT_NE(ci, nullptr);
  EXPECT_NEAR(ci->radius, 2.0, 1e-12);
  EXPECT_NEAR(std::fabs(ci->normal[2]), 1.0, 1e-15);
  EXPECT_NEAR(std::hypot(ci->centre[0] - 1, ci->centre[1] - 2, ci->centre[2] - 4), 0.0, 1e-12);
  EXPECT_NEAR(ci->reference[0], 1.0, 1e-12);
  // The plane z = 3 cuts the sphere of radius 5 about (1, 2, 0) in a circle of radius 4
  // centred on the plane's normal through the centre.
  const Curve cap2 = c.recover(circle_points({1, 2, 0}, 4.0, 3.0, 40, true), {ball, cut});
  const auto* c2 = cap2.as<Curve::Circle>();
  ASSERT_NE(c2, nullptr);
  EXPECT_NEAR(c2->radius, 4.0, 1e-9);
  EXPECT_NEAR(std::hypot(c2->centre[0] - 1, c2->centre[1] - 2, c2->centre[2] - 3), 0.0, 1e-9);
}

TEST(Curves, APlaneCutsACylinderInAnEllipseUnlessParallelToItsAxis) {
  Chain c;
  const auto cyl = c.face(K::cylinder({0, 0, 0}, {0, 0, 1}, 1.0));
  const auto tilted = c.face(K::Plane{{0, 0, 2}, {0, -1, 1}});
  const auto along = c.face(K::Plane{{0.5, 0, 0}, {1, 0, 0}});
  const std::vector<V3> pts{{1, 0, 2}, {0, 1, 3}, {-1, 0, 2}, {0, -1, 1}, {1, 0, 2}};
  const Curve e = c.recover(pts, {cyl, tilted});
  const auto* el = e.as<Curve::Ellipse>();
  ASSERT_NE(el, nullptr);
  EXPECT_NEAR(el->major_radius, std::sqrt(2.0), 1e-15);
  EXPECT_EQ(el->minor_radius, 1.0);
  EXPECT_NEAR(std::hypot(el->centre[0], el->centre[1], el->centre[2] - 2), 0.0, 1e-15);
  EXPECT_NE(c.recover(pts, {cyl, along}).tag(), Curve::kEllipse);
}

TEST(Curves, EdgeCurvesOfTheComplexComeFirst) {
  Chain c;
  const auto f0 = c.face(K::Plane{{0, 0, 0}, {0, 0, 1}});
  const auto f1 = c.face(K::Plane{{0, 0, 0}, {0, 1, 0}});
  geom::EdgeCurve arc;
  arc.kind = geom::EdgeCurve::Circle{{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, 100.0};
  arc.polyline = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
  c.x.plc.edge_curves.push_back(arc);
  // A straight chain lying on the curve's polyline takes the curve's kind and data.
  const Curve got = c.recover({{0.5, 0, 0}, {1.5, 0, 0}, {2.5, 0, 0}}, {f0, f1});
  const auto* ci = got.as<Curve::Circle>();
  ASSERT_NE(ci, nullptr);
  EXPECT_EQ(ci->radius, 100.0);
  // Off the polyline by more than eps it does not.
  EXPECT_EQ(c.recover({{0.5, 1e-6, 0}, {2.5, 1e-6, 0}}, {f0, f1}).tag(), Curve::kLine);
}

TEST(Curves, AnEdgeCurveOfTheComplexTakesOnlyChainsThatRunAlongIt) {
  // A disc split along a diameter: the half circle comes first among the complex's curves
  // and holds both ends of the diameter, which must still be the line it is.
  Chain c;
  const auto cap = c.face(K::Plane{{0, 0, 2}, {0, 0, 1}});
  const auto other = c.face(K::Plane{{0, 0, 2}, {0, 0, 1}});
  geom::EdgeCurve half;
  half.kind = geom::EdgeCurve::Circle{{0, 0, 2}, {0, 0, 1}, {1, 0, 0}, 1.0};
  for (int i = 0; i <= 12; ++i) half.polyline.push_back({std::cos(kPi * i / 12), std::sin(kPi * i / 12), 2.0});
  half.polyline.front() = {1, 0, 2};
  half.polyline.back() = {-1, 0, 2};
  geom::EdgeCurve diameter;
  diameter.kind = geom::EdgeCurve::Line{{1, 0, 2}, {-1, 0, 0}};
  diameter.polyline = {{1, 0, 2}, {-1, 0, 2}};
  c.x.plc.edge_curves = {half, diameter};
  const Curve line = c.recover({{1, 0, 2}, {-1, 0, 2}}, {cap, other});
  ASSERT_EQ(line.tag(), Curve::kLine);
  EXPECT_EQ(line.as<Curve::Line>()->direction, (V3{-1, 0, 0}));
  // The half circle, and a piece of it that a neighbour split off, keep the circle.
  EXPECT_EQ(c.recover(half.polyline, {cap, other}).tag(), Curve::kCircle);
  const std::vector<V3> piece(half.polyline.begin() + 3, half.polyline.begin() + 8);
  EXPECT_EQ(c.recover(piece, {cap, other}).tag(), Curve::kCircle);
}

TEST(Curves, TwoCurvedCarriersMeetInAnIntersectionNamedByTheSmallerSurface) {
  Chain c;
  const auto plane = c.face(K::Facets{});
  const auto ball = c.face(K::Sphere{{3, 0, 0}, {0, 0, 1}, {1, 0, 0}, 1.5});
  const auto cyl = c.face(K::cylinder({0, 0, 0}, {0, 0, 1}, 1.0));
  const auto ball2 = c.face(K::Sphere{{3, 0, 0}, {0, 0, 1}, {1, 0, 0}, 1.5});
  c.faces[ball2].surface = c.faces[ball].surface;  // two faces of one sphere
  const std::vector<V3> bent{{0, 0, 0}, {1, 0.3, 0.1}, {2, 0, 0.5}};
  const Curve got = c.recover(bent, {plane, ball, cyl, ball2});
  const auto* x = got.as<Curve::Intersection>();
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->face_a, ball);
  EXPECT_EQ(x->face_b, cyl);
  // A curved carrier first is enough; flat ones only give a polyline.
  EXPECT_EQ(c.recover(bent, {plane, ball}).as<Curve::Intersection>()->face_a, ball);
  const auto flat = c.face(K::Facets{});
  EXPECT_EQ(c.recover(bent, {plane, flat}).tag(), Curve::kPolyline);
}

TEST(Curves, LevelChainsOnAnExtrusionAreProfilesAndCurveMatchesSplines) {
  // A quarter circle of radius 2 in the (u, v) = (x, y) plane swept along z.
  const double h = std::sqrt(0.5);
  auto quarter = geom::NurbsCurve<2>::try_from_parts(2, {0, 0, 0, 1, 1, 1}, {{2, 0}, {2, 2}, {0, 2}}, {1, h, 1});
  const auto profile = std::make_shared<const geom::NurbsCurve<2>>(std::move(*quarter));
  Chain c;
  const auto side = c.face(K::Extrusion{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 3}, profile});
  const auto cap = c.face(K::Facets{});
  std::vector<V3> pts;
  for (int i = 0; i <= 8; ++i) {
    const auto p = profile->eval(0.125 * i);
    pts.push_back({p[0], p[1], 1.5});
  }
  const Curve got = c.recover(pts, {side, cap});
  const auto* pr = got.as<Curve::Profile>();
  ASSERT_NE(pr, nullptr);
  EXPECT_NEAR(pr->t0, 0.0, 1e-9);
  EXPECT_NEAR(pr->t1, 1.0, 1e-9);
  EXPECT_EQ(pr->height, 1.5);
  EXPECT_EQ(pr->profile.get(), profile.get());
  EXPECT_EQ(pr->direction, (V3{0, 0, 1}));
  // Not level: no profile, and with a curved and a flat face an intersection.
  pts.back()[2] = 1.6;
  EXPECT_EQ(c.recover(pts, {side, cap}).tag(), Curve::kIntersection);

  // The same arc handed down as a space curve, walked backwards: a spline from 1 to 0.
  auto space = geom::NurbsCurve<3>::try_from_parts(2, {0, 0, 0, 1, 1, 1}, {{2, 0, 1.5}, {2, 2, 1.5}, {0, 2, 1.5}},
                                                   {1, h, 1});
  geom::EdgeCurve ec;
  ec.kind = geom::EdgeCurve::Spline{std::make_shared<const geom::NurbsCurve<3>>(std::move(*space))};
  pts.back()[2] = 1.5;
  ec.polyline = pts;
  c.x.plc.edge_curves.push_back(ec);
  std::vector<V3> back(pts.rbegin(), pts.rend());
  const Curve sp = c.recover(back, {side, cap});
  const auto* s = sp.as<Curve::Spline>();
  ASSERT_NE(s, nullptr);
  EXPECT_NEAR(s->t0, 1.0, 1e-9);
  EXPECT_NEAR(s->t1, 0.0, 1e-9);
  // A chain that doubles back on the curve is no spline; the search stops there.
  std::vector<V3> zigzag{pts[0], pts[4], pts[2], pts[8]};
  EXPECT_EQ(c.recover(zigzag, {side, cap}).tag(), Curve::kProfile);
}

// A straight chain of facet crossings along a cylinder's axis, from z = 0 to 1 at (x, y).
struct StraightCrossing {
  const char* name;
  K round;
  K other;
  double x;
  double y;
  Curve::Tag expected;
};

void PrintTo(const StraightCrossing& c, std::ostream* os) { *os << c.name; }

class StraightCrossings : public ::testing::TestWithParam<StraightCrossing> {};

TEST_P(StraightCrossings, AreTheCarriersCrossingOnlyWhereTheyCrossBesideTheFacets) {
  const StraightCrossing& t = GetParam();
  Chain c;
  const auto round = c.face(t.round);
  const auto other = c.face(t.other);
  std::vector<V3> pts;
  for (int i = 0; i <= 10; ++i) pts.push_back({t.x, t.y, 0.1 * i});
  const Curve got = c.recover(pts, {round, other});
  EXPECT_EQ(got.tag(), t.expected);
  if (const auto* x = got.as<Curve::Intersection>()) {
    EXPECT_EQ(x->face_a, round);
    EXPECT_EQ(x->face_b, other);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Curves, StraightCrossings,
    ::testing::Values(
        // The plane x = 0.25 crosses the 24 facets of a cylinder of radius 0.4 at y =
        // 0.3080, 3.3e-3 inside it; the crossing of the exact surfaces is at 0.3122.
        StraightCrossing{"plane_along_the_axis_on_the_facets", K::cylinder({0, 0, 0}, {0, 0, 1}, 0.4),
                         K::Plane{{0.25, 0, 0}, {1, 0, 0}}, 0.25, 0.30804381211482745, Curve::kIntersection},
        StraightCrossing{"plane_along_the_axis_on_the_cylinder", K::cylinder({0, 0, 0}, {0, 0, 1}, 0.4),
                         K::Plane{{0.25, 0, 0}, {1, 0, 0}}, 0.25, std::sqrt(0.16 - 0.0625), Curve::kLine},
        // A cylinder inside another, touching it along x = 0.5: their facets cross 15
        // degrees off that line, where the exact surfaces do not meet at all.
        StraightCrossing{"cylinder_touching_another_inside", K::cylinder({0, 0, 0}, {0, 0, 1}, 0.5),
                         K::cylinder({0.01, 0, 0}, {0, 0, 1}, 0.49), 0.48296291314453416, -0.12940952255126037,
                         Curve::kLine}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Curves, MeridiansOfTheRotationalKinds) {
  const V3 q{0, 0, 1};
  const V3 a{0, 0, 1};
  const auto m = build::meridian(K::Torus{{0, 0, 3}, {0, 0, -2}, {1, 0, 0}, 4.0, 1.0}, q, a, 1.0);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->kind, build::Meridian::Kind::Circle);
  EXPECT_EQ(m->point, (std::array<double, 2>{4.0, 2.0}));
  EXPECT_EQ(m->radius, 1.0);
  const auto cone = build::meridian(K::Cone{{0, 0, 0}, {0, 0, -1}, {1, 0, 0}, 0.75}, q, a, 1.0);
  ASSERT_TRUE(cone.has_value());
  EXPECT_EQ(cone->point, (std::array<double, 2>{0.0, -1.0}));
  EXPECT_NEAR(cone->direction[0], 0.6, 1e-15);
  EXPECT_NEAR(cone->direction[1], -0.8, 1e-15);
  EXPECT_FALSE(build::meridian(K::cylinder({0.5, 0, 0}, {0, 0, 1}, 1.0), q, a, 1.0).has_value());
  EXPECT_FALSE(build::meridian(K::Plane{{0, 0, 0}, {1, 0, 1}}, q, a, 1.0).has_value());
}

}  // namespace
}  // namespace tolvex::brep
