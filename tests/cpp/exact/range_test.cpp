#include "exact/range.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace tolvex::exact {
namespace {

TEST(Range, RefusesExactlyWhatLiesOutside) {
  // Points with their verdict: the bounds themselves are inside, the next doubles out.
  const std::string down = " in magnitude, where the kernel's arithmetic does not reach: scale the model down";
  const std::string up = " (the largest side of its box), below 2^-128 (about 2.9e-39), where the kernel's arithmetic "
                         "does not reach: scale the model up";
  struct Case {
    std::vector<Vec3> points;
    std::optional<std::string> want;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {{}, std::nullopt},
      {{{1e300, 1e300, 1e300}}, "coordinate 1e300 is beyond 2^128 (about 3.4e38)" + down},
      {{{0, 0, 0}, {0x1p128, -0x1p128, 1}}, std::nullopt},
      {{{0, 0, 0}, {0, std::nextafter(-0x1p128, -inf), 1}},
       "coordinate -3.4028236692093854e38 is beyond 2^128 (about 3.4e38)" + down},
      {{{0, 0, 0}, {0, 0, inf}}, "coordinate inf is not a finite number"},
      {{{0, std::nan(""), 0}, {1e300, 0, 0}}, "coordinate NaN is not a finite number"},
      // One point has no extent; a box of side 2^-128 is enough, anything smaller is not.
      {{{1e-300, 0, 0}}, std::nullopt},
      {{{0, 0, 0}, {0x1p-128, 1e-300, 0}}, std::nullopt},
      {{{0, 0, 0}, {0, 1e-300, std::nextafter(0x1p-128, 0.0)}}, "it spans only 2.9387358770557184e-39" + up},
      // Tiny coordinates beside a model of ordinary size are round-off near a zero.
      {{{0, 0, 1e-320}, {1, 0, 0}}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(range_problem(c.points, "it"), c.want) << (c.want ? *c.want : "inside");
  }
  RangeCheck lengths;
  lengths.add({5, 5, 5});
  lengths.add_length(1e-300);
  EXPECT_EQ(lengths.problem("the shape"), "the shape spans only 1e-300" + up);
  lengths.add_length(-1);
  EXPECT_EQ(lengths.problem("the shape"), std::nullopt);
  lengths.add_length(-1e300);
  EXPECT_EQ(lengths.problem("the shape"), "length -1e300 is beyond 2^128 (about 3.4e38)" + down);
}

}  // namespace
}  // namespace tolvex::exact
