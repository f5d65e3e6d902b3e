/*
 * Checks how a shape kind and its fields are read into Shape values, both through a table of
 * expected failure texts and through direct reads of each kind. Each kMessages row gives a test
 * name, a kind, the fields and the exact message. The parameterised suite sends every row through
 * expect_message<Shape> and names each test after its row. The typed tests go through read_as,
 * which calls read_kind for one alternative of Shape. They check default values, the looser forms
 * the reader accepts, parse_up's handling of case, and the role names a built shape reports.
 */
#include "front/shapes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "front/kind_reading.hpp"
#include "front/values.hpp"

namespace tolvex::front {
namespace {

using namespace testing;

// Fields for a box with only its required size. Rows use it when the fields must read correctly so
// that the only failure is in the kind name, for example its case or trailing space.
Value unit_box() { return D({{"size", P(1, 1, 1)}}); }

// Puts the given edges value beside a valid three-point profile, so each revolve row differs from
// the others only in its edges entry.
Value revolve_with_edges(Value edges) {
  return D({{"points", L({P2(1, 0), P2(2, 0), P2(2, 1)})}, {"edges", std::move(edges)}});
}

// Builds a one-entry mapping whose key is the given value instead of a string. The key-type check
// then fails before any field name is looked up.
Value non_str_keyed(Value key) {
  return Value::map(Value::Map{{std::move(key)}, {P(1, 1, 1)}});
}

// Every text a reading of shape fields can end with, one row per situation.
const MessageCase kMessages[] = {
    {"kind_is_case_sensitive", "Box", unit_box(), "unknown shape \"Box\""},
    {"kind_is_not_trimmed", "box ", unit_box(), "unknown shape \"box \""},
    {"kind_quoted_with_escapes", "b\"o\\x\n", unit_box(), "unknown shape \"b\\\"o\\\\x\\n\""},
    {"unknown_kind_ignores_the_fields", "blob", I(3), "unknown shape \"blob\""},
    {"fields_not_a_mapping", "box", L({}), "box: unexpected type: 'list' object cannot be converted to 'Mapping'"},
    {"key_not_a_string", "box", non_str_keyed(I(0)), "box: dict keys must have type str"},
    {"unknown_field_of_two", "box", D({{"pos", P(0, 0, 0)}}),
     "box: unknown field `pos`, expected `size` or `position`"},
    {"unknown_field_of_many", "cylinder", D({{"radius", I(1)}, {"h", I(1)}}),
     "cylinder: unknown field `h`, expected one of `radius`, `height`, `position`, `axis`, `segments`, `uniform`, "
     "`rows`"},
    {"duplicate_field", "box",
     Value::map(Value::Map{{S("size"), S("size")}, {P(1, 1, 1), P(1, 1, 1)}}).named("Mapping"),
     "box: duplicate field `size`"},
    {"box_missing_size", "box", D({}), "box: missing field `size`"},
    {"cylinder_missing_height", "cylinder", D({{"radius", I(1)}}), "cylinder: missing field `height`"},
    {"cone_reports_r1_first", "cone", D({}), "cone: missing field `r1`"},
    {"point_of_wrong_length", "box", D({{"size", P2(1, 1)}}), "box: expected sequence of length 3, got 2"},
    {"point_not_a_sequence", "box", D({{"size", I(5)}}),
     "box: unexpected type: 'int' object cannot be converted to 'Sequence'"},
    {"point_as_ndarray", "box", D({{"size", Obj("numpy.ndarray")}}),
     "box: unexpected type: 'numpy.ndarray' object cannot be converted to 'Sequence'"},
    {"value_error_wins_over_later_unknown_key", "box", D({{"size", I(5)}, {"pos", I(0)}}),
     "box: unexpected type: 'int' object cannot be converted to 'Sequence'"},
    {"unknown_key_wins_over_later_value_error", "box", D({{"pos", I(0)}, {"size", I(5)}}),
     "box: unknown field `pos`, expected `size` or `position`"},
    {"segments_none", "cylinder", D({{"radius", I(1)}, {"height", I(1)}, {"segments", None()}}),
     "cylinder: TypeError: 'NoneType' object cannot be interpreted as an integer"},
    {"segments_float", "sphere", D({{"radius", I(1)}, {"segments", F(24.0)}}),
     "sphere: TypeError: 'float' object cannot be interpreted as an integer"},
    {"segments_negative", "torus", D({{"major_radius", I(2)}, {"minor_radius", I(1)}, {"segments", I(-3)}}),
     "torus: OverflowError: can't convert negative int to unsigned"},
    {"count_too_big", "icosphere", D({{"radius", I(1)}, {"subdivisions", Value::wide_integer(1e20)}}),
     "icosphere: OverflowError: int too big to convert"},
    {"number_from_str", "sphere", D({{"radius", S("1")}}), "sphere: TypeError: must be real number, not str"},
    {"flag_whose_truth_fails", "cylinder",
     D({{"radius", I(1)}, {"height", I(1)},
        {"uniform", Value::object("numpy.ndarray", Value::Object{0.0, Value::Int{},
                                                                  std::unexpected("ValueError: ambiguous truth")})}}),
     "cylinder: ValueError: ambiguous truth"},
    {"triangle_index_negative", "triangles", D({{"verts", L({P(0, 0, 0)})}, {"tris", L({L({I(0), I(-1), I(0)})})}}),
     "triangles: OverflowError: out of range integral type conversion attempted"},
    {"triangle_index_past_u32", "triangles",
     D({{"verts", L({P(0, 0, 0)})}, {"tris", L({L({I(0), I(4294967296), I(0)})})}}),
     "triangles: OverflowError: out of range integral type conversion attempted"},
    {"triangle_of_wrong_length", "triangles", D({{"verts", L({})}, {"tris", L({L({I(0), I(1)})})}}),
     "triangles: expected sequence of length 3, got 2"},
    {"text_not_a_string", "import", D({{"path", Obj("PosixPath")}}),
     "import: unexpected type: 'PosixPath' object cannot be converted to 'str'"},
    {"up_axis_unknown", "import", D({{"path", S("a.stl")}, {"up", S("X")}}),
     "import: unknown up axis \"x\" (expected \"y\" or \"z\")"},
    {"edge_neither_str_nor_dict", "revolve", revolve_with_edges(L({I(1)})),
     "revolve: expected either a str or dict for enum"},
    {"edge_dict_of_two_keys", "revolve", revolve_with_edges(L({D({{"arc", F(0.5)}, {"line", None()}})})),
     "revolve: expected tagged enum dict to have exactly 1 key"},
    {"edge_dict_of_no_key", "revolve", revolve_with_edges(L({D({})})),
     "revolve: expected tagged enum dict to have exactly 1 key"},
    {"edge_dict_key_not_a_string", "revolve",
     revolve_with_edges(L({Value::map(Value::Map{{I(1)}, {None()}})})), "revolve: dict keys must have type str"},
    {"edge_variant_unknown", "revolve", revolve_with_edges(L({S("curve")})),
     "revolve: unknown variant `curve`, expected one of `line`, `arc`, `spline`"},
    {"edge_variant_unknown_as_key", "revolve", revolve_with_edges(L({D({{"Arc", F(1)}})})),
     "revolve: unknown variant `Arc`, expected one of `line`, `arc`, `spline`"},
    {"edge_arc_without_value", "revolve", revolve_with_edges(L({S("arc")})),
     "revolve: invalid type: unit variant, expected newtype variant"},
    {"edge_spline_without_value", "revolve", revolve_with_edges(L({S("spline")})),
     "revolve: invalid type: unit variant, expected newtype variant"},
    {"edge_arc_bulge_not_a_number", "revolve", revolve_with_edges(L({D({{"arc", S("half")}})})),
     "revolve: TypeError: must be real number, not str"},
    {"infinite_coordinate", "box", D({{"size", P(INFINITY, 1, 1)}}), "box: `size` must be finite, got inf"},
    // A NaN that a builder's check would refuse is left to it; an infinity is not.
    {"infinite_size", "sphere", D({{"radius", F(INFINITY)}}), "sphere: `radius` must be finite, got inf"},
    {"nan_position", "sphere", D({{"radius", F(1)}, {"position", P(NAN, 0, 0)}}),
     "sphere: `position` must be finite, got NaN"},
    {"nan_in_a_point_list", "sweep", D({{"path", L({P(0, 0, 0), P(0, NAN, 0)})}}),
     "sweep: `path` must be finite, got NaN"},
    {"infinite_bulge", "revolve", revolve_with_edges(L({D({{"arc", F(-INFINITY)}})})),
     "revolve: `edges` must be finite, got -inf"},
    {"int_beyond_float", "wedge", D({{"size", P(1, 1, 1)}, {"top_x", Value::wide_integer(INFINITY)}}),
     "wedge: OverflowError: int too large to convert to float"},
};

// Parameterised fixture; each instance receives one MessageCase row from kMessages.
class ShapeMessages : public ::testing::TestWithParam<MessageCase> {};

// Fields are read in the order given and the first failure is reported. A bad size listed before
// pos reports the type error, and pos listed before a bad size reports the unknown field. An
// unknown kind is reported without reading the fields at all, even when they are just an int.
TEST_P(ShapeMessages, ReadingFailsWithItsText) {
  // Reads the row's fields as the row's kind and compares the failure text with the row's message.
  expect_message<Shape>(GetParam());
}

// The name generator returns each row's name, so those names must be unique and contain only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Shapes, ShapeMessages, ::testing::ValuesIn(kMessages),
                         [](const auto& info) { return std::string(info.param.name); });

// Reads fields as the given kind and returns alternative K of Shape; used only where the read is
// expected to succeed.
template <class K>
K read_as(std::string_view kind, const Value& fields) {
  return read_kind<Shape, K>(kind, fields);
}

// Each kind gets only its required fields, so every other member shows its default. For example, a
// cylinder gets 24 segments and axis (0, 0, 1), a torus gets 32 by 16 segments, and a naca0012
// gets 40 points per side and 120 segments.
TEST(ShapeReading, OmittedFieldsTakeTheirDefaults) {
  const auto box = read_as<Shape::Box>("box", D({{"size", P(1, 2, 3)}}));
  EXPECT_EQ(box.size, (Vec3{1, 2, 3}));
  EXPECT_EQ(box.position, (Vec3{0, 0, 0}));

  const auto cyl = read_as<Shape::Cylinder>("cylinder", D({{"radius", I(2)}, {"height", I(1)}}));
  EXPECT_EQ(cyl.radius, 2.0);
  EXPECT_EQ(cyl.axis, (Vec3{0, 0, 1}));
  EXPECT_EQ(cyl.segments, 24u);
  EXPECT_FALSE(cyl.uniform);
  // rows is optional and stays empty when omitted; the next test shows that None has the same
  // effect.
  EXPECT_FALSE(cyl.rows.has_value());

  const auto sphere = read_as<Shape::Sphere>("sphere", D({{"radius", I(1)}}));
  EXPECT_EQ(sphere.segments, 24u);
  EXPECT_EQ(read_as<Shape::Icosphere>("icosphere", D({{"radius", I(1)}})).subdivisions, 3u);

  const auto wing = read_as<Shape::Naca0012>("naca0012", D({{"chord", I(1)}, {"span", I(2)}}));
  EXPECT_EQ(wing.span_axis, (Vec3{0, 0, 1}));
  EXPECT_EQ(wing.n_per_side, 40u);
  EXPECT_EQ(wing.n_seg, 120u);

  const auto torus = read_as<Shape::Torus>("torus", D({{"major_radius", I(2)}, {"minor_radius", I(1)}}));
  EXPECT_EQ(torus.segments, 32u);
  EXPECT_EQ(torus.tube_segments, 16u);

  EXPECT_EQ(read_as<Shape::Wedge>("wedge", D({{"size", P(1, 1, 1)}})).top_x, 0.0);
  // An empty path list is accepted at read time; only the default segment count is checked here.
  EXPECT_EQ(read_as<Shape::Sweep>("sweep", D({{"path", L({})}, {"radius", F(1)}})).segments, 16u);

  const auto helix = read_as<Shape::Helix>(
      "helix", D({{"radius", I(1)}, {"pitch", I(1)}, {"turns", I(1)}, {"wire_radius", F(0.1)}}));
  EXPECT_EQ(helix.points_per_turn, 24u);
  EXPECT_EQ(helix.segments, 12u);

  // A one-point profile reads without error; the read does not check whether the profile can be
  // revolved.
  const auto rev = read_as<Shape::Revolve>("revolve", D({{"points", L({P2(1, 0)})}}));
  EXPECT_TRUE(rev.edges.empty());
  EXPECT_EQ(rev.angle, 360.0);
  EXPECT_EQ(rev.segments, 24u);
  EXPECT_EQ(rev.axis, (Vec3{0, 0, 1}));

  // Import defaults to Z up and a crease angle of 40 degrees.
  const auto imp = read_as<Shape::Import>("import", D({{"path", S("m.obj")}}));
  EXPECT_EQ(imp.crease_deg, 40.0);
  EXPECT_EQ(imp.up, Up::Z);

  const auto prism = read_as<Shape::Prism>("prism", D({{"points", L({})}, {"height", I(1)}}));
  EXPECT_TRUE(prism.holes.empty());
}

// Inputs the reader accepts beyond plain lists, dicts and bools.
TEST(ShapeReading, AcceptsTheHostsLooserForms) {
  // rows None equals rows left out; any object's truth sets a flag.
  const auto cyl = read_as<Shape::Cylinder>(
      "cylinder", D({{"radius", I(1)}, {"height", I(1)}, {"rows", None()}, {"uniform", L({})}}));
  EXPECT_FALSE(cyl.rows.has_value());
  EXPECT_FALSE(cyl.uniform);
  // An arbitrary object counts as true, so uniform is set. An empty list counts as false, as
  // checked just above.
  EXPECT_TRUE(read_as<Shape::Cylinder>("cylinder", D({{"radius", I(1)}, {"height", I(1)}, {"uniform", Obj("Thing")}}))
                  .uniform);

  // A tuple of tuples is a point list; an empty hole list is none.
  const auto prism = read_as<Shape::Prism>(
      "prism",
      D({{"points", T({T({I(0), I(0)}), T({I(1), I(0)}), T({I(0), I(1)})})}, {"holes", L({})}, {"height", I(1)}}));
  // Each inner tuple becomes one Point2, in order.
  EXPECT_EQ(prism.points, (std::vector<Point2>{{0, 0}, {1, 0}, {0, 1}}));
  EXPECT_TRUE(prism.holes.empty());

  // Edges as a frozenset of every valid form.
  const auto rev = read_as<Shape::Revolve>(
      "revolve", D({{"points", L({P2(1, 0), P2(2, 0), P2(2, 1), P2(1, 1)})},
                    {"edges", Value::set({S("line"), D({{"line", None()}}), D({{"arc", F(0.5)}}),
                                          D({{"spline", L({P2(1.5, 1.2), P2(1.2, 1.1)})}})})
                                  .named("frozenset")}}));
  // All four forms come through in the order the set yields them. A bare "line" string and a
  // {"line": None} dict both become Line, the arc keeps its bulge of 0.5, and the spline keeps
  // both control points.
  ASSERT_EQ(rev.edges.size(), 4u);
  EXPECT_TRUE(std::holds_alternative<profile_edges::Edge::Line>(rev.edges[0].kind));
  EXPECT_TRUE(std::holds_alternative<profile_edges::Edge::Line>(rev.edges[1].kind));
  ASSERT_TRUE(std::holds_alternative<profile_edges::Edge::Arc>(rev.edges[2].kind));
  EXPECT_EQ(std::get<profile_edges::Edge::Arc>(rev.edges[2].kind).bulge, 0.5);
  ASSERT_TRUE(std::holds_alternative<profile_edges::Edge::Spline>(rev.edges[3].kind));
  EXPECT_EQ(std::get<profile_edges::Edge::Spline>(rev.edges[3].kind).points,
            (std::vector<Point2>{{1.5, 1.2}, {1.2, 1.1}}));

  // The up axis ignores case, so "Y" reads as Y and "z" reads as Z.
  EXPECT_EQ(read_as<Shape::Import>("import", D({{"path", S("m.obj")}, {"up", S("Y")}})).up, Up::Y);
  EXPECT_EQ(read_as<Shape::Import>("import", D({{"path", S("m.obj")}, {"up", S("z")}})).up, Up::Z);

  // 4294967295 is the largest uint32 value and is accepted, while 4294967296 fails in the table.
  // The boolean true is read as index 1.
  const auto tri = read_as<Shape::Triangles>(
      "triangles", D({{"verts", L({P(0, 0, 0)})}, {"tris", L({T({I(0), I(4294967295), B(true)})})}}));
  ASSERT_EQ(tri.tris.size(), 1u);
  EXPECT_EQ(tri.tris[0], (std::array<std::uint32_t, 3>{0, 4294967295u, 1}));
}

// parse_up lower-cases only ASCII letters and then quotes that lower-cased text in the error. "X"
// is reported as x, a leading space is kept rather than trimmed, an empty string is quoted as
// empty, and the non-ASCII Ÿ is left unchanged.
TEST(ParseUp, IgnoresAsciiCaseAndQuotesTheLowerCasedText) {
  EXPECT_EQ(parse_up("Y"), Up::Y);
  EXPECT_EQ(parse_up("z"), Up::Z);
  for (const auto& [text, message] : std::vector<std::pair<std::string, std::string>>{
           {"X", "unknown up axis \"x\" (expected \"y\" or \"z\")"},
           {"", "unknown up axis \"\" (expected \"y\" or \"z\")"},
           {" y", "unknown up axis \" y\" (expected \"y\" or \"z\")"},
           {"Ÿ", "unknown up axis \"Ÿ\" (expected \"y\" or \"z\")"}}) {
    const auto up = parse_up(text);
    ASSERT_FALSE(up.has_value()) << text;
    // On failure, the error's message holds the complete text, including the list of expected
    // axes.
    EXPECT_EQ(up.error().message(), message);
  }
}

// Role names depend on the fields as well as the kind. A cone with r2 of 0 has no top, while r2 of
// 0.5 has one. A revolve gets start and end only when given angle 90 instead of the default 360.
TEST(RoleNames, FollowTheKindAndItsFields) {
  auto names = [](std::string_view kind, const Value& fields) {
    // Builds through of_kind rather than read_kind. On failure the error text is printed and an
    // empty list is returned, so the comparison below also fails.
    auto s = Shape::of_kind(kind, fields);
    EXPECT_TRUE(s.has_value()) << s.error().message();
    return s ? s->role_names() : std::vector<std::string>{};
  };
  using N = std::vector<std::string>;
  // Box roles come in the fixed order -z, +z, -y, +y, -x, +x.
  EXPECT_EQ(names("box", unit_box()), (N{"-z", "+z", "-y", "+y", "-x", "+x"}));
  EXPECT_EQ(names("cylinder", D({{"radius", I(1)}, {"height", I(1)}})), (N{"side", "top", "bottom"}));
  EXPECT_EQ(names("cone", D({{"r1", I(1)}, {"r2", I(0)}, {"height", I(1)}})), (N{"side", "bottom"}));
  EXPECT_EQ(names("cone", D({{"r1", I(1)}, {"r2", F(0.5)}, {"height", I(1)}})), (N{"side", "top", "bottom"}));
  EXPECT_EQ(names("prism", D({{"points", L({})}, {"height", I(1)}})), (N{"bottom", "top"}));
  const Value three = L({P2(1, 0), P2(2, 0), P2(2, 1)});
  // One edge name per profile point: three points give edge0 to edge2.
  EXPECT_EQ(names("revolve", D({{"points", three}})), (N{"edge0", "edge1", "edge2"}));
  EXPECT_EQ(names("revolve", D({{"points", three}, {"angle", I(90)}})), (N{"edge0", "edge1", "edge2", "start", "end"}));
  // Sphere and import report no roles at all.
  EXPECT_EQ(names("sphere", D({{"radius", I(1)}})), N{});
  EXPECT_EQ(names("import", D({{"path", S("x.stl")}})), N{});
}

}  // namespace
}  // namespace tolvex::front
