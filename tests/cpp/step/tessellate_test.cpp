// Edge sampling, face tessellation and body assembly on models built by hand, where
// every sample count, corner order and message can be predicted.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <numbers>
#include <optional>
#include <random>
#include <string_view>
#include <thread>

#include "csg/selfcheck.hpp"
#include "exact/log.hpp"
#include "geom/build/prim.hpp"
#include "geom/cdt2.hpp"
#include "geom/io/import.hpp"
#include "geom/nurbs/nurbs.hpp"
#include "geom/nurbs/nurbs_surface.hpp"
#include "geom/vec.hpp"
#include "platform/fmt.hpp"
#include "platform/parallel.hpp"
#include "step/read.hpp"
#include "step/step_fixtures.hpp"
#include "step/tessellate.hpp"
#include "step/tessellate_internal.hpp"

namespace tolvex::step {
namespace {

constexpr double kPi = std::numbers::pi;

Axes frame(P3 origin = {0, 0, 0}) { return Axes::make(origin, {0, 0, 1}, P3{1, 0, 0}); }

// A model builder: points, curves, edges and faces appended by index.
struct Build {
  Model m;
  Index point(P3 p) {
    m.points.push_back(p);
    return m.points.size() - 1;
  }
  Index curve(Curve c) {
    m.curves.push_back(std::move(c));
    return m.curves.size() - 1;
  }
  Index surface(Surface s) {
    m.surfaces.push_back(std::move(s));
    return m.surfaces.size() - 1;
  }
  Index edge(Index a, Index b, Index c, bool same = true) {
    m.edges.push_back(Edge{{}, a, b, c, same, static_cast<std::uint32_t>(500 + m.edges.size())});
    return m.edges.size() - 1;
  }
  // A straight edge between two points.
  Index line(Index a, Index b) {
    const P3 &p = m.points[a], &q = m.points[b];
    return edge(a, b, curve(Curve{Curve::Line{p, {q[0] - p[0], q[1] - p[1], q[2] - p[2]}}}));
  }
  Index face(Index surface, std::vector<Bound> bounds, bool same = true, std::uint32_t id = 0) {
    if (id == 0) id = static_cast<std::uint32_t>(100 + m.faces.size());
    m.faces.push_back(Face{std::move(bounds), surface, id, same});
    return m.faces.size() - 1;
  }
  void solid(std::vector<Index> faces, std::string name = "") {
    m.solids.push_back(Solid{std::move(name), std::move(faces), geom::Frame::identity(), {}});
  }
};

Bound loop(std::vector<std::pair<Index, bool>> edges) { return Bound{Bound::EdgeLoop{std::move(edges)}}; }

// The unit square in z = 0, its loop counter-clockwise about +z.
Build square() {
  Build b;
  const Index p0 = b.point({0, 0, 0}), p1 = b.point({1, 0, 0}), p2 = b.point({1, 1, 0}), p3 = b.point({0, 1, 0});
  const Index s = b.surface(Surface{Surface::Plane{frame()}});
  b.face(s, {loop({{b.line(p0, p1), true}, {b.line(p1, p2), true}, {b.line(p2, p3), true}, {b.line(p3, p0), true}})});
  return b;
}

double dist(const P3& a, const P3& b) { return testing::distance(a, b); }

// A spline that a file writes for a circle (a half turn as a rational cubic, the way some
// exporters write every circle) is cut where a true circle on its axis is, when it bounds a
// cylinder: a pin written that way then meets its hole facet to facet. A cubic that only
// looks round is cut as any spline.
TEST(StepSampling, SplineCirclesOnACylinderTakeTheTurnGridOfTheirCircle) {
  auto spline = [](std::vector<P3> controls, std::vector<double> weights) {
    auto c = geom::NurbsCurve<3>::try_from_parts(3, {0, 0, 0, 0, 1, 1, 1, 1}, std::move(controls), std::move(weights));
    return Curve{Curve::Spline{std::make_shared<const geom::NurbsCurve<3>>(std::move(*c))}};
  };
  const double r = 5.0, z = 7.0;
  Build b;
  const Index from = b.point({r, 0, z}), to = b.point({-r, 0, z});
  const Index circle = b.edge(from, to, b.curve(Curve{Curve::Circle{r, frame({0, 0, z})}}));
  const Index half = b.edge(from, to, b.curve(spline({{r, 0, z}, {r, 2 * r, z}, {-r, 2 * r, z}, {-r, 0, z}}, {1, 1.0 / 3, 1.0 / 3, 1})));
  const Index bulge = b.edge(from, to, b.curve(spline({{r, 0, z}, {r, 1.9 * r, z}, {-r, 1.9 * r, z}, {-r, 0, z}}, {1, 1.0 / 3, 1.0 / 3, 1})));
  for (const double chord : {1e-3, 0.05}) {
    const Samples want = sample_edge(b.m, b.m.edges[circle], chord, 12, true);
    const Samples got = sample_edge(b.m, b.m.edges[half], chord, 12, true);
    ASSERT_EQ(got.points.size(), want.points.size());
    for (std::size_t i = 0; i < want.points.size(); ++i) {
      EXPECT_LE(dist(got.points[i], want.points[i]), 1e-12 * r) << i;
      EXPECT_EQ(got.points[i][2], z) << i;
    }
    // Away from a cylinder it keeps a spline's own sampling, finer than the grid here.
    EXPECT_NE(sample_edge(b.m, b.m.edges[half], chord, 12, false).points.size(), want.points.size());
    const Samples other = sample_edge(b.m, b.m.edges[bulge], chord, 12, true);
    std::size_t shared = 0;
    for (const P3& p : other.points) {
      shared += std::any_of(want.points.begin(), want.points.end(), [&](const P3& q) { return dist(p, q) <= 1e-9; });
    }
    EXPECT_EQ(shared, 2u);  // its two ends only
  }
  // A half circle a file approximates, two hundred-thousandths of its radius too wide, is
  // put onto the cylinder it bounds, at the true circle's samples.
  const double wide = r * (1 + 2e-5);
  const Index approx = b.edge(
      from, to, b.curve(spline({{r, 0, z}, {wide, 2 * wide, z}, {-wide, 2 * wide, z}, {-r, 0, z}}, {1, 1.0 / 3, 1.0 / 3, 1})));
  const Round cylinder{frame({0, 0, -3}), r};
  const Samples want = sample_edge(b.m, b.m.edges[circle], 1e-3, 12, true);
  const Samples got = sample_edge(b.m, b.m.edges[approx], 1e-3, 12, true, &cylinder);
  ASSERT_EQ(got.points.size(), want.points.size());
  for (std::size_t i = 0; i < want.points.size(); ++i) EXPECT_LE(dist(got.points[i], want.points[i]), 1e-12 * r) << i;
}

TEST(StepSampling, CirclesLinesAndSplinesTakeTheirCounts) {
  Build b;
  const Index v = b.point({2, 0, 0});
  const Index circle = b.edge(v, v, b.curve(Curve{Curve::Circle{2.0, frame()}}));
  const Index back = b.edge(v, v, b.m.edges[circle].curve, false);
  const Index w = b.point({0, 0, 3});
  const Index line = b.line(v, w);
  {
    // A chord at least the radius falls back to the segment count: 12 pieces of one turn.
    const Samples s = sample_edge(b.m, b.m.edges[circle], 5.0, 12);
    ASSERT_EQ(s.params.size(), 13u);
    EXPECT_EQ(s.params.front(), 0.0);
    EXPECT_DOUBLE_EQ(s.params.back(), 2 * kPi);
    EXPECT_EQ(s.points.front(), b.m.points[v]);
    EXPECT_EQ(s.points.back(), b.m.points[v]);
  }
  {
    // A small chord: ceil(2 pi / (2 acos(1 - chord / r))) pieces, raised to a multiple of
    // four; the edge starts on its turn grid (its axis is the model's z axis and it starts
    // on x), so every piece is one step.
    const double chord = 0.002;
    const Samples s = sample_edge(b.m, b.m.edges[circle], chord, 12);
    const double pieces = std::ceil(2 * kPi / (2 * std::acos(1 - chord / 2.0)));
    EXPECT_EQ(s.params.size(), static_cast<std::size_t>(4 * std::ceil(pieces / 4)) + 1);
    for (std::size_t i = 0; i + 1 < s.points.size(); ++i) {
      const P3& a = s.points[i];
      const P3& c = s.points[i + 1];
      const P3 mid{(a[0] + c[0]) / 2, (a[1] + c[1]) / 2, (a[2] + c[2]) / 2};
      EXPECT_LE(2.0 - std::hypot(mid[0], mid[1]), chord * (1 + 1e-9));
    }
  }
  {
    // A closed edge against its curve's sense runs one full turn backwards.
    const Samples s = sample_edge(b.m, b.m.edges[back], 5.0, 12);
    EXPECT_EQ(s.params.size(), 13u);
    EXPECT_DOUBLE_EQ(s.params.back(), -2 * kPi);
    EXPECT_LT(s.points[1][1], 0.0);
  }
  {
    const Samples s = sample_edge(b.m, b.m.edges[line], 1e-9, 12);
    ASSERT_EQ(s.points.size(), 2u);
    EXPECT_EQ(s.points[0], b.m.points[v]);
    EXPECT_EQ(s.points[1], b.m.points[w]);
  }
  {
    // A spline of four controls starts from 8 intervals and halves where it bends, never
    // beyond 4000 parameters.
    auto spline = geom::NurbsCurve<3>::try_from_parts(3, {0, 0, 0, 0, 1, 1, 1, 1},
                                                      {{0, 0, 0}, {1, 2, 0}, {2, -2, 0}, {3, 0, 0}}, {1, 1, 1, 1});
    ASSERT_TRUE(spline);
    Build s;
    const Index a = s.point({0, 0, 0}), z = s.point({3, 0, 0});
    const Index e = s.edge(a, z, s.curve(Curve{Curve::Spline{std::make_shared<const geom::NurbsCurve<3>>(*spline)}}));
    EXPECT_EQ(sample_edge(s.m, s.m.edges[e], 100.0, 12).params.size(), 9u);
    const Samples fine = sample_edge(s.m, s.m.edges[e], 1e-3, 12);
    EXPECT_GT(fine.params.size(), 9u);
    EXPECT_LT(fine.params.size(), 4000u);
    for (std::size_t i = 0; i + 1 < fine.params.size(); ++i) EXPECT_LT(fine.params[i], fine.params[i + 1]);
    EXPECT_EQ(sample_edge(s.m, s.m.edges[e], 0.0, 12).params.size(), 4000u);
  }
}

// The directions (about the model's z axis) of the interior samples of a circle edge, in
// whole degrees times 1000, rounded.
std::set<long> directions(const Samples& s, const P3& centre) {
  std::set<long> out;
  for (std::size_t i = 1; i + 1 < s.points.size(); ++i) {
    const double a = std::atan2(s.points[i][1] - centre[1], s.points[i][0] - centre[0]) * 180 / kPi;
    out.insert(std::lround(std::fmod(a + 360.0, 360.0) * 1000) % 360000);
  }
  return out;
}

// A bolt in its hole: circles about one axis line, in frames turned and flipped against
// each other, started at other vertices and run either way, are cut at the same angles,
// so the two solids' facets meet facet to facet instead of crossing in slivers.
TEST(StepSampling, CirclesAboutOneAxisLineAreCutAtTheSameAngles) {
  Build b;
  const P3 centre{10, 10, 0};
  const double r = 3.0;
  struct Rim {
    const char* name;
    Axes axes;
    double start;  // degrees, about the model's z axis
    double end;    // degrees; equal to start for a closed rim
    bool same;
  };
  const std::vector<Rim> rims{
      {"closed, frame on x", Axes::make(centre, {0, 0, 1}, P3{1, 0, 0}), 0, 0, true},
      {"closed, frame flipped, seam opposite", Axes::make({10, 10, 8}, {0, 0, -1}, P3{-1, 0, 0}), 180, 180, true},
      {"closed, frame turned, run backwards", Axes::make({10, 10, 4}, {0, 0, 1}, P3{0.6, 0.8, 0}), 53.13010235415598,
       53.13010235415598, false},
      {"half, split at x", Axes::make({10, 10, 4}, {0, 0, 1}, P3{1, 0, 0}), 0, 180, true},
      {"arc between odd angles", Axes::make({10, 10, 2}, {0, 0, -1}, P3{0, 1, 0}), 100, 17, true},
  };
  const double chord = 0.01;
  std::set<long> all;
  for (const Rim& rim : rims) {
    auto at = [&](double deg) {
      const double a = deg * kPi / 180;
      return b.point({centre[0] + r * std::cos(a), centre[1] + r * std::sin(a), rim.axes.origin[2]});
    };
    const Index v = at(rim.start);
    const Index w = rim.end == rim.start ? v : at(rim.end);
    const Index e = b.edge(v, w, b.curve(Curve{Curve::Circle{r, rim.axes}}), rim.same);
    const Samples s = sample_edge(b.m, b.m.edges[e], chord, 12);
    EXPECT_EQ(s.points.front(), b.m.points[v]) << rim.name;
    EXPECT_EQ(s.points.back(), b.m.points[w]) << rim.name;
    const std::set<long> dirs = directions(s, centre);
    if (all.empty()) {
      all = dirs;
      // A whole turn in a multiple of four steps, with the model's axes among them.
      EXPECT_EQ((dirs.size() + 1) % 4, 0u);
      for (long quarter : {90000L, 180000L, 270000L}) EXPECT_TRUE(dirs.contains(quarter)) << quarter;
    }
    for (long d : dirs) EXPECT_TRUE(all.contains(d) || d == 0) << rim.name << " cut at " << d / 1000.0;
    // Every piece stays within the chord of the circle: a step, or up to a step and a
    // quarter next to an end off the grid.
    const double step = 2 * kPi / static_cast<double>(all.size() + 1);
    for (std::size_t i = 0; i + 1 < s.params.size(); ++i) {
      const double piece = std::fabs(s.params[i + 1] - s.params[i]);
      EXPECT_LE(piece, 1.25 * step * (1 + 1e-9)) << rim.name;
      EXPECT_GE(piece, 0.25 * step * (1 - 1e-9)) << rim.name;
    }
  }
}

// A thin tube round a large ring: the facets of a torus sag along the ring as its circles
// do, by the model's chord, which on a large part exceeds the tube's radius. A torus face
// asks for a twentieth of its tube's radius; the circles it is bounded by halve their turn
// grid's steps until they keep to it, keeping every angle of the coarser grid, so that a
// solid touching them on the same axis still meets them there. A circle that bounds no
// such face is cut as before, bit for bit.
TEST(StepSampling, CirclesRoundAThinTubeHalveTheirStepsToItsChord) {
  const Surface thin{Surface::Torus{36.5, 0.5, frame()}};
  EXPECT_EQ(surface_chord(thin, 0.42), 0.025);
  EXPECT_EQ(surface_chord(Surface{Surface::Torus{2.0, 1.0, frame()}}, 0.005), 0.005);
  EXPECT_EQ(surface_chord(Surface{Surface::Cylinder{0.5, frame()}}, 0.42), 0.42);
  EXPECT_EQ(surface_chord(Surface{Surface::Sphere{0.5, frame()}}, 0.42), 0.42);

  // A part 300 across (its chord 0.42): a band of radius 36 between two circles, the
  // upper one also bounding the thin torus.
  Build b;
  b.point({-150, -150, -10});
  b.point({150, 150, 6});
  const double r = 36.0;
  const Index top = b.point({r, 0, 0}), bottom = b.point({r, 0, -0.5});
  const Index upper = b.edge(top, top, b.curve(Curve{Curve::Circle{r, frame()}}));
  const Index lower = b.edge(bottom, bottom, b.curve(Curve{Curve::Circle{r, frame({0, 0, -0.5})}}));
  const Index band = b.surface(Surface{Surface::Cylinder{r, frame()}});
  b.face(band, {loop({{upper, true}}), loop({{lower, false}})});
  b.face(b.surface(thin), {loop({{upper, false}})});
  const Tess t = Tess::make(b.m, 12, 1e-3);
  ASSERT_GT(t.chord, 0.4);
  const Samples coarse = sample_edge(b.m, b.m.edges[lower], t.chord, 12);
  EXPECT_EQ(t.samples[lower].params, coarse.params);
  EXPECT_EQ(t.samples[lower].points, coarse.points);
  const Samples& fine = t.samples[upper];
  EXPECT_EQ(fine.params.size() - 1, 4 * (coarse.params.size() - 1));
  for (std::size_t i = 0; i + 1 < fine.points.size(); ++i) {
    const P3& p = fine.points[i];
    const P3& q = fine.points[i + 1];
    EXPECT_LE(r - std::hypot((p[0] + q[0]) / 2, (p[1] + q[1]) / 2), 0.025) << i;
  }
  const std::set<long> all = directions(fine, {0, 0, 0});
  for (long d : directions(coarse, {0, 0, 0})) EXPECT_TRUE(all.contains(d)) << d / 1000.0;
}

// Two tori of one centre circle are the skins of a tube's wall, here 8 thick on tubes of
// radius 120 and 128 (an impeller's shroud). Faceted each for its own tube (a twentieth
// of its radius), their facets strayed across the wall and the assembly joined the skins
// through it; each is now faceted within a tenth of the wall. A torus about another
// circle, however near, keeps its own chord.
TEST(StepSampling, TheTwoToriOfATubesWallAreFacetedWithinATenthOfTheWall) {
  struct Case {
    const char* name;
    Surface other;
    double chord;  // of both tori
  };
  Axes flipped = frame({0, 0, 431});
  flipped.z = {0, 0, -1};
  flipped.y = {0, -1, 0};
  const Case cases[] = {
      {"one centre circle", Surface{Surface::Torus{598, 120, frame({0, 0, 431})}}, 0.8},
      {"axis turned over", Surface{Surface::Torus{598, 120, flipped}}, 0.8},
      {"centre moved along the axis", Surface{Surface::Torus{598, 120, frame({0, 0, 439})}}, -1},
      {"other ring radius", Surface{Surface::Torus{606, 120, frame({0, 0, 431})}}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Build b;
    b.point({-700, -700, 0});
    b.point({700, 700, 500});
    const Index outer = b.surface(Surface{Surface::Torus{598, 128, frame({0, 0, 431})}});
    const Index inner = b.surface(c.other);
    const Tess t = Tess::make(b.m, 12, 0.01);
    ASSERT_GT(t.chord, 10.0);
    EXPECT_DOUBLE_EQ(t.surface_chords.at(outer), c.chord > 0 ? c.chord : 0.05 * 128);
    EXPECT_DOUBLE_EQ(t.surface_chords.at(inner), c.chord > 0 ? c.chord : 0.05 * 120);
  }
}

TEST(StepSampling, TheModelScaleOfCoincidentPointsIsTiny) {
  Build b;
  b.point({1, 1, 1});
  b.point({1, 1, 1});
  EXPECT_EQ(model_scale(b.m), 1e-12);
  b.point({4, 5, 1});
  EXPECT_DOUBLE_EQ(model_scale(b.m), 5.0);
}

// An assembly moved far out as a whole may be written with each part in a frame of its
// own, the part far from its frame's origin there and from the other parts: the scale is
// the size of the parts where their placements put them, not of the spread of their
// frames. Taken in the frames, two squares placed side by side, each written 1e5 out its
// own way, gave a scale 1e5 times theirs, and a chord as coarse.
TEST(StepSampling, TheModelScaleIsThatOfTheSolidsWhereTheirPlacementsPutThem) {
  Build b;
  for (const double x : {-1e5, 2e5}) {
    const Index p0 = b.point({x, 0, 0}), p1 = b.point({x + 1, 0, 0}), p2 = b.point({x + 1, 1, 0}),
                p3 = b.point({x, 1, 0});
    const Index s = b.surface(Surface{Surface::Plane{frame({x, 0, 0})}});
    b.solid({b.face(s, {loop({{b.line(p0, p1), true}, {b.line(p1, p2), true}, {b.line(p2, p3), true},
                              {b.line(p3, p0), true}})})});
  }
  // The first square placed at x in [0, 1], the second turned a quarter about z onto y in
  // [1, 2], x in [-1, 0].
  b.m.solids[0].placement.origin = {1e5, 0, 0};
  b.m.solids[1].placement.rows = {{{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}};
  b.m.solids[1].placement.origin = {0, -2e5 + 1, 0};
  EXPECT_DOUBLE_EQ(model_scale(b.m), std::sqrt(8.0));
  EXPECT_DOUBLE_EQ(Tess::make(b.m, 12, 0.001).chord, 0.001 * std::sqrt(8.0));
}

TEST(StepSampling, ArcsFarFromTheOriginAreFoundAsAtItAndStraightLinesAreNone) {
  // A file writes 13 digits of each coordinate: 2e5 out, a straight line's points wobble
  // up to 5e-8 off it, which fitted a circle some 1e9 across (and made a flat spline face
  // a cylinder of that radius), and a fillet's arc of radius 0.05 strayed from its circle
  // by more than a millionth of the radius.
  const auto written = [](double x) {
    char text[32];
    std::snprintf(text, sizeof text, "%.12e", x);
    return std::strtod(text, nullptr);
  };
  for (const P3 at : {P3{0, 0, 0}, P3{200000.0516944123, -400000.1033888246, 100000.0258472061}}) {
    SCOPED_TRACE(at[0]);
    const auto place = [&](double x, double y, double z) {
      return P3{written(at[0] + x), written(at[1] + y), written(at[2] + z)};
    };
    EXPECT_FALSE(Arc::of([&](double t) { return place(3 * t, 1.7 * t, -2.3 * t); }, 0.0, 3.0, 32));
    for (const double r : {0.05, 5.0}) {
      const auto arc = Arc::of(
          [&](double t) { return place(r * std::cos(t), 0.6 * r * std::sin(t), 0.8 * r * std::sin(t)); }, 0.3, 2.0,
          32);
      ASSERT_TRUE(arc) << r;
      EXPECT_NEAR(arc->radius, r, 1e-5 * r);
      EXPECT_NEAR(arc->sweep, 1.7, 1e-5);
    }
  }
}

TEST(StepFaces, TheBandedInsideTestAgreesWithTheRingWalk) {
  // The banded test stands in for the walk over every edge of a face's loop; they must
  // agree on every point, also on a vertex's own v, on flat edges, beside an edge with a
  // NaN corner and on rings whose tall edges span many bands.
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const auto star = [&](std::size_t n, double spike) {
    std::vector<P2> ring;
    for (std::size_t k = 0; k < n; ++k) {
      const double a = 2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n);
      const double r = 1.0 + spike * unit(rng);
      // Rounded to a coarse grid, so that vertices share v and some edges lie flat.
      ring.push_back({std::round(64.0 * r * std::cos(a)) / 64.0, std::round(64.0 * r * std::sin(a)) / 64.0});
    }
    return ring;
  };
  std::vector<std::vector<P2>> rings = {star(3, 0.0), star(40, 0.5), star(400, 3.0), star(3000, 0.2)};
  std::vector<P2> zigzag;  // tall edges from bottom to top and back
  for (int k = 0; k < 200; ++k) zigzag.push_back({0.01 * k, k % 2 == 0 ? -1.0 : 1.0});
  zigzag.push_back({2.0, -2.0});
  rings.push_back(zigzag);
  std::vector<P2> holed = star(100, 0.3);
  holed[17][1] = std::numeric_limits<double>::quiet_NaN();
  rings.push_back(holed);
  for (const std::vector<P2>& ring : rings) {
    const RingBands banded(ring);
    std::vector<P2> queries;
    for (int q = 0; q < 4000; ++q) queries.push_back({8.0 * unit(rng) - 4.0, 8.0 * unit(rng) - 4.0});
    for (const P2& p : ring) {
      queries.push_back(p);
      queries.push_back({p[0] - 0.001, p[1]});
    }
    for (const P2& p : queries) {
      ASSERT_EQ(banded.inside(p), inside_ring(ring, p)) << ring.size() << " corners, at " << p[0] << ", " << p[1];
    }
  }
}

TEST(StepFaces, APlaneFaceUsesOnlyItsCornersAndItsSenseTurnsEveryTriangle) {
  Build b = square();
  const Tess t = Tess::make(b.m, 12, 0.001);
  auto up = t.face(b.m.faces[0]);
  ASSERT_TRUE(up) << up.error().display();
  ASSERT_EQ(up->tris.size(), 2u);
  for (const auto& tri : up->tris) {
    const double nz = (tri.b[0] - tri.a[0]) * (tri.c[1] - tri.a[1]) - (tri.b[1] - tri.a[1]) * (tri.c[0] - tri.a[0]);
    EXPECT_GT(nz, 0.0);
  }
  ASSERT_NE(up->kind.as<geom::SurfaceKind::Plane>(), nullptr);
  Face down = b.m.faces[0];
  down.same_sense = false;
  auto turned = t.face(down);
  ASSERT_TRUE(turned);
  ASSERT_EQ(turned->tris.size(), up->tris.size());
  for (std::size_t k = 0; k < up->tris.size(); ++k) {
    EXPECT_EQ(turned->tris[k].a, up->tris[k].a);
    EXPECT_EQ(turned->tris[k].b, up->tris[k].c);
    EXPECT_EQ(turned->tris[k].c, up->tris[k].b);
  }
}

// A cylinder of radius 1 about z, with circles of the given heights as edges.
struct Cylinder {
  Build b;
  Index surface;
  std::vector<Index> rims;
  explicit Cylinder(std::vector<double> heights) {
    surface = b.surface(Surface{Surface::Cylinder{1.0, frame()}});
    for (double h : heights) {
      const Index v = b.point({1, 0, h});
      rims.push_back(b.edge(v, v, b.curve(Curve{Curve::Circle{1.0, frame({0, 0, h})}})));
    }
  }
};

TEST(StepFaces, ACylinderBandJoinsItsTwoRims) {
  Cylinder c({0.0, 2.0});
  // The face lies outside-facing: the lower rim runs with the turn, the upper against it.
  c.b.face(c.surface, {loop({{c.rims[0], true}}), loop({{c.rims[1], false}})});
  const Tess t = Tess::make(c.b.m, 12, 0.001);
  auto loops = t.loops(c.b.m.faces[0]);
  ASSERT_TRUE(loops) << loops.error().display();
  ASSERT_EQ(loops->size(), 1u);
  // Both rims' samples stand in the joined loop unchanged.
  for (Index e : c.rims) {
    for (const P3& p : t.samples[e].points) {
      bool found = false;
      for (const P3& q : loops->front().points) found = found || q == p;
      EXPECT_TRUE(found);
    }
  }
  auto mesh = t.face(c.b.m.faces[0]);
  ASSERT_TRUE(mesh) << mesh.error().display();
  ASSERT_NE(mesh->kind.as<geom::SurfaceKind::Cylinder>(), nullptr);
  // Outward normals: each triangle's normal points away from the axis.
  for (const auto& tri : mesh->tris) {
    const P3 u{tri.b[0] - tri.a[0], tri.b[1] - tri.a[1], tri.b[2] - tri.a[2]};
    const P3 v{tri.c[0] - tri.a[0], tri.c[1] - tri.a[1], tri.c[2] - tri.a[2]};
    const P3 n{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    const P3 c3{(tri.a[0] + tri.b[0] + tri.c[0]) / 3, (tri.a[1] + tri.b[1] + tri.c[1]) / 3, 0};
    EXPECT_GT(n[0] * c3[0] + n[1] * c3[1], 0.0);
  }
}

// The directions about the model's z axis (in thousandths of a degree) of a face's points.
std::set<long> point_directions(const FaceMesh& mesh) {
  std::set<long> out;
  for (const auto& tri : mesh.tris) {
    for (const auto& q : {tri.a, tri.b, tri.c}) {
      const double a = std::atan2(static_cast<double>(q[1]), static_cast<double>(q[0])) * 180 / kPi;
      out.insert(std::lround(std::fmod(a + 360.0, 360.0) * 1000) % 360000);
    }
  }
  return out;
}

// A pin in a hole: two cylinder faces on one axis line, of other heights, frames, senses
// and seams, are cut along the same lines inside as on their rims, so their facets lie in
// the same planes wherever they overlap.
TEST(StepFaces, TwoCylinderFacesOnOneAxisLineAreCutAlongTheSameLines) {
  Build b;
  const double r = 0.7;
  struct Band {
    Axes axes;
    double low, high, seam;  // heights, and the seam's direction in degrees
  };
  const Band bands[] = {{Axes::make({0, 0, 0}, {0, 0, 1}, P3{1, 0, 0}), 0.0, 2.0, 0.0},
                        {Axes::make({0, 0, 4}, {0, 0, -1}, P3{-0.6, -0.8, 0}), 1.0, 4.0, 233.13010235415598}};
  std::vector<Index> faces;
  for (const Band& band : bands) {
    const double a = band.seam * kPi / 180;
    const Index s = b.surface(Surface{Surface::Cylinder{r, band.axes}});
    const Index lo = b.point({r * std::cos(a), r * std::sin(a), band.low});
    const Index hi = b.point({r * std::cos(a), r * std::sin(a), band.high});
    const bool up = band.axes.z[2] > 0;
    const Index bottom = b.edge(lo, lo, b.curve(Curve{Curve::Circle{r, Axes::make({0, 0, band.low}, band.axes.z, band.axes.x)}}));
    const Index top = b.edge(hi, hi, b.curve(Curve{Curve::Circle{r, Axes::make({0, 0, band.high}, band.axes.z, band.axes.x)}}));
    faces.push_back(b.face(s, {loop({{up ? bottom : top, true}}), loop({{up ? top : bottom, false}})}));
  }
  const Tess t = Tess::make(b.m, 12, 0.001);
  std::vector<std::set<long>> dirs;
  for (Index f : faces) {
    auto mesh = t.face(b.m.faces[f]);
    ASSERT_TRUE(mesh) << mesh.error().display();
    dirs.push_back(point_directions(*mesh));
  }
  // The first band's seam lies on the model's x axis, on the grid, so it holds the whole
  // grid; the second's seam is off it, and its own grid lines within a quarter step of
  // the seam give way to it.
  const long seams[] = {0, 233130};
  const double step = 360000.0 / static_cast<double>(dirs[0].size());
  EXPECT_EQ(dirs[0].size() % 4, 0u);
  for (int k = 0; k < 2; ++k) {
    for (long d : dirs[k]) {
      if (std::labs(d - seams[k]) <= 1) continue;
      const bool beside_seam = std::labs(d - seams[1 - k]) < 0.25 * step;
      EXPECT_TRUE(dirs[1 - k].contains(d) || beside_seam) << "band " << k << " cut at " << d / 1000.0;
    }
  }
}

// A bolt in its hole, the two cylinders' faces in two solids: each is cut through the
// other's seam as well as its own, so that they are cut along the same lines all round,
// whichever way the axis line runs. Cut each at its own seam, the facets beside the two
// seams crossed in slivers of contact and gap (a frame turned off the model's axes puts
// the seams anywhere on the grid). So it is far out, where a file's 13 digits put the two
// axis lines 6e-8 apart and turn one from the other by as many radians, and where the
// hole's solid is written in a frame of its own, placed by a placement that turns and
// moves it.
TEST(StepFaces, TwoSolidsCylindersOnOneAxisLineAreCutThroughEachOthersSeams) {
  struct Case {
    P3 axis;
    double seams[2];  // degrees about the axis, from a direction across it
    P3 at;            // a point of the first band's axis line
    double off;       // how far the second band's axis line lies beside the first's, and turns from it
    bool placed;      // the second band's solid written in a frame of its own
  };
  const P3 near{0.1, -0.2, 0.3}, far{200000.1, -400000.2, 100000.3};
  const Case cases[] = {{{0, 0, 1}, {0.0, 233.13010235415598}, near, 0.0, false},
                        {{1, 2, 3}, {17.0, 131.5}, near, 0.0, false},
                        {{1, 2, 3}, {17.0, 131.5}, far, 6e-8, false},
                        {{1, 2, 3}, {17.0, 131.5}, near, 0.0, true},
                        {{1, 2, 3}, {17.0, 131.5}, far, 6e-8, true}};
  // The placement of the second band's solid: a turn of 0.9 radians about (2, -1, 2) and a
  // move; its local points are where that placement takes them back from.
  geom::Frame placement;
  {
    const double a = 0.9, c = std::cos(a), s = std::sin(a);
    const double n[3] = {2.0 / 3.0, -1.0 / 3.0, 2.0 / 3.0};
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        const double cross = (i == j) ? 0.0 : ((3 + j - i) % 3 == 1 ? -1.0 : 1.0) * n[3 - i - j];
        placement.rows[i][j] = (i == j ? c : 0.0) + (1 - c) * n[i] * n[j] + s * cross;
      }
    }
    placement.origin = {3.0, -1.0, 2.0};
  }
  const geom::Frame turn{placement.rows, {0, 0, 0}};
  const auto back = [&](const P3& p, bool point) { return point ? placement.to_local(p) : turn.to_local(p); };
  // Directions in thousandths of a degree: the same within one.
  const auto holds = [](const std::set<long>& dirs, long d) {
    return std::any_of(dirs.begin(), dirs.end(), [&](long e) {
      const long gap = std::labs(e - d) % 360000;
      return std::min(gap, 360000 - gap) <= 1;
    });
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.axis[0] << "," << c.axis[1] << "," << c.axis[2] << " at " << c.at[0]
                                      << (c.placed ? " placed" : ""));
    Build b;
    const double r = 0.7;
    const Axes base = Axes::make(c.at, c.axis, std::nullopt);
    std::vector<Index> faces;
    for (int k = 0; k < 2; ++k) {
      const bool moved = k == 1 && c.placed;
      const auto local = [&](const P3& p, bool point) { return moved ? back(p, point) : p; };
      const double a = c.seams[k] * kPi / 180;
      const P3 dir{std::cos(a) * base.x[0] + std::sin(a) * base.y[0], std::cos(a) * base.x[1] + std::sin(a) * base.y[1],
                   std::cos(a) * base.x[2] + std::sin(a) * base.y[2]};
      // The second band runs the other way, over other heights, its axis line beside the
      // first's by `off` and turned from it by as much.
      const double low = k == 0 ? 0.0 : 1.0, high = k == 0 ? 2.0 : 4.0;
      const double off = k == 0 ? 0.0 : c.off;
      P3 z = k == 0 ? base.z : P3{-base.z[0], -base.z[1], -base.z[2]};
      for (int i = 0; i < 3; ++i) z[i] += off * base.y[i];
      const auto at = [&](double h) {
        return P3{base.origin[0] + h * z[0] * (k == 0 ? 1 : -1) + off * base.x[0],
                  base.origin[1] + h * z[1] * (k == 0 ? 1 : -1) + off * base.x[1],
                  base.origin[2] + h * z[2] * (k == 0 ? 1 : -1) + off * base.x[2]};
      };
      const Index s = b.surface(Surface{Surface::Cylinder{r, Axes::make(local(at(k == 0 ? low : high), true),
                                                                         local(z, false), local(dir, false))}});
      const auto rim = [&](double h) {
        const Axes circle = Axes::make(local(at(h), true), local(z, false), local(dir, false));
        const Index v = b.point({circle.origin[0] + r * circle.x[0], circle.origin[1] + r * circle.x[1],
                                 circle.origin[2] + r * circle.x[2]});
        return b.edge(v, v, b.curve(Curve{Curve::Circle{r, circle}}));
      };
      const Index first = rim(k == 0 ? low : high), second = rim(k == 0 ? high : low);
      faces.push_back(b.face(s, {loop({{first, true}}), loop({{second, false}})}));
      b.solid({faces.back()});
      if (moved) b.m.solids.back().placement = placement;
    }
    const Tess t = Tess::make(b.m, 12, 0.001);
    std::vector<std::set<long>> dirs;
    for (std::size_t k = 0; k < faces.size(); ++k) {
      auto mesh = t.face(b.m.faces[faces[k]]);
      ASSERT_TRUE(mesh) << mesh.error().display();
      const geom::Frame& where = b.m.solids[k].placement;
      std::set<long> out;
      for (const auto& tri : mesh->tris) {
        for (const auto& q : {tri.a, tri.b, tri.c}) {
          const P3 rel = base.local(where.apply(q));
          const double deg = std::atan2(rel[1], rel[0]) * 180 / kPi;
          out.insert(std::lround(std::fmod(deg + 360.0, 360.0) * 1000) % 360000);
        }
      }
      dirs.push_back(out);
    }
    EXPECT_EQ(dirs[0].size(), dirs[1].size());
    for (int k = 0; k < 2; ++k) {
      for (const long d : dirs[k]) EXPECT_TRUE(holds(dirs[1 - k], d)) << "band " << k << " cut at " << d / 1000.0;
    }
    for (const double seam : c.seams) EXPECT_TRUE(holds(dirs[0], std::lround(seam * 1000) % 360000)) << seam;
  }
}

TEST(StepFaces, BoundsThatCannotBeMeshedNameTheFace) {
  struct Case {
    const char* what;
    std::function<Build()> make;
    const char* message;
  };
  const Case cases[] = {
      {"only a vertex loop on a plane",
       [] {
         Build b;
         b.face(b.surface(Surface{Surface::Plane{frame()}}), {Bound{Bound::VertexLoop{b.point({0, 0, 0})}}});
         return b;
       },
       "no bounds"},
      {"a loop of pole points",
       [] {
         Build b;
         const Index s = b.surface(Surface{Surface::Sphere{1.0, frame()}});
         b.point({0, 0, -1});  // the model's extent
         const Index p = b.point({0, 0, 1});
         const Index e = b.edge(p, p, b.curve(Curve{Curve::Line{{0, 0, 1}, {1, 0, 0}}}));
         b.face(s, {loop({{e, true}, {e, true}, {e, true}})});
         return b;
       },
       "a bound lies in a pole"},
      {"a rim run twice",
       [] {
         Cylinder c({0.0});
         c.b.face(c.surface, {loop({{c.rims[0], true}, {c.rims[0], true}})});
         return c.b;
       },
       "a bound winds round the surface more than once"},
      {"one rim on a cylinder",
       [] {
         Cylinder c({0.0});
         c.b.face(c.surface, {loop({{c.rims[0], true}})});
         return c.b;
       },
       "a bound winds round the surface alone"},
      {"two rims the same way",
       [] {
         Cylinder c({0.0, 1.0});
         c.b.face(c.surface, {loop({{c.rims[0], true}}), loop({{c.rims[1], true}})});
         return c.b;
       },
       "the rims of a band run the same way round"},
      {"three rims",
       [] {
         Cylinder c({0.0, 1.0, 2.0});
         c.b.face(c.surface, {loop({{c.rims[0], true}}), loop({{c.rims[1], false}}), loop({{c.rims[2], true}})});
         return c.b;
       },
       "more than two bounds wind round the surface"},
      {"a loop on one line",
       [] {
         Build b;
         const Index p = b.point({0, 0, 0}), q = b.point({1, 0, 0}), r = b.point({2, 0, 0});
         b.face(b.surface(Surface{Surface::Plane{frame()}}),
                {loop({{b.line(p, q), true}, {b.line(q, r), true}, {b.line(r, p), true}})});
         return b;
       },
       "its bounds do not triangulate in its parameters"},
  };
  for (const auto& c : cases) {
    const Build b = c.make();
    const Tess t = Tess::make(b.m, 12, 0.001);
    auto r = t.face(b.m.faces[0]);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().id, b.m.faces[0].id) << c.what;
    EXPECT_EQ(r.error().message, c.message) << c.what;
  }
}

// A spherical triangle bounded by straight chords: the facets along its sides stray far
// from the sphere, which is reported, not refused.
Build chorded_octant() {
  Build b;
  const Index s = b.surface(Surface{Surface::Sphere{1.0, frame()}});
  const Index x = b.point({1, 0, 0}), y = b.point({0, 1, 0}), z = b.point({0, 0, 1});
  b.face(s, {loop({{b.line(x, y), true}, {b.line(y, z), true}, {b.line(z, x), true}})});
  return b;
}

TEST(StepFaces, FacetsFarFromTheSurfaceAreReportedOnlyWhileDebugEventsPrint) {
  const Build b = chorded_octant();
  const Tess t = Tess::make(b.m, 12, 0.01);
  const std::uint8_t live = exact::log::threshold();
  // Measured on a pool worker, whose log is never cleared: with debug events off, many
  // faces leave nothing in it (and spend nothing on the measure).
  std::size_t shown = 0, silent = 0;
  std::thread worker([&] {
    exact::log::set_threshold(exact::log::threshold_of(exact::log::Level::Debug));
    auto r = t.face(b.m.faces[0]);
    ASSERT_TRUE(r) << r.error().display();
    shown = exact::log::take().events.size();
    exact::log::set_threshold(exact::log::threshold_of(exact::log::Level::Info));
    for (int k = 0; k < 100; ++k) ASSERT_TRUE(t.face(b.m.faces[0]));
    silent = exact::log::take().events.size();
  });
  worker.join();
  exact::log::set_threshold(live);
  EXPECT_EQ(shown, 1u);
  EXPECT_EQ(silent, 0u);
}

TEST(StepFaces, TheRowFilterOfGridPointsAgreesWithTheGeneralOne) {
  // A star with horizontal edges and vertices on grid rows, and a square hole.
  std::vector<P2> star;
  for (int k = 0; k < 14; ++k) {
    const double r = k % 2 == 0 ? 2.0 : 0.9 + 0.1 * k;
    star.push_back({r * std::cos(k * kPi / 7), std::round(4 * r * std::sin(k * kPi / 7)) / 4});
  }
  const std::vector<std::vector<P2>> rings{{{-0.25, -0.25}, {0.25, -0.25}, {0.25, 0.25}, {-0.25, 0.25}}, star};
  for (const auto& [su, sv] : {std::pair{0.1, 0.1}, std::pair{0.05, 0.3}}) {
    const GridFilter filter(rings, 1, su, sv);
    std::size_t kept = 0;
    for (int j = -48; j <= 48; ++j) {
      const double v = j / 16.0;
      const GridFilter::Row row = filter.row(v);
      for (int i = -48; i <= 48; ++i) {
        const P2 p{i / 16.0, v};
        EXPECT_EQ(row.keeps(p[0]), filter.keeps(p)) << p[0] << ", " << p[1];
        kept += filter.keeps(p) ? 1 : 0;
      }
    }
    EXPECT_GT(kept, 100u);
  }
}

// A closed spline: the square (0,0,0), (2,0,0), (2,2,0), (0,2,0) run round once, its
// period taken as the decoder takes it.
Curve closed_square() {
  auto spline = geom::NurbsCurve<3>::try_from_parts(
      1, {0, 0, 1, 2, 3, 4, 4}, {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}, {0, 0, 0}}, {1, 1, 1, 1, 1});
  EXPECT_TRUE(spline);
  Curve c{Curve::Spline{std::make_shared<const geom::NurbsCurve<3>>(*spline)}};
  std::get<Curve::Spline>(c.kind).wrap = c.period().value_or(0.0);
  return c;
}

// A whole circle of radius 6 written as a spline of three rational arcs (its poles at twice
// the radius) gives the model the scale the circle itself gives: the poles made an
// all-spline export of a bolted flange seem a quarter larger than its original, and cut
// its bolt circles into 12 pieces where the original has 16. A closed spline that is no
// circle still counts by its poles.
TEST(StepSampling, AClosedSplineCircleGivesTheModelScaleOfItsCircle) {
  const double r = 6.0, z = 10.0;
  std::vector<P3> poles;
  std::vector<double> weights;
  for (int k = 0; k <= 6; ++k) {
    const double a = k * kPi / 3.0, reach = k % 2 == 1 ? 2.0 * r : r;
    poles.push_back({reach * std::cos(a), reach * std::sin(a), z});
    weights.push_back(k % 2 == 1 ? 0.5 : 1.0);
  }
  poles.back() = poles.front();
  auto spline = geom::NurbsCurve<3>::try_from_parts(2, {0, 0, 0, 1, 1, 2, 2, 3, 3, 3}, poles, weights);
  ASSERT_TRUE(spline);
  Build circle, written;
  circle.edge(circle.point({r, 0, z}), 0, circle.curve(Curve{Curve::Circle{r, frame({0, 0, z})}}));
  Curve c{Curve::Spline{std::make_shared<const geom::NurbsCurve<3>>(*spline)}};
  std::get<Curve::Spline>(c.kind).wrap = c.period().value_or(0.0);
  written.edge(written.point({r, 0, z}), 0, written.curve(std::move(c)));
  EXPECT_NEAR(model_scale(written.m), model_scale(circle.m), 1e-9 * r);
  Build square;
  square.edge(square.point({0, 0, 0}), 0, square.curve(closed_square()));
  EXPECT_DOUBLE_EQ(model_scale(square.m), std::sqrt(8.0));
}

// A spline that runs straight along a cylinder about a model axis (the seam of a spline
// cylinder, written with knots inside) is cut as a line is, at its two ends: points inside
// the seam let the facets of the cylinder reach across the strips of its turn grid,
// through the facets of a bolt on the same cylinder. Off such a cylinder, or doubling back
// along its line, or bent, a spline keeps its own cut.
TEST(StepSampling, AStraightSplineOnACylinderIsCutAtItsEndsOnly) {
  const auto spline = [](std::vector<P3> poles) {
    const std::size_t n = poles.size();
    std::vector<double> knots{0, 0};
    for (std::size_t k = 1; k + 1 < n; ++k) knots.push_back(static_cast<double>(k));
    knots.insert(knots.end(), 2, static_cast<double>(n - 1));
    auto c = geom::NurbsCurve<3>::try_from_parts(1, knots, std::move(poles), std::vector<double>(n, 1.0));
    EXPECT_TRUE(c);
    return Curve{Curve::Spline{std::make_shared<const geom::NurbsCurve<3>>(std::move(*c))}};
  };
  Build b;
  const Index a = b.point({6, 0, 0}), e = b.point({6, 0, 10});
  const Index seam = b.edge(a, e, b.curve(spline({{6, 0, 0}, {6, 0, 2.5}, {6, 0, 5}, {6, 0, 7.5}, {6, 0, 10}})));
  const Index back = b.edge(a, e, b.curve(spline({{6, 0, 0}, {6, 0, 7.5}, {6, 0, 2.5}, {6, 0, 10}})));
  const Index bent = b.edge(a, e, b.curve(spline({{6, 0, 0}, {6, 1e-6, 5}, {6, 0, 10}})));
  const Index against = b.edge(e, a, b.m.edges[seam].curve, false);
  const Round cylinder{frame(), 6.0};
  const Round tilted{Axes::make({0, 0, 0}, {0, 0.6, 0.8}, P3{1, 0, 0}), 6.0};
  for (const double chord : {1e-3, 1.0}) {
    const Samples s = sample_edge(b.m, b.m.edges[seam], chord, 12, true, &cylinder);
    ASSERT_EQ(s.points.size(), 2u) << chord;
    EXPECT_EQ(s.points.front(), b.m.points[a]);
    EXPECT_EQ(s.points.back(), b.m.points[e]);
    EXPECT_NEAR(s.params.front(), 0.0, 1e-12);
    EXPECT_NEAR(s.params.back(), 4.0, 1e-12);
    const Samples r = sample_edge(b.m, b.m.edges[against], chord, 12, true, &cylinder);
    ASSERT_EQ(r.points.size(), 2u) << chord;
    EXPECT_NEAR(r.params.front(), 4.0, 1e-12);
    EXPECT_NEAR(r.params.back(), 0.0, 1e-12);
    EXPECT_GT(sample_edge(b.m, b.m.edges[seam], chord, 12, false).points.size(), 2u) << chord;
    EXPECT_GT(sample_edge(b.m, b.m.edges[seam], chord, 12, true, &tilted).points.size(), 2u) << chord;
    EXPECT_GT(sample_edge(b.m, b.m.edges[back], chord, 12).points.size(), 2u) << chord;
    EXPECT_GT(sample_edge(b.m, b.m.edges[bent], chord, 12).points.size(), 2u) << chord;
  }
}

TEST(StepSampling, AClosedSplineEdgeRunsItsWholeTurnFromEitherEndOfItsDomain) {
  // Its vertex sits at both ends of the domain; run against the curve's sense from the
  // domain's start, the edge runs below the domain, where a clamped spline would give
  // the one corner again and again.
  Build b;
  const Index v = b.point({0, 0, 0});
  const Index c = b.curve(closed_square());
  for (bool same : {true, false}) {
    const Index e = b.edge(v, v, c, same);
    const Samples s = sample_edge(b.m, b.m.edges[e], 0.01, 12);
    ASSERT_EQ(std::fabs(s.params.back() - s.params.front()), 4.0) << same;
    // Its parameters lie in the domain, where its parameter curves are written.
    EXPECT_NEAR(std::fmin(s.params.front(), s.params.back()), 0.0, 1e-12) << same;
    EXPECT_NEAR(std::fmax(s.params.front(), s.params.back()), 4.0, 1e-12) << same;
    double reach = 0.0;
    for (const P3& p : s.points) reach = std::fmax(reach, dist(p, {0, 0, 0}));
    EXPECT_DOUBLE_EQ(reach, std::sqrt(8.0)) << same;  // the far corner (2, 2, 0) is a sample
    EXPECT_EQ(s.points.back(), b.m.points[v]) << same;
  }
}

TEST(StepSampling, AnEdgeBackToItsVertexOnASplineWhoseEndsMissEachOtherRunsItsWholeDomain) {
  // An intersection curve round a lens, from its corner back to it, written as an open
  // spline whose ends lie 1e-7 apart: too far for the spline to be closed, near enough
  // for both ends to be the edge's one vertex. From the vertex's parameter to itself the
  // edge was one point again and again, and its face could not be triangulated.
  auto spline = geom::NurbsCurve<3>::try_from_parts(
      1, {0, 0, 1, 2, 3, 4, 4}, {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}, {0, 1e-7, 0}}, {1, 1, 1, 1, 1});
  ASSERT_TRUE(spline);
  Build b;
  const Index v = b.point({0, 0, 0});
  const Index c = b.curve(Curve{Curve::Spline{std::make_shared<const geom::NurbsCurve<3>>(std::move(*spline))}});
  ASSERT_FALSE(b.m.curves[c].period());
  for (bool same : {true, false}) {
    const Samples s = sample_edge(b.m, b.m.edges[b.edge(v, v, c, same)], 0.01, 12);
    EXPECT_EQ(s.params.front(), same ? 0.0 : 4.0) << same;
    EXPECT_EQ(s.params.back(), same ? 4.0 : 0.0) << same;
    double reach = 0.0;
    for (const P3& p : s.points) reach = std::fmax(reach, dist(p, {0, 0, 0}));
    EXPECT_DOUBLE_EQ(reach, std::sqrt(8.0)) << same;
  }
}

TEST(StepFaces, ASplineParameterCurveIsReadWhereItsDomainHoldsTheEdge) {
  // A closed edge's parameters come from atan2, in (-pi, pi]; an exporter may write its
  // parameter curve over [pi, 3 pi] instead.
  auto line = geom::NurbsCurve<2>::try_from_parts(1, {kPi, kPi, 3 * kPi, 3 * kPi}, {{kPi, 0}, {3 * kPi, 0}}, {1, 1});
  ASSERT_TRUE(line);
  const Curve2 pc{Curve2::Spline{std::make_shared<const geom::NurbsCurve<2>>(*line)}};
  EXPECT_EQ(period_shift(pc, {-kPi, 0.0, kPi}, 2 * kPi), 2 * kPi);
  EXPECT_EQ(period_shift(pc, {kPi, 2 * kPi}, 2 * kPi), 0.0);         // inside its domain already
  EXPECT_EQ(period_shift(pc, {-kPi, kPi}, std::nullopt), 0.0);       // an open curve has no turns to add
  const Curve2 straight{Curve2::Line{{0, 0}, {1, 0}}};               // a line reads every parameter
  EXPECT_EQ(period_shift(straight, {-kPi, kPi}, 2 * kPi), 0.0);
}

// Every directed edge of a face's triangles that is not on the given boundary has its
// reverse in the face: the face is one sheet whose only border is that boundary.
void expect_only_border(const FaceMesh& mesh, const std::vector<std::pair<P3, P3>>& border, const std::string& what) {
  std::map<std::pair<P3, P3>, int> uses;
  for (const auto& t : mesh.tris) {
    uses[{t.a, t.b}]++;
    uses[{t.b, t.c}]++;
    uses[{t.c, t.a}]++;
  }
  std::set<std::pair<P3, P3>> rim;
  for (const auto& [a, b] : border) {
    rim.insert({a, b});
    rim.insert({b, a});
  }
  for (const auto& [e, n] : uses) {
    EXPECT_EQ(n, 1) << what << ": an edge used twice the same way";
    if (rim.count(e)) continue;
    EXPECT_EQ(uses.count({e.second, e.first}), 1u)
        << what << ": open along (" << e.first[0] << ", " << e.first[1] << ", " << e.first[2] << ") to ("
        << e.second[0] << ", " << e.second[1] << ", " << e.second[2] << ")";
  }
}

TEST(StepFaces, ACapWhoseSeamRunsUpToItsPoleClosesAlongThePoleLineWithTheSeamsOwnSamples) {
  // The northern cap of the unit sphere above latitude 30 degrees, cut open along a
  // meridian that runs from its rim to the pole and back: the loop reaches the pole
  // itself, so no bridge of new points may run beside the meridian.
  Build b;
  const Index s = b.surface(Surface{Surface::Sphere{1.0, frame()}});
  const double lat = kPi / 6;
  const Index v = b.point({std::cos(lat), 0, std::sin(lat)});
  const Index north = b.point({0, 0, 1});
  b.point({0, 0, -1});  // the model's extent
  const Index rim = b.edge(v, v, b.curve(Curve{Curve::Circle{std::cos(lat), frame({0, 0, std::sin(lat)})}}));
  const Index seam = b.edge(v, north, b.curve(Curve{Curve::Circle{1.0, Axes::make({0, 0, 0}, {0, -1, 0}, P3{1, 0, 0})}}));
  b.face(s, {loop({{rim, true}, {seam, true}, {seam, false}})});
  const Tess t = Tess::make(b.m, 12, 0.001);
  auto mesh = t.face(b.m.faces[0]);
  ASSERT_TRUE(mesh) << mesh.error().display();
  std::vector<std::pair<P3, P3>> border;
  const auto& ring = t.samples[rim].points;
  for (std::size_t k = 0; k + 1 < ring.size(); ++k) border.push_back({ring[k], ring[k + 1]});
  expect_only_border(*mesh, border, "cap");
  // The only corners on the meridian are its own samples.
  const auto& meridian = t.samples[seam].points;
  for (const auto& tri : mesh->tris) {
    for (const P3& p : {tri.a, tri.b, tri.c}) {
      if (std::fabs(p[1]) < 1e-9 && p[0] > 1e-9) {
        EXPECT_NE(std::find(meridian.begin(), meridian.end(), p), meridian.end())
            << "a new point on the meridian at (" << p[0] << ", " << p[2] << ")";
      }
    }
  }
}

// A sphere face is faceted in turned axes only where a bound crosses a pole on a curve off
// the meridians; a seam that reaches the pole in one chord from the rim keeps the face in
// its own axes, though the rim beside it turns in longitude.
struct PoleBound {
  const char* name;
  bool seam;  // a cap above 85 degrees cut along a meridian; else a cap cut by a plane through the pole
  bool turned;
};

class StepPoleBounds : public ::testing::TestWithParam<PoleBound> {};

TEST_P(StepPoleBounds, OnlyABoundCrossingAPoleOffTheMeridiansTurnsTheSphere) {
  const PoleBound& c = GetParam();
  Build b;
  const Index s = b.surface(Surface{Surface::Sphere{1.0, frame()}});
  const Index north = b.point({0, 0, 1});
  b.point({0, 0, -1});  // the model's extent
  if (c.seam) {
    const double lat = 17 * kPi / 36;
    const Index v = b.point({std::cos(lat), 0, std::sin(lat)});
    const Index rim = b.edge(v, v, b.curve(Curve{Curve::Circle{std::cos(lat), frame({0, 0, std::sin(lat)})}}));
    const Index seam =
        b.edge(v, north, b.curve(Curve{Curve::Circle{1.0, Axes::make({0, 0, 0}, {0, -1, 0}, P3{1, 0, 0})}}));
    b.face(s, {loop({{rim, true}, {seam, true}, {seam, false}})});
  } else {
    // The circle where the plane x + z = 1 cuts the sphere, from the pole round to it.
    const double h = std::sqrt(0.5);
    const Index ring =
        b.edge(north, north, b.curve(Curve{Curve::Circle{h, Axes::make({0.5, 0, 0.5}, {h, 0, h}, P3{-h, 0, h})}}));
    b.face(s, {loop({{ring, true}})});
  }
  const Tess t = Tess::make(b.m, 12, 0.001);
  if (c.seam) ASSERT_EQ(t.samples[1].points.size(), 2u);
  EXPECT_EQ(t.turned_sphere(b.m.faces[0]).has_value(), c.turned);
}

INSTANTIATE_TEST_SUITE_P(Caps, StepPoleBounds,
                         ::testing::Values(PoleBound{"SeamOneChordUpToThePole", true, false},
                                           PoleBound{"CircleThroughThePole", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StepFaces, ShapeFlipsNeverLayAFacetAcrossTheSurface) {
  // Three samples of a rim of the unit cylinder (u the angle, v the height), straight in
  // the parameter plane but for the last bit of the middle one's height (just below the
  // rim, so that the three bound a sliver inside the face), and a point far up the side. The quad's diagonal from the middle sample to the far point is the
  // worse one, yet the other cut would make the three rim samples a facet that lies in
  // the rim's plane, across the surface.
  const Surface cylinder{Surface::Cylinder{1.0, frame()}};
  const double step = 0.1, far = 10.0;
  const std::vector<P2> uv{{0.0, 0.0}, {step, -std::numeric_limits<double>::denorm_min()}, {2 * step, 0.0}, {step, far}};
  std::vector<P3> xyz;
  for (const P2& p : uv) xyz.push_back(cylinder.eval(p));
  ASSERT_EQ(geom::orient(uv[0], uv[1], uv[2]), exact::Sign::Positive);
  std::vector<Tri3> tris{{0, 1, 3}, {1, 2, 3}};
  flip_to_shape(tris, uv, xyz, cylinder, 0.01);
  for (const Tri3& t : tris) {
    const P3 &a = xyz[t[0]], &b = xyz[t[1]], &c = xyz[t[2]];
    const P3 n{(b[1] - a[1]) * (c[2] - a[2]) - (b[2] - a[2]) * (c[1] - a[1]),
               (b[2] - a[2]) * (c[0] - a[0]) - (b[0] - a[0]) * (c[2] - a[2]),
               (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0])};
    const P3 m{(a[0] + b[0] + c[0]) / 3, (a[1] + b[1] + c[1]) / 3, 0.0};  // outward from the axis
    const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]) * std::hypot(m[0], m[1]);
    EXPECT_GT(n[0] * m[0] + n[1] * m[1], 0.5 * len) << t[0] << " " << t[1] << " " << t[2];
  }
}

TEST(StepFaces, ShapeFlipsNeverMakeAFacetOfThreeConsecutiveBoundSamples) {
  // On the unit cylinder, three samples y, p, x of a bound that bulges out of the face at
  // p, and a point s far inside. Cutting the quad along y-x makes the better shapes, yet
  // its facet y, p, x lies in the plane of the bound's curve, where the face beyond the
  // bound may lay the very same facet.
  const Surface cylinder{Surface::Cylinder{1.0, frame()}};
  const std::vector<P2> uv{{0.5, 0.8}, {0.5, -2.0}, {1.0, 0.0}, {0.0, 0.0}};  // p, s, x, y
  std::vector<P3> xyz;
  for (const P2& q : uv) xyz.push_back(cylinder.eval(q));
  const std::vector<std::pair<std::size_t, std::size_t>> bounds{{2, 0}, {0, 3}};  // x, p, y along the loop
  auto ear = [](const std::vector<Tri3>& tris) {
    return std::any_of(tris.begin(), tris.end(), [](const Tri3& t) {
      std::array<std::size_t, 3> sorted = t;
      std::sort(sorted.begin(), sorted.end());
      return sorted == std::array<std::size_t, 3>{0, 2, 3};
    });
  };
  std::vector<Tri3> free{{0, 1, 2}, {1, 0, 3}};
  flip_to_shape(free, uv, xyz, cylinder, 0.2);
  ASSERT_TRUE(ear(free)) << "the flip this test guards against is not the better one";
  std::vector<Tri3> kept{{0, 1, 2}, {1, 0, 3}};
  flip_to_shape(kept, uv, xyz, cylinder, 0.2, {}, bounds);
  EXPECT_FALSE(ear(kept));
}

// The flat triangle (0,0,0), (4,0,0), (0,4,0) as a bilinear patch whose side u = 1 is
// collapsed into the corner (0,4,0).
std::shared_ptr<const geom::NurbsSurface> collapsed_patch() {
  auto s = geom::NurbsSurface::try_new({1, 1}, {std::vector<double>{0, 0, 1, 1}, std::vector<double>{0, 0, 1, 1}}, {2, 2},
                                       {{0, 0, 0}, {4, 0, 0}, {0, 4, 0}, {0, 4, 0}}, {1, 1, 1, 1});
  EXPECT_TRUE(s);
  return std::make_shared<const geom::NurbsSurface>(std::move(*s));
}

TEST(StepFaces, AFacePinchedToAPointGetsTheGridOfItsOwnBending) {
  // The patch is flat: its grid must not take the clamp of its collapsed end for a
  // bending that asks for the finest grid there is (200 by 200 cells).
  Build b;
  const Index s = b.surface(Surface{Surface::Nurbs{collapsed_patch()}});
  const Index p = b.point({0, 0, 0}), q = b.point({4, 0, 0}), r = b.point({0, 4, 0});
  b.face(s, {loop({{b.line(p, q), true}, {b.line(q, r), true}, {b.line(r, p), true}})});
  const Tess t = Tess::make(b.m, 12, 0.001);
  auto mesh = t.face(b.m.faces[0]);
  ASSERT_TRUE(mesh) << mesh.error().display();
  EXPECT_LT(mesh->tris.size(), 100u);
}

// Pairs of triangles that meet other than at shared corners and sides, the corners welded
// by their bits.
std::size_t crossing_pairs(const std::vector<csg::Tri>& triangles) {
  std::map<P3, std::uint32_t> ids;
  std::vector<exact::Vec3> points;
  std::vector<std::array<std::uint32_t, 3>> tris;
  const auto id = [&](const P3& p) {
    const auto [it, fresh] = ids.emplace(p, static_cast<std::uint32_t>(points.size()));
    if (fresh) points.push_back(p);
    return it->second;
  };
  for (const csg::Tri& t : triangles) tris.push_back({id(t.a), id(t.b), id(t.c)});
  return csg::improper_pairs(points, tris).size();
}

// A tube of radius 1.5 bent along the parabola from (0, 0, 0) through (0, 0, 20) with its
// middle control point at (3, 0, 10), every section the circle of radius 1.5 about the
// z axis moved along it; the circle is the rational quadratic of nine points with its
// second point pushed out by `kink`: it still closes at its first point (the surface is
// periodic in u), but its tangents there part by about that angle, as the seam of a
// kernel's swept pipe does.
constexpr std::array<geom::Vec3, 3> kBend = {{{0, 0, 0}, {3, 0, 10}, {0, 0, 20}}};

// `thrown` moves that second point of every section by so much along z, as a file with one
// number miswritten does.
std::shared_ptr<const geom::NurbsSurface> kinked_tube(double kink, double thrown = 0.0) {
  const double w = std::sqrt(0.5), r = 1.5;
  const std::vector<std::array<double, 3>> circle = {{1, 0, 1},  {1 + kink, 1, w}, {0, 1, 1},  {-1, 1, w}, {-1, 0, 1},
                                                     {-1, -1, w}, {0, -1, 1},     {1, -1, w}, {1, 0, 1}};
  std::vector<geom::Vec3> controls;
  std::vector<double> weights;
  for (const auto& c : circle) {
    for (const geom::Vec3& z : kBend) {
      const double out = &c == &circle[1] ? thrown : 0.0;
      controls.push_back({r * c[0] + z[0], r * c[1] + z[1], z[2] + out});
      weights.push_back(c[2]);
    }
  }
  auto s = geom::NurbsSurface::try_new({2, 2},
                                       {std::vector<double>{0, 0, 0, 0.25, 0.25, 0.5, 0.5, 0.75, 0.75, 1, 1, 1},
                                        std::vector<double>{0, 0, 0, 1, 1, 1}},
                                       {9, 3}, controls, weights);
  EXPECT_TRUE(s);
  return std::make_shared<const geom::NurbsSurface>(std::move(*s));
}

TEST(StepFaces, AStripBesideAKinkedSeamIsFacetedAsTheSameStripElsewhere) {
  // The kink is no bending of the surface: differences across it read it over their step,
  // and the strip beside the seam was gridded in slivers a twentieth of its width and
  // hundreds of times as long.
  Build b;
  const Index s = b.surface(Surface{Surface::Nurbs{kinked_tube(1e-3), {1.0, 0.0}}});
  const auto& tube = std::get<Surface::Nurbs>(b.m.surfaces[s].kind).surface;
  // The far side of the tube gives the model its scale.
  b.point(tube->eval(0.5, 0.0));
  constexpr double kWidth = 1e-3;
  // The bound along the tube at u: the bend moved to the circle's point there.
  auto along = [&](double u, Index from, Index to) {
    const P3 c = tube->eval(u, 0.0);
    std::vector<geom::Vec3> poles;
    for (const geom::Vec3& z : kBend) poles.push_back({c[0] + z[0], c[1] + z[1], z[2]});
    auto spline = geom::NurbsCurve<3>::try_from_parts(2, {0, 0, 0, 1, 1, 1}, poles, {1, 1, 1});
    EXPECT_TRUE(spline);
    return b.edge(from, to, b.curve(Curve{Curve::Spline{std::make_shared<const geom::NurbsCurve<3>>(std::move(*spline))}}));
  };
  auto strip = [&](double u0) {
    const Index p = b.point(tube->eval(u0, 0)), q = b.point(tube->eval(u0 + kWidth, 0));
    const Index r = b.point(tube->eval(u0 + kWidth, 1)), t = b.point(tube->eval(u0, 1));
    return b.face(s, {loop({{b.line(p, q), true}, {along(u0 + kWidth, q, r), true}, {b.line(r, t), true},
                            {along(u0, p, t), false}})});
  };
  // Either end of the seam bends as the surface beside it does.
  const Surface& surface = b.m.surfaces[s];
  for (const auto& [at, near] : {std::pair{0.0, 1e-3}, std::pair{1.0, 1.0 - 1e-3}}) {
    const auto seam = surface.bend({at, 0.5}, {1e-7, 1e-4});
    const auto beside = surface.bend({near, 0.5}, {1e-7, 1e-4});
    EXPECT_NEAR(seam[2], beside[2], 0.05 * beside[2]) << at;
  }
  const Index beside = strip(0.0), elsewhere = strip(0.3);
  const Tess t = Tess::make(b.m, 12, 0.001);
  auto seam = t.face(b.m.faces[beside]);
  auto away = t.face(b.m.faces[elsewhere]);
  ASSERT_TRUE(seam) << seam.error().display();
  ASSERT_TRUE(away) << away.error().display();
  EXPECT_EQ(seam->tris.size(), away->tris.size());
  // Facets of their own that cross, or sides far shorter than the strip is wide, would
  // make the solid's assembly cut the face against itself.
  double shortest = std::numeric_limits<double>::infinity();
  for (const csg::Tri& tri : seam->tris) {
    shortest = std::fmin(shortest, std::fmin(dist(tri.a, tri.b), std::fmin(dist(tri.b, tri.c), dist(tri.c, tri.a))));
  }
  EXPECT_EQ(crossing_pairs(seam->tris), 0u);
  EXPECT_GT(shortest, 0.5 * kWidth * 2 * kPi * 1.5);
}

TEST(StepFaces, AKinkedSeamBesideAControlPointThrownFarOutReadsTheBendingAcrossIt) {
  // Beside such a seam the surface runs along the tube far faster than across it: the
  // reading there is of another surface, and standing in for the seam's it gridded a broken
  // file's face four times as finely, to be refused seconds later all the same.
  for (const double thrown : {1e4, 1e6}) {
    const Surface surface{Surface::Nurbs{kinked_tube(1e-3, thrown), {1.0, 0.0}}};
    const auto seam = surface.bend({0.0, 0.5}, {1e-7, 1e-4});
    const auto beside = surface.bend({1e-3, 0.5}, {1e-7, 1e-4});
    EXPECT_GT(seam[2], 10.0 * beside[2]) << thrown;
  }
}

// A roof over the unit square: a quadratic spline along x whose double knot at x = c
// creases it, a gentle arch before the crease and a slope of 1 after it; straight along y.
Build roof(double c) {
  const std::vector<double> along{0, 0, 0, c, c, 1, 1, 1}, across{0, 0, 1, 1};
  const std::vector<geom::Vec3> section{
      {0, 0, 0}, {c / 2, 0, 0.1}, {c, 0, 0}, {(1 + c) / 2, 0, (1 - c) / 2}, {1, 0, 1 - c}};
  std::vector<geom::Vec3> controls;
  for (const geom::Vec3& p : section) {
    for (const double y : {0.0, 1.0}) controls.push_back({p[0], y, p[2]});
  }
  auto patch = geom::NurbsSurface::try_new({2, 1}, {along, across}, {5, 2}, controls, std::vector<double>(10, 1.0));
  EXPECT_TRUE(patch);
  Build b;
  const Index s = b.surface(Surface{Surface::Nurbs{std::make_shared<const geom::NurbsSurface>(std::move(*patch))}});
  auto rim = [&](double y, Index from, Index to) {
    std::vector<geom::Vec3> poles;
    for (const geom::Vec3& p : section) poles.push_back({p[0], y, p[2]});
    auto spline = geom::NurbsCurve<3>::try_from_parts(2, along, poles, std::vector<double>(5, 1.0));
    EXPECT_TRUE(spline);
    return b.edge(from, to, b.curve(Curve{Curve::Spline{std::make_shared<const geom::NurbsCurve<3>>(std::move(*spline))}}));
  };
  const Index p0 = b.point({0, 0, 0}), p1 = b.point({1, 0, 1 - c}), p2 = b.point({1, 1, 1 - c}), p3 = b.point({0, 1, 0});
  b.face(s, {loop({{rim(0, p0, p1), true}, {b.line(p1, p2), true}, {rim(1, p3, p2), false}, {b.line(p3, p0), true}})});
  return b;
}

TEST(StepFaces, ACreaseInsideASplineIsReadAsTheSurfaceBesideIt) {
  // Differences astride the crease read its kink over their step, thousands of times the
  // bending beside it: with the crease where the face's bending is read (its middle), the
  // face was gridded as finely as the grid goes, eighty thousand facets for a square, and
  // each refinement of them towards the surface triangulated it all again.
  std::vector<std::size_t> facets;
  for (const double c : {0.5, 0.45}) {
    SCOPED_TRACE(c);
    Build b = roof(c);
    const Surface& surface = b.m.surfaces[0];
    const auto crease = surface.bend({c, 0.5}, {1e-4, 1e-4});
    const auto beside = surface.bend({c - 2e-4, 0.5}, {1e-4, 1e-4});
    EXPECT_NEAR(crease[2], beside[2], 0.05 * beside[2]);
    const Tess t = Tess::make(b.m, 12, 0.001);
    auto made = t.face(b.m.faces[0]);
    ASSERT_TRUE(made) << made.error().display();
    facets.push_back(made->tris.size());
  }
  // As finely as with the crease off the places where the bending is read.
  EXPECT_LE(facets[0], 2 * facets[1]);
}

// A lens in z = 0 between the parabolas y = -c x^2 and y = c x^2, x from 0 to 1: the
// patch (x, (2v - 1) c x^2, 0), of degree 2 in x, whose side x = 0 is collapsed into the
// tip, where its two bounds touch with no angle between them, as a face beside a tangent
// contact does. Its loop runs counter-clockwise about +z.
Build lens(double c) {
  const std::vector<double> quadratic{0, 0, 0, 1, 1, 1}, linear{0, 0, 1, 1};
  auto patch = geom::NurbsSurface::try_new({2, 1}, {quadratic, linear}, {3, 2},
                                           {{0, 0, 0}, {0, 0, 0}, {0.5, 0, 0}, {0.5, 0, 0}, {1, -c, 0}, {1, c, 0}},
                                           {1, 1, 1, 1, 1, 1});
  EXPECT_TRUE(patch);
  auto parabola = [&](double y) {
    auto spline = geom::NurbsCurve<3>::try_from_parts(2, quadratic, {{0, 0, 0}, {0.5, 0, 0}, {1, y, 0}}, {1, 1, 1});
    EXPECT_TRUE(spline);
    return Curve{Curve::Spline{std::make_shared<const geom::NurbsCurve<3>>(std::move(*spline))}};
  };
  Build b;
  const Index s = b.surface(Surface{Surface::Nurbs{std::make_shared<const geom::NurbsSurface>(std::move(*patch))}});
  const Index tip = b.point({0, 0, 0}), low = b.point({1, -c, 0}), high = b.point({1, c, 0});
  const Index below = b.edge(tip, low, b.curve(parabola(-c)));
  const Index above = b.edge(tip, high, b.curve(parabola(c)));
  b.face(s, {loop({{below, true}, {b.line(low, high), true}, {above, false}})});
  return b;
}

TEST(StepFaces, EveryFacetOfALensFacesItsWayAtThePoleWhereItsBoundsTouch) {
  // Triangulated in its parameters, where the tip is a whole side, the lens fanned from
  // the tip to neighbouring samples of one bound: facets lying outside the bound, folded
  // back over the lens. A thin lens unfolds by flips; one as wide as it is long needs
  // points inside it too. Either way the facets tile the lens, each facing as the face.
  for (const double c : {0.2, 0.5, 2.0}) {
    for (const bool same : {true, false}) {
      SCOPED_TRACE(::testing::Message() << "c " << c << (same ? "" : ", turned"));
      Build b = lens(c);
      b.m.faces[0].same_sense = same;
      const Tess t = Tess::make(b.m, 12, 0.001);
      auto mesh = t.face(b.m.faces[0]);
      ASSERT_TRUE(mesh) << mesh.error().display();
      double area = 0.0;
      for (const auto& tri : mesh->tris) {
        const double z = (tri.b[0] - tri.a[0]) * (tri.c[1] - tri.a[1]) - (tri.b[1] - tri.a[1]) * (tri.c[0] - tri.a[0]);
        const double along = same ? z : -z;
        EXPECT_GT(along, 0.0) << "(" << tri.a[0] << ", " << tri.a[1] << "), (" << tri.b[0] << ", " << tri.b[1]
                              << "), (" << tri.c[0] << ", " << tri.c[1] << ")";
        area += along / 2;
      }
      // The bounds' chords stray from the parabolas by far less than a hundredth.
      EXPECT_NEAR(area, 2 * c / 3, 0.01 * c);
    }
  }
}

TEST(StepFaces, SplinesWrittenForAPlaneOrASphereAreThatPlaneOrSphere) {
  // A rational bicubic patch whose poles, unevenly spaced, lie on the plane x + 2y + 3z = 6
  // is that plane whatever its weights; one pole lifted off it by 1e-5 of the patch's
  // reach bends it, and it stays a spline. A non-rational quintic fitted to a patch of
  // the sphere of radius 2 about (1, -1, 3) within its fit's tolerance is that sphere; the
  // same fit to a spheroid 0.1 % longer along z is none.
  const P3 n{1, 2, 3};
  auto flat = [&](double lift) {
    std::vector<P3> poles;
    std::vector<double> weights;
    for (int i = 0; i < 4; ++i) {
      for (int j = 0; j < 4; ++j) {
        const double x = i + 0.3 * j * j, y = 2.0 * j - 0.2 * i * i;
        poles.push_back({x, y, (6.0 - x - 2.0 * y) / 3.0});
        weights.push_back(1.0 + 0.25 * ((i + 2 * j) % 3));
      }
    }
    poles[5][2] += lift;
    const std::vector<double> knots{0, 0, 0, 0, 1, 1, 1, 1};
    return Surface{Surface::Nurbs{std::make_shared<const geom::NurbsSurface>(
        geom::NurbsSurface::make({3, 3}, {knots, knots}, {4, 4}, std::move(poles), std::move(weights)))}};
  };
  auto round = [](double stretch) {
    std::vector<double> knots{0, 0, 0, 0, 0, 0};
    for (int k = 1; k < 8; ++k) knots.push_back(k / 8.0);
    knots.insert(knots.end(), 6, 1.0);
    auto [fit, deviation] = geom::NurbsSurface::fit(
        [&](double u, double v) {
          const double a = 0.2 + 1.5 * u, b = -0.6 + 1.2 * v;
          return P3{1.0 + 2.0 * std::cos(b) * std::cos(a), -1.0 + 2.0 * std::cos(b) * std::sin(a),
                    3.0 + 2.0 * stretch * std::sin(b)};
        },
        {5, 5}, {knots, knots});
    EXPECT_LT(deviation, 1e-7);
    return Surface{Surface::Nurbs{std::make_shared<const geom::NurbsSurface>(std::move(fit))}};
  };
  const P2 lo{0.0, 0.0}, hi{1.0, 1.0};
  const auto plane = spline_plane(flat(0.0), lo, hi);
  ASSERT_TRUE(plane);
  const auto* p = plane->as<geom::SurfaceKind::Plane>();
  ASSERT_NE(p, nullptr);
  EXPECT_NEAR(geom::vec::dot(p->origin, n), 6.0, 1e-12);
  EXPECT_NEAR(std::fabs(geom::vec::dot(p->normal, n)) / geom::vec::norm(p->normal), std::sqrt(14.0), 1e-12);
  // The way the spline's own normal points: S_u runs along +x, S_v along +y.
  EXPECT_GT(p->normal[2], 0.0);
  const double reach = 20.0;
  EXPECT_FALSE(spline_plane(flat(1e-5 * reach), lo, hi));
  EXPECT_FALSE(spline_sphere(flat(0.0), lo, hi));

  const auto sphere = spline_sphere(round(1.0), lo, hi);
  ASSERT_TRUE(sphere);
  const auto* b = sphere->as<geom::SurfaceKind::Sphere>();
  ASSERT_NE(b, nullptr);
  EXPECT_NEAR(b->radius, 2.0, 1e-6);
  EXPECT_NEAR(geom::vec::dist(b->origin, P3{1, -1, 3}), 0.0, 1e-6);
  EXPECT_FALSE(spline_plane(round(1.0), lo, hi));
  EXPECT_FALSE(spline_sphere(round(1.001), lo, hi));
}

TEST(StepFaces, AFaceOnTheOtherNappeOrSheetGetsTheKindThatHoldsIt) {
  // Bands between two circles about z: one beyond the apex of the cone of radius 1 and
  // semi-angle 45 degrees at z = 0 (apex at z = -1), one on the inner sheet of the
  // spindle torus of major radius 1 and minor radius 2 (facing out, the inner band
  // between the rims; the other sense would be the rest of the torus). Every corner must
  // lie on the surface its kind stands for, or the mesher would pull the face onto the
  // other part.
  struct Case {
    const char* what;
    Surface surface;
    std::array<double, 2> heights, radii;
    std::function<double(const geom::SurfaceKind&, const P3&)> off;
  };
  const double h = 2 * std::sin(0.75 * kPi), r = std::fabs(1 + 2 * std::cos(0.75 * kPi));
  const Case cases[] = {
      {"cone beyond its apex", Surface{Surface::Cone{1.0, kPi / 4, frame()}}, {-2.0, -3.0}, {1.0, 2.0},
       [](const geom::SurfaceKind& k, const P3& p) {
         const auto* c = k.as<geom::SurfaceKind::Cone>();
         EXPECT_NE(c, nullptr);
         const P3 d{p[0] - c->origin[0], p[1] - c->origin[1], p[2] - c->origin[2]};
         const double along = d[0] * c->axis[0] + d[1] * c->axis[1] + d[2] * c->axis[2];
         const double across = std::sqrt(std::fmax(d[0] * d[0] + d[1] * d[1] + d[2] * d[2] - along * along, 0.0));
         return along < 0.0 ? 1.0 : std::fabs(across - c->slope * along);
       }},
      {"inner sheet of a spindle torus", Surface{Surface::Torus{1.0, 2.0, frame()}}, {h, -h}, {r, r},
       [](const geom::SurfaceKind& k, const P3& p) {
         const auto* t = k.as<geom::SurfaceKind::Torus>();
         EXPECT_NE(t, nullptr);
         const double rho = std::hypot(p[0], p[1]);
         const P3 centre{p[0] / rho * t->major_radius, p[1] / rho * t->major_radius, 0.0};
         return std::fabs(dist(p, centre) - t->minor_radius);
       }},
  };
  for (const Case& c : cases) {
    Build b;
    const Index s = b.surface(c.surface);
    std::array<Index, 2> rims{};
    for (int k = 0; k < 2; ++k) {
      const Index v = b.point({c.radii[k], 0, c.heights[k]});
      rims[k] = b.edge(v, v, b.curve(Curve{Curve::Circle{c.radii[k], frame({0, 0, c.heights[k]})}}));
    }
    b.point({0, 0, 3});  // the model's extent
    b.face(s, {loop({{rims[0], true}}), loop({{rims[1], false}})});
    const Tess t = Tess::make(b.m, 12, 0.001);
    auto mesh = t.face(b.m.faces[0]);
    ASSERT_TRUE(mesh) << c.what << ": " << mesh.error().display();
    double worst = 0.0;
    for (const auto& tri : mesh->tris) {
      for (const P3& p : {tri.a, tri.b, tri.c}) worst = std::fmax(worst, c.off(mesh->kind, p));
    }
    EXPECT_LT(worst, 1e-9) << c.what;
  }
}

TEST(StepBodies, PlacementsMoveEverythingAndTheFirstFailureInFaceOrderIsKept) {
  Build b = square();
  b.solid({0}, "plain");
  b.solid({0}, "placed");
  b.m.solids[1].placement = geom::Frame::identity().then({{{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}}, {5, 0, 0});
  auto made = bodies(b.m, 12, 0.001);
  ASSERT_TRUE(made) << made.error().display();
  ASSERT_EQ(made->size(), 2u);
  const auto& plain = (*made)[0].faceted;
  const auto& placed = (*made)[1].faceted;
  EXPECT_EQ((*made)[1].name, "placed");
  EXPECT_EQ(plain.frame, geom::Frame::identity());
  ASSERT_EQ(plain.tris.size(), placed.tris.size());
  for (std::size_t k = 0; k < plain.tris.size(); ++k) {
    EXPECT_LT(dist(placed.tris[k].a, b.m.solids[1].placement.apply(plain.tris[k].a)), 1e-15);
  }
  ASSERT_EQ(plain.points.size(), 4u);  // the corners, sorted and unique
  EXPECT_EQ(plain.points.front(), (P3{0, 0, 0}));
  EXPECT_EQ(plain.points.back(), (P3{1, 1, 0}));
  ASSERT_EQ(plain.curves.size(), 4u);
  EXPECT_NE(std::get_if<geom::EdgeCurve::Line>(&plain.curves[0].kind), nullptr);
  EXPECT_EQ(plain.curves[0].polyline.size(), 2u);
  EXPECT_EQ(placed.curves[1].polyline[0], b.m.solids[1].placement.apply(plain.curves[1].polyline[0]));

  // Faces 1 and 3 fail; face 1 is reported whatever the threads.
  const Index bad = b.face(0, {Bound{Bound::VertexLoop{0}}}, true, 7001);
  const Index good = b.face(0, {b.m.faces[0].bounds[0]});
  const Index later = b.face(0, {}, true, 7003);
  std::vector<Index> many;
  for (int k = 0; k < 50; ++k) many.push_back(k % 2 == 0 ? 0 : good);
  many.push_back(bad);
  many.push_back(later);
  b.solid(many);
  for (std::size_t threads : {std::size_t{1}, std::size_t{8}}) {
    ThreadLimit limit(threads);
    auto r = bodies(b.m, 12, 0.001);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "#7001: no bounds") << threads << " threads";
  }
}

// One solid of two whole spheres, each a face on a vertex loop at a pole, sharing no
// edge: the outer of radius 2 about the origin, the inner (its axis along x) about
// `centre`.
Build two_spheres(const P3& centre, double radius) {
  Build b;
  const Index outer = b.surface(Surface{Surface::Sphere{2.0, frame()}});
  const Index inner = b.surface(Surface{Surface::Sphere{radius, Axes::make(centre, {1, 0, 0}, P3{0, 1, 0})}});
  b.point({0, 0, -2});
  b.face(outer, {Bound{Bound::VertexLoop{b.point({0, 0, 2})}}}, true, 101);
  const P3 pole{centre[0] + radius, centre[1], centre[2]};
  b.face(inner, {Bound{Bound::VertexLoop{b.point(pole)}}}, false, 102);
  b.solid({0, 1});
  return b;
}

// A sphere's facets lie inside it by up to four chords, so those of the outer skin of a
// ball hollow within a thinner wall passed through the inner skin's (cut on a grid about
// another axis), and the assembly would have joined the two skins where they cross: a
// ball with holes through its wall. They are faceted more finely until they part.
TEST(StepBodies, FacetsOfOneSolidThatCrossAreFacetedFinerUntilTheyPart) {
  struct Case {
    const char* name;
    P3 centre;  // of the inner sphere
    double radius;
  };
  const Case cases[] = {
      {"a ball hollow within a thin wall", {0, 0, 0}, 1.95},
      {"the void moved off the centre", {0, 0, 0.01}, 1.94},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto made = bodies(two_spheres(c.centre, c.radius).m, 12, 0.01);
    ASSERT_TRUE(made) << made.error().display();
    EXPECT_EQ(crossing_pairs((*made)[0].faceted.tris), 0u);
  }
}

// A rod dipping into a cylinder's wall, written as fragments: the lens between them is a
// solid whose two faces (the rod's side within the wall, the wall within the rod) lie
// closer together than their facets sag. Their facets crossed each other beside the
// bounds they share, or lay on each other, and the lens kept half its volume, or none.
TEST(StepBodies, TheFacetsOfALensThinnerThanTheySagPartAndKeepItsVolume) {
  struct Case {
    const char* file;
    double lens;  // the lens's volume as Open CASCADE reads it (volumes.tsv)
  };
  const Case cases[] = {
      {"occ_fragments_lens_of_a_rod_dipping_0.02_into_a_wall.step", 0.003962689572138835},
      {"occ_fragments_lens_of_a_rod_dipping_0.3_into_a_wall.step", 0.8564801330244194},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto made = read(testing::read_fixture(c.file), 12, 0.001);
    ASSERT_TRUE(made) << made.error();
    ASSERT_EQ(made->bodies.size(), 3u);
    const geom::Faceted& lens = made->bodies[1].faceted;
    EXPECT_EQ(crossing_pairs(lens.tris), 0u);
    // Its facets' chords cut off its curved faces a tenth of it at most.
    EXPECT_NEAR(std::fabs(geom::signed_volume(lens.tris)), c.lens, 0.1 * c.lens);
  }
}

// A solid of two faces sharing no vertex: a biquadratic spline patch over the unit
// square in z = 0 whose middle control point stands `height` above it, and the
// plane square z = 0.5 over it, each bounded by its own four lines.
Build patch_under_a_square(double height) {
  const std::vector<double> knots{0, 0, 0, 1, 1, 1};
  std::vector<exact::Vec3> controls;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) controls.push_back({0.5 * i, 0.5 * j, i == 1 && j == 1 ? height : 0.0});
  }
  auto patch = geom::NurbsSurface::try_new({2, 2}, {knots, knots}, {3, 3}, controls, std::vector<double>(9, 1.0));
  EXPECT_TRUE(patch);
  Build b;
  const Index spline =
      b.surface(Surface{Surface::Nurbs{std::make_shared<const geom::NurbsSurface>(std::move(*patch))}});
  const Index plane = b.surface(Surface{Surface::Plane{frame({0, 0, 0.5})}});
  for (const double z : {0.0, 0.5}) {
    const Index p0 = b.point({0, 0, z}), p1 = b.point({1, 0, z}), p2 = b.point({1, 1, z}), p3 = b.point({0, 1, z});
    b.face(z == 0.0 ? spline : plane,
           {loop({{b.line(p0, p1), true}, {b.line(p1, p2), true}, {b.line(p2, p3), true}, {b.line(p3, p0), true}})},
           true, z == 0.0 ? 201 : 202);
  }
  b.solid({0, 1});
  return b;
}

// The first facets of every face of a model's solids, by slot (faces in solid order).
struct FirstFacets {
  std::vector<Index> order;
  std::vector<std::size_t> slot;
  std::vector<std::optional<FaceMesh>> meshes;
};
FirstFacets first_facets(const Model& m, const Tess& t) {
  FirstFacets out;
  out.slot.assign(m.faces.size(), std::numeric_limits<std::size_t>::max());
  for (const Solid& s : m.solids) {
    for (Index f : s.faces) {
      if (out.slot[f] != std::numeric_limits<std::size_t>::max()) continue;
      out.slot[f] = out.order.size();
      out.order.push_back(f);
      auto mesh = t.face(m.faces[f]);
      EXPECT_TRUE(mesh) << mesh.error().display();
      out.meshes.emplace_back(std::move(*mesh));
    }
  }
  return out;
}

// Two spheres that truly pass through each other, or a spline face pushed through a face
// of its own solid, cross where their surfaces do, which no finer facets part: they are
// named at once, with the places where their first facets cross, instead of being
// faceted four times over (each round four times the facets of the last) to no end.
TEST(StepBodies, FacetsThatCrossWhereTheirSurfacesCrossAreNamedAtOnce) {
  struct Case {
    const char* name;
    Build b;
    std::uint32_t first, second;
  };
  Case cases[] = {
      {"two balls through each other", two_spheres({1, 0, 0}, 2.0), 101, 102},
      {"a spline patch pushed through the square above it", patch_under_a_square(4.0), 201, 202},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Tess t = Tess::make(c.b.m, 12, 0.01);
    const FirstFacets first = first_facets(c.b.m, t);
    // The places where the two faces' first facets cross, by the general search.
    std::map<P3, std::uint32_t> ids;
    std::vector<exact::Vec3> points;
    std::vector<std::array<std::uint32_t, 3>> tris;
    std::vector<std::size_t> face_of;
    for (std::size_t i = 0; i < first.meshes.size(); ++i) {
      for (const csg::Tri& tri : first.meshes[i]->tris) {
        std::array<std::uint32_t, 3> ix{};
        std::size_t k = 0;
        for (const P3& p : {tri.a, tri.b, tri.c}) {
          ix[k++] = ids.emplace(p, static_cast<std::uint32_t>(points.size())).first->second;
          if (ix[k - 1] == points.size()) points.push_back(p);
        }
        tris.push_back(ix);
        face_of.push_back(i);
      }
    }
    std::size_t places = 0;
    for (const auto& [x, y] : csg::improper_pairs(points, tris)) places += face_of[x] != face_of[y];
    ASSERT_GT(places, 0u);

    exact::log::clear();
    auto made = bodies(c.b.m, 12, 0.01);
    const auto events = exact::log::take().events;
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().display(),
              tolvex::format("#{}: its facets cross those of face #{} in {} places where the two surfaces cross",
                             c.first, c.second, places));
    for (const auto& e : events) EXPECT_EQ(e.message.find("pairs of their facets cross"), std::string::npos) << e.message;
  }
}

// The search face by face finds the pairs of crossing triangles that the general search
// over all of a solid's triangles finds, where facets cross and where they do not.
// Whether the crossings of a model's first facets come out alike face by face and all at
// once (`beside`: of faces that share a vertex); the crossings.
std::vector<FacetCrossing> crossings_alike(const Model& m, double chord, bool beside) {
  const Tess t = Tess::make(m, 12, chord);
  const FirstFacets first = first_facets(m, t);
  const auto by_faces = facets_crossing(m, first.slot, first.meshes, true, beside);
  const auto at_once = facets_crossing(m, first.slot, first.meshes, false, beside);
  EXPECT_EQ(by_faces.size(), at_once.size());
  for (std::size_t k = 0; k < std::min(by_faces.size(), at_once.size()); ++k) {
    EXPECT_EQ(by_faces[k].a, at_once[k].a);
    EXPECT_EQ(by_faces[k].b, at_once[k].b);
    EXPECT_EQ(by_faces[k].pairs, at_once[k].pairs);
    EXPECT_EQ(by_faces[k].tris, at_once[k].tris);
  }
  return by_faces;
}

TEST(StepBodies, CrossingFacetsAreFoundAlikeFaceByFaceAndAllAtOnce) {
  Build cases[] = {two_spheres({1, 0, 0}, 2.0), two_spheres({0, 0, 0}, 1.95), patch_under_a_square(4.0),
                   patch_under_a_square(0.2)};
  std::size_t crossing = 0;
  for (Build& b : cases) crossing += !crossings_alike(b.m, 0.01, false).empty();
  // All but the low patch's: its middle stays under the square.
  EXPECT_EQ(crossing, 3u);
  // The two faces of a lens, which share its rim, cross beside it.
  auto lens = testing::decode_text(testing::read_fixture("occ_fragments_lens_of_a_rod_dipping_0.3_into_a_wall.step"));
  ASSERT_TRUE(lens) << lens.error();
  EXPECT_FALSE(crossings_alike(*lens, 0.001, true).empty());
}

TEST(StepBodies, AFaceWhoseTrianglesLeaveAChordOfItsBoundsOpenIsNamed) {
  // A plane face whose loop crosses itself: cut as fine as they go, the two chords that
  // cross still cross, and no triangulation keeps both. Its solid would be open there.
  Build b;
  const Index p0 = b.point({0, 0, 0}), p1 = b.point({1, 0.7, 0}), p2 = b.point({1, 0, 0}), p3 = b.point({0, 1, 0});
  const Index s = b.surface(Surface{Surface::Plane{frame()}});
  b.face(s, {loop({{b.line(p0, p1), true}, {b.line(p1, p2), true}, {b.line(p2, p3), true}, {b.line(p3, p0), true}})},
         true, 4242);
  b.solid({0});
  auto made = bodies(b.m, 12, 0.001);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().id, 4242u);
  EXPECT_TRUE(made.error().message.starts_with("its triangles leave ")) << made.error().message;

  // A seam runs inside its face: the triangles on both its sides may cross it. A closed
  // cylinder side, cut open along a seam from rim to rim, leaves nothing open.
  Cylinder c({0.0, 2.0});
  const Index seam = c.b.line(c.b.m.edges[c.rims[0]].start, c.b.m.edges[c.rims[1]].start);
  c.b.face(c.surface, {loop({{c.rims[0], true}, {seam, true}, {c.rims[1], false}, {seam, false}})});
  const Tess t = Tess::make(c.b.m, 12, 0.001);
  auto mesh = t.face(c.b.m.faces[0]);
  ASSERT_TRUE(mesh) << mesh.error().display();
  EXPECT_TRUE(mesh->uncovered.empty());
  EXPECT_FALSE(mesh->tris.empty());
}

// Chords of a face's bounds that cross in its parameter plane are cut in two, round after
// round, where a finer cut may part them. Where none can, the face is named with its chords
// as they are, and no round of cutting and tessellating again is spent on it: a loop that
// runs twice round one circle (a cylinder's bottom whose vertex was moved onto the axis, so
// that both its half turns became whole turns). A loop that lies far off its surface (as
// the bounds of a spline that lost control points do) is named with the edge that leaves
// it before any is cut. A loop that crosses itself in its own plane is cut as before.
TEST(StepBodies, BoundsThatNoCutPartsAreNamedUncut) {
  struct Case {
    const char* name;
    Build b;
    bool cut;
    const char* says;
  };
  const auto quad = [](double lift) {
    Build b;
    const Index p0 = b.point({0, 0, 0}), p1 = b.point({1, 0.9, lift}), p2 = b.point({1, 0, 0}),
                p3 = b.point({0, 1, 2 * lift});
    const Index s = b.surface(Surface{Surface::Plane{frame()}});
    b.face(s, {loop({{b.line(p0, p1), true}, {b.line(p1, p2), true}, {b.line(p2, p3), true}, {b.line(p3, p0), true}})},
           true, 4242);
    b.solid({0});
    return b;
  };
  const auto twice_round = [] {
    Build b;
    const Index rim = b.point({1, 0, 0}), centre = b.point({0, 0, 0});
    b.point({0, 0, 2});
    const Index up = b.edge(rim, centre, b.curve(Curve{Curve::Circle{1.0, frame()}}));
    const Index down =
        b.edge(rim, centre, b.curve(Curve{Curve::Circle{1.0, Axes::make({0, 0, 0}, {0, 0, -1}, P3{1, 0, 0})}}));
    const Index s = b.surface(Surface{Surface::Plane{frame()}});
    b.face(s, {loop({{up, false}, {down, true}})}, false, 4242);
    b.solid({0});
    return b;
  };
  Case cases[] = {
      {"a loop crossing itself in its plane", quad(0.0), true, "its triangles leave "},
      {"a loop far off its plane, whose shadow crosses itself", quad(1.0), false,
       "its edge #500 runs up to 1.000e0 off its surface"},
      {"a loop twice round a circle", twice_round(), false, "its triangles leave "},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    exact::log::clear();
    auto made = bodies(c.b.m, 12, 0.001);
    const auto events = exact::log::take().events;
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().id, 4242u);
    EXPECT_TRUE(made.error().message.starts_with(c.says)) << made.error().message;
    const bool cut = std::any_of(events.begin(), events.end(), [](const auto& e) { return e.stage == "step.split"; });
    EXPECT_EQ(cut, c.cut);
  }
}

TEST(StepFaces, AFaceBoundedByVerticesAloneCoversItsWholeSurfaceEitherWayRound) {
  // A sphere written as one face with a vertex loop at a pole, as a surface of revolution
  // converted to a spline comes out: its loop is the border of the whole domain, whichever
  // way its sense turns the face.
  for (const bool same : {true, false}) {
    Build b;
    const Index pole = b.point({0, 0, 2});
    b.point({0, 0, -2});
    const Index s = b.surface(Surface{Surface::Sphere{2.0, frame()}});
    b.face(s, {Bound{Bound::VertexLoop{pole}}}, same);
    const Tess t = Tess::make(b.m, 12, 0.001);
    auto mesh = t.face(b.m.faces[0]);
    ASSERT_TRUE(mesh) << same << ": " << mesh.error().display();
    double area = 0.0;
    P3 normal_sum{0, 0, 0};
    for (const csg::Tri& tri : mesh->tris) {
      const P3 n = geom::vec::cross(geom::vec::sub(tri.b, tri.a), geom::vec::sub(tri.c, tri.a));
      area += geom::vec::norm(n) / 2.0;
      // Facing out of the sphere with its sense, into it against it.
      const P3 c{(tri.a[0] + tri.b[0] + tri.c[0]) / 3, (tri.a[1] + tri.b[1] + tri.c[1]) / 3,
                 (tri.a[2] + tri.b[2] + tri.c[2]) / 3};
      normal_sum[0] += geom::vec::dot(n, c) > 0.0 ? 1.0 : -1.0;
    }
    EXPECT_NEAR(area, 16.0 * kPi, 0.05 * 16.0 * kPi) << same;
    EXPECT_EQ(normal_sum[0], (same ? 1.0 : -1.0) * static_cast<double>(mesh->tris.size())) << same;
  }
}

TEST(StepSampling, SplitIntervalsGainTheirMidpointsAndNothingElseMoves) {
  Build b;
  const Index v = b.point({2, 0, 0});
  const Index e = b.edge(v, v, b.curve(Curve{Curve::Circle{2.0, frame()}}));
  const Samples before = sample_edge(b.m, b.m.edges[e], 5.0, 12);  // 12 pieces
  struct Case {
    std::vector<std::size_t> intervals;
    double shortest;
    std::size_t added;
  };
  for (const Case& c : {Case{{0, 5, 5, 11, 40}, 0.0, 3}, Case{{}, 0.0, 0}, Case{{3}, 10.0, 0}}) {
    Samples s = before;
    EXPECT_EQ(split_samples(b.m, b.m.edges[e], s, c.intervals, c.shortest), c.added > 0);
    ASSERT_EQ(s.params.size(), before.params.size() + c.added);
    EXPECT_EQ(s.points.front(), before.points.front());
    EXPECT_EQ(s.points.back(), before.points.back());
    for (std::size_t k = 0, j = 0; k < s.params.size(); ++k) {
      if (j < before.params.size() && s.params[k] == before.params[j]) {
        EXPECT_EQ(s.points[k], before.points[j]);
        ++j;
        continue;
      }
      // A new sample halves the interval between its neighbours, on the curve.
      EXPECT_DOUBLE_EQ(s.params[k], (s.params[k - 1] + s.params[k + 1]) / 2);
      EXPECT_NEAR(std::hypot(s.points[k][0], s.points[k][1]), 2.0, 1e-12);
    }
  }
  // No edge grows past the sample cap.
  Samples s = before;
  s.params.assign(kMaxEdgeSamples, 0.0);
  s.points.assign(kMaxEdgeSamples, P3{});
  for (std::size_t k = 0; k < kMaxEdgeSamples; ++k) s.params[k] = 2 * kPi * static_cast<double>(k) / (kMaxEdgeSamples - 1);
  for (std::size_t k = 0; k < kMaxEdgeSamples; ++k) s.points[k] = {2 * std::cos(s.params[k]), 2 * std::sin(s.params[k]), 0};
  EXPECT_FALSE(split_samples(b.m, b.m.edges[e], s, {0, 1, 2}, 0.0));
}

TEST(StepFaces, BoundsThatMeetAreFoundWhereverTheyMeet) {
  struct Case {
    const char* what;
    P2 a, b, c, d;
    P3 pc;  // the 3D point of c (a, b and d have their own)
    bool meet;
  };
  const P3 own{9, 9, 9};
  const Case cases[] = {
      {"crossing", {0, 0}, {2, 2}, {0, 2}, {2, 0}, own, true},
      {"touching inside", {0, 0}, {2, 0}, {1, 0}, {1, 1}, own, true},
      {"overlapping on one line", {0, 0}, {2, 0}, {1, 0}, {3, 0}, own, true},
      {"apart on one line", {0, 0}, {1, 0}, {2, 0}, {3, 0}, own, false},
      {"apart", {0, 0}, {1, 1}, {2, 0}, {3, 1}, own, false},
      {"a shared end", {0, 0}, {2, 0}, {2, 0}, {3, 1}, own, false},
      // A seam run both ways: one sample, two parameter points a few bits apart.
      {"a shared sample", {0, 0}, {0, 1}, {std::nextafter(0.0, 1.0), 0.5}, {1, 0.5}, {0, 0, 1}, false},
  };
  for (const Case& c : cases) {
    const std::vector<P2> uv{c.a, c.b, c.c, c.d};
    const std::vector<P3> xyz{{0, 0, 0}, {0, 0, 1}, c.pc, {5, 5, 5}};
    const auto found = meeting_segments(uv, xyz, {{0, 1}, {2, 3}});
    EXPECT_EQ(found.size(), c.meet ? 2u : 0u) << c.what;
  }
}

TEST(StepFaces, OfTwoChordsLeavingOnePointAlongOneLineTheLongerIsFound) {
  // Two curves touching at a point, cut there at the same angle: the chords leave it along
  // one line, the shorter one's far end on the longer one to the rounding, or a hair to
  // either side. The longer chord is handed back to be cut.
  struct Case {
    const char* what;
    P2 far_long, far_short;
    P3 short_start;  // the 3D point of the short chord's start; the long one starts at (0, 0, 0)
    bool found;
  };
  const P2 end{2.0, 1.0};
  const P2 on{1.5, 0.75};
  const P2 off_out{1.5, std::nextafter(0.75, 1.0)};
  const P2 off_in{1.5, std::nextafter(0.75, 0.0)};
  const Case cases[] = {
      {"far end on the longer chord", end, on, {0, 0, 0}, true},
      {"far end a hair to one side", end, off_out, {0, 0, 0}, true},
      {"far end a hair to the other side", end, off_in, {0, 0, 0}, true},
      {"one point in space, parameters apart by their last bits", end, on, {0, 0, 0}, true},
      {"chords at an angle", end, {1.5, 0.5}, {0, 0, 0}, false},
      {"chords leaving the point opposite ways", end, {-1.5, -0.75}, {0, 0, 0}, false},
      {"the same chord run both ways", end, end, {0, 0, 0}, false},
  };
  for (const Case& c : cases) {
    // The long chord from (0, 0) and the short one from its start; their far ends have
    // their own 3D points unless they are one chord.
    const bool same_chord = c.far_long == c.far_short;
    const P2 start = std::string_view(c.what).starts_with("one point") ? P2{std::nextafter(0.0, 1.0), 0.0} : P2{0, 0};
    const std::vector<P2> uv{{0, 0}, c.far_long, start, c.far_short};
    const std::vector<P3> xyz{{0, 0, 0}, {2, 1, 0}, c.short_start, same_chord ? P3{2, 1, 0} : P3{1.5, 0.75, 0}};
    const auto found = meeting_segments(uv, xyz, {{0, 1}, {2, 3}});
    EXPECT_EQ(found, c.found ? std::vector<std::size_t>{0} : std::vector<std::size_t>{}) << c.what;
  }
}

TEST(StepBodies, ACrescentBetweenCirclesTouchingAtACornerIsCutAlikeOnATouchingSolid) {
  // A plane crescent between a circle of radius 10 and one of 9.8 inside it, both through
  // the corner (10, 0, 0) and cut at the same angles: from the corner their chords run
  // along one line and the face had no width between them, leaving them open. The outer
  // circle's first and last chords are cut in two, and so are those of a second solid's
  // circle along the same chords (a housing round the crescent), so that the facets of the
  // two solids stay together.
  Build b;
  const Index corner = b.point({10, 0, 0});
  const Index twin_corner = b.point({10, 0, 0});
  const Index s = b.surface(Surface{Surface::Plane{frame()}});
  const Index outer = b.edge(corner, corner, b.curve(Curve{Curve::Circle{10.0, frame()}}));
  const Index inner = b.edge(corner, corner, b.curve(Curve{Curve::Circle{9.8, frame({0.2, 0, 0})}}));
  const Index twin = b.edge(twin_corner, twin_corner, b.curve(Curve{Curve::Circle{10.0, frame()}}));
  b.face(s, {loop({{outer, true}}), loop({{inner, false}})}, true, 568);
  b.face(s, {loop({{twin, true}})}, false, 600);
  b.solid({0});
  b.solid({1});
  auto made = bodies(b.m, 12, 0.001);
  ASSERT_TRUE(made) << made.error().display();
  // The polylines of the circles of radius 10, in each body.
  auto rims = [&](const geom::Faceted& f) {
    std::vector<std::vector<P3>> out;
    for (const auto& c : f.curves) {
      const auto* circle = std::get_if<geom::EdgeCurve::Circle>(&c.kind);
      if (circle != nullptr && circle->radius == 10.0) out.push_back(c.polyline);
    }
    return out;
  };
  const auto crescent = rims((*made)[0].faceted), housing = rims((*made)[1].faceted);
  ASSERT_EQ(crescent.size(), 1u);
  ASSERT_EQ(housing.size(), 1u);
  EXPECT_EQ(crescent[0], housing[0]);
  // Cut at the corner's two chords only: two samples more than the inner circle.
  std::size_t inner_samples = 0;
  for (const auto& c : (*made)[0].faceted.curves) {
    const auto* circle = std::get_if<geom::EdgeCurve::Circle>(&c.kind);
    if (circle != nullptr && circle->radius == 9.8) inner_samples = c.polyline.size();
  }
  EXPECT_EQ(crescent[0].size(), inner_samples + 2);
}

TEST(StepBodies, RimsOfTwoSolidsNearerThanTheChordAreCutToHalfTheirGap) {
  // Two discs of radius 80 one above the other, as the rim of a bored disc lies under a
  // flange, each a solid, the upper one's seam turned 30 degrees; two points far out give
  // the model an extent of 700, so the chord 0.7, at which a turn is cut into 24 chords
  // that stray 0.68 off the circle. Nearer than the chord the rims are cut until they
  // stray at most half the gap (the band of a boss between them then stays wider than
  // its bounds stray together); farther apart, or one on the other, they keep their cuts.
  struct Case {
    double gap;
    bool cut;
  };
  for (const Case c : {Case{0.5, true}, Case{0.2, true}, Case{1.0, false}, Case{0.0, false}}) {
    Build b;
    b.point({-350, 0, 0});
    b.point({350, 0, 0});
    const double turn = kPi / 6;
    const Index low = b.point({80, 0, 0});
    const Index high = b.point({80 * std::cos(turn), 80 * std::sin(turn), c.gap});
    const Axes below = frame();
    const Axes above = Axes::make({0, 0, c.gap}, {0, 0, 1}, P3{std::cos(turn), std::sin(turn), 0});
    const Index rim = b.edge(low, low, b.curve(Curve{Curve::Circle{80.0, below}}));
    const Index flange = b.edge(high, high, b.curve(Curve{Curve::Circle{80.0, above}}));
    b.face(b.surface(Surface{Surface::Plane{below}}), {loop({{rim, true}})});
    b.face(b.surface(Surface{Surface::Plane{above}}), {loop({{flange, true}})}, false);
    b.solid({0});
    b.solid({1});
    auto made = bodies(b.m, 12, 0.001);
    ASSERT_TRUE(made) << made.error().display();
    for (const Body& body : *made) {
      ASSERT_EQ(body.faceted.curves.size(), 1u);
      const std::vector<P3>& rims = body.faceted.curves[0].polyline;
      double stray = 0.0;
      for (std::size_t k = 0; k + 1 < rims.size(); ++k) {
        stray = std::fmax(stray, 80.0 - std::hypot(rims[k][0] + rims[k + 1][0], rims[k][1] + rims[k + 1][1]) / 2);
      }
      if (c.cut) {
        EXPECT_LE(stray, c.gap / 2) << "gap " << c.gap;
      } else {
        EXPECT_EQ(rims.size(), 25u) << "gap " << c.gap;
      }
    }
  }
}

TEST(StepFaces, ASliverWhoseParameterCurvesCrossIsPlacedByTheSurface) {
  // A strip of the unit cylinder a hundred-thousandth of a turn wide, between two lines
  // along the axis and two short arcs. The first line's parameter curve is written a
  // little off, within the closeness tolerance, yet far enough to lie beyond the second
  // line: read by the curves, the bounds cross; placed by the surface, they part.
  Build b;
  const double wide = 1e-5;
  const Index s = b.surface(Surface{Surface::Cylinder{1.0, frame()}});
  const Index p00 = b.point({1, 0, 0}), p01 = b.point({1, 0, 1});
  const Index p10 = b.point({std::cos(wide), std::sin(wide), 0}), p11 = b.point({std::cos(wide), std::sin(wide), 1});
  const Index left = b.line(p00, p01);
  b.m.edges[left].pcurves.push_back({s, Curve2{Curve2::Line{{3 * wide, 0}, {0, 1}}}});
  const Index top = b.edge(p01, p11, b.curve(Curve{Curve::Circle{1.0, frame({0, 0, 1})}}));
  const Index right = b.line(p10, p11);
  const Index bottom = b.edge(p00, p10, b.curve(Curve{Curve::Circle{1.0, frame()}}));
  b.face(s, {loop({{left, true}, {top, true}, {right, false}, {bottom, false}})}, true);
  const Tess t = Tess::make(b.m, 12, 0.001);
  ASSERT_LT(3 * wide, t.tol);
  auto by_curves = t.loops(b.m.faces[0]);
  ASSERT_TRUE(by_curves);
  EXPECT_FALSE(crossing_chords(*by_curves).chords.empty());
  auto mesh = t.face(b.m.faces[0]);
  ASSERT_TRUE(mesh) << mesh.error().display();
  EXPECT_TRUE(mesh->crossed.empty());
  std::vector<std::pair<P3, P3>> border;
  for (auto [e, forward] : std::get<Bound::EdgeLoop>(b.m.faces[0].bounds[0].kind).edges) {
    auto pts = t.samples[e].points;
    if (!forward) std::reverse(pts.begin(), pts.end());
    for (std::size_t k = 0; k + 1 < pts.size(); ++k) border.push_back({pts[k], pts[k + 1]});
  }
  expect_only_border(*mesh, border, "sliver");
  // Every bound is an edge of the triangles: the strip closes along all four.
  std::set<std::pair<P3, P3>> used;
  for (const auto& tri : mesh->tris) {
    used.insert({tri.a, tri.b});
    used.insert({tri.b, tri.c});
    used.insert({tri.c, tri.a});
  }
  for (const auto& [p, q] : border) EXPECT_TRUE(used.count({p, q}) || used.count({q, p}));
}

// A cylinder of radius 1 and height 2 between two discs, its top disc written four ways:
// on the top rim itself; left out, so that the rim alone bounds one face; on a circle of
// its own along the rim (a file that writes an edge once for each of its faces), which the
// rim lies on; and on a circle of its own half a unit above the rim, where neither
// closes the shell. The face named is the side, the first face that bounds an open edge.
TEST(StepShells, AnEdgeThatOneFaceAloneBoundsIsNamedWithHowFarTheOtherSuchEdgesLie) {
  struct Case {
    const char* name;
    bool disc;
    double own;  // the height of the top disc's own circle, or 0 where it lies on the rim itself
    const char* tail;  // after "#100: its edge #{top rim} ", or empty when the shell closes
  };
  const Case cases[] = {
      {"closed", true, 0.0, ""},
      {"no top disc", false, 0.0, "bounds no other face of the solid, which is open there"},
      {"a circle of its own on the rim", true, 2.0, ""},
      {"a circle of its own above the rim", true, 2.5,
       "bounds no other face of the solid, which is open there: the solid's other such edges lie up to 5.000e-1 from "
       "it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Cylinder cyl({0.0, 2.0});
    Build& b = cyl.b;
    const Index seam = b.line(b.m.edges[cyl.rims[0]].start, b.m.edges[cyl.rims[1]].start);
    b.face(cyl.surface, {loop({{cyl.rims[0], true}, {seam, true}, {cyl.rims[1], false}, {seam, false}})});
    b.face(b.surface(Surface{Surface::Plane{frame()}}), {loop({{cyl.rims[0], false}})}, false);
    Index top = cyl.rims[1];
    if (c.own > 0.0) {
      const Index v = b.point({1, 0, c.own});
      top = b.edge(v, v, b.curve(Curve{Curve::Circle{1.0, frame({0, 0, c.own})}}));
    }
    if (c.disc) {
      const Index plane = b.surface(Surface{Surface::Plane{frame({0, 0, c.own > 0.0 ? c.own : 2.0})}});
      b.face(plane, {loop({{top, true}})});
    }
    b.solid(c.disc ? std::vector<Index>{0, 1, 2} : std::vector<Index>{0, 1});
    const auto closed = shells_close(b.m, 12, 0.001);
    if (*c.tail == '\0') {
      EXPECT_TRUE(closed) << closed.error().display();
      continue;
    }
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().display(), "#100: its edge #" + std::to_string(b.m.edges[cyl.rims[1]].id) + " " + c.tail);
  }
}

TEST(StepBodies, AFaceWhoseLoopRunsWithItsNeighboursIsReadTurned) {
  // A tetrahedron of four plane faces, each loop counter-clockwise seen from outside.
  Build b;
  const Index o = b.point({0, 0, 0}), x = b.point({1, 0, 0}), y = b.point({0, 1, 0}), z = b.point({0, 0, 1});
  const Index ox = b.line(o, x), oy = b.line(o, y), oz = b.line(o, z), xy = b.line(x, y), yz = b.line(y, z),
              zx = b.line(z, x);
  const Index s = b.surface(Surface{Surface::Plane{frame()}});
  const std::vector<std::vector<std::pair<Index, bool>>> loops{
      {{oy, true}, {xy, false}, {ox, false}},   // z = 0
      {{ox, true}, {zx, false}, {oz, false}},   // y = 0
      {{oz, true}, {yz, false}, {oy, false}},   // x = 0
      {{xy, true}, {yz, true}, {zx, true}}};    // the slanted face
  for (const auto& l : loops) b.face(s, {loop(l)});
  auto written_back = loops[3];
  std::reverse(written_back.begin(), written_back.end());
  for (auto& [e, forward] : written_back) forward = !forward;
  const Index back = b.face(s, {loop(written_back)});
  struct Case {
    const char* what;
    std::vector<Index> faces;
    std::vector<bool> reversed;
    std::vector<bool> turned;  // per face of the solid
  };
  const Case cases[] = {
      {"every loop with the shell", {0, 1, 2, 3}, {}, {false, false, false, false}},
      {"one loop run the other way", {0, 1, 2, back}, {}, {false, false, false, true}},
      // A face turned over in its solid runs its loop the other way in that solid.
      {"that face turned over by its shell", {0, 1, 2, back}, {false, false, false, true}, {false, false, false, false}},
  };
  for (const Case& c : cases) {
    Build one = b;
    one.solid(c.faces);
    one.m.solids[0].reversed = c.reversed;
    const std::vector<bool> turned = loops_against_shell(one.m);
    for (std::size_t k = 0; k < c.faces.size(); ++k) EXPECT_EQ(turned[c.faces[k]], c.turned[k]) << c.what << " " << k;
  }
}

}  // namespace
}  // namespace tolvex::step

namespace tolvex::step {
namespace {

// The largest distance of a facet's centroid from its face's surface, in chords, over
// every curved face of a file written by Open CASCADE.
double worst_stray_in_chords(const char* file) {
  auto m = testing::decode_text(testing::read_fixture(file));
  EXPECT_TRUE(m) << file;
  if (!m) return 0.0;
  const Tess t = Tess::make(*m, 12, 0.001);
  double worst = 0.0;
  for (const Face& f : m->faces) {
    const Surface& s = m->surfaces.at(f.surface);
    if (std::holds_alternative<Surface::Plane>(s.kind)) continue;
    auto mesh = t.face(f);
    EXPECT_TRUE(mesh) << file << ": face #" << f.id;
    if (!mesh) continue;
    for (const auto& tri : mesh->tris) {
      P3 c{};
      for (const auto& q : {tri.a, tri.b, tri.c}) {
        for (int k = 0; k < 3; ++k) c[k] += static_cast<double>(q[k]) / 3.0;
      }
      worst = std::fmax(worst, dist(s.eval(s.param(c)), c) / t.chord);
    }
  }
  return worst;
}

// Where the loops of a curved face run closer than a row of its grid, the facets once
// spanned from loop to loop across the bending, many chords off the surface (5.7 in the
// side of a hole across a thin ring wall).
TEST(StepFaces, NoFacetOfACurvedFaceStraysFarFromItsSurface) {
  // Facets are refined while the surface bends more than four chords off their planes.
  for (const char* file : {"occ_cross_hole_in_thin_ring_wall.step", "occ_shaft_holes_by_seam.step",
                           "occ_drilled_block.step", "occ_filleted_box.step", "occ_pin_through_plate.step"}) {
    EXPECT_LE(worst_stray_in_chords(file), 4.5) << file;
  }
}


// A long cylinder or cone runs straight along its axis: its facets are strips from rim to
// rim, with rows across the axis only beside a cone's rims (cut on their own turn grids,
// not on the cone's). Rows spaced at four turn steps made a bore 700 times longer than
// wide into 200 rings of facets that every later stage paid for.
TEST(StepFaces, ALongCylinderOrConeIsFacetedInStripsFromRimToRim) {
  struct Case {
    const char* name;
    Surface surface;
    double radii[2];
    std::size_t most_heights;  // the rims' and the rows'
  };
  const double length = 40.0;
  const Case cases[] = {{"cylinder", Surface{Surface::Cylinder{1.0, frame()}}, {1.0, 1.0}, 2},
                        {"cone", Surface{Surface::Cone{1.0, std::atan(1.0 / length), frame()}}, {1.0, 2.0}, 6}};
  for (const Case& c : cases) {
    Build b;
    const Index s = b.surface(c.surface);
    std::vector<Index> rims;
    for (int k = 0; k < 2; ++k) {
      const double h = k * length, r = c.radii[k];
      const Index v = b.point({r, 0, h});
      rims.push_back(b.edge(v, v, b.curve(Curve{Curve::Circle{r, frame({0, 0, h})}})));
    }
    b.face(s, {loop({{rims[0], true}}), loop({{rims[1], false}})});
    const Tess t = Tess::make(b.m, 12, 0.001);
    auto mesh = t.face(b.m.faces[0]);
    ASSERT_TRUE(mesh) << c.name << ": " << mesh.error().display();
    std::set<double> heights;
    double worst = 0.0;
    const Surface& surf = b.m.surfaces[s];
    for (const auto& tri : mesh->tris) {
      for (const auto& q : {tri.a, tri.b, tri.c}) heights.insert(static_cast<double>(q[2]));
      const P3 m{(tri.a[0] + tri.b[0] + tri.c[0]) / 3, (tri.a[1] + tri.b[1] + tri.c[1]) / 3,
                 (tri.a[2] + tri.b[2] + tri.c[2]) / 3};
      worst = std::fmax(worst, dist(surf.eval(surf.param(m)), m) / t.chord);
    }
    EXPECT_LE(heights.size(), c.most_heights) << c.name;
    // A strip between two lines of the surface stays within the chord of its turn step (a
    // rim cut at its own grid may exceed it by the factor its ends off the grid allow).
    EXPECT_LE(worst, 1.6) << c.name;
  }
}

TEST(StepFaces, SurfacesTouchingAlongALineOrACircleAreFoundWithTheirParting) {
  const double beta = std::atan2(2.0, 3.0), h = 0.9 / std::sin(beta);
  struct Case {
    const char* name;
    Surface a, b;
    std::optional<P3> on;  // a point of the curve; none where they touch along none
    bool circle;
    double parting;
  };
  const std::vector<Case> cases = {
      {"rod lying on a plane", Surface{Surface::Cylinder{1.0, Axes::make({0, -2, 0}, {0, 1, 0}, P3{0, 0, 1})}},
       Surface{Surface::Plane{frame({0, 0, -1})}}, P3{0, 5, -1}, false, 1.0},
      {"rod a hair over the plane", Surface{Surface::Cylinder{1.0, Axes::make({0, -2, 1e-3}, {0, 1, 0}, P3{0, 0, 1})}},
       Surface{Surface::Plane{frame({0, 0, -1})}}, std::nullopt, false, 0.0},
      {"rod across the plane's normal off square", Surface{Surface::Cylinder{1.0, Axes::make({0, 0, 0}, {0, 1, 1e-3}, P3{1, 0, 0})}},
       Surface{Surface::Plane{frame({0, 0, -1})}}, std::nullopt, false, 0.0},
      {"rods side by side", Surface{Surface::Cylinder{1.0, frame({-1, 0, 0})}}, Surface{Surface::Cylinder{0.5, frame({0.5, 0, 0})}},
       P3{0, 0, 7}, false, 3.0},
      {"rod inside a bore", Surface{Surface::Cylinder{1.0, frame({0.5, 0, 0})}}, Surface{Surface::Cylinder{1.5, frame()}},
       P3{1.5, 0, -4}, false, 1.0 - 1.0 / 1.5},
      {"ball in a bore", Surface{Surface::Sphere{1.0, frame({0, 0, 3})}}, Surface{Surface::Cylinder{1.0, frame()}},
       P3{0, -1, 3}, true, 1.0},
      {"ball off the bore's axis", Surface{Surface::Sphere{1.0, frame({0, 0.1, 3})}}, Surface{Surface::Cylinder{1.0, frame()}},
       std::nullopt, true, 0.0},
      {"ball in a conical seat", Surface{Surface::Cone{0.0, beta, frame()}}, Surface{Surface::Sphere{0.9, frame({0, 0, h})}},
       P3{0, h * std::cos(beta) * std::sin(beta), h * std::cos(beta) * std::cos(beta)}, true, 1.0 / 0.9},
      {"ball sunk into the seat", Surface{Surface::Cone{0.0, beta, frame()}}, Surface{Surface::Sphere{0.95, frame({0, 0, h})}},
       std::nullopt, true, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto t = touching_curve(c.a, c.b, 1e-9);
    ASSERT_EQ(t.has_value(), c.on.has_value());
    if (!t) continue;
    EXPECT_EQ(t->circle, c.circle);
    EXPECT_NEAR(t->distance(*c.on), 0.0, 1e-12);
    EXPECT_NEAR(t->parting, c.parting, 1e-12);
    // Across the curve in the tangent plane both share: square to the curve and to their normals.
    const P3 across = t->across(*c.on);
    const P3 along = t->circle ? geom::vec::cross(t->dir, geom::vec::sub(*c.on, t->origin)) : t->dir;
    EXPECT_NEAR(geom::vec::norm(across), 1.0, 1e-12);
    EXPECT_NEAR(geom::vec::dot(across, along), 0.0, 1e-12);
    for (const Surface* s : {&c.a, &c.b}) {
      const P3 step = geom::vec::add(*c.on, geom::vec::scale(across, 1e-4));
      EXPECT_LT(geom::vec::dist(s->eval(s->param(step)), step), 1e-7);
    }
  }
}

}  // namespace
}  // namespace tolvex::step
