#pragma once
// The names a result carries: each solid's face-role names and label, the names given to
// face and edge selections with the ids they resolved to, and the labels of sheet tags;
// the grouping of volume regions under names, and the physical groups of MSH files.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "tet/mesh.hpp"
#include "topo/export.hpp"

namespace tolvex::front {

// What the builder knows of one solid.
struct SolidInfo {
  std::vector<std::string> roles;  // face-role names by role number; roles past the list have none
  std::optional<std::string> label;
  std::uint32_t region = 0;  // kept equal to the builder's region of the solid
  bool from_file = false;    // read from a STEP, STL or OBJ file (or a copy or piece of one)
  friend bool operator==(const SolidInfo&, const SolidInfo&) = default;
};

// A name with the ids it stands for, in order of first appearance, each once.
struct NamedIds {
  std::string name;
  std::vector<std::uint32_t> ids;
  friend bool operator==(const NamedIds&, const NamedIds&) = default;
};

struct Labels {
  std::vector<SolidInfo> solids;  // one per solid of the builder, in solid order
  std::vector<NamedIds> face_names;  // model face ids per name, names in order of first appearance
  std::vector<NamedIds> edge_names;  // model edge ids likewise
  std::map<std::uint32_t, std::string> tag_labels;
  friend bool operator==(const Labels&, const Labels&) = default;

  // The volume regions grouped by the labels of their solids, voids left out: a solid's
  // group is its label, or "region_{region}" without one; groups come in order of first
  // appearance and list each region once.
  std::vector<NamedIds> region_groups() const;

  // The physical groups of an MSH file of a mesh with the boundary faces `faces`: with
  // regions, each region group under the smallest region id in it; one group of dimension
  // 2 per face name and then one of dimension 1 per edge name, numbered upward from one
  // past both the largest labelled tag and the largest face tag the mesh uses, so that no
  // group shares its number with a tag's group; and the tag labels. Fails when the groups
  // cannot all be numbered below 2^32.
  std::expected<topo::Names, Error> msh_names(bool with_regions, std::span<const tet::SurfaceFace> faces) const;
};

}  // namespace tolvex::front
