/*
 * Checks format, show and show_debug against fixed text. A parameterised table runs each
 * placeholder form over one double. The plain tests cover round-trip digits, escaped strings,
 * containers, optionals, argument selection, alignment, and malformed format strings that throw.
 */
#include "platform/fmt.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <ostream>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace tolvex {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct NumberCase {
  const char* placeholder;
  double value;
  const char* expected;
};

// Lets gtest name a failing parameter by its placeholder and value instead of its raw bytes.
void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.placeholder << " of " << c.value; }

class NumberText : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberText, MatchesTheSystemForm) {
  const auto& c = GetParam();
  EXPECT_EQ(format(c.placeholder, c.value), c.expected) << c.placeholder << " of " << c.value;
}

// Cases are grouped by placeholder. For example, {:?} of 1e16 switches to exponent form, while
// 9999999999999998.0 just below it stays positional.
INSTANTIATE_TEST_SUITE_P(
    Placeholders, NumberText,
    ::testing::Values(
        // {} : shortest round-trip digits, positional, never an exponent
        NumberCase{"{}", 1.0, "1"}, NumberCase{"{}", -0.5, "-0.5"}, NumberCase{"{}", 1e-7, "0.0000001"},
        NumberCase{"{}", 1e20, "100000000000000000000"}, NumberCase{"{}", kInf, "inf"},
        NumberCase{"{}", -kInf, "-inf"}, NumberCase{"{}", kNaN, "NaN"}, NumberCase{"{}", -0.0, "-0"},
        NumberCase{"{}", 0.1, "0.1"}, NumberCase{"{}", 123.456, "123.456"}, NumberCase{"{}", 1.0 / 3.0, "0.3333333333333333"},
        // {:?} : keeps ".0", exponent below 1e-4 and from 1e16
        NumberCase{"{:?}", 1.0, "1.0"}, NumberCase{"{:?}", 0.5, "0.5"}, NumberCase{"{:?}", 0.0001, "0.0001"},
        NumberCase{"{:?}", 1e-5, "1e-5"}, NumberCase{"{:?}", 2.5e16, "2.5e16"}, NumberCase{"{:?}", 1e16, "1e16"},
        NumberCase{"{:?}", 9999999999999998.0, "9999999999999998.0"}, NumberCase{"{:?}", kInf, "inf"},
        NumberCase{"{:?}", kNaN, "NaN"}, NumberCase{"{:?}", 0.0, "0.0"}, NumberCase{"{:?}", -0.0, "-0.0"},
        NumberCase{"{:?}", -1.5e-7, "-1.5e-7"},
        // {:.Ne} : N decimals of mantissa, exponent without "+" or padding
        NumberCase{"{:.3e}", 1.23e-3, "1.230e-3"}, NumberCase{"{:.3e}", 5.0, "5.000e0"},
        NumberCase{"{:.3e}", 123.5, "1.235e2"}, NumberCase{"{:.1e}", -2.5e100, "-2.5e100"},
        NumberCase{"{:.2e}", kInf, "inf"},
        // {:.N} : fixed, as printf
        NumberCase{"{:.1}", 12.5, "12.5"}, NumberCase{"{:.2}", 0.0, "0.00"}, NumberCase{"{:.3}", 0.25, "0.250"},
        NumberCase{"{:.0}", 2.5, "2"}, NumberCase{"{:.2}", kNaN, "NaN"},
        // width and alignment as the live log uses them
        NumberCase{"{:8.3}", 12.5, "  12.500"}, NumberCase{"{:<6}", 1.5, "1.5   "},
        NumberCase{"{:08.2}", -3.25, "-0003.25"}, NumberCase{"{:e}", 1.5e-7, "1.5e-7"}));

TEST(Format, SmallestSubnormalIsWrittenOutPositionally) {
  // 5e-324 is the smallest subnormal. Written positionally it needs 323 zeros after the point
  // before its single 5, while the debug form uses an exponent.
  EXPECT_EQ(show(5e-324), "0." + std::string(323, '0') + "5");
  EXPECT_EQ(show_debug(5e-324), "5e-324");
}

TEST(Format, APointAppendsItsCoordinatesInDisplayFormSpaced) {
  std::string line = "7 ";
  // The line's existing text is kept and each coordinate is added after one space in the {} form,
  // so -0.0 stays -0 and 1e-7 stays positional.
  append_point(line, std::array<double, 3>{1.0, -0.0, 1e-7});
  EXPECT_EQ(line, "7 1 -0 0.0000001");
}

TEST(Format, ShortestDigitsReadBackToTheSameDouble) {
  for (double v : {0.1, 1.0 / 3.0, 2.0 / 3.0, 1e-300, 1.7976931348623157e308, 4.9406564584124654e-324, 123456.789e-20}) {
    // strtod of the printed text must give back the same double in both forms, at the largest
    // finite value, at the smallest subnormal and for long expansions.
    EXPECT_EQ(std::strtod(show(v).c_str(), nullptr), v);
    EXPECT_EQ(std::strtod(show_debug(v).c_str(), nullptr), v);
  }
}

TEST(Format, StringsListsTuplesOptionalsAndRecords) {
  EXPECT_EQ(format("{:?}", std::string("+Z")), "\"+Z\"");
  EXPECT_EQ(format("{:?}", std::string("a\"b\\c\nd\re\tf") + '\0' + "\x01"), "\"a\\\"b\\\\c\\nd\\re\\tf\\0\\u{1}\"");
  EXPECT_EQ(format("{}", std::vector<int>{1, 2}), "[1, 2]");
  // Doubles inside a list take the debug form and keep the .0, unlike a bare {} double, which
  // prints 1.0 as 1.
  EXPECT_EQ(format("{}", std::vector<double>{1.0, 0.5}), "[1.0, 0.5]");
  EXPECT_EQ(format("{}", std::tuple<int, bool, bool>{4, true, false}), "(4, true, false)");
  EXPECT_EQ(format("{}", std::optional<int>(3)), "Some(3)");
  EXPECT_EQ(format("{}", std::optional<int>()), "None");
  EXPECT_EQ(format("{:?}", std::vector<std::string>{"a"}), "[\"a\"]");
  EXPECT_EQ(format("{}", std::vector<std::optional<double>>{2.0, std::nullopt}), "[Some(2.0), None]");
  EXPECT_EQ(format("{}", std::pair<unsigned, double>{7u, 1e-9}), "(7, 1e-9)");
}

TEST(Format, PlaceholdersBracesAndArgumentSelection) {
  EXPECT_EQ(format("solid {} does not assemble: {}", 3, "open edge"), "solid 3 does not assemble: open edge");
  EXPECT_EQ(format("sheet {tag} does not assemble: {msg}", 7, "x"), "sheet 7 does not assemble: x");
  // An unnumbered {} after numbered ones takes the first argument, so {1} {0} {} gives b a a.
  EXPECT_EQ(format("{1} {0} {}", "a", "b"), "b a a");
  EXPECT_EQ(format("{{}} {}", 1), "{} 1");
  EXPECT_EQ(format("[{:>5}]", "INFO"), "[ INFO]");
  EXPECT_EQ(format("[{:^7}]", "ab"), "[  ab   ]");
  EXPECT_EQ(format("{} {} {}", -7, 18446744073709551615ull, true), "-7 18446744073709551615 true");
  // A float prints its own shortest digits, 0.1, rather than the longer digits of the same value
  // widened to double.
  EXPECT_EQ(format("{}", 0.1f), "0.1");
}

TEST(Format, MalformedFormatStringsAreInternalErrors) {
  // A placeholder with no argument, an unclosed brace, a stray brace and an unknown type letter
  // each throw.
  EXPECT_THROW(format("{}"), std::logic_error);
  EXPECT_THROW(format("{", 1), std::logic_error);
  EXPECT_THROW(format("}", 1), std::logic_error);
  EXPECT_THROW(format("{:q}", 1), std::logic_error);
}

}  // namespace
}  // namespace tolvex
