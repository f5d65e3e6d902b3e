// Boundary patches and finite-volume meshes of volume results, from their labels.

#include "front/foam.hpp"

#include <algorithm>
#include <map>

#include "front/naming.hpp"

namespace tolvex::front {

FoamPatches foam_patches(const Mesh& mesh) {
  const TetView& view = mesh.view();
  const std::size_t nf = view.topology.faces.size();
  const auto& face_patch = view.classes.face_patch;
  const auto& face_tag = view.classes.face_tag;
  FoamPatches out;
  out.face_patch.assign(nf, topo::kNone);
  // A new patch claims every listed face that no earlier patch holds.
  auto add = [&out, nf](std::string_view name, auto&& listed) {
    const auto id = static_cast<std::uint32_t>(out.names.size());
    out.names.push_back(foam_word(name));
    for (std::size_t f = 0; f < nf; ++f) {
      if (out.face_patch[f] == topo::kNone && listed(f)) out.face_patch[f] = id;
    }
  };
  for (const NamedIds& named : mesh.labels.face_names) {
    std::vector<std::uint32_t> ids = named.ids;
    std::sort(ids.begin(), ids.end());
    add(named.name, [&](std::size_t f) { return std::binary_search(ids.begin(), ids.end(), face_patch[f]); });
  }
  for (const auto& [tag, label] : mesh.labels.tag_labels) {
    add(label, [&, tag = tag](std::size_t f) { return face_tag[f] == tag; });
  }
  add("boundary", [](std::size_t) { return true; });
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
  std::vector<topo::FoamZone> zones;
  auto add = [&](std::string_view name, auto&& listed) {
    topo::FoamZone zone{foam_word(name), {}};
    for (std::size_t f = 0; f < nf; ++f) {
      if (view.topology.face_tets[f][1] != topo::kNone && listed(f)) zone.labels.push_back(static_cast<std::uint32_t>(f));
    }
    if (!zone.labels.empty()) zones.push_back(std::move(zone));
  };
  for (const NamedIds& named : mesh.labels.face_names) {
    std::vector<std::uint32_t> ids = named.ids;
    std::sort(ids.begin(), ids.end());
    add(named.name, [&](std::size_t f) { return std::binary_search(ids.begin(), ids.end(), view.classes.face_patch[f]); });
  }
  for (const auto& [tag, label] : mesh.labels.tag_labels) {
    add(label, [&, tag = tag](std::size_t f) { return view.classes.face_tag[f] == tag; });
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
