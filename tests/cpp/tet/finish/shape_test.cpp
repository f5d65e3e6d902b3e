// The model shape of finishing over a real boundary representation: nearest points on
// carrier surfaces and edge curves, the cheap polyline of an edge's sample table, which
// entities points may slide on, and none for everything the model does not hold.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tet/finish/finish_fixtures.hpp"
#include "tet/finish/shape.hpp"

namespace tolvex::tet::finish {
namespace {

using testing::model_of;

double radial(const Point& p) { return std::hypot(p[0], p[1]); }

// The cylinder r = 1 between z = 0 and z = 2: faces side, bottom and top in some order,
// two circle edges.
std::unique_ptr<brep::Model> cylinder() {
  return model_of({{geom::frustum({0, 0, 0}, {0, 0, 2}, 24, 1.0, 1.0).value(), 1}});
}

std::uint32_t face_of_kind(const brep::Brep& b, brep::Surface::Tag tag) {
  for (std::uint32_t f = 0; f < b.faces.size(); ++f) {
    if (b.surfaces[b.faces[f].carrier].tag() == tag) return f;
  }
  return kNoId;
}

TEST(BrepShape, ProjectsOntoCarriersAndEdgeCurves) {
  const auto model = cylinder();
  const brep::Brep& b = model->brep;
  const BrepShape shape(b);
  const std::uint32_t side = face_of_kind(b, brep::Surface::kCylinder);
  ASSERT_NE(side, kNoId);
  const Point p{0.7, 0.7, 1.3};
  const auto on_side = shape.project(PointClass::face(side), p);
  ASSERT_TRUE(on_side);
  EXPECT_NEAR(radial(*on_side), 1.0, 1e-14);
  EXPECT_NEAR((*on_side)[2], 1.3, 1e-14);
  ASSERT_EQ(b.edges.size(), 2u);
  for (std::uint32_t e = 0; e < 2; ++e) {
    ASSERT_EQ(b.edges[e].curve.tag(), brep::Curve::kCircle);
    EXPECT_TRUE(shape.smooth(PointClass::edge(e)));
    const double z = b.edges[e].points.front()[2];
    // A chord midpoint of the rim lies inside the circle; its foot is on it.
    const Point& a = b.edges[e].points[0];
    const Point& c = b.edges[e].points[1];
    const Point mid{(a[0] + c[0]) / 2, (a[1] + c[1]) / 2, z};
    const auto foot = shape.project(PointClass::edge(e), mid);
    ASSERT_TRUE(foot);
    EXPECT_NEAR(radial(*foot), 1.0, 1e-12);
    EXPECT_NEAR((*foot)[2], z, 1e-12);
    // The cheap projection stays on the table's polyline: inside the circle, close to it.
    const auto near = shape.project_near(PointClass::edge(e), mid);
    ASSERT_TRUE(near);
    EXPECT_LT(radial(*near), 1.0);
    EXPECT_GT(radial(*near), 1.0 - 1e-3);
    // The sample table: 4n + 1 entries at equal steps, ending at the curve's length.
    const auto& ec = *shape.edges()[e];
    EXPECT_EQ(ec.table.size(), 4 * std::max<std::size_t>(b.edges[e].points.size(), 16) + 1);
    EXPECT_EQ(ec.table.front().s, 0.0);
    EXPECT_DOUBLE_EQ(ec.table.back().s, ec.curve->length());
  }
  // Analytic carriers have no parameter search.
  EXPECT_FALSE(shape.param(PointClass::face(side), p));
  const auto from = shape.project_from(PointClass::face(side), p, {0.25, 0.5});
  ASSERT_TRUE(from);
  EXPECT_NEAR(radial(from->point), 1.0, 1e-14);
  EXPECT_TRUE(shape.smooth(PointClass::face(side)));
}

// The nearest point of an edge's table through its box tree is the one a walk along the
// table finds, bit for bit, the first of equally near segments included: the point on
// the axis of the circle is equally near every one of them.
TEST(BrepShape, TheTreeOfALongTableFindsWhatTheWalkAlongItFinds) {
  const auto model = model_of({{geom::frustum({0, 0, 0}, {0, 0, 2}, 300, 1.0, 1.0).value(), 1}});
  const BrepShape shape(model->brep);
  std::size_t looked = 0;
  for (std::uint32_t e = 0; e < shape.edges().size(); ++e) {
    const auto& edge = shape.edges()[e];
    if (!edge) continue;
    ASSERT_TRUE(edge->segments) << e;
    std::vector<Point> probes{{0.0, 0.0, 0.0}, {0.0, 0.0, 2.0}, {0.0, 0.0, 1.0}, {3.0, -2.0, 7.0}};
    for (const auto& sample : edge->table) probes.push_back(sample.point);
    for (int i = 0; i < 200; ++i) {
      const double a = 0.37 * i;
      const double r = 0.2 + 0.013 * i;
      probes.push_back({r * std::cos(a), r * std::sin(a), 0.01 * (i % 7) - 0.03 + (i % 2) * 2.0});
    }
    for (const Point& p : probes) {
      const auto walked = nearest_on_polyline(edge->table, nullptr, p);
      ASSERT_TRUE(walked);
      EXPECT_EQ(shape.project_near(PointClass::edge(e), p), walked) << p[0] << " " << p[1] << " " << p[2];
      ++looked;
    }
  }
  EXPECT_GT(looked, 0u);
}

TEST(BrepShape, AnswersNoneOffTheModel) {
  const auto model = cylinder();
  const BrepShape shape(model->brep);
  const Point p{0.5, 0.5, 0.5};
  const std::uint32_t faces = static_cast<std::uint32_t>(model->brep.faces.size());
  const std::uint32_t edges = static_cast<std::uint32_t>(model->brep.edges.size());
  const std::uint32_t vertices = static_cast<std::uint32_t>(model->brep.vertices.size());
  const PointClass off_model[] = {PointClass::vertex(vertices), PointClass::interior(), PointClass::face(faces),
                                  PointClass::edge(edges), PointClass::face(kNoId)};
  for (const PointClass e : off_model) {
    SCOPED_TRACE(testing::describe(e));
    EXPECT_FALSE(shape.project(e, p));
    EXPECT_FALSE(shape.project_near(e, p));
    EXPECT_FALSE(shape.param(e, p));
    EXPECT_FALSE(shape.project_from(e, p, {0, 0}));
    EXPECT_FALSE(shape.smooth(e));
  }
}

// Model vertices projected from their place nudged by `nudge`: each vertex that `picks`
// names lands on every surface of `on` (distances to them), or has no foot when `on` is
// empty.
struct VertexCase {
  const char* name;
  std::unique_ptr<brep::Model> (*make)();
  bool (*picks)(const Point&);
  std::vector<double (*)(const Point&)> on;
  Point nudge;
};

void PrintTo(const VertexCase& c, std::ostream* os) { *os << c.name; }

class VertexFeet : public ::testing::TestWithParam<VertexCase> {};

TEST_P(VertexFeet, AVertexGoesWhereTheSurfacesOfItsFacesMeet) {
  const VertexCase& t = GetParam();
  const auto model = t.make();
  const brep::Brep& b = model->brep;
  const BrepShape shape(b);
  std::size_t picked = 0;
  for (std::uint32_t v = 0; v < b.vertices.size(); ++v) {
    const Point& at = b.vertices[v].point;
    if (!t.picks(at)) continue;
    ++picked;
    const auto foot = shape.project(PointClass::vertex(v), geom::vec::add(at, t.nudge));
    EXPECT_FALSE(shape.smooth(PointClass::vertex(v)));
    if (t.on.empty()) {
      EXPECT_FALSE(foot) << v;
      continue;
    }
    ASSERT_TRUE(foot) << v;
    for (const auto off : t.on) EXPECT_NEAR(off(*foot), 0.0, 1e-12) << v;
  }
  EXPECT_GT(picked, 0u);
}

// The box [0, 1] x [-0.5, 0.5] x [0, 1] (region 2) over the cylinder r = 0.4 between
// z = 0 and 1: its face x = 0.25 crosses the cylinder's facets along two lines 3.3e-3
// inside the cylinder, which end on the caps.
std::unique_ptr<brep::Model> cylinder_and_box() {
  return model_of({{geom::frustum({0, 0, 0}, {0, 0, 1}, 24, 0.4, 0.4).value(), 1},
                   {geom::solid_box({0.25, -0.5, 0}, {1.25, 0.5, 1}).value(), 2}});
}

// A cylinder r = 0.49 inside one of r = 0.5, touching it along x = 0.5; their facets cross
// 15 degrees off that line.
std::unique_ptr<brep::Model> touching_cylinders() {
  return model_of({{geom::frustum({0, 0, 0}, {0, 0, 1}, 24, 0.5, 0.5).value(), 1},
                   {geom::frustum({0.01, 0, 0}, {0, 0, 1}, 24, 0.49, 0.49).value(), 2}});
}

std::unique_ptr<brep::Model> box() { return model_of({{geom::solid_box({0, 0, 0}, {1, 2, 3}).value(), 1}}); }

INSTANTIATE_TEST_SUITE_P(
    BrepShape, VertexFeet,
    ::testing::Values(
        // Each rim of the cylinder is one closed circle whose one vertex marks where the
        // walk round it began: it goes onto the circle.
        VertexCase{"closing_a_rim", cylinder, [](const Point&) { return true; },
                   {[](const Point& p) { return radial(p) - 1.0; },
                    [](const Point& p) { return std::fmin(std::fabs(p[2]), std::fabs(p[2] - 2.0)); }},
                   {-0.05, 0.02, 0.03}},
        VertexCase{"box_corner", box, [](const Point&) { return true; },
                   {[](const Point& p) {
                     double off = 0.0;
                     for (int k = 0; k < 3; ++k) off = std::fmax(off, std::fmin(std::fabs(p[k]), std::fabs(p[k] - k - 1)));
                     return off;
                   }},
                   {0.02, -0.03, 0.01}},
        VertexCase{"crossing_ending_on_a_cap", cylinder_and_box,
                   [](const Point& p) { return std::fabs(p[0] - 0.25) < 1e-9 && std::fabs(radial(p) - 0.4) < 0.01; },
                   {[](const Point& p) { return radial(p) - 0.4; }, [](const Point& p) { return p[0] - 0.25; },
                    [](const Point& p) { return std::fmin(std::fabs(p[2]), std::fabs(p[2] - 1.0)); }},
                   {0, 0, 0}},
        VertexCase{"facets_crossing_where_cylinders_touch", touching_cylinders,
                   [](const Point& p) { return std::fabs(p[1]) > 0.05 && std::fabs(radial(p) - 0.5) < 0.01; }, {},
                   {0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// A rim's vertex a few units of rounding off the circle (as a file's coordinates leave
// it) lies on its surfaces within their rounding, so they give it no place of their own;
// it still lands on the circle where the rim's other points do, not where it was.
TEST(BrepShape, ARimVertexWithinRoundingLandsOnItsCircle) {
  const auto model = cylinder();
  const brep::Brep& b = model->brep;
  const BrepShape shape(b);
  for (std::uint32_t e = 0; e < b.edges.size(); ++e) {
    ASSERT_EQ(b.edges[e].start, b.edges[e].end);
    const Point p = geom::vec::add(b.vertices[b.edges[e].start].point, {0.0, 0.0, 3e-12});
    const auto foot = shape.project(PointClass::vertex(b.edges[e].start), p);
    const auto on_rim = shape.project(PointClass::edge(e), p);
    ASSERT_TRUE(foot && on_rim);
    EXPECT_EQ(*foot, *on_rim);
    EXPECT_NE(*foot, p);
  }
}

TEST(BrepShape, EdgesWithoutAPolylineOrFittedAsOneDoNotSlide) {
  const auto model = cylinder();
  brep::Brep b = model->brep;
  // Edge 0: fitted as a polyline; edge 1: its samples collapse onto one point.
  b.edges[0].curve = brep::Curve::Polyline{};
  b.edges[1].points.assign(3, b.edges[1].points.front());
  const BrepShape shape(b);
  EXPECT_FALSE(shape.smooth(PointClass::edge(0)));
  EXPECT_TRUE(shape.project(PointClass::edge(0), {2, 0, 0}));
  EXPECT_FALSE(shape.smooth(PointClass::edge(1)));
  EXPECT_FALSE(shape.edges()[1]);
  EXPECT_FALSE(shape.project(PointClass::edge(1), {2, 0, 0}));
  EXPECT_FALSE(shape.project_near(PointClass::edge(1), {2, 0, 0}));
}

TEST(BrepShape, StraightEdgesOfABoxAreSmooth) {
  const auto model = model_of({{geom::solid_box({0, 0, 0}, {1, 2, 3}).value(), 1}});
  const BrepShape shape(model->brep);
  for (std::uint32_t e = 0; e < model->brep.edges.size(); ++e) {
    EXPECT_EQ(model->brep.edges[e].curve.tag(), brep::Curve::kLine);
    EXPECT_TRUE(shape.smooth(PointClass::edge(e)));
    const auto& pts = model->brep.edges[e].points;
    const Point off{pts[0][0] + 0.1, pts[0][1] + 0.1, pts[0][2] + 0.1};
    const auto foot = shape.project(PointClass::edge(e), off);
    ASSERT_TRUE(foot);
    // The foot lies on the segment's line: its offset from the start is along the edge.
    const Point d = geom::vec::sub(pts.back(), pts[0]);
    const Point q = geom::vec::sub(*foot, pts[0]);
    const Point x = geom::vec::cross(q, d);
    EXPECT_NEAR(geom::vec::norm(x), 0.0, 1e-12);
  }
}

}  // namespace
}  // namespace tolvex::tet::finish
