/*
 * Checks the number parsers on whole tokens. parse_double must take signed decimals with optional
 * leading or trailing digits, exponents, and infinity and NaN words in any case, and refuse
 * anything partial or foreign. parse_int must take only a whole, in-range integer of the requested
 * type.
 */
#include "platform/parse.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace tolvex {
namespace {

TEST(ParseDouble, AcceptsTheFileForms) {
  struct Case {
    const char* text;
    double value;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Out-of-range magnitudes round rather than fail: 1e400 gives infinity and 1e-400 gives zero,
  // and the last case checks the smallest subnormal.
  for (const Case& c : {Case{"1", 1}, Case{"+1.5", 1.5}, Case{"-2", -2}, Case{".5", 0.5}, Case{"5.", 5},
                        Case{"-.25e2", -25}, Case{"1E-3", 1e-3}, Case{"1e+3", 1000}, Case{"inf", inf},
                        Case{"-Infinity", -inf}, Case{"+INF", inf}, Case{"1e400", inf}, Case{"-1e400", -inf},
                        Case{"1e-400", 0}, Case{"0.1", 0.1}, Case{"4.9406564584124654e-324", 5e-324}}) {
    auto v = parse_double(c.text);
    ASSERT_TRUE(v.has_value()) << c.text;
    EXPECT_EQ(*v, c.value) << c.text;
  }
  auto nan = parse_double("NaN");
  ASSERT_TRUE(nan.has_value());
  EXPECT_TRUE(std::isnan(*nan));
  // EXPECT_EQ cannot tell -0 from 0, so the sign bit is tested directly.
  EXPECT_TRUE(std::signbit(*parse_double("-0")));
}

TEST(ParseDouble, RefusesPartialAndForeignTokens) {
  for (const char* text : {"", "+", "-", ".", "e5", "1e", "0x1p3", "1.5x", " 1", "1 ", "++1", "+-1", "nan(1)",
                           "infinit", "1,5", "1..2", "--1"}) {
    EXPECT_FALSE(parse_double(text).has_value()) << '"' << text << '"';
  }
}

TEST(ParseInt, WholeTokenInRange) {
  EXPECT_EQ(parse_int<int>("+42"), 42);
  EXPECT_EQ(parse_int<int>("-42"), -42);
  EXPECT_EQ(parse_int<std::uint32_t>("4294967295"), 4294967295u);
  EXPECT_FALSE(parse_int<std::uint32_t>("4294967296"));
  EXPECT_FALSE(parse_int<std::uint32_t>("-1"));
  EXPECT_FALSE(parse_int<int>("+-1"));
  EXPECT_FALSE(parse_int<int>("1.0"));
  EXPECT_FALSE(parse_int<int>(""));
}

}  // namespace
}  // namespace tolvex
