// Boundary patches and finite-volume meshes of volume results, from their labels.

#include "front/foam.hpp"

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "front/naming.hpp"

namespace tolvex::front {

namespace {

// The names of the face names, then of the tag labels in ascending tag order, then
// `last` when given, as distinct OpenFOAM words: one word per name, so that two names
// meet in one patch or zone only when they are equal.
std::vector<std::string> face_words(const Mesh& mesh, std::optional<std::string> last) {
  std::vector<std::string> names;
  for (const NamedIds& named : mesh.labels.face_names) names.push_back(named.name);
  for (const auto& [tag, label] : mesh.labels.tag_labels) names.push_back(label);
  if (last) names.push_back(std::move(*last));
  return distinct_words(names, foam_word);
}

}  // namespace

FoamPatches foam_patches(const Mesh& mesh) {
  const TetView& view = mesh.view();
  const std::size_t nf = view.topology.faces.size();
  const auto& face_patch = view.classes.face_patch;
  const auto& face_tag = view.classes.face_tag;
  const std::vector<std::string> words = face_words(mesh, "boundary");
  FoamPatches out;
  out.face_patch.assign(nf, topo::kNone);
  std::size_t next = 0;  // the position of the next name in `words`
  // The patch of the next name, new unless an equal name made it, claims every listed face
  // that no earlier patch holds.
  auto add = [&](auto&& listed) {
    const std::string& word = words[next++];
    auto at = std::find(out.names.begin(), out.names.end(), word);
    if (at == out.names.end()) at = out.names.insert(at, word);
    const auto id = static_cast<std::uint32_t>(at - out.names.begin());
    for (std::size_t f = 0; f < nf; ++f) {
      if (out.face_patch[f] == topo::kNone && listed(f)) out.face_patch[f] = id;
    }
  };
  for (const NamedIds& named : mesh.labels.face_names) {
    std::vector<std::uint32_t> ids = named.ids;
    std::sort(ids.begin(), ids.end());
    add([&](std::size_t f) { return std::binary_search(ids.begin(), ids.end(), face_patch[f]); });
  }
  for (const auto& [tag, label] : mesh.labels.tag_labels) {
    add([&, tag = tag](std::size_t f) { return face_tag[f] == tag; });
  }
  add([](std::size_t) { return true; });
  return out;
}

topo::PolyMesh poly_mesh(const Mesh& mesh, bool polyhedral) {
  const FoamPatches patches = foam_patches(mesh);
  const TetView& view = mesh.view();
  const std::vector<NamedIds> groups = mesh.labels.region_groups();
  // The first group that lists a region decides its zone.
  std::map<std::uint32_t, std::uint32_t> zone_of;
  for (std::size_t k = 0; k < groups.size(); ++k) {
    for (const std::uint32_t region : groups[k].ids) zone_of.emplace(region, static_cast<std::uint32_t>(k));
  }
  const auto outside = static_cast<std::uint32_t>(groups.size());
  std::vector<std::uint32_t> zones;
  zones.reserve(mesh.mesh.tet_regions.size());
  for (const std::uint32_t region : mesh.mesh.tet_regions) {
    const auto it = zone_of.find(region);
    zones.push_back(it == zone_of.end() ? outside : it->second);
  }
  return polyhedral ? topo::PolyMesh::dual(mesh.mesh.points, view.topology, zones, patches.face_patch)
                    : topo::PolyMesh::from_tets(mesh.mesh.points, view.topology, zones, patches.face_patch);
}

std::vector<topo::FoamZone> face_zones(const Mesh& mesh) {
  const TetView& view = mesh.view();
  const std::size_t nf = view.topology.faces.size();
  const std::vector<std::string> words = face_words(mesh, std::nullopt);
  std::vector<topo::FoamZone> zones;
  std::size_t next = 0;  // the position of the next name in `words`
  // Equal names share one zone, which holds each face once, ascending.
  auto add = [&](auto&& listed) {
    const std::string& word = words[next++];
    std::vector<std::uint32_t> labels;
    for (std::size_t f = 0; f < nf; ++f) {
      if (view.topology.face_tets[f][1] != topo::kNone && listed(f)) labels.push_back(static_cast<std::uint32_t>(f));
    }
    if (labels.empty()) return;
    const auto at = std::find_if(zones.begin(), zones.end(), [&](const topo::FoamZone& z) { return z.name == word; });
    if (at == zones.end()) {
      zones.push_back({word, std::move(labels)});
      return;
    }
    std::vector<std::uint32_t> both;
    std::set_union(at->labels.begin(), at->labels.end(), labels.begin(), labels.end(), std::back_inserter(both));
    at->labels = std::move(both);
  };
  for (const NamedIds& named : mesh.labels.face_names) {
    std::vector<std::uint32_t> ids = named.ids;
    std::sort(ids.begin(), ids.end());
    add([&](std::size_t f) { return std::binary_search(ids.begin(), ids.end(), view.classes.face_patch[f]); });
  }
  for (const auto& [tag, label] : mesh.labels.tag_labels) {
    add([&, tag = tag](std::size_t f) { return view.classes.face_tag[f] == tag; });
  }
  return zones;
}

std::expected<void, Error> write_foam(const Mesh& mesh, std::string_view dir, bool polyhedral) {
  const topo::PolyMesh cells = poly_mesh(mesh, polyhedral);
  const FoamPatches patches = foam_patches(mesh);
  std::vector<topo::FoamZone> cell_zone_list;
  for (NamedIds& zone : cell_zones(mesh.labels.region_groups(), cells.cell_zone)) {
    cell_zone_list.push_back({std::move(zone.name), std::move(zone.ids)});
  }
  const std::vector<topo::FoamZone> faces = polyhedral ? std::vector<topo::FoamZone>{} : face_zones(mesh);
  return topo::write_poly_mesh(dir, cells, patches.names, cell_zone_list, faces);
}

}  // namespace tolvex::front
