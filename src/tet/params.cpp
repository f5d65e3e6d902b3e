#include "tet/params.hpp"

#include <algorithm>
#include <cmath>

#include "geom/scene/plc.hpp"
#include "platform/fmt.hpp"
#include "tet/mesher/walls_apart.hpp"

namespace tolvex::tet {

std::optional<double> lookup(const IdList& list, std::uint32_t id) {
  for (const auto& [key, value] : list) {
    if (key == id) return value;
  }
  return std::nullopt;
}

void lower(IdList& list, std::uint32_t id, double value) {
  for (auto& [key, v] : list) {
    if (key == id) {
      v = std::fmin(v, value);
      return;
    }
  }
  list.emplace_back(id, value);
}

MeshParams MeshParams::with_thickness_caps(const geom::TaggedPlc& plc) const {
  MeshParams out = *this;
  // A tip a hair over a plane, with a region between, is met by that region's tetrahedra
  // flat between the tip and the plane's triangles, at every size the run asks for; graded
  // down to the hair there, they stand up.
  for (const geom::WallsApart& w : plc.apart) {
    if (!w.alone) continue;
    const SizePoint point{w.at, kPointGraded * w.apart};
    if (std::find(out.size_points.begin(), out.size_points.end(), point) == out.size_points.end()) {
      out.size_points.push_back(point);
    }
  }
  if (!(cells_across > 0.0)) return out;
  for (const auto& [region, thickness] : plc.region_thickness()) lower(out.maxh_regions, region, thickness / cells_across);
  return out;
}

MeshParams MeshParams::scaled(double x) const {
  MeshParams out = *this;
  const double x2 = x * x;
  for (IdList* list : {&out.maxh_regions, &out.maxh_sheets, &out.maxh_solids, &out.maxh_edges, &out.maxh_faces}) {
    for (auto& entry : *list) entry.second *= x;
  }
  for (IdList* list : {&out.tol_edges, &out.tol_faces}) {
    for (auto& entry : *list) entry.second *= x2;
  }
  for (auto& p : out.size_points) p.size *= x;
  out.maxh *= x;
  out.maxh_edge *= x;
  out.maxh_surf *= x;
  out.maxh_vol *= x;
  out.tol_edge *= x2;
  out.tol_surf *= x2;
  return out;
}

double MeshParams::global_size() const { return maxh > 0.0 && std::isfinite(maxh) ? maxh : kUnbounded; }

double MeshParams::h_floor(double extent) const {
  double m = kUnbounded;
  for (const IdList* list : {&maxh_edges, &maxh_faces, &maxh_sheets, &maxh_solids, &maxh_regions}) {
    for (const auto& entry : *list) m = std::fmin(m, entry.second);
  }
  for (const auto& p : size_points) m = std::fmin(m, p.size);
  // The global edge size is a size on every edge.
  if (maxh_edge > 0.0) m = std::fmin(m, maxh_edge);
  const double g = std::isfinite(maxh) ? maxh : extent / 8.0;
  return std::fmax(std::fmax(min_h_surf, std::fmin(g / 8.0, m)), 1e-12 * extent);
}

std::expected<void, Error> MeshParams::check() const {
  for (const auto& [edge, size] : maxh_edges) {
    if (!(size > 0.0) || !std::isfinite(size)) {
      return invalid(format("the size of edge {} must be a positive finite number, not {}", edge, size));
    }
  }
  return {};
}

}  // namespace tolvex::tet
