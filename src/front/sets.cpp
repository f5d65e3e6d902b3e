// The named sets of results: cells per region group, faces per tag label and per face
// name, the boundary faces of a volume mesh, edges per edge name, and the faces and edges
// of every model face and model edge.

#include <algorithm>
#include <iterator>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "front/mesh.hpp"
#include "front/naming.hpp"

namespace tolvex::front {
namespace {

using IdSets = std::map<std::string, std::vector<std::uint32_t>>;

// Adds the ascending ids to the set `name`, which stays ascending with each id once: two
// sources of one name both keep their faces.
void merge_into(IdSets& sets, const std::string& name, const std::vector<std::uint32_t>& ids) {
  auto [it, fresh] = sets.try_emplace(name, ids);
  if (fresh) return;
  std::vector<std::uint32_t> both;
  both.reserve(it->second.size() + ids.size());
  std::set_union(it->second.begin(), it->second.end(), ids.begin(), ids.end(), std::back_inserter(both));
  it->second = std::move(both);
}

// One set per tag label, of the faces whose tag is the label's tag; tags sharing a label
// share its set.
void tag_sets(const Labels& labels, std::span<const std::uint32_t> face_tags, IdSets& faces) {
  std::map<std::uint32_t, std::vector<std::uint32_t>> by_tag;
  for (const auto& [tag, label] : labels.tag_labels) by_tag.try_emplace(tag);
  for (std::size_t f = 0; f < face_tags.size(); ++f) {
    if (const auto it = by_tag.find(face_tags[f]); it != by_tag.end()) it->second.push_back(static_cast<std::uint32_t>(f));
  }
  for (const auto& [tag, label] : labels.tag_labels) merge_into(faces, label, by_tag.at(tag));
}

// The face-name and edge-name sets with the per-model-entity groups. A face name that
// is also a tag label adds its faces to that set; under `reserved` a face name replaces
// the set instead.
void add_named_sets(const Labels& labels, std::span<const std::uint32_t> face_keys,
                    std::span<const std::uint32_t> edge_keys, const std::string* reserved, Sets& out) {
  Sets named;
  named_sets(labels, face_keys, edge_keys, named);
  for (auto& [name, ids] : named.faces) {
    if (reserved != nullptr && name == *reserved) {
      out.faces[name] = std::move(ids);
    } else {
      merge_into(out.faces, name, ids);
    }
  }
  out.edges = std::move(named.edges);
  out.patches = std::move(named.patches);
  out.curves = std::move(named.curves);
}

}  // namespace

Sets Mesh::sets() const {
  const TetView& v = view();
  Sets out;
  for (const NamedIds& group : labels.region_groups()) {
    out.cells[group.name] = select_regions(mesh.tet_regions, group.ids);
  }
  tag_sets(labels, v.classes.face_tag, out.faces);
  // The faces of one tetrahedron; this set takes the place of a tag label of its name.
  static const std::string kBoundary = "boundary";
  std::vector<std::uint32_t> boundary;
  for (std::size_t f = 0; f < v.topology.face_tets.size(); ++f) {
    if (v.topology.face_tets[f][1] == topo::kNone) boundary.push_back(static_cast<std::uint32_t>(f));
  }
  out.faces[kBoundary] = std::move(boundary);
  add_named_sets(labels, v.classes.face_patch, v.classes.edge_curve, &kBoundary, out);
  return out;
}

Sets SurfaceMesh::sets() const {
  const TriView& v = view();
  Sets out;
  std::vector<std::uint32_t> tags;
  tags.reserve(mesh.faces.size());
  for (const tet::SurfaceFace& f : mesh.faces) tags.push_back(f.tag);
  tag_sets(labels, tags, out.faces);
  add_named_sets(labels, v.classes.tri_patch, v.classes.edge_curve, nullptr, out);
  return out;
}

}  // namespace tolvex::front
