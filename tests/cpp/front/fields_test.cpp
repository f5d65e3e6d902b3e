/*
 * Checks how the front end's value readers turn host values into numbers, counts, flags, text,
 * points, lists and optionals, and how read_fields fills a record from a mapping. Each reader case
 * is a deferred call paired with the text it must give: either the value shown by `shown` or
 * "error: " and the message. Record cases run one three-field record reader over many mappings and
 * compare the first failure reported. Small tests cover expected_names and check_size.
 */
#include "front/fields.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "front/values.hpp"
#include "platform/fmt.hpp"

namespace tolvex::front {
namespace {

using namespace testing;

// The two wordings give differently phrased messages for the same fault, as the text and point
// cases show; `finite` makes read_number refuse inf and NaN, naming the context's field, so
// kFinite's messages say "`size` must be finite".
constexpr ReadContext kConversion{.wording = Wording::Conversion, .finite = false, .field = "f"};
constexpr ReadContext kFormat{.wording = Wording::Format, .finite = false, .field = "f"};
constexpr ReadContext kFinite{.wording = Wording::Conversion, .finite = true, .field = "size"};

// What one value reader makes of one value: its result written as text, or its message.
struct ValueCase {
  const char* name;
  // Kept as a closure so each case is built and read inside its own test rather than when the
  // table is made.
  std::function<std::string()> read;
  std::string expected;
};

// Lets gtest print a failing parameter by its case name.
void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.name; }

template <class T>
std::string shown(const Read<T>& r) {
  if (!r) return "error: " + r.error();
  // The debug form keeps the decimal point on whole doubles, so an int read as a number shows as
  // "2.0", and gives "inf" and "1e30" as in the cases.
  if constexpr (std::is_same_v<T, double>) return tolvex::format("{:?}", *r);
  else if constexpr (std::is_same_v<T, bool>) return *r ? "true" : "false";
  else if constexpr (std::is_same_v<T, std::string>) return *r;
  else if constexpr (requires { std::tuple_size<T>::value; }) {
    // Arrays are copied into a vector so they are formatted as a bracketed list, such as "[1.0,
    // 2.0, 3.0]".
    return tolvex::format("{}", std::vector<typename T::value_type>(r->begin(), r->end()));
  } else {
    return tolvex::format("{}", *r);
  }
}

// Makes an integer from its double value; the cases pass 1e20 and 1e30 for integers past 64 bits,
// and infinities for ones that a float cannot hold, which the readers report as OverflowError.
Value wide(double x) { return Value::wide_integer(x); }

// An object named "Fraction" that carries both a float and an integer conversion; number_of_object
// reads 0.75 from the first and count_of_index_object reads 7 from the second.
Value convertible(double f, std::uint64_t i) {
  return Value::object("Fraction", Value::Object{f, Value::Int{false, i, false, 0.0}, true});
}

// The cases pin the host's rules: a count refuses floats, negatives and values past 64 bits; a
// flag follows truthiness, so NaN and a list holding 0 are true; a point takes a tuple or list but
// not a set, str or opaque object; a frozenset still reads as a list.
const ValueCase kValueCases[] = {
    {"number_of_float", [] { return shown(read_number(F(2.5), kConversion)); }, "2.5"},
    {"number_of_int", [] { return shown(read_number(I(2), kConversion)); }, "2.0"},
    {"number_of_negative_int", [] { return shown(read_number(I(-3), kConversion)); }, "-3.0"},
    {"number_of_bool", [] { return shown(read_number(B(true), kConversion)); }, "1.0"},
    {"number_of_wide_int", [] { return shown(read_number(wide(1e30), kConversion)); }, "1e30"},
    {"number_of_too_wide_int", [] { return shown(read_number(wide(INFINITY), kConversion)); },
     "error: OverflowError: int too large to convert to float"},
    {"number_of_object", [] { return shown(read_number(convertible(0.75, 0), kConversion)); }, "0.75"},
    {"number_of_object_without_float", [] { return shown(read_number(Obj("Thing"), kConversion)); },
     "error: TypeError: must be real number, not Thing"},
    {"number_of_str", [] { return shown(read_number(S("1"), kConversion)); },
     "error: TypeError: must be real number, not str"},
    {"number_of_none", [] { return shown(read_number(None(), kConversion)); },
     "error: TypeError: must be real number, not NoneType"},
    {"number_of_list", [] { return shown(read_number(L({}), kConversion)); },
     "error: TypeError: must be real number, not list"},
    {"number_infinite_allowed", [] { return shown(read_number(F(INFINITY), kConversion)); }, "inf"},
    {"number_infinite_refused", [] { return shown(read_number(F(-INFINITY), kFinite)); },
     "error: `size` must be finite, got -inf"},
    {"number_nan_refused", [] { return shown(read_number(F(NAN), kFinite)); }, "error: `size` must be finite, got NaN"},
    {"number_wide_int_beyond_float_is_overflow_not_finite",
     [] { return shown(read_number(wide(-INFINITY), kFinite)); },
     "error: OverflowError: int too large to convert to float"},
    {"count_of_int", [] { return shown(read_count(I(24), kConversion)); }, "24"},
    {"count_of_largest", [] { return shown(read_count(Value::unsigned_integer(~0ull), kConversion)); },
     "18446744073709551615"},
    {"count_of_bool", [] { return shown(read_count(B(true), kConversion)); }, "1"},
    {"count_of_index_object", [] { return shown(read_count(convertible(0.0, 7), kConversion)); }, "7"},
    {"count_of_float", [] { return shown(read_count(F(24.0), kConversion)); },
     "error: TypeError: 'float' object cannot be interpreted as an integer"},
    {"count_of_none", [] { return shown(read_count(None(), kConversion)); },
     "error: TypeError: 'NoneType' object cannot be interpreted as an integer"},
    {"count_of_negative", [] { return shown(read_count(I(-1), kConversion)); },
     "error: OverflowError: can't convert negative int to unsigned"},
    {"count_of_wide", [] { return shown(read_count(wide(1e20), kConversion)); },
     "error: OverflowError: int too big to convert"},
    {"count_of_negative_wide", [] { return shown(read_count(wide(-1e20), kConversion)); },
     "error: OverflowError: can't convert negative int to unsigned"},
    {"u32_of_largest", [] { return shown(read_u32(I(4294967295), kConversion)); }, "4294967295"},
    {"u32_past_largest", [] { return shown(read_u32(I(4294967296), kConversion)); },
     "error: OverflowError: out of range integral type conversion attempted"},
    {"u32_of_negative", [] { return shown(read_u32(I(-1), kConversion)); },
     "error: OverflowError: out of range integral type conversion attempted"},
    {"u32_of_float", [] { return shown(read_u32(F(1.0), kConversion)); },
     "error: TypeError: 'float' object cannot be interpreted as an integer"},
    {"flag_of_none", [] { return shown(read_flag(None(), kConversion)); }, "false"},
    {"flag_of_empty_list", [] { return shown(read_flag(L({}), kConversion)); }, "false"},
    {"flag_of_list", [] { return shown(read_flag(L({I(0)}), kConversion)); }, "true"},
    {"flag_of_zero", [] { return shown(read_flag(I(0), kConversion)); }, "false"},
    {"flag_of_nan", [] { return shown(read_flag(F(NAN), kConversion)); }, "true"},
    {"flag_of_empty_str", [] { return shown(read_flag(S(""), kConversion)); }, "false"},
    {"flag_of_empty_dict", [] { return shown(read_flag(D({}), kConversion)); }, "false"},
    {"flag_of_object", [] { return shown(read_flag(Obj("Thing", false), kConversion)); }, "false"},
    {"flag_of_object_whose_truth_fails",
     [] {
       // The third member is an error in place of a truth value, and read_flag hands that message
       // back unchanged.
       const Value::Object conv{0.0, Value::Int{}, std::unexpected("ValueError: ambiguous")};
       return shown(read_flag(Value::object("ndarray", conv), kConversion));
     },
     "error: ValueError: ambiguous"},
    {"text_of_str", [] { return shown(read_text(S("a.stl"), kConversion)); }, "a.stl"},
    {"text_of_object", [] { return shown(read_text(Obj("PosixPath"), kConversion)); },
     "error: unexpected type: 'PosixPath' object cannot be converted to 'str'"},
    {"text_of_int_in_format_wording", [] { return shown(read_text(I(5), kFormat)); },
     "error: invalid type: integer `5`, expected a string"},
    {"point_of_tuple", [] { return shown(Reader<std::array<double, 3>>::read(T({I(1), F(2), I(3)}), kConversion)); },
     "[1.0, 2.0, 3.0]"},
    {"point_too_short", [] { return shown(Reader<std::array<double, 3>>::read(P2(1, 2), kConversion)); },
     "error: expected sequence of length 3, got 2"},
    {"point_of_int", [] { return shown(Reader<std::array<double, 3>>::read(I(5), kConversion)); },
     "error: unexpected type: 'int' object cannot be converted to 'Sequence'"},
    {"point_of_set", [] { return shown(Reader<std::array<double, 3>>::read(Set({F(1), F(2), F(3)}), kConversion)); },
     "error: unexpected type: 'set' object cannot be converted to 'Sequence'"},
    {"point_of_ndarray", [] { return shown(Reader<std::array<double, 3>>::read(Obj("numpy.ndarray"), kConversion)); },
     "error: unexpected type: 'numpy.ndarray' object cannot be converted to 'Sequence'"},
    {"point_of_str", [] { return shown(Reader<std::array<double, 3>>::read(S("abc"), kConversion)); },
     "error: unexpected type: 'str' object cannot be converted to 'Sequence'"},
    {"point_with_bad_item",
     [] { return shown(Reader<std::array<double, 3>>::read(L({F(1), S("x"), F(3)}), kConversion)); },
     "error: TypeError: must be real number, not str"},
    {"point_of_map_in_format_wording", [] { return shown(Reader<std::array<double, 3>>::read(D({}), kFormat)); },
     "error: invalid type: map, expected a sequence"},
    {"point_of_set_in_format_wording",
     [] { return shown(Reader<std::array<double, 3>>::read(Set({F(1), F(2), F(3)}), kFormat)); },
     "error: invalid type: 'set' object, expected a sequence"},
    {"pair_as_array_wording",
     [] { return shown(read_array<std::uint64_t, 2>(L({I(1), I(2), I(3)}), kFormat, LengthWording::Array)); },
     "error: invalid length 3, expected an array of length 2"},
    {"list_of_frozenset",
     [] { return shown(Reader<std::vector<double>>::read(Set({F(1), F(2)}).named("frozenset"), kConversion)); },
     "[1.0, 2.0]"},
    {"list_empty", [] { return shown(Reader<std::vector<double>>::read(T({}), kConversion)); }, "[]"},
    {"list_of_float_in_format_wording", [] { return shown(Reader<std::vector<double>>::read(F(1.5), kFormat)); },
     "error: invalid type: floating point `1.5`, expected a sequence"},
    {"list_of_str_in_format_wording", [] { return shown(Reader<std::vector<double>>::read(S("ab\"c"), kFormat)); },
     "error: invalid type: string \"ab\\\"c\", expected a sequence"},
    {"list_of_none_in_format_wording", [] { return shown(Reader<std::vector<double>>::read(None(), kFormat)); },
     "error: invalid type: None, expected a sequence"},
    {"optional_none", [] { return shown(Reader<std::optional<std::uint64_t>>::read(None(), kConversion)); }, "None"},
    {"optional_count", [] { return shown(Reader<std::optional<std::uint64_t>>::read(I(5), kConversion)); }, "Some(5)"},
};

class ValueReading : public ::testing::TestWithParam<ValueCase> {};

// Each table row becomes one test, passing when the reader's shown result equals the row's text
// exactly.
TEST_P(ValueReading, ReadsAsTheHostConverts) { EXPECT_EQ(GetParam().read(), GetParam().expected); }

// Names each instance after its case so a failure points straight at the row.
INSTANTIATE_TEST_SUITE_P(Readers, ValueReading, ::testing::ValuesIn(kValueCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A record of three fields: a required point, an optional count and a required number.
struct Rec {
  // The defaults differ from every value the cases give, so a test can tell whether a field was
  // written; n keeps 24 when omitted.
  std::array<double, 3> at{9, 9, 9};
  std::uint64_t n = 24;
  double r = -1;
};

// Binds each field to a member of rec, only at and r being required, so read_fields stores into
// rec as it goes; the record is returned only if the whole mapping was read, otherwise the first
// message.
Read<Rec> read_rec(const Value& m) {
  Rec rec;
  const Field f[] = {field("at", rec.at, kRequired), field("n", rec.n), field("r", rec.r, kRequired)};
  if (auto ok = read_fields(m, f, kConversion); !ok) return std::unexpected(ok.error());
  return rec;
}

struct RecordCase {
  const char* name;
  Value mapping;
  std::string expected;  // the message, or "" for success
};

void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

// Builds a mapping from parallel key and value lists, which lets a case give a key that is not a
// str or the same key twice.
Value mapping_with_keys(std::vector<Value> keys, std::vector<Value> values) {
  return Value::map(Value::Map{std::move(keys), std::move(values)}).named("OrderedMapping");
}

// The order cases show that keys are checked as the mapping lists them and the first fault wins:
// "x" before "at" reports the unknown field, "at" before "x" the bad value; missing required
// fields are reported only after the whole mapping, in declaration order.
const RecordCase kRecordCases[] = {
    {"all_given", D({{"at", P(1, 2, 3)}, {"n", I(3)}, {"r", F(1)}}), ""},
    {"defaults", D({{"r", I(1)}, {"at", P(0, 0, 0)}}), ""},
    {"not_a_mapping", L({}), "unexpected type: 'list' object cannot be converted to 'Mapping'"},
    {"first_required_missing_in_declaration_order", D({{"n", I(1)}}), "missing field `at`"},
    {"second_required_missing", D({{"at", P(0, 0, 0)}}), "missing field `r`"},
    {"unknown_before_missing", D({{"x", I(1)}}), "unknown field `x`, expected one of `at`, `n`, `r`"},
    {"value_error_before_later_unknown", D({{"at", I(5)}, {"x", I(1)}}),
     "unexpected type: 'int' object cannot be converted to 'Sequence'"},
    {"unknown_before_later_value_error", D({{"x", I(1)}, {"at", I(5)}}),
     "unknown field `x`, expected one of `at`, `n`, `r`"},
    {"key_not_str", mapping_with_keys({I(1)}, {I(1)}), "dict keys must have type str"},
    {"key_compared_exactly", D({{"At", P(0, 0, 0)}}), "unknown field `At`, expected one of `at`, `n`, `r`"},
    {"duplicate_key", mapping_with_keys({S("r"), S("r")}, {I(1), I(2)}), "duplicate field `r`"},
    {"optional_of_wrong_type", D({{"at", P(0, 0, 0)}, {"n", F(2.0)}, {"r", I(1)}}),
     "TypeError: 'float' object cannot be interpreted as an integer"},
};

class RecordReading : public ::testing::TestWithParam<RecordCase> {};

// An empty expected text means the read must succeed; otherwise it must fail with exactly that
// message.
TEST_P(RecordReading, FollowsTheMappingOrderAndStopsAtTheFirstFailure) {
  const auto rec = read_rec(GetParam().mapping);
  if (GetParam().expected.empty()) {
    EXPECT_TRUE(rec.has_value()) << rec.error();
  } else {
    ASSERT_FALSE(rec.has_value());
    EXPECT_EQ(rec.error(), GetParam().expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Records, RecordReading, ::testing::ValuesIn(kRecordCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Given {"r": 2, "at": (1, 2, 3)}, n stays 24 from Rec while r becomes 2.0 and at becomes {1, 2,
// 3}.
TEST(RecordReading, OmittedFieldsKeepTheRecordsDefaultsAndGivenOnesAreStored) {
  const auto rec = read_rec(D({{"r", I(2)}, {"at", T({F(1), F(2), F(3)})}}));
  ASSERT_TRUE(rec.has_value());
  EXPECT_EQ(rec->n, 24u);
  EXPECT_EQ(rec->r, 2.0);
  EXPECT_EQ(rec->at, (std::array<double, 3>{1, 2, 3}));
}

// One name is quoted alone, two are joined by "or", and three or more follow "one of" with commas.
TEST(ExpectedNames, ListsOneTwoOrManyNames) {
  const std::string_view one[] = {"a"};
  const std::string_view two[] = {"size", "position"};
  const std::string_view three[] = {"line", "arc", "spline"};
  EXPECT_EQ(expected_names(one), "`a`");
  EXPECT_EQ(expected_names(two), "`size` or `position`");
  EXPECT_EQ(expected_names(three), "one of `line`, `arc`, `spline`");
}

// A size must be above zero and finite: 1e-300 passes, while -0.0 is refused like 0.0, and every
// refusal is of kind Invalid with the value written by tolvex::show.
TEST(CheckSize, RefusesZeroNegativeAndNonFiniteSizes) {
  EXPECT_TRUE(check_size("maxh", 0.5).has_value());
  EXPECT_TRUE(check_size("maxh", 1e-300).has_value());
  for (const double bad : {0.0, -0.0, -1.0, double(INFINITY), -double(INFINITY), double(NAN)}) {
    const auto r = check_size("maxh", bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error().kind(), Error::Kind::Invalid);
    EXPECT_EQ(r.error().message(), "maxh must be a positive finite size, got " + tolvex::show(bad));
  }
}

}  // namespace
}  // namespace tolvex::front
