// Every refusal of the faceted-solid operations, builders, profiles and sheets, with its
// exact message text.
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "geom/faceted.hpp"
#include "geom/build/polygon.hpp"
#include "geom/build/prim.hpp"
#include "geom/build/profile.hpp"
#include "geom/build/sheet.hpp"
#include "geom/build/sweep.hpp"

namespace tolvex::geom {
namespace {

// A quiet NaN fails every ordered comparison. The cases that pass one check that each guard
// refuses it with the same text as the zero or flat value beside it.
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// One refusal: a call returning only success or an Error, so that builders with different result
// types share one test body, and the exact message it must give.
struct ErrorCase {
  const char* name;
  std::function<std::expected<void, Error>()> run;
  const char* message;
};

// googletest prints a failing case by its name alone, not as the raw bytes of its std::function.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

// Keeps only the outcome of a builder: an error is passed on as it is, and any success value is
// dropped.
template <class T>
std::expected<void, Error> drop(std::expected<T, Error> r) {
  if (!r) return std::unexpected(r.error());
  return {};
}

// kO doubles as the zero vector that the axis, normal and basis checks must refuse.
const Vec3 kO{0, 0, 0}, kX{1, 0, 0}, kY{0, 1, 0}, kZ{0, 0, 1};
// Built on first use and shared by the transform cases. The dereference relies on solid_box
// succeeding for the unit cube.
const Faceted& unit_box() {
  static const Faceted box = *solid_box({0, 0, 0}, {1, 1, 1});
  return box;
}
// n default profile edges, one per ring vertex, for cases that then change some of them or none.
std::vector<ProfileEdge> lines(std::size_t n) { return std::vector<ProfileEdge>(n); }
// The unit square, counter-clockwise in its plane, used where a valid ring is needed so that the
// refusal comes from another argument.
const Ring kSquare{{0, 0}, {1, 0}, {1, 1}, {0, 1}};

class BuilderError : public ::testing::TestWithParam<ErrorCase> {};

// Every case must fail, with kind Invalid and this exact text. A case that succeeded stops at the
// ASSERT before error() is read.
TEST_P(BuilderError, RefusesWithItsMessage) {
  const auto r = GetParam().run();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), Error::Kind::Invalid);
  EXPECT_EQ(r.error().message(), GetParam().message);
}

// The counts in the messages follow from the arguments. A frustum of 2^40 segments gives 4 * 2^40
// = 4398046511104. A torus of 100000 by 100000 gives 2 * 100000 * 100000. An icosphere of level 11
// gives 20 * 4^11 = 83886080. An iso cylinder of 2^20 segments and 2^20 rows gives 2 * 2^20 *
// (2^20 + 1) = 2199025352704. At level 2^62 the count overflows a double and prints as inf. Where
// several arguments are wrong at once, as in frustum_segments or scale_zero, the text shows which
// check is met first.
INSTANTIATE_TEST_SUITE_P(
    Messages, BuilderError,
    ::testing::Values(
        ErrorCase{"scale_zero", [] { return drop(unit_box().scaled({1, 0, kNan}, kO)); }, "scale factors must be nonzero"},
        ErrorCase{"rotate_zero_axis", [] { return drop(unit_box().rotated(kO, kO, 1.0)); }, "rotation axis must be nonzero"},
        ErrorCase{"rotate_nan_axis", [] { return drop(unit_box().rotated(kO, {kNan, 0, 1}, 1.0)); },
                  "rotation axis must be nonzero"},
        ErrorCase{"mirror_zero", [] { return drop(unit_box().mirrored(kO, kO)); }, "mirror normal must be nonzero"},
        ErrorCase{"basis_zero", [] { return drop(orthonormal_basis(kO)); }, "axis must be nonzero"},
        ErrorCase{"box_flat", [] { return drop(solid_box({0, 0, 0}, {0, 1, 1})); }, "box must have positive extent"},
        ErrorCase{"box_nan", [] { return drop(solid_box({0, 0, 0}, {1, kNan, 1})); }, "box must have positive extent"},
        ErrorCase{"wedge_flat", [] { return drop(wedge(kO, 1, 0, 1, 0)); }, "wedge must have positive extent"},
        ErrorCase{"wedge_top", [] { return drop(wedge(kO, 1, 1, 1, 1.0000001)); }, "top_x must lie in [0, dx]"},
        ErrorCase{"frustum_segments", [] { return drop(frustum(kO, kO, 2, -1, -1)); }, "need at least 3 segments"},
        ErrorCase{"frustum_radii", [] { return drop(frustum(kO, kZ, 8, 0, 1)); }, "radii must be positive (top may be 0)"},
        ErrorCase{"frustum_axis", [] { return drop(frustum(kO, kO, 8, 1, 1)); }, "axis must be nonzero"},
        ErrorCase{"frustum_huge", [] { return drop(frustum(kO, kZ, std::uint64_t{1} << 40, 1, 1)); },
                  "a frustum would make 4398046511104 triangles, more than the 33554432 one builder makes"},
        ErrorCase{"torus_segments", [] { return drop(torus(kO, kZ, 8, 2, 2, 1)); }, "torus needs >= 3 segments per ring"},
        ErrorCase{"torus_radii", [] { return drop(torus(kO, kZ, 8, 8, 1, 1)); },
                  "torus needs 0 < minor_radius < major_radius"},
        ErrorCase{"torus_huge", [] { return drop(torus(kO, kZ, 100000, 100000, 2, 1)); },
                  "a torus would make 20000000000 triangles, more than the 33554432 one builder makes"},
        ErrorCase{"icosphere_radius", [] { return drop(icosphere(kO, 1, 0)); }, "assertion failed: radius > 0.0"},
        ErrorCase{"icosphere_level", [] { return drop(icosphere(kO, 11, 1)); },
                  "an icosphere of level 11 would make 83886080 triangles, more than the 33554432 one builder makes"},
        ErrorCase{"icosphere_absurd_level", [] { return drop(icosphere(kO, std::uint64_t{1} << 62, 1)); },
                  "an icosphere of level 4611686018427387904 would make inf triangles, more than the 33554432 one "
                  "builder makes"},
        ErrorCase{"cylinder_iso_segments", [] { return drop(cylinder_iso(kO, kZ, 2, 1, 1)); },
                  "need >= 3 segments and >= 1 row"},
        ErrorCase{"cylinder_iso_rows", [] { return drop(cylinder_iso(kO, kZ, 3, 0, 1)); },
                  "need >= 3 segments and >= 1 row"},
        ErrorCase{"cylinder_iso_radius", [] { return drop(cylinder_iso(kO, kZ, 4, 1, 0)); },
                  "assertion failed: radius > 0.0"},
        ErrorCase{"cylinder_iso_axis", [] { return drop(cylinder_iso(kO, kO, 4, 1, 1)); }, "axis must be nonzero"},
        ErrorCase{"cylinder_iso_huge", [] { return drop(cylinder_iso(kO, kZ, 1u << 20, 1u << 20, 1)); },
                  "an iso cylinder would make 2199025352704 triangles, more than the 33554432 one builder makes"},
        ErrorCase{"frustum_iso_radii", [] { return drop(frustum_iso(kO, kZ, 4, 1, 1, -1)); },
                  "radii must be positive (top may be 0)"},
        ErrorCase{"mesh_solid_empty", [] { return drop(mesh_solid({}, {})); }, "mesh_solid needs at least one triangle"},
        ErrorCase{"mesh_solid_flat",
                  [] {
                    // Four points in the plane z = 0, each triangle listed again with the opposite
                    // winding, so the signed volumes cancel to zero.
                    const std::vector<Vec3> p{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
                    const std::vector<std::array<std::uint32_t, 3>> t{{0, 1, 2}, {1, 3, 2}, {0, 2, 1}, {1, 2, 3}};
                    return drop(mesh_solid(p, t));
                  },
                  "degenerate mesh_solid (zero volume)"},
        ErrorCase{"mesh_solid_index",
                  [] {
                    // A single point, and a triangle naming 0 twice and 4294967295, the largest
                    // uint32_t. The message reports that last index for triangle 0.
                    const std::vector<Vec3> p{{0, 0, 0}};
                    const std::vector<std::array<std::uint32_t, 3>> t{{0, 0, 4294967295u}};
                    return drop(mesh_solid(p, t));
                  },
                  "mesh_solid triangle 0 names point 4294967295, but there are only 1 points"},
        ErrorCase{"profile_no_length",
                  [] { return drop(profile_pieces(Ring{{0, 0}, {1, 0}, {1, 0}, {0, 1}}, lines(4), std::nullopt, 0.01)); },
                  "profile edge 1 has no length"},
        ErrorCase{"profile_bulge",
                  [] {
                    // Three straight edges, with the closing edge 2 made an arc of bulge 1e6. The
                    // message prints the bulge without an exponent.
                    auto e = lines(3);
                    e[2].kind = ProfileEdge::Arc{1e6};
                    return drop(profile_pieces(Ring{{0, 0}, {1, 0}, {0, 1}}, e, std::nullopt, 0.01));
                  },
                  "profile edge 2: bulge 1000000 is not finite"},
        ErrorCase{"profile_spline",
                  [] {
                    // Edge 0 becomes a spline with one interior point, one short of the two it
                    // needs.
                    auto e = lines(3);
                    e[0].kind = ProfileEdge::Spline{{{0.5, -0.2}}};
                    return drop(profile_pieces(Ring{{0, 0}, {1, 0}, {0, 1}}, e, std::nullopt, 0.01));
                  },
                  "profile edge 0: a spline needs at least 2 interior points"},
        ErrorCase{"profile_tiny_size",
                  [] {
                    // Two vertices 1000 apart joined by two arcs of bulge 1, sampled at size 1e-6.
                    // The samples edge 0 would take pass the per-builder cap, so it is refused.
                    auto e = lines(2);
                    e[0].kind = ProfileEdge::Arc{1};
                    e[1].kind = ProfileEdge::Arc{1};
                    return drop(profile_pieces(Ring{{0, 0}, {1000, 0}}, e, 1e-6, 0.01));
                  },
                  "profile edge 0 would take 2356194491 samples, more than the 33554432 one builder makes"},
        ErrorCase{"prism_left_handed", [] { return drop(extrude_polygon(kSquare, {}, kO, kX, kY, {0, 0, -1})); },
                  "extrusion frame must be right-handed: (u x v) . h > 0"},
        ErrorCase{"prism_collinear", [] { return drop(extrude_polygon(Ring{{0, 0}, {1, 1}, {2, 2}}, {}, kO, kX, kY, kZ)); },
                  "degenerate polygon ring"},
        ErrorCase{"prism_crossing", [] { return drop(extrude_polygon(Ring{{0, 0}, {3, 2}, {3, 0}, {0, 3}}, {}, kO, kX, kY, kZ)); },
                  "simple polygon input produces only explicit vertices"},
        ErrorCase{"extrude_profile_short", [] { return drop(extrude_profile(Ring{{0, 0}}, lines(1), kO, kX, kY, kZ, std::nullopt, 0.01)); },
                  "a profile needs at least 2 vertices, one edge each"},
        ErrorCase{"extrude_profile_frame",
                  [] { return drop(extrude_profile(kSquare, lines(4), kO, {2, 0, 0}, kY, kZ, std::nullopt, 0.01)); },
                  "an extrusion needs an orthonormal frame and a sweep along u x v"},
        ErrorCase{"extrude_profile_no_area",
                  [] { return drop(extrude_profile(Ring{{0, 0}, {1, 0}, {2, 0}}, lines(3), kO, kX, kY, kZ, std::nullopt, 0.01)); },
                  "the profile encloses no area"},
        ErrorCase{"spline_extrusion_frame",
                  [] { return drop(extrude_spline_profile(*naca0012_profile(4, 1), 8, kO, kX, kY, kX)); },
                  "extrusion frame must be right-handed"},
        ErrorCase{"spline_extrusion_segments",
                  [] { return drop(extrude_spline_profile(*naca0012_profile(4, 1), 1, kO, kX, kY, kZ)); },
                  "need at least 2 segments"},
        ErrorCase{"naca_points", [] { return drop(naca0012_profile(3, 1)); }, "assertion failed: n_per_side >= 4"},
        ErrorCase{"naca_huge", [] { return drop(naca0012_profile(5000, 1)); }, "n_per_side 5000 is above the limit of 1024"},
        ErrorCase{"disk_segments", [] { return drop(sheet_disk(kO, kX, kY, 2)); }, "assertion failed: segments >= 3"},
        ErrorCase{"sheet_polygon_short", [] { return drop(sheet_polygon(Ring{{0, 0}, {1, 0}}, {}, kO, kX, kY)); },
                  "planar facet needs at least 3 vertices"},
        ErrorCase{"sheet_polygon_hole",
                  [] { return drop(sheet_polygon(kSquare, std::vector<Ring>{{{0.2, 0.2}, {0.4, 0.2}}}, kO, kX, kY)); },
                  "hole loop needs at least 3 vertices"},
        ErrorCase{"triangulate_short", [] { return drop(triangulate_polygon(Ring{{0, 0}, {1, 1}}, {})); },
                  "polygon needs at least 3 vertices"}),
    [](const auto& info) { return std::string(info.param.name); });

// Every builder at the scale s: inside the kernel's range it builds, outside it refuses
// with the range's text. At 1e300 and 1e-300 the builders came back with false errors
// ("axis must be nonzero", "degenerate loft", "pipe path doubles back on itself", "no
// generic parity target found in 32 attempts") or with solids the kernel could not take.
struct ScaledBuilder {
  // Runs the builder with its lengths and coordinates in units of s, while counts, levels and
  // angles stay fixed.
  const char* name;
  std::function<std::expected<void, Error>(double)> run;
};

void PrintTo(const ScaledBuilder& c, std::ostream* os) { *os << c.name; }

class BuilderOutOfRange : public ::testing::TestWithParam<ScaledBuilder> {};

TEST_P(BuilderOutOfRange, RefusesScalesTheKernelCannotTake) {
  const auto& run = GetParam().run;
  // 1, 2^127 and 2^-127 lie inside the 2^-128 to 2^128 range named below, so every builder must
  // succeed at all three. The streamed message is evaluated only on failure, so error() is read
  // only when r holds one.
  for (const double s : {1.0, 0x1p127, 0x1p-127}) {
    const auto r = run(s);
    EXPECT_TRUE(r) << s << ": " << r.error().message();
  }
  // 1e-300 is below 2^-128, so the refusal quotes the largest side of the shape's box.
  const std::string small =
      "the shape spans only 1e-300 (the largest side of its box), below 2^-128 (about 2.9e-39), where the "
      "kernel's arithmetic does not reach: scale the model up";
  const std::string beyond =
      " 1e300 is beyond 2^128 (about 3.4e38) in magnitude, where the kernel's arithmetic does not reach: scale the "
      "model down";
  // The tiny scale must give exactly this text for every builder, whatever its inputs.
  const auto tiny = run(1e-300);
  ASSERT_FALSE(tiny);
  EXPECT_EQ(tiny.error().kind(), Error::Kind::Invalid);
  EXPECT_EQ(tiny.error().message(), small);
  const auto huge = run(1e300);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().kind(), Error::Kind::Invalid);
  const std::string text = huge.error().message();
  // At 1e300 a builder may find a coordinate or a length out of range, so either word may open the
  // message; the rest of the text is fixed.
  EXPECT_TRUE(text == "coordinate" + beyond || text == "length" + beyond) << text;
}

// Each shape stays well-formed at every scale: the wedge's top at s/2 inside [0, s], the torus
// tube a quarter of its ring radius. The only thing that can make a builder refuse is the
// magnitude of s.
INSTANTIATE_TEST_SUITE_P(
    Scales, BuilderOutOfRange,
    ::testing::Values(
        ScaledBuilder{"box", [](double s) { return drop(solid_box({0, 0, 0}, {s, s, s})); }},
        ScaledBuilder{"wedge", [](double s) { return drop(wedge({s, 0, 0}, s, s, s, s / 2)); }},
        ScaledBuilder{"frustum", [](double s) { return drop(frustum(kO, {0, 0, s}, 16, s, s / 2)); }},
        ScaledBuilder{"torus", [](double s) { return drop(torus(kO, kZ, 16, 8, s, s / 4)); }},
        ScaledBuilder{"icosphere", [](double s) { return drop(icosphere({s, 0, 0}, 1, s)); }},
        ScaledBuilder{"cylinder_iso", [](double s) { return drop(cylinder_iso(kO, {0, 0, s}, 8, 2, s)); }},
        ScaledBuilder{"frustum_iso", [](double s) { return drop(frustum_iso(kO, {0, 0, s}, 8, 2, s, s / 2)); }},
        ScaledBuilder{"mesh_solid",
                      [](double s) {
                        // A tetrahedron with legs of length s, each triangle wound so its normal
                        // points out of the solid.
                        const std::vector<Vec3> p{{0, 0, 0}, {s, 0, 0}, {0, s, 0}, {0, 0, s}};
                        const std::vector<std::array<std::uint32_t, 3>> t{{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
                        return drop(mesh_solid(p, t));
                      }},
        ScaledBuilder{"pipe",
                      [](double s) {
                        // Two legs of length s meeting at a right angle at (s, 0, 0), with a pipe
                        // radius of s/10.
                        const std::vector<Vec3> path{{0, 0, 0}, {s, 0, 0}, {s, s, 0}};
                        return drop(pipe(path, 8, s / 10));
                      }},
        ScaledBuilder{"helix", [](double s) { return drop(helix(kO, 8, 6, s, s / 2, 1.5, s / 10)); }},
        ScaledBuilder{"loft",
                      [](double s) {
                        // Two copies of one triangle, the second lifted by s along z.
                        const std::vector<Vec3> a{{0, 0, 0}, {s, 0, 0}, {0, s, 0}}, b{{0, 0, s}, {s, 0, s}, {0, s, s}};
                        return drop(loft(a, b));
                      }},
        ScaledBuilder{"extrude_polygon",
                      [](double s) {
                        // A square of side s swept by s along z, in a right-handed frame, gives a
                        // cube of edge s.
                        const Ring r{{0, 0}, {s, 0}, {s, s}, {0, s}};
                        return drop(extrude_polygon(r, {}, kO, kX, kY, {0, 0, s}));
                      }},
        ScaledBuilder{"extrude_profile",
                      [](double s) {
                        // The same square with straight profile edges, one per vertex, swept by s
                        // along z.
                        const Ring r{{0, 0}, {s, 0}, {s, s}, {0, s}};
                        return drop(extrude_profile(r, lines(4), kO, kX, kY, {0, 0, s}, std::nullopt, 0.01));
                      }},
        ScaledBuilder{"revolve",
                      [](double s) {
                        // A square of side s whose nearer side lies s from the origin in its
                        // profile plane, revolved through 2π about the z axis.
                        const Ring r{{s, 0}, {2 * s, 0}, {2 * s, s}, {s, s}};
                        return drop(revolve(r, lines(4), kO, kZ, std::nullopt, 8, 6.283185307179586, 0.01));
                      }},
        ScaledBuilder{"sheet_disk", [](double s) { return drop(sheet_disk(kO, {s, 0, 0}, {0, s, 0}, 8)); }},
        ScaledBuilder{"sheet_polygon",
                      [](double s) {
                        // A square sheet of side s in the xy plane, with no holes.
                        const Ring r{{0, 0}, {s, 0}, {s, s}, {0, s}};
                        return drop(sheet_polygon(r, {}, kO, kX, kY));
                      }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvex::geom
