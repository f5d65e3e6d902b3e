// Copying and moving the builder's solids and sheets.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <variant>
#include <vector>

#include "front/builder.hpp"
#include "front/geometry.hpp"

namespace tolvex::front {
namespace {

using namespace testing;
using geom::Vec3;

Sheet rect_sheet(const Vec3& corner) { return Sheet{Sheet::Rect{corner, {1, 0, 0}, {0, 1, 0}}}; }

// Four boxes in regions 1 to 4 (the third with the size 0.2) and a void box (index 4).
Geometry four_boxes_and_a_void() {
  Geometry g;
  add_box(g, {0, 0, 0}, {1, 1, 1});
  add_box(g, {2, 0, 0}, {3, 1, 1}, 0.5);
  add_box(g, {4, 0, 0}, {5, 1, 1}, 0.2);
  add_box(g, {6, 0, 0}, {7, 1, 1});
  add_box(g, {0.25, 0.25, 0.25}, {0.75, 0.75, 0.75}, 0.1, true);
  return g;
}

TEST(CopySolid, TakesTheNextRegionAndTheSizeOfTheSolidsRegion) {
  Geometry g = four_boxes_and_a_void();
  g.label_solid(2, "W");
  EXPECT_EQ(ok(g.copy(Object::solid(3, 2))), Object::solid(5, 5));
  const GeometryState& s = g.state();
  EXPECT_EQ(s.scene.last_region, 5u);
  EXPECT_EQ(s.scene.regions.back(), 5u);
  EXPECT_EQ(s.region_maxh.back(), (std::pair<std::uint32_t, double>{5, 0.2}));
  EXPECT_EQ(s.scene.solids[5].tris, s.scene.solids[2].tris);
  // The role names come along, the label does not.
  EXPECT_EQ(s.solid_info[5], (SolidInfo{kBoxRoles, std::nullopt, 5}));
  EXPECT_EQ(s.solid_info[2].label, "W");
  // A solid without a recorded size gives its copy none.
  const auto sizes = s.region_maxh.size();
  EXPECT_EQ(ok(g.copy(Object::solid(1, 0))), Object::solid(6, 6));
  EXPECT_EQ(g.state().region_maxh.size(), sizes);
}

TEST(CopySolid, UsesTheFirstSizeRecordedForTheRegion) {
  Geometry g = four_boxes_and_a_void();
  // Regions 4 (no size) and 2 (size 0.5) join region 3 (size 0.2); the list then holds
  // (3, 0.5) before (3, 0.2), in the order the sizes were recorded.
  const SolidRef fused[] = {{3, 2}, {4, 3}, {2, 1}};
  ok(g.unite(fused));
  EXPECT_EQ(ok(g.copy(Object::solid(3, 2))), Object::solid(5, 5));
  EXPECT_EQ(g.state().region_maxh.back(), (std::pair<std::uint32_t, double>{5, 0.5}));
}

TEST(CopySolid, AVoidStaysAVoidWithoutUsingARegionNumber) {
  Geometry g = four_boxes_and_a_void();
  const auto sizes = g.state().region_maxh;
  EXPECT_EQ(ok(g.copy(Object::solid(0, 4))), Object::solid(0, 5));
  EXPECT_EQ(g.state().scene.last_region, 4u);
  EXPECT_EQ(g.state().scene.regions.back(), 0u);
  EXPECT_EQ(g.state().region_maxh, sizes);
  EXPECT_EQ(g.state().solid_info.back().region, 0u);
}

// The object's region may be stale (a union moved the solid) or simply wrong; the copy
// follows the builder's region of the solid, so material never turns into a hole and a
// void never into material.
TEST(CopySolid, TheRecordedRegionDecidesNotTheObjects) {
  Geometry g = four_boxes_and_a_void();
  EXPECT_EQ(ok(g.copy(Object::solid(0, 2))), Object::solid(5, 5));
  EXPECT_EQ(g.state().region_maxh.back(), (std::pair<std::uint32_t, double>{5, 0.2}));
  EXPECT_EQ(ok(g.copy(Object::solid(7, 4))), Object::solid(0, 6));
  EXPECT_EQ(g.state().scene.last_region, 5u);
  EXPECT_EQ(g.state().scene.regions, (std::vector<std::uint32_t>{1, 2, 3, 4, 0, 5, 0}));
  // Moved clear of its source, the material copy bounds a region of its own in the model.
  ok(g.transform(Object::solid(5, 5), {Transform::Translate{{0, 2, 0}}}));
  std::vector<std::uint32_t> regions;
  for (const auto& f : ok(g.model())->brep.faces) regions.push_back(std::max(f.region_front, f.region_back));
  EXPECT_NE(std::find(regions.begin(), regions.end(), 5u), regions.end());
}

TEST(CopySolid, TheCopyIsIndependentOfItsSource) {
  Geometry g = four_boxes_and_a_void();
  const auto source = g.state().scene.solids[1].tris;
  const Object copy = ok(g.copy(Object::solid(2, 1)));
  ok(g.transform(copy, {Transform::Translate{{0, 5, 0}}}));
  EXPECT_EQ(g.state().scene.solids[1].tris, source);
  EXPECT_NE(g.state().scene.solids[copy.second].tris, source);
  EXPECT_EQ(g.state().scene.solids[copy.second].tris.size(), source.size());
}

TEST(CopySheet, KeepsTheObjectsTagAndTheRecordWithItsMoves) {
  Geometry g;
  ok(g.add_sheet(rect_sheet({0, 0, 0}), 3, std::nullopt));
  ok(g.add_sheet(rect_sheet({0, 0, 5}), 7, std::nullopt));
  const Transform up{Transform::Translate{{0, 0, 1}}};
  const Transform turn{Transform::Rotate{0.5, {0, 0, 1}, {0, 0, 0}}};
  ok(g.transform(Object::sheet(1, 7), up));
  ok(g.transform(Object::sheet(1, 7), turn));
  EXPECT_EQ(g.state().sheet_records[1].moves.size(), 2u);
  EXPECT_EQ(ok(g.copy(Object::sheet(1, 7))), Object::sheet(2, 7));
  const GeometryState& s = g.state();
  ASSERT_EQ(s.scene.sheets.size(), 3u);
  EXPECT_EQ(s.scene.sheets[2].second, 7u);
  EXPECT_EQ(s.scene.sheets[2].first.tris, s.scene.sheets[1].first.tris);
  EXPECT_EQ(s.sheet_records[2].moves.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<Transform::Translate>(s.sheet_records[2].moves[0].kind));
  EXPECT_TRUE(std::holds_alternative<Transform::Rotate>(s.sheet_records[2].moves[1].kind));
  // Moving the copy leaves the source where it is, and its record as it was.
  const auto source = s.scene.sheets[1].first.tris;
  ok(g.transform(Object::sheet(2, 7), up));
  EXPECT_EQ(g.state().scene.sheets[1].first.tris, source);
  EXPECT_EQ(g.state().sheet_records[1].moves.size(), 2u);
  EXPECT_EQ(g.state().sheet_records[2].moves.size(), 3u);
  // The copy carries the tag written in the object.
  EXPECT_EQ(ok(g.copy(Object::sheet(0, 9))), Object::sheet(3, 9));
  EXPECT_EQ(g.state().scene.sheets[3].second, 9u);
}

TEST(CopyAndTransform, RefuseUnknownObjectsAndDegenerateMovesChangingNothing) {
  Geometry g = four_boxes_and_a_void();
  ok(g.add_sheet(rect_sheet({0, 0, 5}), 7, std::nullopt));
  const GeometryState before = g.state();
  const auto model = ok(g.model());
  EXPECT_EQ(error_of(g.copy(Object::solid(1, 5))), "no solid 5");
  EXPECT_EQ(error_of(g.copy(Object::sheet(1, 7))), "no sheet 1");
  EXPECT_EQ(error_of(g.transform(Object::solid(1, 9), {Transform::Translate{{1, 0, 0}}})), "no solid 9");
  EXPECT_EQ(error_of(g.transform(Object::sheet(4, 7), {Transform::Translate{{1, 0, 0}}})), "no sheet 4");
  EXPECT_EQ(error_of(g.transform(Object::solid(1, 0), {Transform::Rotate{1.0, {0, 0, 0}, {0, 0, 0}}})),
            "a rotation axis must be a nonzero vector");
  EXPECT_EQ(error_of(g.transform(Object::sheet(0, 7), {Transform::Mirror{{0, 0, 0}, {0, 0, 0}}})),
            "a mirror normal must be a nonzero vector");
  EXPECT_EQ(error_of(g.transform(Object::solid(1, 0), {Transform::Stretch{{2, 0, 1}, {0, 0, 0}}})),
            "stretch factors [2.0, 0.0, 1.0] must be finite and nonzero");
  const GeometryState& after = g.state();
  EXPECT_EQ(after.scene.solids.size(), before.scene.solids.size());
  for (std::size_t i = 0; i < before.scene.solids.size(); ++i) {
    EXPECT_EQ(after.scene.solids[i].tris, before.scene.solids[i].tris);
  }
  EXPECT_EQ(after.scene.sheets.size(), before.scene.sheets.size());
  EXPECT_EQ(after.scene.sheets[0].first.tris, before.scene.sheets[0].first.tris);
  EXPECT_EQ(after.sheet_records[0].moves.size(), 0u);
  EXPECT_EQ(after.scene.regions, before.scene.regions);
  EXPECT_EQ(after.scene.last_region, before.scene.last_region);
  EXPECT_EQ(after.region_maxh, before.region_maxh);
  EXPECT_EQ(after.solid_info, before.solid_info);
  EXPECT_EQ(ok(g.model()), model);
}

TEST(TransformSolid, MovesTheBodyAndKeepsItsRegionSizeAndInfo) {
  Geometry g = four_boxes_and_a_void();
  g.label_solid(2, "W");
  const GeometryState before = g.state();
  ok(g.transform(Object::solid(3, 2), {Transform::Translate{{0, 0, 10}}}));
  const GeometryState& s = g.state();
  for (std::size_t i = 0; i < s.scene.solids[2].tris.size(); ++i) {
    EXPECT_EQ(s.scene.solids[2].tris[i].a[2], before.scene.solids[2].tris[i].a[2] + 10);
  }
  EXPECT_EQ(s.scene.regions, before.scene.regions);
  EXPECT_EQ(s.region_maxh, before.region_maxh);
  EXPECT_EQ(s.solid_info, before.solid_info);
  EXPECT_TRUE(s.sheet_records.empty());
}

}  // namespace
}  // namespace tolvex::front
