/*
 * Tests building faceted solids from a kind name and a Value of fields through Shape::of_kind and
 * Shape::faceted. A table of kinds checks that each built solid is closed, consistently wound,
 * outward (positive signed volume), and has the expected numbers of surfaces and role names, with
 * plane roles facing their stated direction. Other tests cover placement and axis scaling, the
 * sphere_level and uniform_rows sizing helpers, count budgets, the exact text and order of
 * refusals, prism ring checks, triangle-solid closure, STL path detection and file import. The
 * helpers shape and build turn a kind and fields into a Shape or a Faceted, and bounds and
 * normal_of measure the triangles.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include "front/shapes.hpp"
#include "front/values.hpp"
#include "geom/build/prim.hpp"
#include "geom/faceted_checks.hpp"
#include "geom/build/prim.hpp"
#include "geom/io/import.hpp"
#include "platform/fmt.hpp"

namespace tolvex::front {
namespace {

using namespace testing;
using geom::Faceted;
using geom::SurfaceKind;

// TOLVEX_TEST_DATA names the test data folder; the trailing slash lets file names be appended
// directly.
const std::string kData = std::string(TOLVEX_TEST_DATA) + "/import/";

// A failure in of_kind throws here. The refusals the tests expect from build therefore have to
// come from faceted, not from parsing the fields.
Shape shape(std::string_view kind, const Value& fields) {
  auto s = Shape::of_kind(kind, fields);
  if (!s) throw std::runtime_error(s.error().message());
  return std::move(*s);
}

std::expected<Faceted, Error> build(std::string_view kind, const Value& fields,
                                    std::optional<double> maxh = std::nullopt) {
  return shape(kind, fields).faceted(maxh);
}

// Starts inverted, at +inf and -inf, so the first point sets both corners. A Faceted without
// triangles leaves the box inverted.
struct Box3 {
  Vec3 lo{INFINITY, INFINITY, INFINITY};
  Vec3 hi{-INFINITY, -INFINITY, -INFINITY};
};

Box3 bounds(const Faceted& f) {
  Box3 b;
  for (const csg::Tri& t : f.tris) {
    for (const Vec3& p : {t.a, t.b, t.c}) {
      for (int k = 0; k < 3; ++k) {
        // The fmin and fmax calls grow the box one coordinate at a time over all three corners of
        // every triangle.
        b.lo[k] = std::fmin(b.lo[k], p[k]);
        b.hi[k] = std::fmax(b.hi[k], p[k]);
      }
    }
  }
  return b;
}

// Returns the unnormalised cross product (b - a) x (c - a), whose length is twice the triangle's
// area. It points outward when the corners run counter-clockwise seen from outside.
Vec3 normal_of(const csg::Tri& t) {
  const Vec3 e1{t.b[0] - t.a[0], t.b[1] - t.a[1], t.b[2] - t.a[2]};
  const Vec3 e2{t.c[0] - t.a[0], t.c[1] - t.a[1], t.c[2] - t.a[2]};
  return {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
}

// A file in the system's temporary folder, removed at the end of the test.
class TempFile {
 public:
  // The process id in the name keeps concurrent test processes from sharing a file. The temporary
  // ofstream is flushed and closed at the end of the statement, before anything reads the path.
  TempFile(const std::string& name, const std::string& text)
      : path_(std::filesystem::temp_directory_path() / (std::to_string(::getpid()) + "_" + name)) {
    std::ofstream(path_) << text;
  }
  ~TempFile() { std::filesystem::remove(path_); }
  std::string path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

// The unit cube as an OBJ file, stretched by (1, ly, 1), faces wound outward.
std::string cube_obj(double ly) {
  // Bit 0 of k gives x, bit 1 gives y (scaled to ly) and bit 2 gives z; for example, k = 6 is (0,
  // ly, 1). OBJ counts vertices from 1, so vertex k is index k + 1.
  std::string s;
  for (int k = 0; k < 8; ++k) {
    s += "v " + std::to_string(k & 1) + " " + std::to_string((k & 2) ? ly : 0.0) + " " + std::to_string((k >> 2) & 1) +
         "\n";
  }
  // The first face, 1 3 4 2, runs (0,0,0), (0,ly,0), (1,ly,0), (1,0,0). normal_of gives (0, 0,
  // -ly), pointing out of the z = 0 side.
  s += "f 1 3 4 2\nf 5 6 8 7\nf 1 2 6 5\nf 3 7 8 4\nf 1 5 7 3\nf 2 4 8 6\n";
  return s;
}

struct RoleFace {
  std::string role;
  Vec3 outward;  // every triangle of the role faces this way
};

// fields is a function, so each test instance gets freshly built field Values.
struct SolidCase {
  const char* name;
  std::string kind;
  std::function<Value()> fields;
  std::size_t faces;          // surface kinds of the solid
  std::size_t named;          // role names
  std::vector<RoleFace> flat;  // named plane roles and their outward directions
};

void PrintTo(const SolidCase& c, std::ostream* os) { *os << c.name; }

// A 2 by 2 square outline, shared by the prism cases.
const Value kSquare = L({P2(0, 0), P2(2, 0), P2(2, 2), P2(0, 2)});

// Each row gives the expected surface count, the role-name count, and the plane roles to check.
// The cone_to_a_point row has r2 = 0 and a -z axis, so it has two surfaces and its bottom faces
// +z.
const SolidCase kSolids[] = {
    {"box", "box", [] { return D({{"size", P(1, 2, 3)}, {"position", P(1, 2, 3)}}); }, 6, 6,
     {{"-z", {0, 0, -1}},
      {"+z", {0, 0, 1}},
      {"-y", {0, -1, 0}},
      {"+y", {0, 1, 0}},
      {"-x", {-1, 0, 0}},
      {"+x", {1, 0, 0}}}},
    {"cylinder", "cylinder", [] { return D({{"radius", I(1)}, {"height", I(2)}, {"axis", P(0, 1, 0)}}); }, 3, 3,
     {{"top", {0, 1, 0}}, {"bottom", {0, -1, 0}}}},
    {"cylinder_uniform", "cylinder", [] { return D({{"radius", I(1)}, {"height", I(2)}, {"uniform", B(true)}}); }, 3,
     3, {{"top", {0, 0, 1}}, {"bottom", {0, 0, -1}}}},
    {"sphere", "sphere", [] { return D({{"radius", I(1)}, {"position", P(1, 1, 1)}}); }, 1, 0, {}},
    {"icosphere", "icosphere", [] { return D({{"radius", I(2)}, {"subdivisions", I(1)}}); }, 1, 0, {}},
    {"naca0012", "naca0012", [] { return D({{"chord", I(1)}, {"span", I(2)}, {"n_per_side", I(8)}}); }, 4, 0, {}},
    {"cone", "cone", [] { return D({{"r1", I(1)}, {"r2", F(0.5)}, {"height", I(1)}}); }, 3, 3,
     {{"top", {0, 0, 1}}, {"bottom", {0, 0, -1}}}},
    {"cone_to_a_point", "cone", [] { return D({{"r1", I(1)}, {"r2", I(0)}, {"height", I(1)}, {"axis", P(0, 0, -1)}}); },
     2, 2, {{"bottom", {0, 0, 1}}}},
    {"cone_uniform", "cone",
     [] { return D({{"r1", I(1)}, {"r2", F(0.5)}, {"height", I(2)}, {"uniform", B(true)}}); }, 3, 3,
     {{"top", {0, 0, 1}}, {"bottom", {0, 0, -1}}}},
    {"prism_with_hole", "prism",
     [] {
       return D({{"points", kSquare},
                 {"holes", L({L({P2(0.5, 0.5), P2(1, 0.5), P2(1, 1), P2(0.5, 1)})})},
                 {"height", I(1)},
                 {"position", P(0, 0, 5)}});
     },
     10, 2, {{"bottom", {0, 0, -1}}, {"top", {0, 0, 1}}}},
    {"torus", "torus", [] { return D({{"major_radius", I(2)}, {"minor_radius", F(0.5)}, {"axis", P(1, 1, 0)}}); }, 1, 0,
     {}},
    {"wedge", "wedge", [] { return D({{"size", P(2, 1, 1)}, {"top_x", F(0.5)}}); }, 6, 0, {}},
    {"sweep", "sweep", [] { return D({{"path", L({P(0, 0, 0), P(0, 0, 1), P(1, 0, 2)})}, {"radius", F(0.2)}}); }, 4, 0,
     {}},
    {"helix", "helix",
     [] { return D({{"radius", I(1)}, {"pitch", F(0.5)}, {"turns", F(1.5)}, {"wire_radius", F(0.1)}}); }, 38, 0, {}},
    {"loft", "loft",
     [] {
       return D({{"profile_a", L({P(0, 0, 0), P(2, 0, 0), P(2, 2, 0), P(0, 2, 0)})},
                 {"profile_b", L({P(0.5, 0.5, 1), P(1.5, 0.5, 1), P(1.5, 1.5, 1), P(0.5, 1.5, 1)})}});
     },
     3, 0, {}},
    {"revolve_quarter", "revolve",
     [] {
       return D({{"points", L({P2(1, 0), P2(2, 0), P2(2, 1), P2(1, 1)})}, {"angle", I(90)}, {"axis", P(0, 0, 1)}});
     },
     // Angle zero lies along +y for the +z axis; the quarter turns towards -x.
     6, 6, {{"start", {1, 0, 0}}, {"end", {0, -1, 0}}}},
    {"revolve_full_with_arc", "revolve",
     [] {
       return D({{"points", L({P2(1, 0), P2(2, 0), P2(2, 1), P2(1, 1)})},
                 {"edges", L({S("line"), D({{"arc", F(0.3)}}), S("line"), D({{"line", None()}})})}});
     },
     4, 4, {}},
    {"triangles", "triangles",
     [] {
       return D({{"verts", L({P(0, 0, 0), P(1, 0, 0), P(0, 1, 0), P(0, 0, 1)})},
                 {"tris", L({L({I(0), I(2), I(1)}), L({I(0), I(1), I(3)}), L({I(0), I(3), I(2)}),
                             L({I(1), I(2), I(3)})})}});
     },
     4, 0, {}},
    {"import_stl", "import", [] { return D({{"path", S(kData + "cube_ascii.stl")}}); }, 6, 0, {}},
    {"import_obj", "import", [] { return D({{"path", S(kData + "meshio_torus.obj")}, {"crease_deg", I(60)}}); }, 1, 0,
     {}},
};

class ShapeSolid : public ::testing::TestWithParam<SolidCase> {};

// A failed build is reported with its message before any other check runs.
TEST_P(ShapeSolid, IsAClosedOutwardSolidWithItsNamedRoles) {
  const SolidCase& c = GetParam();
  const Shape s = shape(c.kind, c.fields());
  const auto f = s.faceted(std::nullopt);
  ASSERT_TRUE(f.has_value()) << f.error().message();
  EXPECT_TRUE(geom::testing::is_closed(f->tris));
  EXPECT_TRUE(geom::testing::is_consistent(*f));
  EXPECT_TRUE(geom::validate_closed(*f).has_value());
  // A positive signed volume means the triangles wind outward overall.
  EXPECT_GT(geom::signed_volume(f->tris), 0.0);
  EXPECT_EQ(f->surfaces.size(), c.faces);
  const std::vector<std::string> names = s.role_names();
  EXPECT_EQ(names.size(), c.named);
  // Every role has triangles.
  std::vector<std::size_t> per_role(f->surfaces.size(), 0);
  // tri_surface gives each triangle's surface index; a surface with no triangles would leave its
  // count at zero.
  for (const std::uint32_t r : f->tri_surface) ++per_role[r];
  for (std::size_t r = 0; r < per_role.size(); ++r) EXPECT_GT(per_role[r], 0u) << "role " << r;
  for (const RoleFace& rf : c.flat) {
    const auto at = std::find(names.begin(), names.end(), rf.role);
    ASSERT_NE(at, names.end()) << rf.role;
    // A role's index in role_names is used as its surface index, which the test relies on.
    const auto role = static_cast<std::uint32_t>(at - names.begin());
    EXPECT_EQ(f->surfaces[role].tag(), SurfaceKind::kPlane) << rf.role;
    for (std::size_t i = 0; i < f->tris.size(); ++i) {
      if (f->tri_surface[i] != role) continue;
      const Vec3 n = normal_of(f->tris[i]);
      const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      // A normalised dot product above 0.999 keeps each triangle within about 2.6 degrees of the
      // stated outward direction.
      EXPECT_GT((n[0] * rf.outward[0] + n[1] * rf.outward[1] + n[2] * rf.outward[2]) / len, 0.999) << rf.role;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, ShapeSolid, ::testing::ValuesIn(kSolids),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ShapeSolidPlacement, BoxPositionIsTheMinimumCornerAndPrismSitsOnItsPosition) {
  const auto box = build("box", D({{"size", P(1, 1, 1)}, {"position", P(1, 2, 3)}}));
  ASSERT_TRUE(box.has_value());
  // The box spans position to position + size, so position is its minimum corner.
  EXPECT_EQ(bounds(*box).lo, (Vec3{1, 2, 3}));
  EXPECT_EQ(bounds(*box).hi, (Vec3{2, 3, 4}));
  const auto prism = build("prism", D({{"points", kSquare}, {"height", F(1.5)}, {"position", P(0, 0, 5)}}));
  ASSERT_TRUE(prism.has_value());
  // The prism's base sits at the position's z and reaches up by the height: from 5 to 6.5.
  EXPECT_EQ(bounds(*prism).lo[2], 5.0);
  EXPECT_EQ(bounds(*prism).hi[2], 6.5);
}

TEST(ShapeSolidPlacement, AxesAreNormalisedAndScaledByTheHeight) {
  const auto cyl = build("cylinder", D({{"radius", I(1)}, {"height", I(3)}, {"axis", P(0, 0, 2)}}));
  ASSERT_TRUE(cyl.has_value());
  // The axis (0, 0, 2) is normalised and then scaled by the height 3, so the cylinder spans z from
  // 0 to 3.
  EXPECT_EQ(bounds(*cyl).lo[2], 0.0);
  EXPECT_EQ(bounds(*cyl).hi[2], 3.0);
  // Axes whose squared length leaves the double range still point the right way.
  for (const Vec3& axis : {Vec3{1e200, 0, 0}, Vec3{1e-200, 0, 0}, Vec3{0, 3e-170, 4e-170}, Vec3{0, 3e170, 4e170}}) {
    const auto f = build("cylinder", D({{"radius", F(0.1)}, {"height", I(5)}, {"axis", P(axis[0], axis[1], axis[2])}}));
    ASSERT_TRUE(f.has_value()) << f.error().message();
    const Box3 b = bounds(*f);
    // Dividing by the largest component before hypot keeps the expected values finite. For (0,
    // 3e170, 4e170): a = 4e170, hypot = 1.25, and the reaches are y = 3 and z = 4.
    const double a = std::fmax(std::fabs(axis[0]), std::fmax(std::fabs(axis[1]), std::fabs(axis[2])));
    for (int k = 0; k < 3; ++k) {
      const double reach = 5.0 * axis[k] / (a * std::hypot(axis[0] / a, axis[1] / a, axis[2] / a));
      // Axis components that are zero expect the radius 0.1 as the upper bound. The 0.11 tolerance
      // also covers the radius's share along the other axes, such as 0.08 in y for the (0, 3, 4)
      // direction.
      EXPECT_NEAR(b.hi[k], std::fmax(reach, 0.0) + (axis[k] == 0 ? 0.1 : 0.0), 0.11) << k;
    }
  }
}

TEST(ShapeSolidPlacement, ZeroAxesAreRefusedBeforeAnyBuilding) {
  const std::pair<std::string, Value> cases[] = {
      {"cylinder", D({{"radius", I(1)}, {"height", I(1)}, {"axis", P(0, 0, 0)}})},
      {"cylinder", D({{"radius", I(-1)}, {"height", I(1)}, {"axis", P(0, 0, 0)}, {"uniform", B(true)}})},
      {"cone", D({{"r1", I(1)}, {"r2", I(0)}, {"height", I(1)}, {"axis", P(0, -0.0, 0)}})},
      {"torus", D({{"major_radius", I(2)}, {"minor_radius", I(1)}, {"axis", P(0, 0, 0)}})},
      {"naca0012", D({{"chord", I(1)}, {"span", I(1)}, {"span_axis", P(0, 0, 0)}})},
  };
  // The axis is looked at first, whatever else is wrong.
  for (const auto& [kind, fields] : cases) {
    const auto f = build(kind, fields);
    ASSERT_FALSE(f.has_value()) << kind;
    EXPECT_EQ(f.error().message(), "axis must be nonzero") << kind;
  }
}

// Without maxh the level rises by one each time the segment count doubles from 24: below 24 gives
// 2, and 192 or more gives 6. A positive finite maxh can raise the level, up to 6. Zero, negative,
// NaN or infinite maxh is ignored.
TEST(SphereLevel, FollowsSegmentsAndTheTargetSizeWithinOneToSix) {
  struct Case {
    std::uint64_t segments;
    double radius;
    std::optional<double> maxh;
    std::uint64_t level;
  };
  const Case cases[] = {
      {0, 1, {}, 2},     {10, 1, {}, 2},   {23, 1, {}, 2},     {24, 1, {}, 3},       {47, 1, {}, 3},
      {48, 1, {}, 4},    {95, 1, {}, 4},   {96, 1, {}, 5},     {191, 1, {}, 5},      {192, 1, {}, 6},
      {~0ull, 1, {}, 6}, {24, 1, 0.1, 4},  {24, 1, 1e-300, 6}, {24, 1e300, 1e-300, 6}, {24, 1, 0.0, 3},
      {24, 1, -1.0, 3},  {24, 1, NAN, 3},  {24, 1, INFINITY, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sphere_level(c.segments, c.radius, c.maxh), c.level)
        << c.segments << " " << c.radius << " " << c.maxh.value_or(-99);
  }
  // Radius 1 with maxh 0.1 is level 4: 20 · 4^4 triangles.
  const auto f = build("sphere", D({{"radius", I(1)}}), 0.1);
  ASSERT_TRUE(f.has_value());
  // Level 4 gives 20 times 4^4, which is 5120 triangles.
  EXPECT_EQ(f->tris.size(), 5120u);
}

TEST(UniformRows, FollowTheArcLengthPerSegmentRoundedHalfToEven) {
  constexpr double kTwoPi = 6.283185307179586;
  // The arc length of one segment on a unit radius: 2π/24, about 0.2618.
  const double c = kTwoPi * 1.0 / 24.0;
  // These two asserts make sure the half-way quotients are exact in double, so the rounding cases
  // below really are ties.
  ASSERT_EQ((2.5 * c) / c, 2.5);
  ASSERT_EQ((3.5 * c) / c, 3.5);
  // A height of 2 divided by 0.2618 is about 7.64, which rounds to 8 rows.
  EXPECT_EQ(uniform_rows(std::nullopt, 1.0, 2.0, 24), 8u);
  // A tie of 2.5 rounds to the even 2, and 3.5 rounds to 4.
  EXPECT_EQ(uniform_rows(std::nullopt, 1.0, 2.5 * c, 24), 2u);
  EXPECT_EQ(uniform_rows(std::nullopt, 1.0, 3.5 * c, 24), 4u);
  EXPECT_EQ(uniform_rows(5u, 1.0, 2.0, 24), 5u);
  // A non-positive height, a non-positive radius or zero segments each give a single row.
  EXPECT_EQ(uniform_rows(std::nullopt, 1.0, -2.0, 24), 1u);
  EXPECT_EQ(uniform_rows(std::nullopt, 0.0, 2.0, 24), 1u);
  EXPECT_EQ(uniform_rows(std::nullopt, -1.0, 2.0, 24), 1u);
  EXPECT_EQ(uniform_rows(std::nullopt, 1.0, 2.0, 0), 1u);
  // An enormous quotient saturates at the largest uint64 instead of wrapping.
  EXPECT_EQ(uniform_rows(std::nullopt, 1.0, 1e300, 24), ~0ull);

  // Rows given are used whatever the height; ignored when the wall is not uniform.
  const auto five = build("cylinder", D({{"radius", I(1)}, {"height", I(100)}, {"uniform", B(true)}, {"rows", I(5)}}));
  ASSERT_TRUE(five.has_value());
  // Five rows of 24 quads give 2 × 24 × 5 wall triangles, plus 24 triangles for each of the two
  // caps.
  EXPECT_EQ(five->tris.size(), 2u * 24 * 5 + 2 * 24);
  const auto plain = build("cylinder", D({{"radius", I(1)}, {"height", I(100)}, {"rows", I(5)}}));
  ASSERT_TRUE(plain.has_value());
  // Without uniform the rows field is ignored: one wall row (48 triangles) plus two caps (48).
  EXPECT_EQ(plain->tris.size(), 4u * 24);
  // Zero segments still derive rows, then the builder refuses the segments.
  const auto none =
      build("cylinder", D({{"radius", I(1)}, {"height", I(1)}, {"uniform", B(true)}, {"segments", I(0)}}));
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(), "need >= 3 segments and >= 1 row");
}

TEST(ShapeSolidSizes, ATargetSizeMustBePositiveAndFinite) {
  // Zero, negative, infinite and NaN maxh are all refused, and the message prints the value
  // through tolvex::show.
  for (const double bad : {0.0, -1.0, double(INFINITY), double(NAN)}) {
    for (const auto& [kind, fields] : {std::pair<std::string, Value>{"sphere", D({{"radius", I(1)}})},
                                       {"box", D({{"size", P(1, 1, 1)}})}}) {
      const auto f = build(kind, fields, bad);
      ASSERT_FALSE(f.has_value()) << kind << " " << bad;
      EXPECT_EQ(f.error().message(), "maxh must be a positive finite size, got " + tolvex::show(bad));
    }
  }
  // A finite target size refines a revolve.
  const Value ring = D({{"points", L({P2(1, 0), P2(2, 0), P2(2, 1), P2(1, 1)})}});
  const auto coarse = build("revolve", ring);
  const auto fine = build("revolve", ring, 0.05);
  ASSERT_TRUE(coarse.has_value() && fine.has_value());
  // With maxh 0.05 the revolve gets more triangles than it does with no target size.
  EXPECT_GT(fine->tris.size(), coarse->tris.size());
}

// Counts that would need more memory than a builder may take fail with a clear message
// before anything is allocated.
TEST(ShapeSolidSizes, CountsBeyondTheBuilderBudgetFailUpFront) {
  const double big = 4611686018427387904.0;  // 2^62
  // Passed as an unsigned integer Value, so the count reaches the builders without conversion to
  // double.
  const Value huge = Value::unsigned_integer(std::uint64_t{1} << 62);
  const std::pair<std::string, Value> cases[] = {
      {"cylinder", D({{"radius", I(1)}, {"height", I(1)}, {"segments", huge}})},
      {"cylinder", D({{"radius", I(1)}, {"height", I(1)}, {"uniform", B(true)}, {"rows", huge}})},
      {"cylinder", D({{"radius", I(1)}, {"height", F(1e30)}, {"uniform", B(true)}})},
      {"cone", D({{"r1", I(1)}, {"r2", I(0)}, {"height", I(1)}, {"segments", huge}})},
      {"cone", D({{"r1", I(1)}, {"r2", I(1)}, {"height", F(big)}, {"uniform", B(true)}})},
      {"icosphere", D({{"radius", I(1)}, {"subdivisions", I(40)}})},
      {"icosphere", D({{"radius", I(1)}, {"subdivisions", huge}})},
      {"naca0012", D({{"chord", I(1)}, {"span", I(1)}, {"n_per_side", huge}})},
      {"naca0012", D({{"chord", I(1)}, {"span", I(1)}, {"n_seg", huge}})},
      {"torus", D({{"major_radius", I(2)}, {"minor_radius", I(1)}, {"tube_segments", huge}})},
      {"sweep", D({{"path", L({P(0, 0, 0), P(0, 0, 1)})}, {"radius", F(0.1)}, {"segments", huge}})},
      {"helix", D({{"radius", I(1)}, {"pitch", I(1)}, {"turns", F(1e30)}, {"wire_radius", F(0.1)}})},
      {"helix",
       D({{"radius", I(1)}, {"pitch", I(1)}, {"turns", I(1)}, {"wire_radius", F(0.1)}, {"points_per_turn", huge}})},
      {"revolve", D({{"points", L({P2(1, 0), P2(2, 0), P2(2, 1)})}, {"segments", huge}})},
  };
  for (const auto& [kind, fields] : cases) {
    const auto f = build(kind, fields);
    ASSERT_FALSE(f.has_value()) << kind;
    EXPECT_EQ(f.error().kind(), Error::Kind::Invalid);
    const std::string& m = f.error().message();
    // Either phrase is accepted, since the budget checks word their refusals in two ways.
    EXPECT_TRUE(m.find("more than") != std::string::npos || m.find("above the limit") != std::string::npos)
        << kind << ": " << m;
  }
}

// A value outside what its kind's builder takes is refused with the builder's own words,
// in the builder's order of checks; where a builder would only assert, the text names the
// kind, the field and the rule instead.
TEST(ShapeSolidErrors, BuilderRefusalsPassThroughAndAssertionsAreNamed) {
  struct Case {
    std::string kind;
    Value fields;
    std::string message;
  };
  const Value three = L({P2(1, 0), P2(2, 0), P2(2, 1)});
  const Value tri = L({P(0, 0, 0), P(1, 0, 0), P(0, 1, 0)});
  // Starts from valid helix fields and replaces any field named in extra, so each case changes
  // only the fields under test. A replaced field moves to the end of the dict.
  auto helix = [](std::vector<std::pair<std::string, Value>> extra) {
    std::vector<std::pair<std::string, Value>> f{
        {"radius", I(1)}, {"pitch", I(1)}, {"turns", I(1)}, {"wire_radius", F(0.1)}};
    for (auto& e : extra) {
      std::erase_if(f, [&](const auto& x) { return x.first == e.first; });
      f.push_back(std::move(e));
    }
    return Value::dict(std::move(f));
  };
  // Several cases combine two bad values to fix which check runs first. A negative radius with two
  // segments reports the segments; with a uniform wall it reports the radius.
  const Case cases[] = {
      {"box", D({{"size", P(1, 0, 1)}}), "box must have positive extent"},
      {"cylinder", D({{"radius", I(1)}, {"height", I(0)}}), "axis must be nonzero"},
      {"cylinder", D({{"radius", I(-1)}, {"height", I(1)}, {"segments", I(2)}}), "need at least 3 segments"},
      {"cylinder", D({{"radius", I(-1)}, {"height", I(1)}, {"uniform", B(true)}, {"rows", I(0)}}),
       "need >= 3 segments and >= 1 row"},
      {"cylinder", D({{"radius", I(-1)}, {"height", I(1)}, {"uniform", B(true)}}),
       "cylinder: `radius` must be positive, got -1"},
      {"sphere", D({{"radius", I(-1)}}), "sphere: `radius` must be positive, got -1"},
      {"icosphere", D({{"radius", I(0)}}), "icosphere: `radius` must be positive, got 0"},
      {"naca0012", D({{"chord", I(1)}, {"span", I(-1)}, {"n_per_side", I(3)}}),
       "naca0012: `n_per_side` must be at least 4, got 3"},
      {"naca0012", D({{"chord", I(1)}, {"span", I(-1)}, {"n_seg", I(1)}}), "extrusion frame must be right-handed"},
      {"naca0012", D({{"chord", I(1)}, {"span", I(1)}, {"n_seg", I(1)}}), "need at least 2 segments"},
      {"cone", D({{"r1", I(0)}, {"r2", I(1)}, {"height", I(1)}}), "radii must be positive (top may be 0)"},
      {"prism", D({{"points", kSquare}, {"height", I(-1)}}), "extrusion frame must be right-handed: (u x v) . h > 0"},
      {"torus", D({{"major_radius", I(1)}, {"minor_radius", I(1)}, {"tube_segments", I(2)}}),
       "torus needs >= 3 segments per ring"},
      {"torus", D({{"major_radius", I(1)}, {"minor_radius", I(1)}}), "torus needs 0 < minor_radius < major_radius"},
      {"wedge", D({{"size", P(1, 1, 0)}, {"top_x", F(1.5)}}), "wedge must have positive extent"},
      {"wedge", D({{"size", P(1, 1, 1)}, {"top_x", F(1.5)}}), "top_x must lie in [0, dx]"},
      {"sweep", D({{"path", L({P(0, 0, 0)})}, {"radius", I(0)}}), "pipe path needs at least 2 points"},
      {"sweep", D({{"path", L({P(0, 0, 0), P(1, 0, 0)})}, {"radius", I(0)}}),
       "sweep: `radius` must be positive, got 0"},
      {"sweep", D({{"path", L({P(0, 0, 0), P(1, 0, 0)})}, {"radius", I(1)}, {"segments", I(2)}}),
       "sweep: `segments` must be at least 3, got 2"},
      {"helix", helix({{"turns", I(0)}}), "helix: `turns` must be positive, got 0"},
      {"helix", helix({{"wire_radius", I(0)}, {"points_per_turn", I(7)}}),
       "helix: `points_per_turn` must be at least 8, got 7"},
      {"helix", helix({{"wire_radius", I(0)}}), "helix: `wire_radius` must be positive, got 0"},
      {"helix", helix({{"segments", I(2)}}), "helix: `segments` must be at least 3, got 2"},
      {"loft", D({{"profile_a", tri}, {"profile_b", L({P(0, 0, 1), P(1, 0, 1)})}}),
       "loft profiles need the same vertex count (>= 3)"},
      {"revolve", D({{"points", three}, {"angle", I(400)}}),
       "revolve: revolve angle 6.981317007977318 is not in (0, 2 pi]"},
      {"revolve", D({{"points", three}, {"edges", L({S("line")})}}),
       "revolve: a revolve profile needs at least 2 vertices, one edge each"},
      {"revolve", D({{"points", L({P2(1, 0), P2(-1, 0), P2(2, 1)})}}),
       "revolve: a revolve profile must stay in r >= 0"},
      {"revolve", D({{"points", three}, {"axis", P(0, 0, 0)}}), "revolve: revolve axis must be nonzero"},
      {"triangles", D({{"verts", tri}, {"tris", L({})}}), "mesh_solid needs at least one triangle"},
      {"triangles", D({{"verts", tri}, {"tris", L({L({I(0), I(1), I(3)})})}}),
       "triangles: `tris` must name points of `verts`: triangle 0 names point 3, but there are only 3"},
  };
  for (const Case& c : cases) {
    const auto f = build(c.kind, c.fields);
    ASSERT_FALSE(f.has_value()) << c.kind;
    EXPECT_EQ(f.error().kind(), Error::Kind::Invalid);
    EXPECT_EQ(f.error().message(), c.message);
  }
}

// Turns two-coordinate points into a list of P2 Values.
Value ring(std::initializer_list<std::array<double, 2>> points) {
  std::vector<Value> items;
  for (const auto& p : points) items.push_back(P2(p[0], p[1]));
  return Value::list(std::move(items));
}

// Rings as many exporters write them, closed by a repeat of the first point, are the
// closed rings; a ring of no area is the builder's to refuse, in its words; every other
// ring that is not simple, and a hole that is not inside the outline or overlaps another,
// is refused naming the ring and the point. Holes may touch.
TEST(ShapeSolidErrors, PrismRingsMustBeSimpleAndHolesInside) {
  struct Case {
    std::string name;
    Value points;
    std::vector<Value> holes;
    std::string message;  // empty: built
  };
  const Value square = ring({{0, 0}, {4, 0}, {4, 4}, {0, 4}});
  const Value small = ring({{1, 1}, {2, 1}, {2, 2}, {1, 2}});
  const Case cases[] = {
      {"closing repeat", ring({{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}}), {}, ""},
      {"hole with a closing repeat", square, {ring({{1, 1}, {2, 1}, {2, 2}, {1, 2}, {1, 1}})}, ""},
      {"holes touching at a corner", square, {small, ring({{2, 2}, {3, 2}, {3, 3}, {2, 3}})}, ""},
      {"closing repeat of a segment", ring({{0, 0}, {4, 0}, {0, 0}}), {}, "degenerate polygon ring"},
      {"repeat inside the ring", ring({{0, 0}, {4, 0}, {4, 4}, {2, 2}, {4, 4}, {0, 4}}), {},
       "prism: `points` repeats its point 2 (4, 4) as point 4"},
      {"ring touching itself at a corner", ring({{0, 0}, {4, 0}, {2, 2}, {4, 4}, {0, 4}, {2, 2}}), {},
       "prism: `points` repeats its point 2 (2, 2) as point 5"},
      {"bow tie", ring({{0, 0}, {4, 3}, {4, 0}, {0, 4}}), {},
       "prism: `points` crosses itself at (2.2857142857142856, 1.7142857142857142), where its edges 0 and 2 meet"},
      {"corner on another edge", ring({{0, 0}, {4, 0}, {4, 4}, {2, 0}, {0, 4}}), {},
       "prism: `points` touches itself at (2, 0), where its edges 0 and 2 meet"},
      {"spike folding back", ring({{0, 0}, {4, 0}, {4, 4}, {4, 2}, {0, 4}}), {},
       "prism: `points` touches itself at (4, 4), where its edges 1 and 2 meet"},
      {"no area", ring({{0, 0}, {1, 1}, {3, 3}}), {}, "degenerate polygon ring"},
      // A ring of no area is the builder's to refuse, before any other ring is looked at.
      {"no area after a ring that is not simple", ring({{0, 0}, {4, 3}, {4, 0}, {0, 4}}), {ring({{1, 1}, {2, 2}})},
       "degenerate polygon ring"},
      {"hole outside", square, {ring({{5, 5}, {6, 5}, {6, 6}})},
       "prism: `holes[0]` is not inside `points`: its point 0 (5, 5) lies outside"},
      {"hole around the outline", square, {ring({{-1, -1}, {5, -1}, {5, 5}, {-1, 5}})},
       "prism: `holes[0]` is not inside `points`: its point 0 (-1, -1) lies outside"},
      {"hole across the outline", square, {small, ring({{3, 1}, {5, 1}, {5, 2}, {3, 2}})},
       "prism: `holes[1]` is not inside `points`: it meets it at (4, 1)"},
      {"hole touching the outline", square, {ring({{4, 2}, {3, 1}, {3, 3}})},
       "prism: `holes[0]` is not inside `points`: it meets it at (4, 2)"},
      {"holes crossing", square, {small, ring({{1.5, 1.5}, {2.5, 1.5}, {2.5, 2.5}, {1.5, 2.5}})},
       "prism: `holes[1]` overlaps `holes[0]` at (2, 1.5)"},
      {"hole in a hole", square, {ring({{1, 1}, {3, 1}, {3, 3}, {1, 3}}), small},
       "prism: `holes[1]` overlaps `holes[0]` at (2, 2)"},
      {"short hole", square, {ring({{1, 1}, {2, 1}})}, "degenerate polygon ring"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case is a prism of height 1, so the volume equals the area.
    const auto f = build("prism", D({{"points", c.points}, {"holes", Value::list(c.holes)}, {"height", I(1)}}));
    if (c.message.empty()) {
      ASSERT_TRUE(f.has_value()) << f.error().message();
      // The 4 by 4 outline gives 16, and each unit-square hole takes away 1.
      EXPECT_NEAR(geom::signed_volume(f->tris), 16.0 - (c.holes.empty() ? 0.0 : 1.0 * c.holes.size()), 1e-12);
    } else {
      ASSERT_FALSE(f.has_value());
      EXPECT_EQ(f.error().kind(), Error::Kind::Invalid);
      EXPECT_EQ(f.error().message(), c.message);
    }
  }
}

// A triangle solid closes as an imported file must, with the file check's words: a
// tetrahedron with a face listed twice once meshed 6 % short without a word, and an open
// surface was taken for one without volume.
TEST(ShapeSolidErrors, TriangleSolidsMustCloseAsImportedFilesMust) {
  // Vertices of the unit corner tetrahedron, with volume 1/6.
  const Value verts = L({P(0, 0, 0), P(1, 0, 0), P(0, 1, 0), P(0, 0, 1)});
  auto tris = [](std::initializer_list<std::array<int, 3>> list) {
    std::vector<Value> out;
    for (const auto& t : list) out.push_back(L({I(t[0]), I(t[1]), I(t[2])}));
    return Value::list(std::move(out));
  };
  const auto closed =
      build("triangles", D({{"verts", verts}, {"tris", tris({{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}})}}));
  ASSERT_TRUE(closed.has_value()) << closed.error().message();
  EXPECT_NEAR(geom::signed_volume(closed->tris), 1.0 / 6.0, 1e-15);
  const std::pair<Value, std::string> refused[] = {
      {tris({{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}, {1, 2, 3}}),
       "triangles: surface not closed: facet 4 duplicates facet 2"},
      {tris({{0, 2, 1}, {0, 1, 3}, {1, 2, 3}}),
       "triangles: surface not closed: edge (0, 1) has 1 incident facets (net winding 1), expected 2 with opposite "
       "orientation"},
      {tris({{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 2, 3}}),
       "triangles: surface not closed: edge (0, 1) has 2 incident facets (net winding 2), expected 2 with opposite "
       "orientation"},
      // The builder drops a triangle without area; the rest is open.
      {tris({{0, 0, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}}),
       "triangles: surface not closed: edge (0, 1) has 1 incident facets (net winding 1), expected 2 with opposite "
       "orientation"},
  };
  for (const auto& [list, message] : refused) {
    const auto f = build("triangles", D({{"verts", verts}, {"tris", list}}));
    ASSERT_FALSE(f.has_value()) << message;
    EXPECT_EQ(f.error().kind(), Error::Kind::Invalid);
    EXPECT_EQ(f.error().message(), message);
  }
}

TEST(ShapeSolidErrors, IcosphereSubdivisionsAreNotClamped) {
  const auto bare = build("icosphere", D({{"radius", I(1)}, {"subdivisions", I(0)}}));
  ASSERT_TRUE(bare.has_value());
  // Zero subdivisions keep the 20 base triangles.
  EXPECT_EQ(bare->tris.size(), 20u);
  const auto seven = build("icosphere", D({{"radius", I(1)}, {"subdivisions", I(7)}}));
  ASSERT_TRUE(seven.has_value());
  // Seven subdivisions give 20 × 4^7 triangles. Unlike sphere_level, which stops at 6, the count
  // is not clamped.
  EXPECT_EQ(seven->tris.size(), 20u * 16384);
}

TEST(ImportPath, ReadsStlByAThreeLetterExtensionInAnyCase) {
  // The table shows a case-insensitive .stl on the last name of the path. A trailing slash is
  // allowed. A name that is only .stl, a longer extension, an .stl folder before another name, and
  // a trailing .. all fail.
  const std::pair<const char*, bool> cases[] = {
      {"a.stl", true},      {"dir/a.STL", true},  {"dir.obj/a.Stl", true}, {"a.b.stl", true},  {"a..stl", true},
      {"a.stl/", true},     {"a.stl.obj", false}, {".stl", false},         {"dir/.stl", false}, {"a", false},
      {"a.stla", false},    {"a.st", false},      {"a.obj", false},        {"dir.stl/a", false}, {"", false},
      {"a.stl/..", false},  {"/", false},
  };
  for (const auto& [path, stl] : cases) EXPECT_EQ(is_stl_path(path), stl) << path;
}

TEST(ImportShape, ReadErrorsAreInvalidInputNamingThePath) {
  const auto missing = build("import", D({{"path", S("/nonexistent/part.stl")}}));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), Error::Kind::Invalid);
  // rfind at position 0 checks that the message starts with the path and the error kind.
  EXPECT_EQ(missing.error().message().rfind("/nonexistent/part.stl: io error: ", 0), 0u) << missing.error().message();

  // A single triangle, which import must refuse as not closed.
  const TempFile open_obj("open_surface.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  const auto open = build("import", D({{"path", S(open_obj.path())}}));
  ASSERT_FALSE(open.has_value());
  EXPECT_EQ(open.error().message().rfind(open_obj.path() + ": surface not closed: edge (", 0), 0u)
      << open.error().message();

  // A coordinate that is not a number gives a parse error prefixed with the path.
  const TempFile garbage("garbage.obj", "v 0 zero 0\n");
  const auto bad = build("import", D({{"path", S(garbage.path())}}));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message().rfind(garbage.path() + ": parse error: ", 0), 0u) << bad.error().message();
}

TEST(ImportShape, YUpTurnsTheFilesYAxisOntoZ) {
  // The cube is three units tall along the file's y axis.
  const TempFile tall("tall_y.obj", cube_obj(3.0));
  const auto as_is = build("import", D({{"path", S(tall.path())}}));
  const auto turned = build("import", D({{"path", S(tall.path())}, {"up", S("Y")}}));
  ASSERT_TRUE(as_is.has_value() && turned.has_value());
  EXPECT_EQ(bounds(*as_is).hi, (Vec3{1, 3, 1}));
  // (x, y, z) -> (x, -z, y)
  EXPECT_EQ(bounds(*turned).lo, (Vec3{0, -1, 0}));
  EXPECT_EQ(bounds(*turned).hi, (Vec3{1, 0, 3}));
  EXPECT_TRUE(geom::testing::is_closed(turned->tris));
  EXPECT_GT(geom::signed_volume(turned->tris), 0.0);
  // The lowercase y is accepted too, and an imported solid has no role names.
  EXPECT_TRUE(shape("import", D({{"path", S(tall.path())}, {"up", S("y")}})).role_names().empty());
}

}  // namespace
}  // namespace tolvex::front
