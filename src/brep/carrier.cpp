// Face carriers: the provisional carriers that measure faceting errors during the
// construction, and the carrier stored with every face.

#include <array>
#include <cmath>
#include <unordered_map>
#include <vector>

#include "brep/build.hpp"
#include "brep/build_internal.hpp"
#include "brep/vec_internal.hpp"
#include "exact/log.hpp"
#include "geom/index/discrete.hpp"
#include "platform/fmt.hpp"

namespace tolvex::brep::build {

using namespace vec;  // NOLINT

namespace {

std::array<V3, 3> corners_of(const geom::TaggedPlc& plc, std::uint32_t t) {
  const auto& tri = plc.triangles[t];
  return {plc.vertices[tri[0]], plc.vertices[tri[1]], plc.vertices[tri[2]]};
}

bool is_flat_kind(const geom::SurfaceKind& kind) { return kind.is_flat(); }

// A face carried by its own facets.
Surface discrete_carrier(const geom::TaggedPlc& plc, const Face& face) {
  return Surface::Discrete{std::make_shared<const geom::DiscreteSurface>(facet_surface(plc, face))};
}

}  // namespace

std::optional<std::pair<V3, V3>> facets_plane(std::span<const std::uint32_t> facets, const geom::SurfaceKind& kind,
                                              const geom::TaggedPlc& plc, double tol) {
  std::optional<std::pair<V3, V3>> plane;
  if (const auto* pl = kind.as<geom::SurfaceKind::Plane>()) {
    const double l = norm(pl->normal);
    if (std::isfinite(l) && l > 0.0) plane = std::pair{pl->origin, scale(pl->normal, 1.0 / l)};
  }
  if (!plane) {
    // A facet is degenerate when twice its area is below 1e-12 of the square of the model's
    // largest side, which tol is 1e-9 of: 1e6 tol^2.
    const double least = 1e12 * tol * tol * tol * tol;
    for (std::uint32_t t : facets) {
      const auto [a, b, c] = corners_of(plc, t);
      const V3 n = cross(sub(b, a), sub(c, a));
      if (norm2(n) >= least && norm2(n) > 0.0) {
        plane = std::pair{a, unit_or_same(n)};
        break;
      }
    }
    if (!plane) return std::nullopt;
  }
  const auto& [o, n] = *plane;
  // Far from the origin the corners lie off their plane by the rounding of their
  // coordinates (a file writes a dozen or so digits of each, and a plane turned off the
  // axes holds no double exactly), however small the model: 1e5 out, by 1e-8 and more,
  // above 1e-9 of a part a few tens across. They count as on it within the assembly's
  // snap tolerance of where they lie, 1e-12 of their largest coordinate.
  double reach = 0.0;
  for (std::uint32_t t : facets) {
    for (const V3& p : corners_of(plc, t)) reach = std::fmax(reach, geom::vec::reach(p, p));
  }
  const double near = std::fmax(tol, 1e-12 * reach);
  for (std::uint32_t t : facets) {
    for (const V3& p : corners_of(plc, t)) {
      // Written so that a NaN distance fails too.
      if (!(std::fabs(dot(n, sub(p, o))) <= near)) return std::nullopt;
    }
  }
  return plane;
}

std::optional<Surface> face_carrier(const Face& face, const geom::TaggedPlc& plc, double tol) {
  if (face.facets.empty()) return std::nullopt;
  const std::array<V3, 3> slice = corners_of(plc, face.facets.front());
  const geom::SurfaceKind& kind = plc.surface_kinds[face.surface];
  if (is_flat_kind(kind)) {
    const auto plane = facets_plane(face.facets, kind, plc, tol);
    if (!plane) return std::nullopt;
    return Surface::from_kind(geom::SurfaceKind::Plane{plane->first, plane->second}, slice);
  }
  if (kind.tag() == geom::SurfaceKind::kDiscrete) return std::nullopt;
  return Surface::from_kind(kind, slice);
}

Surface final_carrier(const Context& cx, const Face& face, std::uint32_t face_id, std::span<const V3> loop_points) {
  const geom::TaggedPlc& plc = cx.plc;
  std::vector<V3> slice;
  if (!face.facets.empty()) {
    const auto c = corners_of(plc, face.facets.front());
    slice.assign(c.begin(), c.end());
  } else {
    for (const V3& p : loop_points) {
      if (slice.empty() || !(dist(p, slice.back()) <= 1e-3 * cx.eps)) slice.push_back(p);
    }
  }
  const geom::SurfaceKind& kind = plc.surface_kinds[face.surface];
  using K = geom::SurfaceKind;
  switch (kind.tag()) {
    case K::kPlane: {
      if (const auto plane = facets_plane(face.facets, kind, plc, cx.eps)) {
        return Surface::from_kind(K::Plane{plane->first, plane->second}, slice);
      }
      exact::log::event(exact::log::Level::Debug, "brep.plane",
                        format("face {} leaves its plane, carried by its facets", face_id));
      return discrete_carrier(plc, face);
    }
    case K::kFacets: {
      if (!face.facets.empty()) {
        if (const auto plane = facets_plane(face.facets, kind, plc, cx.eps)) {
          return Surface::from_kind(K::Plane{plane->first, plane->second}, slice);
        }
        return discrete_carrier(plc, face);
      }
      const K fit = K::plane_of(slice);
      const auto* pl = fit.as<K::Plane>();
      const double l = pl != nullptr ? norm(pl->normal) : 0.0;
      if (std::isfinite(l) && l > 0.0) return Surface::from_kind(K::Plane{pl->origin, scale(pl->normal, 1.0 / l)}, slice);
      return discrete_carrier(plc, face);
    }
    default:
      return Surface::from_kind(kind, slice);
  }
}

}  // namespace tolvex::brep::build

namespace tolvex::brep {

geom::DiscreteSurface facet_surface(const geom::TaggedPlc& plc, const Face& face) {
  std::vector<geom::DiscreteSurface::P3> points;
  std::vector<geom::DiscreteSurface::Tri> tris;
  tris.reserve(face.facets.size());
  std::unordered_map<std::uint32_t, std::uint32_t> local;
  local.reserve(face.facets.size() * 2);
  for (std::uint32_t t : face.facets) {
    geom::DiscreteSurface::Tri out{};
    for (int k = 0; k < 3; ++k) {
      const std::uint32_t v = plc.triangles[t][k];
      const auto [it, fresh] = local.try_emplace(v, static_cast<std::uint32_t>(points.size()));
      if (fresh) points.push_back(plc.vertices[v]);
      out[k] = it->second;
    }
    tris.push_back(out);
  }
  return geom::DiscreteSurface(std::move(points), std::move(tris));
}

}  // namespace tolvex::brep
