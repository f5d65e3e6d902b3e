/*
 * Tests Geometry::add_named_solids: each named body is added as a new solid with the next region
 * number, its name trimmed of white space as its label (an all-blank name gives no label), and the
 * given size is recorded for that region. A size of zero, below zero or NaN adds nothing, and an
 * empty list leaves the model unchanged.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "front/builder.hpp"
#include "front/geometry.hpp"

namespace tolvex::front {
namespace {

using namespace testing;

// Unit cubes two apart along x, so none touch: the first spans 0 to 1, the second 2 to 3.
std::vector<NamedBody> cubes(const std::vector<std::string>& names) {
  std::vector<NamedBody> out;
  double x = 0.0;
  for (const std::string& name : names) {
    out.push_back({name, box({x, 0, 0}, {x + 1, 1, 1})});
    x += 2.0;
  }
  return out;
}

TEST(AddNamedSolids, AddsEverySolidWithTheNextRegionAndItsTrimmedNameAsLabel) {
  Geometry g;
  add_box(g, {-3, 0, 0}, {-2, 1, 1});
  add_box(g, {-5, 0, 0}, {-4, 1, 1}, std::nullopt, true);
  // U+3000 and U+00A0 are white space as well.
  const auto refs = ok(g.add_named_solids(cubes({" a ", "", "\xE3\x80\x80\xC2\xA0", "\tb c\n"}), 0.5));
  // The two boxes fill the first two slots, so the four bodies come third to sixth with regions 2
  // to 5, in list order.
  EXPECT_EQ(refs, (std::vector<SolidRef>{{2, 2}, {3, 3}, {4, 4}, {5, 5}}));
  const GeometryState& s = g.state();
  // The bodies of a file are read from a file.
  const std::vector<SolidInfo> want{{kBoxRoles, std::nullopt, 1}, {kBoxRoles, std::nullopt, 0},
                                    {{}, "a", 2, true},            {{}, std::nullopt, 3, true},
                                    {{}, std::nullopt, 4, true},   {{}, "b c", 5, true}};
  EXPECT_EQ(s.solid_info, want);
  EXPECT_EQ(s.region_maxh, (std::vector<std::pair<std::uint32_t, double>>{{2, 0.5}, {3, 0.5}, {4, 0.5}, {5, 0.5}}));
  EXPECT_EQ(s.scene.solids.size(), 6u);
}

TEST(AddNamedSolids, ASizeThatIsNoSizeAddsNothing) {
  // Each of these sizes fails and leaves the solids, solid info and last region untouched.
  for (const double h : {0.0, -1.0, std::nan("")}) {
    Geometry g;
    EXPECT_NE(error_of(g.add_named_solids(cubes({"a", "b"}), h)), "(no error)");
    EXPECT_TRUE(g.state().scene.solids.empty());
    EXPECT_TRUE(g.state().solid_info.empty());
    EXPECT_EQ(g.state().scene.last_region, 0u);
  }
}

TEST(AddNamedSolids, NoBodiesAddNothingAndKeepTheModel) {
  Geometry g;
  add_box(g, {0, 0, 0}, {1, 1, 1});
  const auto before = ok(g.model());
  // An empty list succeeds with no refs even when no size is given.
  EXPECT_TRUE(ok(g.add_named_solids({}, std::nullopt)).empty());
  EXPECT_EQ(ok(g.model()), before);
}

}  // namespace
}  // namespace tolvex::front
