// Booleans of faceted solids whose exact results are rounded to doubles: crossing
// cylinders that touch tangentially, a torus cut by boxes, and solids against copies of
// themselves turned by a hair. Each result must be closed, free of improper contacts by
// the self-check, and hold the volume of the exact result.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "csg/boolean.hpp"
#include "csg/selfcheck.hpp"
#include "faceted_checks.hpp"
#include "geom/build/prim.hpp"
#include "geom/faceted.hpp"
#include "platform/parallel.hpp"

namespace tolvex::geom {
namespace {

using csg::Tri;

struct Indexed {
  std::vector<Vec3> points;
  std::vector<std::array<std::uint32_t, 3>> tris;
};

// The triangles over their distinct points, matched bit for bit.
Indexed indexed(const std::vector<Tri>& tris) {
  Indexed m;
  std::map<testing::Key, std::uint32_t> ids;
  const auto id = [&](const Vec3& p) {
    const auto [it, fresh] = ids.try_emplace(testing::key_of(p), static_cast<std::uint32_t>(m.points.size()));
    if (fresh) m.points.push_back(p);
    return it->second;
  };
  for (const Tri& t : tris) m.tris.push_back({id(t.a), id(t.b), id(t.c)});
  return m;
}

// Every edge is run as often one way as the other: closed, though solids that touch
// along an edge may put four triangles on it.
::testing::AssertionResult is_balanced(const Indexed& m) {
  std::map<std::array<std::uint32_t, 2>, int> runs;
  for (const auto& t : m.tris) {
    for (int i = 0; i < 3; ++i) ++runs[{t[i], t[(i + 1) % 3]}];
  }
  for (const auto& [e, n] : runs) {
    const auto back = runs.find({e[1], e[0]});
    if (back == runs.end() || back->second != n) return ::testing::AssertionFailure() << "an edge is open";
  }
  return ::testing::AssertionSuccess();
}

// The volume of the exact result, its points rounded only for the sum.
double exact_volume(const Faceted& a, const Faceted& b, std::uint8_t op) {
  const auto r = csg::boolean(a.tris, b.tris, op);
  if (!r) return std::nan("");
  double six = 0.0;
  for (const auto& t : r->tris) {
    const Vec3 p = *r->points[t[0]].approx(), q = *r->points[t[1]].approx(), s = *r->points[t[2]].approx();
    six += p[0] * (q[1] * s[2] - q[2] * s[1]) - p[1] * (q[0] * s[2] - q[2] * s[0]) + p[2] * (q[0] * s[1] - q[1] * s[0]);
  }
  return six / 6.0;
}

struct Case {
  std::string name;
  std::function<Faceted()> a, b;
};

Faceted cylinder_along(const Vec3& base, const Vec3& axis) { return *frustum(base, axis, 64, 1.0, 1.0); }

std::vector<Case> cases() {
  std::vector<Case> out;
  out.push_back({"crossing_cylinders_64", [] { return cylinder_along({-2, 0, 0}, {4, 0, 0}); },
                 [] { return cylinder_along({0, -2, 0}, {0, 4, 0}); }});
  out.push_back({"crossing_cylinders_64_iso", [] { return *cylinder_iso({-2, 0, 0}, {4, 0, 0}, 64, 8, 1.0); },
                 [] { return *cylinder_iso({0, -2, 0}, {0, 4, 0}, 64, 8, 1.0); }});
  const auto ring = [] { return *torus({0, 0, 0}, {0, 0, 1}, 48, 24, 1.0, 0.3); };
  out.push_back({"torus_box_half", ring, [] { return *solid_box({0, -2, -1}, {2, 2, 1}); }});
  out.push_back({"torus_box_tube", ring, [] { return *solid_box({0.8, -0.2, -0.5}, {1.5, 0.2, 0.1}); }});
  out.push_back({"torus_box_flat", ring, [] { return *solid_box({-2, -2, 0}, {2, 2, 1}); }});
  out.push_back({"torus_box_tangent", ring, [] { return *solid_box({-2, -2, 0.3}, {2, 2, 1}); }});
  out.push_back({"torus_box_inner", ring, [] { return *solid_box({-0.7, -0.7, -0.5}, {0.7, 0.7, 0.5}); }});
  const Vec3 axis{0.3, -0.5, 0.81};
  for (const double angle : {1e-15, 1e-12}) {
    const std::string tag = angle == 1e-15 ? "1e-15" : "1e-12";
    out.push_back({"box_turned_" + tag, [] { return *solid_box({0, 0, 0}, {1, 1, 1}); },
                   [=] { return *solid_box({0, 0, 0}, {1, 1, 1})->rotated({0.5, 0.5, 0.5}, axis, angle); }});
    out.push_back({"icosphere_turned_" + tag, [] { return *icosphere({0, 0, 0}, 2, 1.0); },
                   [=] { return *icosphere({0, 0, 0}, 2, 1.0)->rotated({0.1, 0.2, 0.3}, axis, angle); }});
  }
  return out;
}

TEST(BooleanRounding, ResultsAreClosedProperAndKeepTheExactVolume) {
  for (const Case& c : cases()) {
    const Faceted a = c.a();
    const Faceted b = c.b();
    for (const std::uint8_t op : {csg::kUnion, csg::kIntersection, csg::kDifference}) {
      SCOPED_TRACE(c.name + " op " + std::to_string(op));
      const double want = exact_volume(a, b, op);
      const auto r = Faceted::boolean(a, b, op);
      ASSERT_TRUE(r.has_value()) << r.error().display();
      const Indexed m = indexed(r->tris);
      const auto pairs = csg::improper_pairs(m.points, m.tris);
      const double got = signed_volume(r->tris);
      EXPECT_TRUE(is_balanced(m));
      EXPECT_TRUE(pairs.empty()) << pairs.size() << " improper pairs";
      EXPECT_NEAR(got, want, 1e-12 * std::fmax(1.0, std::fabs(want)));
      EXPECT_TRUE(testing::is_consistent(*r));
    }
  }
}

// A result that no repair closes (here because a solid given to the boolean is open) is
// an error, never a surface with a hole.
TEST(BooleanRounding, AResultLeftOpenIsAnError) {
  Faceted a = *solid_box({0, 0, 0}, {1, 1, 1});
  a.tris.pop_back();
  a.tri_surface.pop_back();
  a.flats.clear();
  const Faceted b = *solid_box({3, 0, 0}, {4, 1, 1});
  const auto r = Faceted::boolean(a, b, csg::kUnion);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "the result is not closed once rounded to doubles");
}

// The mended results are the same on one thread as on many.
TEST(BooleanRounding, MendedResultsDoNotDependOnTheThreadCount) {
  for (const Case& c : cases()) {
    if (c.name != "crossing_cylinders_64" && c.name != "icosphere_turned_1e-15") continue;
    const Faceted a = c.a();
    const Faceted b = c.b();
    for (const std::uint8_t op : {csg::kUnion, csg::kIntersection, csg::kDifference}) {
      SCOPED_TRACE(c.name + " op " + std::to_string(op));
      const auto many = Faceted::boolean(a, b, op);
      const auto one = [&] {
        const ThreadLimit limit(1);
        return Faceted::boolean(a, b, op);
      }();
      ASSERT_TRUE(many.has_value() && one.has_value());
      ASSERT_EQ(many->tris.size(), one->tris.size());
      for (std::size_t i = 0; i < many->tris.size(); ++i) {
        ASSERT_EQ(testing::key_of(many->tris[i].a), testing::key_of(one->tris[i].a));
        ASSERT_EQ(testing::key_of(many->tris[i].b), testing::key_of(one->tris[i].b));
        ASSERT_EQ(testing::key_of(many->tris[i].c), testing::key_of(one->tris[i].c));
      }
      EXPECT_EQ(many->tri_surface, one->tri_surface);
    }
  }
}

}  // namespace
}  // namespace tolvex::geom
