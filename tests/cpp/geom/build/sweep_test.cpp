/*
 * Tests the swept-solid builders: loft between two rings, pipe along a polyline, and helix, which
 * these tests show follows pipe's rules. Each success case checks closedness, consistency and
 * signed volume against a prism or frustum formula. It also checks the per-triangle surface list,
 * in which walls come first (one tube per segment, or one facet surface for a loft) and the two
 * planar caps follow, though a loft lists its caps before its walls. The parameterised SweepError
 * suite runs every refused input of revolve, revolve_at, loft, pipe, helix, sheet_nurbs and
 * extrude_sheet, and requires an Invalid error with its exact message text.
 */
#include "geom/build/sweep.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "geom/faceted_checks.hpp"
#include "geom/build/nurbs_sheet.hpp"
#include "geom/nurbs/nurbs_surface.hpp"
#include "geom/build/prim.hpp"
#include "geom/build/revolve.hpp"
#include "geom/build/sheet.hpp"
#include "geom/index/tube.hpp"

namespace tolvex::geom {
namespace {

using testing::expect_near3;
using K = SurfaceKind;

constexpr double kPi = 3.141592653589793;
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

Vec3 sub3(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double dot3(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double len3(const Vec3& a) { return std::sqrt(dot3(a, a)); }

// The area of the regular m-gon of circumradius r: the cross-section of a faceted pipe.
double polygon_area(std::size_t m, double r) { return 0.5 * m * std::sin(2.0 * kPi / m) * r * r; }

// n points spaced evenly counter-clockwise on a circle of radius r at height z, starting on +x.
// The loft and error tests use it as a profile.
std::vector<Vec3> ring(std::size_t n, double r, double z) {
  std::vector<Vec3> out;
  for (std::size_t i = 0; i < n; ++i) {
    const double a = 2.0 * kPi * i / n;
    out.push_back({r * std::cos(a), r * std::sin(a), z});
  }
  return out;
}

TEST(Loft, SquaresMakeAClosedPrismEitherWayRound) {
  const std::vector<Vec3> a{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  const std::vector<Vec3> b{{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  for (const bool reversed : {false, true}) {
    std::vector<Vec3> ra = a, rb = b;
    if (reversed) {
      std::reverse(ra.begin(), ra.end());
      std::reverse(rb.begin(), rb.end());
    }
    // Reversing both rings must still give an outward solid of volume 1, so the builder cannot
    // rely on the winding it is given.
    const auto f = loft(ra, rb);
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->tris.size(), 16u);
    EXPECT_DOUBLE_EQ(signed_volume(f->tris), 1.0);
    EXPECT_TRUE(testing::is_closed(f->tris));
    EXPECT_TRUE(testing::is_consistent(*f));
    // Both flat squares become plane caps and the side walls share one facet surface. The empty
    // flats show that a loft records no flat for its caps.
    ASSERT_EQ(f->surfaces.size(), 3u);
    EXPECT_EQ(f->surfaces[0].tag(), K::kPlane);
    EXPECT_EQ(f->surfaces[1].tag(), K::kPlane);
    EXPECT_EQ(f->surfaces[2].tag(), K::kFacets);
    EXPECT_TRUE(f->flats.empty());
  }
}

TEST(Loft, TwoCircularRingsMakeAFrustumWithFlatCapsOrFacetedOnesWhenWarped) {
  const std::size_t n = 64;
  const auto f = loft(ring(n, 1.0, 0.0), ring(n, 2.0, 3.0));
  ASSERT_TRUE(f.has_value());
  EXPECT_TRUE(testing::is_closed(f->tris));
  // The frustum of the two polygons: h/3 (A1 + A2 + sqrt(A1 A2)).
  const double a1 = polygon_area(n, 1.0), a2 = polygon_area(n, 2.0);
  // Here h = 3, so the h/3 factor of the frustum formula is 1.
  EXPECT_NEAR(signed_volume(f->tris), (a1 + a2 + std::sqrt(a1 * a2)), 1e-9);
  const auto* cap = f->surfaces[0].as<K::Plane>();
  ASSERT_NE(cap, nullptr);
  EXPECT_LT(cap->normal[2], 0.0);  // the first ring reversed faces down, out of the solid

  auto warped = ring(n, 1.0, 0.0);
  // Lifting one vertex of the first ring makes that cap non-planar, so it falls back to facets
  // while the second cap stays a plane.
  warped[3][2] = 0.25;
  const auto g = loft(warped, ring(n, 2.0, 3.0));
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(g->surfaces[0].tag(), K::kFacets);
  EXPECT_EQ(g->surfaces[1].tag(), K::kPlane);
}

TEST(Pipe, StraightPathIsAPrismOfPolygonsWithCapsFacingAwayFromThePath) {
  const std::vector<Vec3> path{{1, 2, 3}, {1, 2, 7}};
  const auto f = pipe(path, 12, 0.5);
  ASSERT_TRUE(f.has_value());
  // The wall is 12 quads of two triangles each, all on surface 0. The two caps add another 24
  // triangles.
  EXPECT_EQ(std::count(f->tri_surface.begin(), f->tri_surface.end(), 0u), 24);
  EXPECT_EQ(f->tris.size(), 24u + 24u);
  ASSERT_EQ(f->surfaces.size(), 3u);
  const auto* tube = f->surfaces[0].as<K::Tube>();
  ASSERT_NE(tube, nullptr);
  EXPECT_EQ(tube->radius, 0.5);
  EXPECT_EQ(tube->path->nodes().size(), 2u);
  // plane() yields a point and a normal. Both caps must face away from the path, and the start cap
  // is anchored at the first path point.
  const auto start = f->surfaces[1].plane(), end = f->surfaces[2].plane();
  ASSERT_TRUE(start && end);
  expect_near3(start->second, {0, 0, -1}, 1e-12);
  expect_near3(end->second, {0, 0, 1}, 1e-12);
  expect_near3(start->first, path[0], 1e-12);
  EXPECT_EQ(f->flats.size(), 2u);
  // A straight pipe is a prism: the 12-gon's area times the path length of 4.
  EXPECT_NEAR(signed_volume(f->tris), polygon_area(12, 0.5) * 4.0, 1e-12);
  EXPECT_TRUE(testing::is_closed(f->tris));
  EXPECT_TRUE(testing::is_consistent(*f));
}

// Ring i's first point is the first corner of its first wall triangle (the last ring's
// comes from the row before it).
Vec3 ring_start(const Faceted& f, std::size_t i, std::size_t n, std::size_t m) {
  // The walls come first, 2m triangles per segment, so ring i starts row i. The last ring has no
  // row of its own and is read from the last corner of the second triangle of the row before it.
  if (i + 1 < n) return f.tris[2 * i * m].a;
  return f.tris[2 * (i - 1) * m + 1].c;
}

TEST(Pipe, BentPolylineIsClosedAndItsFramesDoNotTwistOutOfThePathPlane) {
  // A planar path in the plane y = 0 with bends of 90 and 45 degrees.
  const std::vector<Vec3> path{{0, 0, 0}, {0, 0, 4}, {4, 0, 4}, {8, 0, 8}, {8, 0, 12}};
  const std::size_t m = 24;
  const double r = 0.3;
  const auto f = pipe(path, m, r);
  ASSERT_TRUE(f.has_value());
  EXPECT_TRUE(testing::is_closed(f->tris));
  EXPECT_TRUE(testing::is_consistent(*f));
  // 2m wall triangles per segment plus m per cap.
  EXPECT_EQ(f->tris.size(), 2 * m * (path.size() - 1) + 2 * m);
  double length = 0.0;
  for (std::size_t i = 0; i + 1 < path.size(); ++i) length += len3(sub3(path[i + 1], path[i]));
  // Mitred at every bend, the pipe holds the cross-section along the whole centre line,
  // as a straight prism of that length would.
  EXPECT_NEAR(signed_volume(f->tris), polygon_area(m, r) * length, 1e-12 * length);
  // One tube surface per segment plus the two caps.
  EXPECT_EQ(f->surfaces.size(), (path.size() - 1) + 2);
  // Every rotation is about the path plane's normal, so the first ring direction keeps
  // its y component from ring to ring.
  const Vec3 u0 = sub3(ring_start(*f, 0, path.size(), m), path[0]);
  for (std::size_t i = 1; i < path.size(); ++i) {
    const Vec3 ui = sub3(ring_start(*f, i, path.size(), m), path[i]);
    EXPECT_NEAR(ui[1], u0[1], 1e-12) << "ring " << i;
  }
}

// The distance from q to the line through a and b.
double off_line(const Vec3& q, const Vec3& a, const Vec3& b) {
  const Vec3 d = sub3(b, a), w = sub3(q, a);
  // t is the projection parameter of q onto the line, so w − t·d is the perpendicular part; t may
  // lie outside [0, 1].
  const double t = dot3(w, d) / dot3(d, d);
  return len3(sub3(w, {t * d[0], t * d[1], t * d[2]}));
}

TEST(Pipe, EverySegmentHasItsOwnTubeAndItsWallsLieOnItsCylinderUpToTheMitres) {
  // A path that bends in three dimensions, so the frames must turn about changing axes.
  const std::vector<Vec3> path{{0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {2, 2, 1}, {1, 3, 1}, {0, 3, 3}};
  const std::size_t m = 16, n = path.size();
  const double r = 0.2;
  const auto f = pipe(path, m, r);
  ASSERT_TRUE(f.has_value());
  EXPECT_TRUE(testing::is_closed(f->tris));
  EXPECT_TRUE(testing::is_consistent(*f));
  double length = 0.0;
  for (std::size_t i = 0; i + 1 < n; ++i) length += len3(sub3(path[i + 1], path[i]));
  EXPECT_NEAR(signed_volume(f->tris), polygon_area(m, r) * length, 1e-12 * length);
  ASSERT_EQ(f->surfaces.size(), (n - 1) + 2);
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const auto* tube = f->surfaces[i].as<K::Tube>();
    ASSERT_NE(tube, nullptr) << "segment " << i;
    EXPECT_EQ(tube->radius, r);
    // The tube's centre line is the segment's line, running past it at inner nodes only.
    const auto& line = tube->path->nodes();
    ASSERT_EQ(line.size(), 2u);
    EXPECT_LT(off_line(line[0], path[i], path[i + 1]), 1e-12);
    EXPECT_LT(off_line(line[1], path[i], path[i + 1]), 1e-12);
    // Both ends of the whole path are matched exactly, with tolerance 0.
    if (i == 0) expect_near3(line[0], path[0], 0);
    if (i + 2 == n) expect_near3(line[1], path[n - 1], 0);
    // At an inner node the tube's line is extended beyond the node by more than r, so the mitred
    // wall corners there still lie on that segment's cylinder.
    if (i > 0) {
      EXPECT_GT(len3(sub3(line[0], path[i])), r);
    }
    if (i + 2 < n) {
      EXPECT_GT(len3(sub3(line[1], path[i + 1])), r);
    }
  }
  for (std::size_t t = 0; t < f->tris.size(); ++t) {
    const std::uint32_t s = f->tri_surface[t];
    // Surfaces 0..n−2 are tubes, and anything past them is one of the two caps.
    if (s + 1 >= n) continue;  // a cap
    for (const Vec3& q : {f->tris[t].a, f->tris[t].b, f->tris[t].c}) {
      EXPECT_NEAR(off_line(q, path[s], path[s + 1]), r, 1e-12) << "triangle " << t;
    }
  }
  // Each ring lies in its node's plane: square to the end chord at an end, square to the
  // bisector of the two chords at a bend.
  auto unit = [](const Vec3& a) { return Vec3{a[0] / len3(a), a[1] / len3(a), a[2] / len3(a)}; };
  for (std::size_t i = 0; i < n; ++i) {
    const Vec3 before = i > 0 ? unit(sub3(path[i], path[i - 1])) : Vec3{0, 0, 0};
    const Vec3 after = i + 1 < n ? unit(sub3(path[i + 1], path[i])) : Vec3{0, 0, 0};
    // At an end one of before and after is zero, leaving the single chord. At a bend the sum of
    // the two unit chords is the bisector. For example, chords (1,0,0) and (1,1,0)/√2 give t along
    // (1.707, 0.707, 0).
    const Vec3 t = unit({before[0] + after[0], before[1] + after[1], before[2] + after[2]});
    EXPECT_NEAR(dot3(sub3(ring_start(*f, i, n, m), path[i]), t), 0.0, 1e-12) << "ring " << i;
  }
}

TEST(Helix, VolumeIsTheWireSectionAlongThePathAndTheLastPointIsAPitchAbove) {
  const std::size_t m = 12;
  const double wire = 0.1, radius = 2.0, pitch = 1.5, turns = 2.5;
  // The argument order is centre, points per turn, wire segments, coil radius, pitch, turns, wire
  // radius.
  const auto f = helix({1, 1, 1}, 32, m, radius, pitch, turns, wire);
  ASSERT_TRUE(f.has_value());
  EXPECT_TRUE(testing::is_closed(f->tris));
  // 32 points per turn times 2.5 turns.
  const std::size_t steps = 80;
  EXPECT_EQ(f->tris.size(), 2 * m * steps + 2 * m);
  ASSERT_EQ(f->surfaces.size(), steps + 2);
  const auto& first = f->surfaces[0].as<K::Tube>()->path->nodes();
  const auto& last = f->surfaces[steps - 1].as<K::Tube>()->path->nodes();
  // The coil starts at the centre plus (radius, 0, 0): (1,1,1) + (2,0,0).
  expect_near3(first.front(), {3, 1, 1}, 0);
  // The end angle is 2π·2.5 = 5π, at a height of pitch × turns = 3.75 above the centre.
  expect_near3(last.back(), {1 + radius * std::cos(5 * kPi), 1 + radius * std::sin(5 * kPi), 1 + pitch * turns},
               1e-12);
  // The wire section along the path's chords: the bends are mitred.
  double length = 0.0;
  for (std::size_t i = 0; i < steps; ++i) {
    auto at = [&](std::size_t k) {
      const double a = 2.0 * kPi * turns * static_cast<double>(k) / steps;
      return Vec3{radius * std::cos(a), radius * std::sin(a), pitch * turns * static_cast<double>(k) / steps};
    };
    length += len3(sub3(at(i + 1), at(i)));
  }
  EXPECT_NEAR(signed_volume(f->tris), polygon_area(m, wire) * length, 1e-12 * length);
  // and the chords themselves fall short of the exact helix by about 1 - sinc(π/32).
  EXPECT_NEAR(length, turns * std::hypot(2.0 * kPi * radius, pitch), 2e-3 * length);

  const auto one = helix({0, 0, 0}, 8, 3, 1.0, 2.0, 1.0, 0.1);
  ASSERT_TRUE(one.has_value());
  ASSERT_EQ(one->surfaces.size(), 8u + 2u);
  // After one full turn of eight steps the last node is back at angle 0, one pitch (2) up.
  expect_near3(one->surfaces[7].as<K::Tube>()->path->nodes().back(), {1, 0, 2}, 1e-12);
  const auto few = helix({0, 0, 0}, 8, 3, 1.0, 2.0, 0.1, 0.01);
  ASSERT_TRUE(few.has_value());
  // A tenth of a turn at eight points per turn still gets two tube segments.
  EXPECT_EQ(few->surfaces.size(), 2u + 2u);
}

// Every refusal of the revolve, loft, pipe, helix, NURBS sheet and sheet extrusion
// builders with its exact message.
struct ErrorCase {
  const char* name;
  std::function<std::expected<Faceted, Error>()> run;
  const char* message;
};

// GoogleTest prints a parameter through this overload, so a failure shows the case's name instead
// of raw bytes.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

// A 1 × 2 rectangle in (r, z), touching the axis along one side.
const std::vector<Point2> kRect{{0, 0}, {1, 0}, {1, 2}, {0, 2}};
// Four default-constructed edges, one per kRect vertex.
const std::vector<ProfileEdge> kLines4(4);
const Vec3 kO{0, 0, 0}, kX{1, 0, 0}, kY{0, 1, 0}, kZ{0, 0, 1};
// Three ascending angles, the fewest a full turn accepts.
const std::vector<double> kThird{0.0, 2.0, 4.0};

// Revolves about the z axis through the origin with tolerance 0.01 and std::nullopt for the
// optional argument, so each case varies only the profile, edges, angles, fullness and reference.
std::expected<Faceted, Error> at(std::vector<Point2> v, std::vector<ProfileEdge> e, std::vector<double> angles = kThird,
                                 bool full = true, Vec3 reference = kY) {
  return revolve_at(v, e, kO, kZ, reference, angles, full, std::nullopt, 0.01);
}

// Gives every profile vertex one default edge, so only the profile, angle, axis, point and minimum
// segment count vary.
std::expected<Faceted, Error> rev(std::vector<Point2> v, double angle, Vec3 axis = kZ, Vec3 point = kO,
                                  std::uint64_t min_segments = 0) {
  return revolve(v, std::vector<ProfileEdge>(v.size()), point, axis, std::nullopt, min_segments, angle, 0.01);
}

// A degree-1 patch over a 2 × 2 control net with unit weights. Raising one corner to z = 0.5 makes
// the sheet non-flat, which the extrusion cases rely on.
NurbsSurface bilinear() {
  return NurbsSurface::make({1, 1}, {std::vector<double>{0, 0, 1, 1}, std::vector<double>{0, 0, 1, 1}}, {2, 2},
                            {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0.5}}, {1, 1, 1, 1});
}

// A flat unit square sheet: two triangles, with a flat range [0, 2).
Faceted square_sheet() { return sheet_rect(kO, kX, kY); }

class SweepError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(SweepError, RefusesWithItsMessage) {
  // Each case must fail with an Invalid error and exactly its message text.
  const auto r = GetParam().run();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), Error::Kind::Invalid);
  EXPECT_EQ(r.error().message(), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, SweepError,
    ::testing::Values(
        ErrorCase{"at_one_vertex", [] { return at({{1, 0}}, {{}}); },
                  "a revolve profile needs at least 2 vertices, one edge each"},
        ErrorCase{"at_edge_count", [] { return at(kRect, {{}, {}, {}}); },
                  "a revolve profile needs at least 2 vertices, one edge each"},
        ErrorCase{"at_two_angles_full", [] { return at(kRect, kLines4, {0.0, 1.0}); },
                  "revolve angles must ascend, at least 3 for a full turn"},
        ErrorCase{"at_one_angle_partial", [] { return at(kRect, kLines4, {0.0}, false); },
                  "revolve angles must ascend, at least 3 for a full turn"},
        ErrorCase{"at_repeated_angle", [] { return at(kRect, kLines4, {0.0, 1.0, 1.0}, false); },
                  "revolve angles must ascend, at least 3 for a full turn"},
        ErrorCase{"at_nan_angle", [] { return at(kRect, kLines4, {0.0, kNan, 2.0}); },
                  "revolve angles must ascend, at least 3 for a full turn"},
        ErrorCase{"at_edge_no_length", [] { return at({{0, 0}, {1, 0}, {1, 0}, {0, 2}}, kLines4); },
                  "profile edge 1 has no length"},
        ErrorCase{"at_short_spline", [] { return at(kRect, {{}, {ProfileEdge::Spline{{{1.2, 1}}}}, {}, {}}); },
                  "profile edge 1: a spline needs at least 2 interior points"},
        ErrorCase{"at_huge_bulge", [] { return at(kRect, {{}, {ProfileEdge::Arc{1e6}}, {}, {}}); },
                  "profile edge 1: bulge 1000000 is not finite"},
        ErrorCase{"at_negative_r", [] { return at({{0, 0}, {1, 0}, {-0.5, 1}}, {{}, {}, {}}); },
                  "a revolve profile must stay in r >= 0"},
        ErrorCase{"at_arc_crosses_axis", [] { return at({{0.1, -1}, {0.1, 1}}, {{}, {ProfileEdge::Arc{1.0}}}); },
                  "a revolve profile must stay in r >= 0"},
        ErrorCase{"at_nan_z", [] { return at({{0, 0}, {1, kNan}, {1, 1}}, {{}, {}, {}}); },
                  "a revolve profile must stay in r >= 0"},
        ErrorCase{"at_on_axis", [] { return at({{0, 0}, {0, 1}, {0, 3}}, {{}, {}, {}}); },
                  "a revolve profile must leave the axis"},
        ErrorCase{"at_collinear", [] { return at({{1, 0}, {2, 1}, {3, 2}}, {{}, {}, {}}); },
                  "the revolve profile encloses no area"},
        ErrorCase{"at_reference_along_axis", [] { return at(kRect, kLines4, kThird, true, kZ); },
                  "the revolved solid has no volume (0)"},
        ErrorCase{"at_budget", [] {
                    // 2^22 + 1 ascending angles give 2^22 steps. Four edges × 2 triangles × 2^22 =
                    // 2^25, the limit itself, and the reported count of 33554440 lies 8 past it.
                    std::vector<double> angles((1 << 22) + 1);
                    for (std::size_t i = 0; i < angles.size(); ++i) angles[i] = static_cast<double>(i);
                    return at(kRect, kLines4, angles, false);
                  },
                  "a revolved solid would make 33554440 triangles, more than the 33554432 one builder makes"},
        ErrorCase{"revolve_one_vertex", [] { return rev({{1, 0}}, 1.0); },
                  "a revolve profile needs at least 2 vertices, one edge each"},
        ErrorCase{"revolve_negative_x", [] { return rev({{0, 0}, {-0.001, 0}, {1, 1}}, 1.0); },
                  "a revolve profile must stay in r >= 0"},
        ErrorCase{"revolve_infinite_y", [] { return rev({{0, 0}, {1, kInf}, {1, 1}}, 1.0); },
                  "a revolve profile must stay in r >= 0"},
        ErrorCase{"revolve_zero_angle", [] { return rev(kRect, 0.0); }, "revolve angle 0 is not in (0, 2 pi]"},
        ErrorCase{"revolve_big_angle", [] { return rev(kRect, 7.0); }, "revolve angle 7 is not in (0, 2 pi]"},
        ErrorCase{"revolve_nan_angle", [] { return rev(kRect, kNan); }, "revolve angle NaN is not in (0, 2 pi]"},
        ErrorCase{"revolve_zero_axis", [] { return rev(kRect, 1.0, kO); }, "revolve axis must be nonzero"},
        ErrorCase{"revolve_nan_axis", [] { return rev(kRect, 1.0, {kNan, 0, 1}); }, "revolve axis must be nonzero"},
        ErrorCase{"revolve_infinite_axis", [] { return rev(kRect, 1.0, {kInf, 0, 1}); }, "revolve axis must be finite"},
        ErrorCase{"revolve_nan_point", [] { return rev(kRect, 1.0, kZ, {0, kNan, 0}); }, "revolve axis must be finite"},
        ErrorCase{"revolve_collinear", [] { return rev({{1, 0}, {2, 1}, {3, 2}}, 1.0); },
                  "the revolve profile encloses no area"},
        ErrorCase{"revolve_budget", [] { return rev(kRect, 2.0 * kPi, kZ, kO, std::uint64_t{1} << 24); },
                  "a revolve would make 134217736 triangles, more than the 33554432 one builder makes"},
        ErrorCase{"loft_counts", [] { return loft(ring(3, 1, 0), ring(4, 1, 1)); },
                  "loft profiles need the same vertex count (>= 3)"},
        ErrorCase{"loft_two_points", [] { return loft(ring(2, 1, 0), ring(2, 1, 1)); },
                  "loft profiles need the same vertex count (>= 3)"},
        ErrorCase{"loft_coplanar", [] { return loft(ring(4, 1, 0), ring(4, 2, 0)); }, "degenerate loft"},
        ErrorCase{"loft_nan", [] { return loft(ring(4, 1, 0), ring(4, 1, kNan)); }, "degenerate loft"},
        ErrorCase{"pipe_one_point", [] { return pipe(std::vector<Vec3>{kO}, 8, 1.0); }, "pipe path needs at least 2 points"},
        ErrorCase{"pipe_radius", [] { return pipe(std::vector<Vec3>{kO, kZ}, 8, 0.0); },
                  "assertion failed: radius > 0.0 && segments >= 3"},
        ErrorCase{"pipe_segments", [] { return pipe(std::vector<Vec3>{kO, kZ}, 2, 1.0); },
                  "assertion failed: radius > 0.0 && segments >= 3"},
        ErrorCase{"pipe_infinite_radius", [] { return pipe(std::vector<Vec3>{kO, kZ}, 8, kInf); },
                  "pipe radius must be finite"},
        ErrorCase{"pipe_nan_point", [] { return pipe(std::vector<Vec3>{kO, {0, kNan, 1}}, 8, 1.0); },
                  "pipe path points must be finite"},
        ErrorCase{"pipe_first_repeated", [] { return pipe(std::vector<Vec3>{kZ, kZ, kX}, 8, 1.0); },
                  "pipe path points must be distinct"},
        ErrorCase{"pipe_later_repeated", [] { return pipe(std::vector<Vec3>{kO, kZ, kX, kX}, 8, 1.0); },
                  "pipe path points must be distinct"},
        ErrorCase{"pipe_doubles_back", [] { return pipe(std::vector<Vec3>{kO, kZ, kO}, 8, 1.0); },
                  "pipe path doubles back on itself"},
        ErrorCase{"pipe_mitres_cross", [] { return pipe(std::vector<Vec3>{kO, kZ, {1, 0, 1}, {1, 0, 0}}, 8, 0.6); },
                  "pipe radius is too large for the bends of its path"},
        ErrorCase{"pipe_budget", [] { return pipe(std::vector<Vec3>{kO, kZ}, std::uint64_t{1} << 30, 1.0); },
                  "a pipe would make 4294967296 triangles, more than the 33554432 one builder makes"},
        ErrorCase{"helix_turns", [] { return helix(kO, 8, 8, 1, 1, 0.0, 0.1); },
                  "assertion failed: turns > 0.0 && points_per_turn >= 8"},
        ErrorCase{"helix_points", [] { return helix(kO, 7, 8, 1, 1, 1.0, 0.1); },
                  "assertion failed: turns > 0.0 && points_per_turn >= 8"},
        ErrorCase{"helix_wire", [] { return helix(kO, 8, 8, 1, 1, 1.0, 0.0); },
                  "assertion failed: radius > 0.0 && segments >= 3"},
        ErrorCase{"helix_budget", [] { return helix(kO, 1000, 16, 1, 1, 1e6, 0.1); },
                  "a helix would make 32000000032 triangles, more than the 33554432 one builder makes"},
        ErrorCase{"helix_infinite_turns", [] { return helix(kO, 8, 16, 1, 1, kInf, 0.1); },
                  "a helix would make inf triangles, more than the 33554432 one builder makes"},
        ErrorCase{"helix_flat_coil", [] { return helix(kO, 8, 8, 0.0, 0.0, 1.0, 0.1); },
                  "pipe path points must be distinct"},
        ErrorCase{"nurbs_sheet_zero", [] { return sheet_nurbs(bilinear(), {0, 3}); },
                  "assertion failed: segments[0] >= 1 && segments[1] >= 1"},
        ErrorCase{"nurbs_sheet_budget", [] { return sheet_nurbs(bilinear(), {1 << 20, 1 << 20}); },
                  "a NURBS sheet would make 2199023255552 triangles, more than the 33554432 one builder makes"},
        ErrorCase{"extrude_nurbs_sheet", [] { return extrude_sheet(*sheet_nurbs(bilinear(), {2, 2}), kZ, std::nullopt); },
                  "only a flat sheet extrudes"},
        ErrorCase{"extrude_non_flat_before_vector",
                  [] { return extrude_sheet(*sheet_nurbs(bilinear(), {2, 2}), kO, std::nullopt); },
                  "only a flat sheet extrudes"},
        ErrorCase{"extrude_range_past_end",
                  [] {
                    // The square has two triangles, so a flat range ending at 3 runs past its
                    // list. This is refused with the same message as a non-flat sheet.
                    Faceted s = square_sheet();
                    s.flats.front().first = 1;
                    s.flats.front().end = 3;
                    return extrude_sheet(s, kZ, std::nullopt);
                  },
                  "only a flat sheet extrudes"},
        ErrorCase{"extrude_zero", [] { return extrude_sheet(square_sheet(), kO, std::nullopt); },
                  "an extrusion needs a nonzero vector"},
        ErrorCase{"extrude_infinite", [] { return extrude_sheet(square_sheet(), {0, 0, kInf}, std::nullopt); },
                  "an extrusion needs a nonzero vector"},
        ErrorCase{"extrude_nan", [] { return extrude_sheet(square_sheet(), {kNan, 0, 1}, std::nullopt); },
                  "an extrusion needs a nonzero vector"},
        ErrorCase{"extrude_in_plane", [] { return extrude_sheet(square_sheet(), {1, 1, 0}, std::nullopt); },
                  "an extrusion vector must leave the sheet's plane"},
        ErrorCase{"extrude_no_triangles",
                  [] {
                    // The triangles, their surfaces and the flat range are all emptied together,
                    // so only the lack of triangles is wrong.
                    Faceted s = square_sheet();
                    s.tris.clear();
                    s.tri_surface.clear();
                    s.flats.front().end = 0;
                    return extrude_sheet(s, kZ, std::nullopt);
                  },
                  "only a flat sheet with triangles extrudes"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvex::geom
