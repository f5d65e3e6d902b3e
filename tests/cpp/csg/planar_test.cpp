#include "csg/planar.hpp"

#include <gtest/gtest.h>

#include <random>

#include "csg/arrange.hpp"
#include "csg/planar_internal.hpp"
#include "csg/arrange_internal.hpp"
#include "csg/tri_tri.hpp"
#include "platform/error.hpp"
#include "platform/parallel.hpp"

namespace tolvex::csg {
namespace {

using Kind = Constraint::CarrierKind;

// A facet from its outer loop, tiled by its fan.
PlanarInput convex(std::vector<Vec3> loop) {
  PlanarFacet f(std::move(loop));
  auto tris = f.fan_tris();
  return {std::move(f), std::move(tris)};
}

TEST(Planar, EmptyInputGivesEmptyLists) {
  const auto r = arrange_facets({});
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->triangulations.empty());
  EXPECT_TRUE(r->constraints.empty());
}

TEST(Planar, ConvexFacetIsSeededByItsFanNotItsTriangles) {
  PlanarInput in = convex({{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0}});
  // Two overlapping triangles of one facet are never intersected with each other.
  in.tris = {{{0, 0, 0}, {2, 0, 0}, {2, 1, 0}}, {{0, 0, 0}, {2, 0.5, 0}, {0, 1, 0}}};
  const auto r = arrange_facets({in});
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->constraints[0].empty());
  EXPECT_EQ(r->triangulations[0].points.size(), 4u);
  EXPECT_EQ(r->triangulations[0].tris.size(), 2u);
}

TEST(Planar, FacetWithAHoleIsSeededByItsOwnTriangles) {
  const std::vector<Vec3> outer{{0, 0, 0}, {3, 0, 0}, {3, 3, 0}, {0, 3, 0}};
  const std::vector<Vec3> hole{{1, 1, 0}, {1, 2, 0}, {2, 2, 0}, {2, 1, 0}};
  auto f = PlanarFacet::with_holes(outer, {hole});
  // The ring between the squares, eight triangles.
  const Vec3 o[4] = {outer[0], outer[1], outer[2], outer[3]};
  const Vec3 h[4] = {{1, 1, 0}, {2, 1, 0}, {2, 2, 0}, {1, 2, 0}};
  std::vector<Tri> tris;
  for (int k = 0; k < 4; ++k) {
    tris.push_back({o[k], o[(k + 1) % 4], h[(k + 1) % 4]});
    tris.push_back({o[k], h[(k + 1) % 4], h[k]});
  }
  const auto r = arrange_facets({{f, tris}});
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(r->triangulations[0].points.size(), 8u);
  EXPECT_EQ(r->triangulations[0].tris.size(), 8u);
}

TEST(Planar, CutsOfOnePartnerMergeIntoOneConstraintPerRun) {
  // Facet 0: the square [0,3]^2 at z = 0. Facet 1: a vertical strip x = 1.5 split into
  // three triangles along y, crossing facet 0 in one straight run.
  const PlanarInput base = convex({{0, 0, 0}, {3, 0, 0}, {3, 3, 0}, {0, 3, 0}});
  PlanarInput wall{PlanarFacet({{1.5, -1, -1}, {1.5, 4, -1}, {1.5, 4, 1}, {1.5, -1, 1}}), {}};
  wall.tris = {{{1.5, -1, -1}, {1.5, 1, -1}, {1.5, -1, 1}},
               {{1.5, 1, -1}, {1.5, 2, 1}, {1.5, -1, 1}},
               {{1.5, 1, -1}, {1.5, 4, -1}, {1.5, 2, 1}},
               {{1.5, 4, -1}, {1.5, 4, 1}, {1.5, 2, 1}}};
  const auto r = arrange_facets({base, wall});
  ASSERT_TRUE(r.has_value()) << r.error().display();
  ASSERT_EQ(r->constraints[0].size(), 1u);
  const Constraint& c = r->constraints[0][0];
  EXPECT_EQ(c.kind, Kind::Plane);
  // The carrier is the partner triangle of the first cut found.
  bool from_wall = false;
  for (const Tri& t : wall.tris) from_wall |= c.carrier == std::array<Vec3, 3>{t.a, t.b, t.c};
  EXPECT_TRUE(from_wall);
  const double ys[2] = {(*c.a.approx())[1], (*c.b.approx())[1]};
  EXPECT_EQ(std::min(ys[0], ys[1]), 0.0);
  EXPECT_EQ(std::max(ys[0], ys[1]), 3.0);
  ASSERT_EQ(r->constraints[1].size(), 1u);
}

TEST(Planar, CutsWithAGapStayTwoConstraints) {
  // A U-shaped partner crossing the square twice along one line.
  const PlanarInput base = convex({{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}});
  const PlanarInput left = convex({{1, -1, -1}, {1, 5, -1}, {1, 5, 1}, {1, -1, 1}});
  PlanarInput gapped{PlanarFacet({{2, -1, -1}, {2, 5, -1}, {2, 5, 1}, {2, -1, 1}}), {}};
  gapped.tris = {{{2, 0.5, -1}, {2, 1.5, 0}, {2, 0.5, 1}}, {{2, 2.5, -1}, {2, 3.5, 0}, {2, 2.5, 1}}};
  const auto r = arrange_facets({base, left, gapped});
  ASSERT_TRUE(r.has_value()) << r.error().display();
  // One run from `left`, two separated runs from `gapped`.
  EXPECT_EQ(r->constraints[0].size(), 3u);
}

TEST(Planar, CoplanarFacetsShareBoundariesAndPoints) {
  const PlanarInput a = convex({{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}});
  const PlanarInput b = convex({{1, 1, 0}, {3, 1, 0}, {3, 3, 0}, {1, 3, 0}});
  const auto r = arrange_facets({a, b});
  ASSERT_TRUE(r.has_value()) << r.error().display();
  for (int f = 0; f < 2; ++f) {
    ASSERT_EQ(r->constraints[f].size(), 2u);
    for (const auto& c : r->constraints[f]) EXPECT_EQ(c.kind, Kind::Line);
    // Corners, the partner's corner inside, and the two boundary crossings.
    EXPECT_EQ(r->triangulations[f].points.size(), 7u);
  }
}

TEST(Planar, VertexTouchingAnotherFacetAddsThePointToBoth) {
  const PlanarInput a = convex({{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}});
  const PlanarInput b = convex({{1, 1, 0}, {3, 1, 2}, {1, 3, 2}});
  const auto r = arrange_facets({a, b});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->triangulations[0].points.size(), 5u);
  EXPECT_EQ(r->triangulations[1].points.size(), 3u);
}

TEST(Planar, FullyCollinearOuterLoopStops) {
  const Vec3 a{0, 0, 0}, b{1, 0, 0}, c{0, 1, 0};
  PlanarInput in{PlanarFacet({a, a, b, b, c, c}), {{a, b, c}}};
  try {
    (void)arrange_facets({in});
    FAIL();
  } catch (const InternalError& e) {
    EXPECT_STREQ(e.what(), "planar facet outer loop is fully collinear");
  }
}

TEST(Planar, PointOutsideTheSeedsFailsNamingTheFacet) {
  // Facet 1's triangles reach beyond its polygon; a point touching them there lies outside
  // the fan that seeds the facet.
  const PlanarInput a = convex({{5, 5, 5}, {6, 5, 5}, {5, 6, 5}});
  PlanarInput b = convex({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
  b.tris = {{{0, 0, 0}, {2, 0, 0}, {2, 1, 0}}, {{0, 0, 0}, {2, 1, 0}, {0, 1, 0}}};
  const PlanarInput c = convex({{1.5, 0.5, 0}, {3, 0, 1}, {3, 1, 1}});
  const auto r = arrange_facets({a, b, c});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().facet, 1u);
  EXPECT_EQ(r.error().display().rfind("facet 1: vertex 4 lies outside the facet\n", 0), 0u) << r.error().display();
}

TEST(Planar, MergeOnLineJoinsTouchingAndOverlappingSegments) {
  auto p = [](double x) { return Point3(x, 0, 0); };
  std::vector<std::pair<Point3, Point3>> segs = {{p(5), p(4)}, {p(0), p(1)}, {p(1), p(2)}, {p(1.5), p(1.7)}, {p(4.5), p(6)}};
  const auto m = merge_on_line(p(0), p(1), segs);
  ASSERT_EQ(m.size(), 2u);
  EXPECT_TRUE(m[0].first == p(0) && m[0].second == p(2));
  EXPECT_TRUE(m[1].first == p(4) && m[1].second == p(6));
  const auto back = merge_on_line(p(1), p(0), segs);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_TRUE(back[0].first == p(6) && back[1].second == p(0));
  EXPECT_TRUE(merge_on_line(p(0), p(1), {}).empty());
}

TEST(Planar, CollinearGroupsCompareWithEachGroupsFirstCut) {
  const Tri t{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  auto cut = [&](Vec3 a, Vec3 b) { return CutSeg{Point3(a), Point3(b), t}; };
  const auto g = collinear_groups({cut({0, 0, 0}, {1, 0, 0}), cut({0, 1, 0}, {1, 1, 0}), cut({3, 0, 0}, {5, 0, 0}),
                                   cut({2, 1, 0}, {3, 1, 0}), cut({0, 0, 1}, {1, 0, 1})});
  ASSERT_EQ(g.size(), 3u);
  EXPECT_EQ(g[0].size(), 2u);
  EXPECT_EQ(g[1].size(), 2u);
  EXPECT_EQ(g[2].size(), 1u);
}

TEST(Planar, SameArrangementOnOneThreadAndMany) {
  std::vector<PlanarInput> in;
  for (int i = 0; i < 12; ++i) {
    const double z = 0.37 * i - 2;
    in.push_back(convex({{-3, -3, z}, {3, -3, z + 0.4}, {3, 3, z + 0.2}, {-3, 3, z - 0.2}}));
    const double x = 0.45 * i - 2.7;
    in.push_back(convex({{x, -4, -4}, {x + 0.3, 4, -4}, {x + 0.3, 4, 4}, {x, -4, 4}}));
  }
  std::optional<Arrangement> one;
  {
    tolvex::ThreadLimit limit(1);
    auto r = arrange_facets(in);
    ASSERT_TRUE(r.has_value()) << r.error().display();
    one = std::move(*r);
  }
  const auto many = arrange_facets(in);
  ASSERT_TRUE(many.has_value());
  std::size_t total = 0;
  for (std::size_t f = 0; f < in.size(); ++f) {
    EXPECT_TRUE(one->triangulations[f].points == many->triangulations[f].points);
    EXPECT_EQ(one->triangulations[f].tris, many->triangulations[f].tris);
    total += many->constraints[f].size();
  }
  EXPECT_GT(total, 200u);
}

// The sign-based clip of a partner's boundary edge must give the general clip's points, in
// the same order and of the same kinds, and merge them alike. The cases: every edge between
// points of a half-step grid in a tilted plane against triangles over the same grid (corners
// touching, edges collinear, crossings at corners), then edges and triangles at random doubles
// in a flat plane (crossings in general position).
TEST(PlanarEdgeLine, AgreesWithTheGeneralClipAndMerge) {
  struct Case {
    std::vector<Tri> tris;
    std::vector<Vec3> ends;
  };
  std::vector<Case> cases;
  {
    auto at = [](double u, double v) { return Vec3{u, v, u + 2 * v}; };
    Case grid;
    grid.tris = {{at(0, 0), at(2, 0), at(2, 2)}, {at(0, 0), at(2, 2), at(0, 2)}, {at(0.5, 0.5), at(1.5, 1), at(1, 2)}};
    for (int i = 0; i <= 4; ++i)
      for (int j = 0; j <= 4; ++j) grid.ends.push_back(at(0.5 * i, 0.5 * j));
    cases.push_back(std::move(grid));
  }
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> coord(-2, 2);
  for (int k = 0; k < 40; ++k) {
    auto at = [&] { return Vec3{coord(rng), coord(rng), 1.0}; };
    Case c;
    const Vec3 centre = at();
    Vec3 prev = at();
    for (int t = 0; t < 3; ++t) {
      const Vec3 next = at();
      c.tris.push_back({centre, prev, next});
      prev = next;
    }
    // The corners too, so that edges run through them.
    for (const Tri& t : c.tris) c.ends.insert(c.ends.end(), {t.a, t.b, t.c});
    for (int e = 0; e < 4; ++e) c.ends.push_back(at());
    cases.push_back(std::move(c));
  }
  std::size_t pieces = 0, implicit = 0, misses = 0, corners = 0;
  for (const Case& c : cases) {
    std::vector<Vec3> all = c.ends;
    for (const Tri& t : c.tris) all.insert(all.end(), {t.a, t.b, t.c});
    ASSERT_TRUE(detail::fit_for_edge_lines(c.tris[0], all));
    const Axis axis = c.tris[0].projection_axis().first;
    for (const Vec3& p : c.ends) {
      for (const Vec3& q : c.ends) {
        if (p == q) continue;
        const detail::EdgeLine line(p, q, axis);
        std::vector<std::pair<Point3, Point3>> general;
        std::vector<std::pair<detail::OnLine, detail::OnLine>> signed_pieces;
        for (const Tri& t : c.tris) {
          const auto [a, s] = t.projection_axis();
          const auto g = clip_coplanar_edge(t, p, q);
          const auto f = line.clip(t, a, s);
          ASSERT_EQ(g.has_value(), f.has_value()) << debug_text(t);
          // The verdicts settled by signs alone are the clip's.
          const detail::QuickClip quick = detail::quick_clip(t, a, s, p, q);
          if (quick == detail::QuickClip::Miss) {
            ASSERT_FALSE(f.has_value()) << debug_text(t);
            ++misses;
          } else if (quick != detail::QuickClip::Unknown) {
            ASSERT_TRUE(f.has_value()) << debug_text(t);
            const Point3 corner(quick == detail::QuickClip::Corner0 ? p : q);
            ASSERT_TRUE(f->first.point == corner && line.along(f->first, f->second) == Sign::Zero) << debug_text(t);
            ++corners;
          }
          if (!g) continue;
          ASSERT_TRUE(g->first == f->first.point && g->second == f->second.point) << debug_text(t);
          const bool coincide = Point3::coincides(g->first, g->second);
          ASSERT_EQ(coincide, line.along(f->first, f->second) == Sign::Zero);
          if (coincide) continue;
          implicit += !g->first.is_explicit() + !g->second.is_explicit();
          general.push_back(*g);
          signed_pieces.push_back(*f);
        }
        const auto gm = merge_on_line(Point3(p), Point3(q), general);
        const auto fm = line.merge(signed_pieces);
        ASSERT_EQ(gm.size(), fm.size());
        for (std::size_t k = 0; k < gm.size(); ++k)
          ASSERT_TRUE(gm[k].first == fm[k].first.point && gm[k].second == fm[k].second.point);
        pieces += gm.size();
      }
    }
  }
  // The cases reach both kinds of ends.
  EXPECT_GT(pieces, 1000u);
  EXPECT_GT(implicit, 200u);
  EXPECT_GT(misses, 1000u);
  EXPECT_GT(corners, 100u);
}

// Triangles in axis planes over a small grid, every corner order: faces of boxes meeting
// at corners and edges, coinciding, overlapping and apart.
std::vector<Tri> axis_grid_tris() {
  std::vector<Vec3> plane_points;
  for (int u = 0; u <= 2; ++u)
    for (int v = 0; v <= 2; ++v) plane_points.push_back({double(u), double(v), 0});
  std::vector<Tri> out;
  // The planes x = 0, x = 1, y = 1 and z = 1: parallel ones apart and crossing ones.
  const std::pair<int, double> planes[] = {{0, 0.0}, {0, 1.0}, {1, 1.0}, {2, 1.0}};
  for (const auto& [k, c] : planes) {
    auto lift = [&](const Vec3& p) {
      Vec3 q{};
      q[k] = c;
      q[(k + 1) % 3] = p[0];
      q[(k + 2) % 3] = p[1];
      return q;
    };
    const std::size_t n = plane_points.size();
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = i + 1; j < n; ++j)
        for (std::size_t l = j + 1; l < n; ++l) {
          const Tri t{lift(plane_points[i]), lift(plane_points[j]), lift(plane_points[l])};
          if (t.is_degenerate()) continue;
          out.push_back(t);
          out.push_back({t.a, t.c, t.b});
        }
  }
  return out;
}

// The comparisons for lines parallel to a kept axis give the predicate's sign.
TEST(PlanarPairs, OrientByComparisonsAgreesWithThePredicate) {
  std::vector<Vec3> pts;
  for (double x : {-1.0, 0.0, 0.5, 2.0})
    for (double y : {-1.0, 0.0, 0.5, 2.0}) pts.push_back({x, y, 0.25 * x - y});
  std::size_t compared = 0;
  for (Axis axis : {Axis::X, Axis::Y, Axis::Z})
    for (const Vec3& p : pts)
      for (const Vec3& q : pts)
        for (const Vec3& r : pts) {
          ASSERT_EQ(orient2d_dropped_axis_aware(p, q, r, axis), orient2d_dropped(p, q, r, axis));
          ++compared;
        }
  EXPECT_EQ(compared, 3u * 16 * 16 * 16);
}

// The verdict of the axis-triangle shortcut is the record the general tests make
// (skip_with_sides, then tri_tri_intersection), on every ordered pair of the grid's
// triangles, and it settles every kind of verdict.
TEST(PlanarPairs, AxisShortcutAgreesWithTheGeneralTests) {
  using Kind = detail::PairVerdict::Kind;
  const std::vector<Tri> tris = axis_grid_tris();
  std::vector<std::optional<std::pair<Axis, Sign>>> proj;
  for (const Tri& t : tris) proj.push_back(t.projection_axis());
  const std::vector<detail::PairTri> pt = detail::pair_tris(tris, proj);
  for (const detail::PairTri& p : pt) ASSERT_GE(p.axis, 0);
  std::size_t count[4] = {};
  for (std::size_t i = 0; i < tris.size(); ++i)
    for (std::size_t j = 0; j < tris.size(); ++j) {
      if (i == j) continue;
      const Tri& a = tris[i];
      const Tri& b = tris[j];
      const detail::PairVerdict quick = detail::axis_pair(a, pt[i], b, pt[j]);
      ++count[static_cast<int>(quick.kind)];
      if (quick.kind == Kind::Unknown) continue;
      std::array<Sign, 3> sides;
      Kind general = Kind::Nothing;
      std::uint8_t corner = 6;
      if (!detail::skip_with_sides(a, b, sides, proj[i])) {
        const TriTriIsect x = tri_tri_intersection(a, b, sides, proj[i], proj[j]);
        ASSERT_NE(x.kind, TriTriIsect::Kind::Segment) << debug_text(a) << debug_text(b);
        if (x.kind == TriTriIsect::Kind::Coplanar) general = Kind::Coplanar;
        if (x.kind == TriTriIsect::Kind::Point) {
          general = Kind::Corner;
          const Vec3* corners[6] = {&a.a, &a.b, &a.c, &b.a, &b.b, &b.c};
          const Vec3* e = x.a.explicit_coords();
          ASSERT_NE(e, nullptr);
          corner = 0;
          while (corner < 6 && !(*corners[corner] == *e)) ++corner;
          ASSERT_LT(corner, 6);
        }
      }
      ASSERT_EQ(quick.kind, general) << debug_text(a) << " " << debug_text(b);
      if (general == Kind::Corner) {
        ASSERT_EQ(quick.corner, corner) << debug_text(a) << " " << debug_text(b);
      }
    }
  EXPECT_GT(count[static_cast<int>(Kind::Nothing)], 10000u);
  EXPECT_GT(count[static_cast<int>(Kind::Corner)], 1000u);
  EXPECT_GT(count[static_cast<int>(Kind::Coplanar)], 1000u);
  EXPECT_GT(count[static_cast<int>(Kind::Unknown)], 1000u);
}

// The clips' edge-box test must answer what the boxes of the edge as a triangle answer,
// touching and signed zeros included: coordinates from a few values make every kind of
// contact common.
TEST(PlanarPairs, EdgeBoxTestAgreesWithTheTriangleBoxes) {
  std::mt19937 rng(17);
  const double values[] = {-1.0, -0.0, 0.0, 0.5, 1.0, 2.0};
  std::uniform_int_distribution<int> pick(0, 5);
  const auto point = [&] { return Vec3{values[pick(rng)], values[pick(rng)], values[pick(rng)]}; };
  int meet = 0;
  for (int i = 0; i < 20000; ++i) {
    const Vec3 e0 = point(), e1 = point(), p = point(), q = point();
    const Box6 box = tri_box(Tri{p, q, q});
    const bool want = boxes_meet(tri_box(Tri{e0, e1, e1}), box);
    ASSERT_EQ(detail::edge_meets_box(e0, e1, box), want) << i;
    meet += want;
  }
  EXPECT_GT(meet, 1000);
  EXPECT_LT(meet, 19000);
}

}  // namespace
}  // namespace tolvex::csg
