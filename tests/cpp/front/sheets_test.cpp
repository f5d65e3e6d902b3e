/*
 * Checks how sheet kinds are read into Sheet values, following the same table-driven pattern as
 * the shape tests. Each MessageCase row goes through expect_message<Sheet>, and read_as calls
 * read_kind for one alternative. The net and patch helpers build NURBS control nets. The NURBS
 * tests then inspect the surface the read produces (its counts, degrees, knots, weights and
 * controls) and the sample counts stored beside it.
 */
#include "front/sheets.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "front/kind_reading.hpp"
#include "front/values.hpp"

namespace tolvex::front {
namespace {

using namespace testing;
using geom::Vec3;

// A control net of `rows` rows of `cols` points over the unit square, as the caller
// writes it.
Value net(int rows, int cols) {
  std::vector<Value> r;
  for (int i = 0; i < rows; ++i) {
    std::vector<Value> row;
    // Row i, column j is built from (i, j, 0.1*i*j), so row 1, column 1 holds (1, 1, 0.1), which
    // the NURBS tests look up.
    for (int j = 0; j < cols; ++j) row.push_back(P(i, j, 0.1 * i * j));
    r.push_back(Value::list(std::move(row)));
  }
  return Value::list(std::move(r));
}

// A 2 x 2 bilinear patch with the given further entries.
Value patch(std::initializer_list<std::pair<std::string, Value>> more) {
  // A 2 x 2 net with degree (1, 1) is the smallest net the rows use as a valid patch. Extra
  // entries are appended after ctrl and degree.
  std::vector<std::pair<std::string, Value>> entries{{"ctrl", net(2, 2)}, {"degree", L({I(1), I(1)})}};
  entries.insert(entries.end(), more.begin(), more.end());
  return Value::dict(std::move(entries));
}

// Early rows fail at the field level: missing or unknown keys, bad types, and non-finite values.
// Later rows fail checks on the NURBS net itself, and their texts have no kind prefix. These
// checks cover a non-empty rectangular net, weights of the same shape, degrees below the row and
// column counts, rows + degree + 1 knots (4 for a 2 x 2 degree-1 patch), degree within 1..=25,
// positive weights and non-decreasing knots.
const MessageCase kMessages[] = {
    {"kind_is_case_sensitive", "Rect", D({}), "unknown sheet \"Rect\""},
    {"rect_without_v", "rect", D({{"corner", P(0, 0, 0)}, {"u", P(1, 0, 0)}}), "rect: missing field `v`"},
    {"rect_reports_corner_first", "rect", D({}), "rect: missing field `corner`"},
    {"polygon_without_points", "polygon", D({{"position", P(0, 0, 1)}}), "polygon: missing field `points`"},
    {"disc_without_radius", "disc", D({}), "disc: missing field `radius`"},
    {"nurbs_reports_ctrl_then_degree", "nurbs", D({{"ctrl", net(2, 2)}}), "nurbs: missing field `degree`"},
    {"disc_unknown_key", "disc", D({{"radius", I(1)}, {"normal", P(0, 0, 1)}}),
     "disc: unknown field `normal`, expected one of `radius`, `center`, `axis`, `segments`"},
    {"rect_unknown_key", "rect", D({{"origin", P(0, 0, 0)}}),
     "rect: unknown field `origin`, expected one of `corner`, `u`, `v`"},
    {"key_not_a_string", "polygon", Value::map(Value::Map{{None()}, {I(1)}}), "polygon: dict keys must have type str"},
    {"point_of_wrong_length", "rect", D({{"corner", P2(0, 0)}}), "rect: expected sequence of length 3, got 2"},
    {"number_not_convertible", "disc", D({{"radius", S("2")}}), "disc: TypeError: must be real number, not str"},
    {"radius_none_refused", "disc", D({{"radius", None()}}), "disc: TypeError: must be real number, not NoneType"},
    {"segments_negative", "disc", D({{"radius", I(1)}, {"segments", I(-24)}}),
     "disc: OverflowError: can't convert negative int to unsigned"},
    {"points_of_wrong_kind", "polygon", D({{"points", I(3)}}),
     "polygon: invalid type: integer `3`, expected a sequence"},
    {"holes_of_wrong_kind", "polygon", D({{"points", L({})}, {"holes", S("none")}}),
     "polygon: invalid type: string \"none\", expected a sequence"},
    {"degree_of_three", "nurbs", D({{"ctrl", net(2, 2)}, {"degree", L({I(1), I(1), I(1)})}}),
     "nurbs: invalid length 3, expected an array of length 2"},
    {"knots_of_one", "nurbs", patch({{"knots", L({Value::numbers({0, 1})})}}),
     "nurbs: invalid length 1, expected an array of length 2"},
    {"flat_weights", "nurbs", patch({{"weights", Value::numbers({1, 1, 1, 1})}}),
     "nurbs: invalid type: floating point `1.0`, expected a sequence"},
    {"infinite_corner", "rect", D({{"corner", P(0, -INFINITY, 0)}}), "rect: `corner` must be finite, got -inf"},
    {"nan_weight", "nurbs",
     patch({{"weights", L({Value::numbers({1, NAN}), Value::numbers({1, 1})})}}),
     "nurbs: `weights` must be finite, got NaN"},
    {"ragged_net", "nurbs",
     D({{"ctrl", L({L({P(0, 0, 0), P(1, 0, 0)}), L({P(0, 1, 0)})})}, {"degree", L({I(1), I(1)})}}),
     "a NURBS control net must be a non-empty rectangular grid"},
    {"empty_net", "nurbs", D({{"ctrl", L({})}, {"degree", L({I(1), I(1)})}}),
     "a NURBS control net must be a non-empty rectangular grid"},
    {"empty_first_row", "nurbs", D({{"ctrl", L({L({})})}, {"degree", L({I(0), I(0)})}}),
     "a NURBS control net must be a non-empty rectangular grid"},
    {"weights_of_other_shape", "nurbs",
     patch({{"weights", L({Value::numbers({1, 1})})}}),
     "NURBS weights must match the control net"},
    {"degree_not_below_net", "nurbs", D({{"ctrl", net(3, 4)}, {"degree", L({I(3), I(1)})}}),
     "a 3 x 4 control net allows degrees below (3, 4), not [3, 1]"},
    {"degree_four_on_four", "nurbs", D({{"ctrl", net(4, 4)}, {"degree", L({I(4), I(1)})}}),
     "a 4 x 4 control net allows degrees below (4, 4), not [4, 1]"},
    {"huge_degree", "nurbs", D({{"ctrl", net(2, 2)}, {"degree", L({Value::unsigned_integer(~0ull), I(1)})}}),
     "a 2 x 2 control net allows degrees below (2, 2), not [18446744073709551615, 1]"},
    {"knots_too_short", "nurbs",
     patch({{"knots", L({Value::numbers({0, 1}), Value::numbers({0, 0, 1, 1})})}}),
     "NURBS patch: 2 knots, need 4"},
    {"knots_too_long_second", "nurbs",
     D({{"ctrl", net(2, 2)}, {"degree", L({I(1), I(1)})},
        {"knots", L({Value::numbers({0, 0, 1, 1}), Value::numbers({0, 0, 0.5, 1, 1})})}}),
     "NURBS patch: 5 knots, need 4"},
    {"degree_zero", "nurbs", D({{"ctrl", net(2, 2)}, {"degree", L({I(0), I(1)})}}),
     "NURBS patch: degree 0 is not in 1..=25"},
    {"negative_weight", "nurbs",
     patch({{"weights", L({Value::numbers({1, -1}), Value::numbers({1, 1})})}}),
     "NURBS patch: one positive weight per control point"},
    {"decreasing_knots", "nurbs",
     D({{"ctrl", net(2, 2)}, {"degree", L({I(1), I(1)})},
        {"knots", L({Value::numbers({0, 1, 0, 1}), Value::numbers({0, 0, 1, 1})})}}),
     "NURBS patch: knots must be non-decreasing with a non-empty domain"},
};

// Parameterised fixture; each instance receives one MessageCase row from kMessages.
class SheetMessages : public ::testing::TestWithParam<MessageCase> {};

// Reads the row's fields as its sheet kind and compares the failure text with the row's message.
TEST_P(SheetMessages, ReadingFailsWithItsText) {
  expect_message<Sheet>(GetParam());
}

// Test names come from each row's name, so they must be unique valid identifiers.
INSTANTIATE_TEST_SUITE_P(Sheets, SheetMessages, ::testing::ValuesIn(kMessages),
                         [](const auto& info) { return std::string(info.param.name); });

// Reads fields as the given kind and returns alternative K of Sheet; used only where success is
// expected.
template <class K>
K read_as(std::string_view kind, const Value& fields) {
  return read_kind<Sheet, K>(kind, fields);
}

TEST(SheetReading, OmittedFieldsTakeTheirDefaults) {
  const auto poly = read_as<Sheet::Polygon>("polygon", D({{"points", L({P2(0, 0), P2(1, 0), P2(0, 1)})}}));
  EXPECT_EQ(poly.points.size(), 3u);
  EXPECT_EQ(poly.position, (Vec3{0, 0, 0}));
  EXPECT_TRUE(poly.holes.empty());

  const auto disc = read_as<Sheet::Disc>("disc", D({{"radius", I(2)}}));
  EXPECT_EQ(disc.radius, 2.0);
  EXPECT_EQ(disc.center, (Vec3{0, 0, 0}));
  EXPECT_EQ(disc.axis, (Vec3{0, 0, 1}));
  EXPECT_EQ(disc.segments, 24u);

  // Rect fields may come in any order, and a tuple works as a point.
  const auto rect =
      read_as<Sheet::Rect>("rect", D({{"v", P(0, 1, 0)}, {"u", T({I(1), I(0), I(0)})}, {"corner", P(1, 2, 3)}}));
  EXPECT_EQ(rect.corner, (Vec3{1, 2, 3}));
  EXPECT_EQ(rect.u, (Vec3{1, 0, 0}));
  EXPECT_EQ(rect.v, (Vec3{0, 1, 0}));
}

// With knots set to None, the reader builds clamped uniform knots: rows + p + 1 of them, with p +
// 1 zeros, p + 1 ones and evenly spaced interior values. For 10 rows and p = 2 that is 13 knots, 7
// of them interior at steps of 1/8.
TEST(SheetNurbs, MissingKnotsAreClampedUniformAndSetTheSampleCounts) {
  struct Case {
    int rows, cols;
    int p, q;
    std::vector<double> u_knots;
    std::array<std::size_t, 2> samples;
  };
  // The expected sample counts match four per knot span, with a floor of 8 and a cap of 64. Three
  // spans give 12, eight give 32, thirty-nine are capped at 64, and a single span gives 8.
  const Case cases[] = {
      {4, 4, 3, 3, {0, 0, 0, 0, 1, 1, 1, 1}, {8, 8}},
      {10, 4, 2, 3, {0, 0, 0, 0.125, 0.25, 0.375, 0.5, 0.625, 0.75, 0.875, 1, 1, 1}, {32, 8}},
      {4, 2, 1, 1, {0, 0, 1.0 / 3, 2.0 / 3, 1, 1}, {12, 8}},
      {40, 2, 1, 1, {}, {64, 8}},
  };
  for (const Case& c : cases) {
    const auto nurbs = read_as<Sheet::Nurbs>("nurbs", D({{"ctrl", net(c.rows, c.cols)}, {"degree", L({I(c.p), I(c.q)})},
                                                         {"knots", None()}, {"weights", None()}}));
    // surface is a pointer, so it is checked before any accessor is called.
    ASSERT_TRUE(nurbs.surface != nullptr) << c.rows;
    EXPECT_EQ(nurbs.samples, c.samples) << c.rows;
    EXPECT_EQ(nurbs.surface->counts(), (std::array<std::size_t, 2>{std::size_t(c.rows), std::size_t(c.cols)}));
    EXPECT_EQ(nurbs.surface->degrees(), (std::array<std::size_t, 2>{std::size_t(c.p), std::size_t(c.q)}));
    // The 40-row case leaves u_knots empty, so its knot values are not compared.
    if (!c.u_knots.empty()) {
      ASSERT_EQ(nurbs.surface->knots()[0].size(), c.u_knots.size());
      for (std::size_t i = 0; i < c.u_knots.size(); ++i) EXPECT_DOUBLE_EQ(nurbs.surface->knots()[0][i], c.u_knots[i]);
    }
    // Unit weights when none are given; controls taken row by row.
    EXPECT_EQ(nurbs.surface->weights(), std::vector<double>(std::size_t(c.rows * c.cols), 1.0));
    // Index cols + 1 is row 1, column 1, which net built from (1, 1, 0.1).
    EXPECT_EQ(nurbs.surface->controls()[std::size_t(c.cols + 1)], (Vec3{1, 1, 0.1}));
  }
}

// Given knots and weights are used unchanged, even with a u domain of [0, 2] and a v domain of
// [-1, 1]. Three rows of degree 1 need 5 u knots and two columns need 4 v knots, which is what is
// passed.
TEST(SheetNurbs, GivenKnotsAndWeightsAreTakenAsTheyAre) {
  const auto nurbs = read_as<Sheet::Nurbs>(
      "nurbs", D({{"ctrl", net(3, 2)},
                  {"degree", T({I(1), I(1)})},
                  {"weights", L({Value::numbers({1, 2}), Value::numbers({3, 4}), Value::numbers({5, 6})})},
                  {"knots", T({Value::numbers({0, 0, 0, 2, 2}), Value::numbers({-1, -1, 1, 1})})}}));
  ASSERT_TRUE(nurbs.surface != nullptr);
  // Weights are flattened row by row: rows (1, 2), (3, 4), (5, 6) give 1 to 6.
  EXPECT_EQ(nurbs.surface->weights(), (std::vector<double>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(nurbs.surface->knots()[0], (std::vector<double>{0, 0, 0, 2, 2}));
  EXPECT_EQ(nurbs.surface->knots()[1], (std::vector<double>{-1, -1, 1, 1}));
  // One non-empty span each way (the first u span is empty).
  EXPECT_EQ(nurbs.samples, (std::array<std::size_t, 2>{8, 8}));
}

}  // namespace
}  // namespace tolvex::front
