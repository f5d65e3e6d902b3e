/*
 * Tests how Labels turns solids, face and edge names and tag labels into groups. region_groups
 * gathers regions under a solid's label, or under a "region_N" name when a solid has no label, and
 * leaves out region 0. msh_names maps each region to the smallest region of its group and gives
 * the named face and edge groups physical numbers above every tag in use. It refuses when those
 * numbers would pass the largest 32-bit value. Small helpers build solids and boundary faces that
 * differ only in their tag.
 */
#include "front/labels.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace tolvex::front {
namespace {

// The first member of SolidInfo is left value-initialised; only the label and the region matter to
// these tests.
SolidInfo solid(std::optional<std::string> label, std::uint32_t region) {
  return SolidInfo{{}, std::move(label), region};
}

// The face number is fixed at 0, so boundary faces built here differ only in their tag.
tet::SurfaceFace face_with_tag(std::uint32_t tag) {
  tet::SurfaceFace f;
  f.tag = tag;
  f.face = 0;
  return f;
}

// Solids labelled W, unlabelled, W and a void, in regions 1, 2, 3 and 0.
Labels w_none_w_void() {
  Labels l;
  l.solids = {solid("W", 1), solid(std::nullopt, 2), solid("W", 3), solid(std::nullopt, 0)};
  return l;
}

TEST(RegionGroups, GroupByLabelOrRegionNameAndLeaveOutVoids) {
  // Region 0 gets no group, and W's regions 1 and 3 share one group. Groups come out in the order
  // the solids first name them: W at region 1 comes before region_2.
  const std::vector<NamedIds> want{{"W", {1, 3}}, {"region_2", {2}}};
  EXPECT_EQ(w_none_w_void().region_groups(), want);
}

TEST(RegionGroups, ListAUnitedRegionOnceAndLetALabelTakeOverARegionName) {
  Labels l;
  // Two solids united into region 1, and a solid labelled with the name region 4 would get.
  l.solids = {solid(std::nullopt, 1), solid(std::nullopt, 1), solid("region_4", 2), solid(std::nullopt, 4)};
  // Region 1 is listed once although two solids carry it. The unlabelled region 4 joins the group
  // that the label "region_4" already started, so that group holds 2 and 4.
  const std::vector<NamedIds> want{{"region_1", {1}}, {"region_4", {2, 4}}};
  EXPECT_EQ(l.region_groups(), want);
}

TEST(MshNames, MapEveryRegionOfAGroupToItsSmallestRegion) {
  const Labels l = w_none_w_void();
  // With true, every region of a group maps to its smallest region; with false, the region map
  // stays empty.
  auto with = l.msh_names(true, {});
  ASSERT_TRUE(with);
  // Region 3 maps to 1, the smallest of W's regions {1, 3}, and the void region 0 has no entry.
  const std::map<std::uint32_t, std::pair<std::uint32_t, std::string>> want{
      {1, {1, "W"}}, {2, {2, "region_2"}}, {3, {1, "W"}}};
  EXPECT_EQ(with->regions, want);
  auto without = l.msh_names(false, {});
  ASSERT_TRUE(without);
  EXPECT_TRUE(without->regions.empty());
}

struct NumberingCase {
  const char* name;
  std::map<std::uint32_t, std::string> tag_labels;
  std::vector<std::uint32_t> face_tags;  // tags on the mesh's boundary faces
  std::vector<std::uint32_t> want;       // physical numbers of X, Y (faces) and Z (edge)
};

void PrintTo(const NumberingCase& c, std::ostream* os) { *os << c.name; }

class MshNumbering : public ::testing::TestWithParam<NumberingCase> {};

// Numbers start one past the largest tag among the labels and the face tags. Labels on 3 and 7
// give X, Y and Z 8, 9 and 10. No tags start at 1, and tag 0 on faces changes nothing. Face tags
// 3, 12 and 7 raise the start to 13.
TEST_P(MshNumbering, NumbersNamedGroupsPastEveryTagInUse) {
  const NumberingCase& c = GetParam();
  Labels l;
  l.tag_labels = c.tag_labels;
  l.face_names = {{"X", {0, 2}}, {"Y", {}}};
  l.edge_names = {{"Z", {5}}};
  std::vector<tet::SurfaceFace> faces;
  for (const std::uint32_t t : c.face_tags) faces.push_back(face_with_tag(t));
  auto names = l.msh_names(true, faces);
  ASSERT_TRUE(names) << names.error().message();
  ASSERT_EQ(names->groups.size(), 3u);
  // Face groups have dimension 2 and the edge group dimension 1. Y still gets a number although it
  // has no members.
  const std::vector<topo::NamedGroup> want{{"X", c.want[0], 2, {0, 2}}, {"Y", c.want[1], 2, {}},
                                           {"Z", c.want[2], 1, {5}}};
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(names->groups[i].name, want[i].name);
    EXPECT_EQ(names->groups[i].phys, want[i].phys) << want[i].name;
    EXPECT_EQ(names->groups[i].dim, want[i].dim);
    EXPECT_EQ(names->groups[i].members, want[i].members);
  }
  // The tag labels pass through to the result unchanged.
  EXPECT_EQ(names->tags, c.tag_labels);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MshNumbering,
    ::testing::Values(NumberingCase{"labelled_tags_3_and_7", {{3, "a"}, {7, "b"}}, {}, {8, 9, 10}},
                      NumberingCase{"no_tags_at_all", {}, {}, {1, 2, 3}},
                      NumberingCase{"solid_faces_carry_tag_0", {}, {0, 0}, {1, 2, 3}},
                      // An unlabelled tag 12 on the mesh would share its group with X at 8.
                      NumberingCase{"regression_unlabelled_face_tag_merges_with_a_named_group",
                                    {{3, "a"}, {7, "b"}},
                                    {3, 12, 7},
                                    {13, 14, 15}}),
    [](const auto& info) { return std::string(info.param.name); });

// A face tag of 4294967295 leaves no number above it for X, so the call is refused. A tag one
// below it lets X take the last number. With no named groups, even the largest tag is accepted.
TEST(MshNames, RefuseGroupsThatCannotBeNumberedBelowTwoToThe32) {
  constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
  Labels l;
  l.face_names = {{"X", {}}};
  const std::vector<tet::SurfaceFace> at_max{face_with_tag(kMax)};
  auto names = l.msh_names(false, at_max);
  ASSERT_FALSE(names);
  EXPECT_EQ(names.error().message(),
            "cannot number 1 named groups past the tag 4294967295: physical numbers end at 4294967295");
  // The last number itself is still usable, and without groups nothing needs a number.
  const std::vector<tet::SurfaceFace> below{face_with_tag(kMax - 1)};
  auto last = l.msh_names(false, below);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->groups.at(0).phys, kMax);
  EXPECT_TRUE(Labels{}.msh_names(false, at_max));
}

}  // namespace
}  // namespace tolvex::front
