// Walls of two bodies on a surface that the rule of one surface kind does not measure,
// faceted alike and lying on one another within one wall's width: the later takes the
// earlier's corners and surface, as walls of one plane, cylinder, cone, sphere or torus do
// (one_walls). Without it, the two facetings stay a hair apart corner by corner, and the
// walls' meshes cross each other all round.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "geom/index/hash_grid.hpp"
#include "geom/scene/assemble_internal.hpp"
#include "geom/scene/hair_widths.hpp"
#include "geom/vec.hpp"
#include "platform/checked.hpp"

namespace tolvex::geom::detail {

namespace {

// Surfaces that one_walls measures by their kind.
bool measured_by_kind(const SurfaceKind& k) {
  switch (k.tag()) {
    case SurfaceKind::kPlane:
    case SurfaceKind::kCylinder:
    case SurfaceKind::kSphere:
    case SurfaceKind::kCone:
    case SurfaceKind::kTorus: return true;
    default: return false;
  }
}

// The triangles of one body on one of its surfaces: their distinct corners and box.
struct Wall {
  std::uint32_t body = 0;
  std::uint32_t surface = 0;
  std::vector<Vec3> corners;
  Vec3 lo{};
  Vec3 hi{};
};

}  // namespace

std::optional<Scene> twin_walls(const Scene& scene) {
  const std::size_t n_bodies = scene.solids.size() + scene.sheets.size();
  const auto body = [&](std::size_t b) -> const Faceted& {
    return b < scene.solids.size() ? scene.solids[b] : scene.sheets[b - scene.solids.size()].first;
  };
  if (n_bodies < 2) return std::nullopt;
  std::vector<Wall> walls;
  for (std::uint32_t b = 0; b < n_bodies; ++b) {
    const Faceted& f = body(b);
    std::map<std::uint32_t, std::vector<Vec3>> on;
    for (std::size_t k = 0; k < f.tris.size(); ++k) {
      const std::uint32_t s = checked(f.tri_surface, k);
      if (measured_by_kind(checked(f.surfaces, s))) continue;
      const csg::Tri& t = f.tris[k];
      on[s].insert(on[s].end(), {t.a, t.b, t.c});
    }
    for (auto& [s, corners] : on) {
      std::sort(corners.begin(), corners.end());
      corners.erase(std::unique(corners.begin(), corners.end()), corners.end());
      Wall w{b, s, std::move(corners), {}, {}};
      w.lo = w.hi = w.corners.front();
      for (const Vec3& c : w.corners) vec::grow(w.lo, w.hi, c);
      walls.push_back(std::move(w));
    }
  }
  if (walls.size() < 2) return std::nullopt;
  const auto [lo, hi] = corner_box(scene);
  const HairWidths w = hair_widths(lo, hi);

  // Per later body, where its corners move, and the surfaces it takes.
  std::vector<std::map<Vec3, Vec3>> moves(n_bodies);
  std::vector<std::vector<std::pair<std::uint32_t, SurfaceKind>>> taken(n_bodies);
  std::vector<std::uint8_t> joined(walls.size(), 0);
  for (std::size_t j = 0; j < walls.size(); ++j) {
    const Wall& later = walls[j];
    for (std::size_t i = 0; i < walls.size() && !joined[j]; ++i) {
      const Wall& earlier = walls[i];
      if (earlier.body >= later.body || joined[i] ||
          body(earlier.body).surfaces[earlier.surface].tag() != body(later.body).surfaces[later.surface].tag() ||
          earlier.corners.size() != later.corners.size()) {
        continue;
      }
      bool apart = false;
      for (int d = 0; d < 3; ++d) {
        apart = apart || std::fabs(earlier.lo[d] - later.lo[d]) > w.one || std::fabs(earlier.hi[d] - later.hi[d]) > w.one;
      }
      if (apart) continue;
      // Corner by corner, each of the later wall's within one wall's width of its own of
      // the earlier's, and not all of them on it already.
      HashGrid<std::uint32_t, 3> grid(lo, 2.0 * w.one);
      for (std::uint32_t k = 0; k < earlier.corners.size(); ++k) grid.insert(earlier.corners[k], k);
      std::vector<std::uint8_t> used(earlier.corners.size(), 0);
      std::vector<std::pair<Vec3, Vec3>> pairs;
      bool all = true;
      bool moved = false;
      for (const Vec3& c : later.corners) {
        const auto key = grid.key_of(c);
        std::optional<std::uint32_t> best;
        double least = w.one * w.one;
        grid.visit_box({key[0] - 1, key[1] - 1, key[2] - 1}, {key[0] + 1, key[1] + 1, key[2] + 1},
                       [&](std::span<const std::uint32_t> items) {
                         for (const std::uint32_t k : items) {
                           const double d2 = vec::dist2(earlier.corners[k], c);
                           if (!used[k] && d2 <= least) {
                             least = d2;
                             best = k;
                           }
                         }
                         return true;
                       });
        if (!best) {
          all = false;
          break;
        }
        used[*best] = 1;
        moved = moved || earlier.corners[*best] != c;
        pairs.emplace_back(c, earlier.corners[*best]);
      }
      if (!all || !moved) continue;
      joined[j] = 1;
      for (const auto& [from, to] : pairs) moves[later.body].emplace(from, to);
      taken[later.body].emplace_back(later.surface, body(earlier.body).surfaces[earlier.surface]);
    }
  }
  if (std::none_of(joined.begin(), joined.end(), [](std::uint8_t x) { return x != 0; })) return std::nullopt;

  Scene out = scene;
  for (std::size_t b = 0; b < n_bodies; ++b) {
    if (moves[b].empty()) continue;
    const auto moved_to = [&m = moves[b]](const Vec3& p) {
      const auto it = m.find(p);
      return it == m.end() ? p : it->second;
    };
    Faceted& f = b < out.solids.size() ? out.solids[b] : out.sheets[b - out.solids.size()].first;
    Faceted g = f.with_points(moved_to);
    for (const auto& [s, kind] : taken[b]) g.surfaces[s] = kind;
    f = std::move(g);
  }
  return out;
}

}  // namespace tolvex::geom::detail
