// Edge curves of B-reps rebuilt from assembled solids: every recovered curve kind gives
// its curve object, which runs between the edge's ends and through its polyline points.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "brep/build.hpp"
#include "geom/build/prim.hpp"
#include "geom/build/profile.hpp"
#include "geom/scene/scene.hpp"
#include "geom/scene_fixtures.hpp"
#include "tet/curve/kinds.hpp"

namespace {

using tolvex::brep::Brep;
using tolvex::geom::Faceted;
using tolvex::tet::curve::ArcSample;
using tolvex::tet::curve::closest_arc;
using tolvex::tet::curve::Curve;
using tolvex::tet::curve::edge_curve;
using tolvex::tet::curve::V3;
using BCurve = tolvex::brep::Curve;
constexpr double kPi = std::numbers::pi;

double dist(const V3& a, const V3& b) { return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]); }

Brep rebuilt(std::vector<std::pair<Faceted, std::uint32_t>> solids) {
  auto plc = tolvex::geom::testing::scene_of(std::move(solids)).try_assemble();
  if (!plc) throw std::runtime_error(plc.error().display());
  return tolvex::brep::build::from_plc(*plc);
}

struct Model {
  std::string name;
  std::function<Brep()> build;
  // How far the edge's polyline points may lie from the exact curve: the sag of the
  // facets they were cut from.
  double sag;
  std::vector<BCurve::Tag> must_have;  // curve kinds the model's edges include
};

std::vector<Model> models() {
  return {
      {"cylinder rims",
       [] { return rebuilt({{tolvex::geom::frustum({0, 0, 0}, {0, 0, 4}, 32, 1.5, 1.5).value(), 1}}); },
       1e-12,
       {BCurve::kCircle}},
      {"cylinder cut by a tilted plane",
       [] {
         Faceted cyl = tolvex::geom::frustum({0, 0, 0}, {0, 0, 4}, 48, 1.0, 1.0).value();
         Faceted cut = tolvex::geom::solid_box({-5, -5, 0}, {5, 5, 10}).value();
         cut = cut.rotated({0, 0, 0}, {1, 0, 0}, kPi / 4).value();
         cut = cut.transformed({{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, {0, 0, 2});
         return rebuilt({{std::move(cyl), 1}, {std::move(cut), 0}});
       },
       // 1 - cos(pi / 48) of the faceted cylinder, stretched by up to sqrt(2) in the
       // 45-degree cut.
       3.1e-3,
       {BCurve::kCircle, BCurve::kEllipse}},
      {"cylinder through a sphere off its axis",
       [] {
         return rebuilt({{tolvex::geom::frustum({0, 0, -3}, {0, 0, 6}, 40, 1.0, 1.0).value(), 1},
                         {tolvex::geom::icosphere({0.6, 0, 0}, 3, 1.2).value(), 2}});
       },
       1e-2,
       {BCurve::kCircle, BCurve::kIntersection}},
      {"extruded closed spline",
       [] {
         std::vector<std::array<double, 2>> ring;
         for (int i = 0; i <= 8; ++i) ring.push_back({1.3 * std::cos(2 * kPi * i / 8), std::sin(2 * kPi * i / 8)});
         ring.back() = ring.front();
         auto c = std::make_shared<const tolvex::geom::NurbsCurve<2>>(*tolvex::geom::NurbsCurve<2>::interpolate(ring));
         return rebuilt(
             {{tolvex::geom::extrude_spline_profile(c, 64, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 2}).value(), 1}});
       },
       1e-12,
       {BCurve::kProfile}},
      {"extruded profile with an arc and a spline",
       [] {
         using E = tolvex::geom::ProfileEdge;
         const std::vector<std::array<double, 2>> v{{0, 0}, {2, 0}, {2, 1}, {0, 1}};
         const std::vector<E> e{{E::Line{}}, {E::Arc{0.5}}, {E::Spline{{{1, 1.4}, {0.5, 0.8}}}}, {E::Line{}}};
         return rebuilt({{tolvex::geom::extrude_profile(v, e, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1.5},
                                                        std::nullopt, 0.01)
                              .value(),
                          1}});
       },
       1e-12,
       {BCurve::kLine, BCurve::kCircle, BCurve::kProfile}},
  };
}

TEST(ModelEdges, EveryRecoveredCurveRunsThroughItsEdge) {
  for (const Model& m : models()) {
    const Brep b = m.build();
    std::vector<BCurve::Tag> seen;
    for (std::size_t i = 0; i < b.edges.size(); ++i) {
      const auto& e = b.edges[i];
      const std::string what = m.name + ", edge " + std::to_string(i);
      seen.push_back(e.curve.tag());
      const auto c = edge_curve(b.surfaces, e);
      ASSERT_NE(c, nullptr) << what;
      double poly = 0.0;
      for (std::size_t k = 1; k < e.points.size(); ++k) poly += dist(e.points[k], e.points[k - 1]);
      // Chords of a convex arc are shorter than the arc, but not by much.
      EXPECT_GE(c->length(), poly * (1 - 1e-12)) << what;
      EXPECT_LE(c->length(), poly * 1.01) << what;
      const bool closed = e.points.front() == e.points.back();
      if (closed) {
        EXPECT_NEAR(dist(c->point_at(0), c->point_at(c->length())), 0.0, 1e-12) << what;
      } else {
        // A profile runs from its smaller parameter, so either end may come first.
        const V3 a = c->point_at(0);
        const V3 z = c->point_at(c->length());
        const double forward = std::max(dist(a, e.points.front()), dist(z, e.points.back()));
        const double backward = std::max(dist(a, e.points.back()), dist(z, e.points.front()));
        EXPECT_LE(e.curve.tag() == BCurve::kProfile ? std::min(forward, backward) : forward, 1e-12) << what;
      }
      // The finishing's sample table and projection of the edge's own points.
      const std::size_t n = 4 * std::max<std::size_t>(e.points.size(), 16);
      std::vector<ArcSample> table;
      for (std::size_t k = 0; k <= n; ++k) {
        const double s = c->length() * static_cast<double>(k) / static_cast<double>(n);
        table.push_back({s, c->point_at(s)});
      }
      for (const V3& p : e.points) EXPECT_LE(dist(c->point_at(closest_arc(*c, table, p)), p), m.sag) << what;
    }
    for (BCurve::Tag t : m.must_have) {
      EXPECT_NE(std::find(seen.begin(), seen.end(), t), seen.end()) << m.name << " lacks kind " << int{t};
    }
  }
}

}  // namespace
