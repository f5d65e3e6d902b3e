// The viewer document: keys in their order, numbers, nulls and escapes as a JSON reader
// needs them, for volume and surface-only results.

#include "front/viewer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "front/mesh.hpp"
#include "results.hpp"

namespace tolvex::front {
namespace {

using nlohmann::ordered_json;
using testing::face_record;

std::vector<std::string> keys_of(const ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

const std::vector<std::string> kVolumeKeys{"name",           "mesher", "points",     "tets",  "tet_regions",
                                           "faces",          "surface_owners", "solids", "tag_labels", "edges",
                                           "stats",          "defects"};

// One tetrahedron with every kind of entry the document writes: a face record, a missing
// surface owner, an unlabelled solid and one whose label needs escapes, tags whose text
// order differs from their numeric order, and statistics that are not finite.
Mesh small_volume() {
  Mesh m = testing::one_tet();
  m.mesh.points[3] = {0, 0.5, std::numeric_limits<double>::infinity()};
  m.mesh.tet_regions = {3};
  m.mesh.faces = {face_record({0, 2, 1}, 5, {0, 3}, 0, 1)};
  m.mesh.surface_owners = {tet::kNoId, 2};
  m.labels.solids = {SolidInfo{{}, std::nullopt, 3}, SolidInfo{{"-z"}, "a\"b\nc\\", 1}};
  m.labels.tag_labels = {{2, "two"}, {10, "ten"}, {1, "one"}};
  m.quality.min_dihedral_deg = 70.5;
  m.quality.max_radius_edge = std::numeric_limits<double>::infinity();
  m.quality.max_edge = std::nan("");
  m.millis = 12;
  return m;
}

TEST(ViewerDocument, SmallVolumeMeshGivesTheWholeDocument) {
  const std::string want =
      R"({"name":"t \"1\"","mesher":"tolvex",)"
      R"("points":[[0.0,0.0,0.0],[1.0,0.0,0.0],[0.0,1.0,0.0],[0.0,0.5,null]],)"
      R"("tets":[[0,1,2,3]],"tet_regions":[3],)"
      R"("faces":[{"tri":[0,2,1],"tag":5,"regions":[0,3],"surface":1}],)"
      R"("surface_owners":[-1,2],)"
      R"("solids":[{"region":3,"label":null},{"region":1,"label":"a\"b\nc\\"}],)"
      R"("tag_labels":{"1":"one","10":"ten","2":"two"},)"
      R"("edges":[[0,1],[0,2],[1,2]],)"
      R"("stats":{"n_points":4,"n_tets":1,"min_dihedral_deg":70.5,"max_radius_edge":null,"max_edge":null,"millis":12},)"
      // The lone boundary triangle leaves its three edges open, and the tetrahedron with a
      // non-finite corner has no angle: the diagnosis locates all four. There is no model,
      // so no fidelity defects follow.
      R"("defects":[{"kind":"sliver","pos":[0.25,0.375,null],"value":0.0},)"
      R"({"kind":"nonmanifold_edge","pos":[0.5,0.0,0.0],"value":1.0},)"
      R"({"kind":"nonmanifold_edge","pos":[0.0,0.5,0.0],"value":1.0},)"
      R"({"kind":"nonmanifold_edge","pos":[0.5,0.5,0.0],"value":1.0}]})";
  EXPECT_EQ(small_volume().viewer_json("t \"1\""), want);
}

TEST(ViewerDocument, ALabelWithQuotesControlsOrStrayBytesStillGivesValidJson) {
  const std::vector<std::string> labels{"quote \" here", "line\nbreak", "tab\tand\rreturn", "back\\slash",
                                        std::string("nul\0byte", 8), "\x01\x1f", "caf\xc3\xa9", "</script>"};
  for (const std::string& label : labels) {
    Mesh m = testing::one_tet();
    m.labels.tag_labels = {{1, label}};
    m.labels.solids = {SolidInfo{{}, label, 1}};
    const ordered_json doc = ordered_json::parse(m.viewer_json(label));
    EXPECT_EQ(doc["name"], label);
    EXPECT_EQ(doc["tag_labels"]["1"], label);
    EXPECT_EQ(doc["solids"][0]["label"], label);
  }
  // Bytes that are not UTF-8 cannot be written as JSON text: they are replaced, not lost
  // as a failure of the whole document.
  Mesh m = testing::one_tet();
  m.labels.tag_labels = {{1, "bad \xff byte"}};
  const ordered_json doc = ordered_json::parse(m.viewer_json("x"));
  EXPECT_EQ(doc["tag_labels"]["1"], "bad \xef\xbf\xbd byte");
}

TEST(ViewerDocument, VolumeMeshOfABoxHasItsKeysInOrderAndItsCounts) {
  const Mesh& m = testing::unit_box_mesh();
  const ordered_json doc = ordered_json::parse(m.viewer_json("box"));
  EXPECT_EQ(keys_of(doc), kVolumeKeys);
  EXPECT_EQ(doc["points"].size(), m.mesh.points.size());
  EXPECT_EQ(doc["tets"].size(), m.mesh.tets.size());
  EXPECT_EQ(doc["tet_regions"].size(), m.mesh.tets.size());
  EXPECT_EQ(doc["faces"].size(), m.mesh.faces.size());
  EXPECT_EQ(doc["edges"].size(), m.mesh.feature_edges().size());
  EXPECT_EQ(keys_of(doc["faces"][0]), (std::vector<std::string>{"tri", "tag", "regions", "surface"}));
  EXPECT_EQ(keys_of(doc["stats"]), (std::vector<std::string>{"n_points", "n_tets", "min_dihedral_deg",
                                                             "max_radius_edge", "max_edge", "millis"}));
  EXPECT_EQ(doc["stats"]["min_dihedral_deg"].get<double>(), m.quality.min_dihedral_deg);
  EXPECT_EQ(doc["points"][5][1].get<double>(), m.mesh.points[5][1]);  // read back exactly
  // A clean box meshed from its model: nothing to locate, and the fidelity measure ran.
  EXPECT_EQ(doc["defects"], ordered_json::array());
}

TEST(ViewerDocument, SurfaceMeshHasNoElementsOrDefects) {
  const SurfaceMesh& s = testing::unit_box_surface();
  const ordered_json doc = ordered_json::parse(s.viewer_json("skin"));
  std::vector<std::string> want = kVolumeKeys;
  want.pop_back();
  EXPECT_EQ(keys_of(doc), want);
  EXPECT_EQ(doc["tets"], ordered_json::array());
  EXPECT_EQ(doc["tet_regions"], ordered_json::array());
  EXPECT_EQ(doc["edges"], ordered_json::array());
  EXPECT_EQ(doc["faces"].size(), s.mesh.faces.size());
  EXPECT_EQ(doc["stats"].dump(), R"({"n_points":)" + std::to_string(s.mesh.points.size()) +
                                     R"(,"n_tets":0,"min_dihedral_deg":0.0,"max_radius_edge":0.0,"max_edge":0.0,"millis":)" +
                                     std::to_string(s.millis) + "}");
}

TEST(ViewerDocument, TheLargestDoubleOfAMeshWithoutTetrahedraIsANumber) {
  Mesh m;
  m.quality = tet::quality_stats(m.mesh);
  const ordered_json doc = ordered_json::parse(m.viewer_json(""));
  EXPECT_EQ(doc["stats"]["min_dihedral_deg"].get<double>(), std::numeric_limits<double>::max());
  EXPECT_EQ(doc["points"], ordered_json::array());
}

}  // namespace
}  // namespace tolvex::front
