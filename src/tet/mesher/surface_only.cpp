#include "tet/mesher/surface_only.hpp"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <vector>

#include "brep/model.hpp"
#include "csg/selfcheck.hpp"
#include "exact/log.hpp"
#include "platform/checked.hpp"
#include "platform/fmt.hpp"
#include "platform/memory.hpp"
#include "tet/mesher/classes.hpp"
#include "tet/mesher/walls_apart.hpp"
#include "tet/sizing/budget.hpp"
#include "tet/sizing/domain.hpp"
#include "tet/surface/keeping.hpp"

namespace tolvex::tet {
namespace {

// Counts within this share of the target are on target.
constexpr double kTargetSlack = 0.06;
constexpr int kMaxReruns = 5;

// A triangle as its three (point id, point) pairs.
std::vector<std::tuple<std::uint32_t, std::vector<double>>> tri_text(const Boundary& b,
                                                                      const std::array<std::uint32_t, 3>& t) {
  std::vector<std::tuple<std::uint32_t, std::vector<double>>> out;
  for (std::uint32_t v : t) {
    const auto& p = checked(b.points, v);
    out.emplace_back(v, std::vector<double>{p[0], p[1], p[2]});
  }
  return out;
}

// Where two faces that bound the same two regions touch, at a size that cannot part them
// there (a seam chord through a tangent contact), their meshes may share a triangle,
// turned opposite ways: a pocket of no volume of one region inside the other. The volume
// fill closes such a pocket by itself; a surface mesh drops both triangles, or each edge
// of theirs lies on four triangles. Triangles of sheets (one region on both sides) stay.
void drop_flat_pockets(Boundary& boundary, const brep::Model& model) {
  struct Entry {
    std::array<std::uint32_t, 3> key;  // the corners ascending
    bool odd;                          // turned against the ascending order
    std::uint32_t face;
    std::uint32_t index;
  };
  const auto& faces = model.brep.faces;
  const std::size_t n = std::min(boundary.face_tris.size(), faces.size());
  std::vector<Entry> entries;
  for (std::size_t f = 0; f < n; ++f) {
    if (faces[f].region_front == faces[f].region_back) continue;
    for (std::size_t i = 0; i < boundary.face_tris[f].size(); ++i) {
      const auto& t = boundary.face_tris[f][i];
      std::array<std::uint32_t, 3> key = t;
      std::ranges::sort(key);
      // Rotated to start at its smallest corner, a triangle turns as its corners ascend
      // when the middle one comes next.
      const std::size_t lo = static_cast<std::size_t>(std::ranges::find(t, key[0]) - t.begin());
      const bool odd = t[(lo + 1) % 3] != key[1];
      entries.push_back({key, odd, static_cast<std::uint32_t>(f), static_cast<std::uint32_t>(i)});
    }
  }
  std::ranges::sort(entries, [](const Entry& a, const Entry& b) {
    return std::tie(a.key, a.face, a.index) < std::tie(b.key, b.face, b.index);
  });
  std::vector<std::vector<bool>> dropped(n);
  for (std::size_t f = 0; f < n; ++f) dropped[f].assign(boundary.face_tris[f].size(), false);
  std::size_t pairs = 0;
  for (std::size_t i = 0; i < entries.size();) {
    std::size_t j = i + 1;
    while (j < entries.size() && entries[j].key == entries[i].key) ++j;
    const Entry& a = entries[i];
    const Entry& b = entries[i + 1 < j ? i + 1 : i];
    if (j - i == 2 && a.odd != b.odd && faces[a.face].region_front == faces[b.face].region_front &&
        faces[a.face].region_back == faces[b.face].region_back) {
      dropped[a.face][a.index] = true;
      dropped[b.face][b.index] = true;
      ++pairs;
    }
    i = j;
  }
  if (pairs == 0) return;
  for (std::size_t f = 0; f < n; ++f) {
    auto& tris = boundary.face_tris[f];
    std::size_t kept = 0;
    for (std::size_t i = 0; i < tris.size(); ++i) {
      if (!dropped[f][i]) tris[kept++] = tris[i];
    }
    tris.resize(kept);
  }
  exact::log::event(exact::log::Level::Info, "surface.flat_pockets",
                    format("{} triangles shared by two faces, turned opposite ways, dropped in pairs", 2 * pairs));
}

}  // namespace

void report_improper_pairs(const Boundary& boundary) {
  std::vector<std::array<std::uint32_t, 3>> tris;
  for (const auto& face : boundary.face_tris) tris.insert(tris.end(), face.begin(), face.end());
  const auto pairs = csg::improper_pairs(boundary.points, tris);
  exact::log::stat("mesher.improper_pairs", static_cast<double>(pairs.size()));
  if (pairs.empty()) return;
  exact::log::event(exact::log::Level::Warn, "mesher",
                    format("faces meet: {} and {}", tri_text(boundary, checked(tris, pairs[0][0])),
                           tri_text(boundary, checked(tris, pairs[0][1]))));
}

std::expected<SurfaceMesh, surface::BoundaryError> surface_run(const brep::Model& model, const MeshParams& params) {
  const DomainTree tree = in_stage("the sizing tree", [&] { return build_sizing_domain(model, params); });
  auto result = in_stage("surface meshing", [&] { return surface::boundary_keeping(model, tree, params); });
  if (!result) return std::unexpected(std::move(result.error()));
  Boundary boundary = std::move(result->first);
  result->second.clear();
  drop_flat_pockets(boundary, model);

  report_improper_pairs(boundary);
  PointClasses pc = classes(boundary, static_cast<std::uint32_t>(model.brep.vertices.size()));

  SurfaceMesh mesh;
  const auto& faces = model.brep.faces;
  const std::size_t n = std::min(boundary.face_tris.size(), faces.size());
  for (std::size_t f = 0; f < n; ++f) {
    for (const auto& t : boundary.face_tris[f]) {
      SurfaceFace out;
      out.tri = {t[0], t[1], t[2]};
      out.regions = {faces[f].region_front, faces[f].region_back};
      out.tag = faces[f].tag;
      out.face = static_cast<std::uint32_t>(f);
      out.surface = faces[f].surface;
      mesh.faces.push_back(out);
    }
  }
  mesh.points = std::move(boundary.points);
  mesh.surfaces = model.plc.surface_kinds;
  mesh.surface_owners = model.plc.surface_solids;
  mesh.edge_segments.reserve(pc.segments.size());
  for (const auto& s : pc.segments) mesh.edge_segments.push_back({s[0], s[1], s[2]});
  mesh.point_class = std::move(pc.classes);
  return mesh;
}

std::expected<SurfaceMesh, surface::BoundaryError> surface_mesh(const brep::Model& model, const MeshParams& given) {
  const std::uint64_t target = given.target_triangles;
  MeshParams params = given;
  // Without a global size the fallback of an eighth of the extent, which no scale reaches,
  // would hold every run where it is: the runs start from the size the target asks for
  // over the model's area instead, and scale that.
  if (target > 0 && !std::isfinite(params.global_size())) {
    if (const auto h = size_for_count(model, target, true)) params.maxh = *h;
  }
  auto mesh = surface_run(model, params);
  if (!mesh || target == 0) return mesh;
  auto ratio_of = [&](const SurfaceMesh& m) {
    return static_cast<double>(std::max<std::size_t>(m.faces.size(), 1)) / static_cast<double>(target);
  };
  double ratio = ratio_of(*mesh);
  double scale = 1.0;
  // Both ways: too many faces make the sizes larger, too few smaller.
  for (int run = 0; run < kMaxReruns && !(std::fabs(ratio - 1.0) < kTargetSlack); ++run) {
    // The face count goes with the inverse square of the size; sizes that no longer follow
    // a hair between walls of two bodies are not asked for (the first run's follow them).
    const double wanted = scale * std::sqrt(ratio);
    const double next = following_scale(model, params, scale, wanted, true);
    if (next < wanted && std::fabs((scale / next) * (scale / next) - 1.0) < kTargetSlack) break;
    scale = next;
    mesh = surface_run(model, params.scaled(scale));
    if (!mesh) return mesh;
    ratio = ratio_of(*mesh);
  }
  return mesh;
}

}  // namespace tolvex::tet
