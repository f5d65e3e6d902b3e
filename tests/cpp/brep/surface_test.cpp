#include "brep/surface.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "geom/index/discrete.hpp"
#include "geom/index/tube.hpp"
#include "geom/nurbs/nurbs_surface.hpp"
#include "platform/parallel.hpp"

namespace tolvex::brep {
namespace {

using K = geom::SurfaceKind;
constexpr double kPi = std::numbers::pi;
const double kHalf = std::sqrt(0.5);

double dist(const V3& a, const V3& b) { return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]); }
double dot(const V3& a, const V3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

#define EXPECT_NEAR3(a, b, tol)                                                                      \
  do {                                                                                               \
    const V3 a_ = (a);                                                                               \
    const V3 b_ = (b);                                                                               \
    EXPECT_LE(dist(a_, b_), tol) << "(" << a_[0] << ", " << a_[1] << ", " << a_[2] << ") vs (" << b_[0] \
                                 << ", " << b_[1] << ", " << b_[2] << ")";                           \
  } while (0)

// A quarter circle of radius r about the origin from (r, 0) to (0, r), exact as a rational
// quadratic.
std::shared_ptr<const geom::NurbsCurve<2>> quarter_circle(double r) {
  auto c = geom::NurbsCurve<2>::try_from_parts(2, {0, 0, 0, 1, 1, 1}, {{r, 0}, {r, r}, {0, r}}, {1.0, kHalf, 1.0});
  return std::make_shared<const geom::NurbsCurve<2>>(std::move(*c));
}

// A quarter of the cylinder x² + y² = r², 0 <= z <= h: rational quadratic by linear.
std::shared_ptr<const geom::NurbsSurface> quarter_cylinder(double r, double h) {
  std::vector<V3> ctrl{{r, 0, 0}, {r, 0, h}, {r, r, 0}, {r, r, h}, {0, r, 0}, {0, r, h}};
  auto s = geom::NurbsSurface::try_new({2, 1}, {std::vector<double>{0, 0, 0, 1, 1, 1}, std::vector<double>{0, 0, 1, 1}},
                                       {3, 2}, ctrl, {1.0, 1.0, kHalf, kHalf, 1.0, 1.0});
  return std::make_shared<const geom::NurbsSurface>(std::move(*s));
}

std::shared_ptr<const geom::DiscreteSurface> unit_square_facets(double z) {
  return std::make_shared<const geom::DiscreteSurface>(
      std::vector<V3>{{0, 0, z}, {1, 0, z}, {1, 1, z}, {0, 1, z}},
      std::vector<std::array<std::uint32_t, 3>>{{0, 1, 2}, {0, 2, 3}});
}

std::shared_ptr<const geom::TubePath> bent_path() {
  return std::make_shared<const geom::TubePath>(std::vector<V3>{{0, 0, 0}, {10, 0, 0}, {10, 10, 0}});
}

struct KindCase {
  std::string name;
  geom::SurfaceKind kind;
  std::string display;
  Surface::Tag tag;
  // Parameter box sampled for the round trips.
  Uv lo;
  Uv hi;
  double tol;
};

std::vector<KindCase> kind_cases() {
  const V3 o{1.0, -2.0, 0.5};
  const V3 tilted{0.3, -0.4, 0.8};
  return {
      {"plane", K::Plane{o, {0, 0, 3}}, "plane", Surface::kPlane, {-5, -5}, {5, 5}, 1e-12},
      {"cylinder", K::Cylinder{o, tilted, {1, 0, 0}, 2.0}, "cylinder", Surface::kCylinder, {-3, -4}, {3, 4}, 1e-12},
      {"sphere", K::Sphere{o, tilted, {0, 1, 0}, 3.0}, "sphere", Surface::kSphere, {-3, -1.4}, {3, 1.4}, 1e-12},
      {"cone", K::Cone{o, tilted, {1, 0, 0}, 0.5}, "cone", Surface::kCone, {-3, 1.0}, {3, 5}, 1e-12},
      {"torus", K::Torus{o, tilted, {1, 0, 0}, 5.0, 1.5}, "torus", Surface::kTorus, {-3, -3}, {3, 3}, 1e-12},
      {"extrusion", K::Extrusion{o, {1, 0, 0}, {0, 1, 0}, {0, 0, 2}, quarter_circle(2.0)}, "extruded",
       Surface::kExtrusion, {0.05, -3}, {0.95, 3}, 1e-9},
      {"revolution", K::Revolution{o, {0, 0, 1}, {1, 0, 0}, quarter_circle(2.0)}, "revolved", Surface::kRevolution,
       {-3, 0.05}, {3, 0.95}, 1e-9},
      {"nurbs", K::Nurbs{quarter_cylinder(2.0, 3.0)}, "nurbs", Surface::kNurbs, {0.05, 0.05}, {0.95, 0.95}, 1e-8},
  };
}

class CarrierKind : public ::testing::TestWithParam<KindCase> {};

// On every parametrised kind: a surface point is its own nearest point, the normal there
// matches `normal(uv)`, and a point pushed off along the normal comes back to it both by
// `closest` and through eval_uv(project_uv(p)).
TEST_P(CarrierKind, RoundTripsThroughItsParameters) {
  const KindCase& c = GetParam();
  const Surface s = Surface::from_kind(c.kind, {});
  EXPECT_EQ(s.tag(), c.tag);
  EXPECT_EQ(s.name(), c.display);
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> fu(c.lo[0], c.hi[0]);
  std::uniform_real_distribution<double> fv(c.lo[1], c.hi[1]);
  std::uniform_real_distribution<double> off(-0.3, 0.3);
  for (int i = 0; i < 200; ++i) {
    const Uv uv{fu(rng), fv(rng)};
    const V3 x = s.eval_uv(uv);
    const V3 n = s.normal(uv);
    EXPECT_NEAR(dot(n, n), 1.0, 1e-12);
    const auto [q, m] = s.closest(x);
    EXPECT_NEAR3(q, x, c.tol);
    EXPECT_NEAR(std::fabs(dot(m, n)), 1.0, 1e-9);
    const double h = off(rng);
    const V3 p{x[0] + h * n[0], x[1] + h * n[1], x[2] + h * n[2]};
    EXPECT_NEAR3(s.closest(p).first, x, c.tol);
    EXPECT_NEAR3(s.eval_uv(s.project_uv(p)), x, c.tol);
    // A seeded search from the point's own parameters lands there too.
    const Surface::Near near = s.closest_near(p, uv);
    EXPECT_NEAR3(near.point, x, c.tol);
    // Without the normal the same answer bit for bit; a NURBS answer is S at its own
    // parameters, though the search no longer evaluates it afresh.
    for (const Uv seed : {uv, Uv{uv[0] + 0.04, uv[1] - 0.03}}) {
      const Surface::Near full = s.closest_near(p, seed);
      const Surface::Near bare = s.closest_near(p, seed, false);
      EXPECT_EQ(bare.point, full.point);
      EXPECT_EQ(bare.uv, full.uv);
      if (c.tag == Surface::kNurbs) {
        EXPECT_EQ(full.point, s.eval_uv(full.uv));
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, CarrierKind, ::testing::ValuesIn(kind_cases()),
                         [](const auto& info) { return info.param.name; });

TEST(Carrier, ReferenceIsMadePerpendicularToTheAxis) {
  struct Case {
    V3 axis;
    V3 reference;
    V3 want;
  };
  for (const Case& c : {Case{{1, 0, 0}, {3, 0, 0}, {0, 0, 1}}, Case{{0, 0, 1}, {0, 0, 2}, {0, 1, 0}},
                        Case{{0, 0, 5}, {2, 0, 7}, {1, 0, 0}}}) {
    for (const K& kind : {K{K::Cylinder{{0, 0, 0}, c.axis, c.reference, 1.0}},
                          K{K::Sphere{{0, 0, 0}, c.axis, c.reference, 1.0}},
                          K{K::Cone{{0, 0, 0}, c.axis, c.reference, 1.0}},
                          K{K::Torus{{0, 0, 0}, c.axis, c.reference, 3.0, 1.0}}}) {
      const Surface s = Surface::from_kind(kind, {});
      const V3 e = std::visit(
          [](const auto& k) -> V3 {
            if constexpr (requires { k.reference; }) {
              return k.reference;
            } else {
              return {};
            }
          },
          s.kind);
      EXPECT_EQ(e, c.want) << s.name();
    }
  }
}

TEST(Carrier, PlaneRules) {
  // A polyhedral kind over three points of z = 5: through their centroid, u towards the first.
  const std::vector<V3> pts{{4, 1, 5}, {1, 1, 5}, {1, 4, 5}};
  const Surface a = Surface::from_kind(K::Facets{}, pts);
  const auto* pa = a.as<Surface::Plane>();
  ASSERT_NE(pa, nullptr);
  EXPECT_NEAR3(pa->origin, (V3{2, 2, 5}), 1e-15);
  EXPECT_NEAR(std::fabs(pa->normal[2]), 1.0, 1e-15);
  EXPECT_NEAR3(pa->u, (V3{2 / std::sqrt(5.0), -1 / std::sqrt(5.0), 0}), 1e-15);
  EXPECT_NEAR3(pa->v, (V3{pa->normal[1] * pa->u[2] - pa->normal[2] * pa->u[1],
                          pa->normal[2] * pa->u[0] - pa->normal[0] * pa->u[2],
                          pa->normal[0] * pa->u[1] - pa->normal[1] * pa->u[0]}),
               0.0);
  // Three coincident points: no usable normal and no offset, so (0, 0, 1) and u = n × x.
  const std::vector<V3> same{{1, 2, 3}, {1, 2, 3}, {1, 2, 3}};
  const Surface b = Surface::from_kind(K::Facets{}, same);
  const auto* pb = b.as<Surface::Plane>();
  EXPECT_EQ(pb->normal, (V3{0, 0, 1}));
  EXPECT_EQ(pb->u, (V3{0, 1, 0}));
  // The fallback plane goes through the world origin, so their centroid drops onto z = 0.
  EXPECT_EQ(pb->origin, (V3{1, 2, 0}));
  // A plane kind without points keeps its origin; u = n × h with h = y for a normal along x.
  const Surface c = Surface::from_kind(K::Plane{{1, 2, 3}, {-4, 0, 0}}, {});
  const auto* pc = c.as<Surface::Plane>();
  EXPECT_EQ(pc->origin, (V3{1, 2, 3}));
  EXPECT_EQ(pc->normal, (V3{-1, 0, 0}));
  EXPECT_EQ(pc->u, (V3{0, 0, -1}));
  EXPECT_EQ(pc->v, (V3{0, -1, 0}));
  // A plane kind with a zero normal falls back to the best-fit plane of the points.
  const Surface d = Surface::from_kind(K::Plane{{0, 0, 0}, {0, 0, 0}}, pts);
  const auto* pd = d.as<Surface::Plane>();
  EXPECT_NEAR(std::fabs(pd->normal[2]), 1.0, 1e-15);
  EXPECT_NEAR(pd->origin[2], 5.0, 1e-15);
}

TEST(Carrier, DegenerateQueriesMeetTheirFallbacks) {
  const Surface cyl = Surface::from_kind(K::Cylinder{{0, 0, 0}, {0, 0, 2}, {1, 0, 0}, 3.0}, {});
  auto [q, n] = cyl.closest({0, 0, 4});
  EXPECT_EQ(q, (V3{3, 0, 4}));
  EXPECT_EQ(n, (V3{1, 0, 0}));
  EXPECT_EQ(cyl.project_uv({0, 0, 4}), (Uv{0, 4}));

  const Surface sph = Surface::from_kind(K::Sphere{{1, 1, 1}, {0, 0, 1}, {0, 1, 0}, 2.0}, {});
  std::tie(q, n) = sph.closest({1, 1, 1});
  EXPECT_EQ(q, (V3{1, 3, 1}));
  EXPECT_EQ(n, (V3{0, 1, 0}));
  EXPECT_EQ(sph.project_uv({1, 1, 1}), (Uv{0, 0}));

  // Behind the apex the nearest point is the apex, where the curvature is undefined.
  const Surface cone = Surface::from_kind(K::Cone{{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, 1.0}, {});
  EXPECT_NEAR3(cone.closest({0.5, 0, -3}).first, (V3{0, 0, 0}), 0.0);
  EXPECT_FALSE(cone.principal_curvatures({0.5, 0, -3}).has_value());
  EXPECT_FALSE(cone.principal_curvatures({0, 0, 0}).has_value());
  // At height 2 on a 45-degree cone the radius is 2: curvature cos(45°) / 2.
  const auto kc = cone.principal_curvatures({2, 0, 2});
  ASSERT_TRUE(kc.has_value());
  EXPECT_NEAR(kc->first, kHalf / 2.0, 1e-15);
  EXPECT_EQ(kc->second, 0.0);
  EXPECT_NEAR3(cone.eval_uv({kPi / 2, 2}), (V3{0, 2, 2}), 1e-15);

  const Surface disc = Surface::from_kind(K::Discrete{unit_square_facets(2.0)}, {});
  EXPECT_FALSE(disc.principal_curvatures({0.5, 0.5, 0}).has_value());
  EXPECT_EQ(disc.eval_uv({3, 4}), (V3{3, 4, 0}));
  EXPECT_EQ(disc.normal({3, 4}), (V3{0, 0, 1}));
  EXPECT_EQ(disc.project_uv({3, 4, 5}), (Uv{3, 4}));
  std::tie(q, n) = disc.closest({0.25, 0.5, 7});
  EXPECT_EQ(q, (V3{0.25, 0.5, 2}));
  EXPECT_EQ(std::fabs(n[2]), 1.0);
}

TEST(Carrier, PrincipalCurvaturesMatchTheGeometry) {
  struct Case {
    std::string name;
    geom::SurfaceKind kind;
    V3 at;
    double k1;
    double k2;
  };
  const std::vector<Case> cases{
      {"plane", K::Plane{{0, 0, 0}, {0, 0, 1}}, {3, 4, 5}, 0.0, 0.0},
      {"sphere", K::Sphere{{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, 4.0}, {0, 9, 1}, 0.25, 0.25},
      {"cylinder", K::Cylinder{{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, 2.0}, {5, 0, 1}, 0.5, 0.0},
      // Outer equator: 1/r and 1/(R + r); inner equator: 1/r and 1/(R - r).
      {"torus outer", K::Torus{{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, 4.0, 1.0}, {6, 0, 0}, 1.0, 0.2},
      {"torus inner", K::Torus{{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, 4.0, 1.0}, {2.5, 0, 0}, 1.0, 1.0 / 3.0},
      {"tube", K::Tube{0.5, bent_path()}, {3, 1, 0}, 2.0, 0.0},
      {"extrusion", K::Extrusion{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, quarter_circle(2.0)}, {1, 1, 3}, 0.5, 0.0},
      // A quarter circle revolved about z is a sphere of radius 2.
      {"revolution", K::Revolution{{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, quarter_circle(2.0)}, {1, 1, 1}, 0.5, 0.5},
      {"nurbs", K::Nurbs{quarter_cylinder(2.0, 3.0)}, {1, 1, 1}, 0.5, 0.0},
  };
  for (const Case& c : cases) {
    const auto k = Surface::from_kind(c.kind, {}).principal_curvatures(c.at);
    ASSERT_TRUE(k.has_value()) << c.name;
    EXPECT_NEAR(k->first, c.k1, 1e-9) << c.name;
    EXPECT_NEAR(k->second, c.k2, 1e-9) << c.name;
  }
}

TEST(Carrier, SeededQueriesKeepTheSeedOnlyWhereTheyDoNotSearch) {
  const Uv seed{0.25, -7.0};
  for (const K& kind : {K{K::Plane{{0, 0, 0}, {0, 0, 1}}}, K{K::Cylinder{{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, 1.0}},
                        K{K::Sphere{{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, 1.0}}, K{K::Cone{{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, 1.0}},
                        K{K::Torus{{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, 3.0, 1.0}}, K{K::Discrete{unit_square_facets(0.0)}}}) {
    const Surface s = Surface::from_kind(kind, {});
    const V3 p{0.3, 0.7, 2.0};
    const auto near = s.closest_near(p, seed);
    EXPECT_EQ(near.uv, seed) << s.name();
    EXPECT_EQ(near.point, s.closest(p).first) << s.name();
  }
  // A tube: a seed on the far leg of the path finds a local answer more than twice the
  // radius away and falls back to the whole path.
  const Surface tube = Surface::from_kind(K::Tube{0.5, bent_path()}, {});
  const V3 p{2.0, 1.0, 0.0};
  const auto far = tube.closest_near(p, {1.0, 0.0});
  EXPECT_EQ(far.uv, (Uv{0.0, 0.0}));
  EXPECT_NEAR3(far.point, (V3{2.0, 0.5, 0.0}), 1e-15);
  const auto bad = tube.closest_near(p, {std::nan(""), 0.0});
  EXPECT_EQ(bad.uv, (Uv{0.0, 0.0}));
  const auto neg = tube.closest_near({10.0, 6.0, 0.4}, {-3.0, 0.0});
  EXPECT_EQ(neg.uv, (Uv{1.0, 0.0}));
}

// Closest queries run on pool threads: the NURBS seed cache is built by whichever thread
// comes first, and every answer equals the one-thread answer.
TEST(Carrier, ClosestGivesTheSameAnswersOnOneThreadAndMany) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> pos(-1.0, 4.0);
  std::vector<V3> pts(2000);
  for (V3& p : pts) p = {pos(rng), pos(rng), pos(rng)};
  for (const KindCase& c : kind_cases()) {
    // A fresh surface per run, so both runs build their own caches.
    auto run = [&](std::size_t threads) {
      geom::SurfaceKind kind = c.kind;
      if (const auto* n = kind.as<K::Nurbs>()) kind = K::Nurbs{std::make_shared<const geom::NurbsSurface>(*n->surface)};
      const Surface s = Surface::from_kind(kind, {});
      ThreadLimit limit(threads);
      return parallel_map(pts.size(), [&](std::size_t i) { return s.closest(pts[i]); });
    };
    EXPECT_EQ(run(1), run(8)) << c.name;
  }
}

}  // namespace
}  // namespace tolvex::brep
