#include "tet/volume/region.hpp"

#include <algorithm>
#include <bit>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "brep/brep.hpp"
#include "exact/log.hpp"
#include "platform/error.hpp"
#include "platform/fmt.hpp"
#include "platform/predicates.hpp"

namespace tolvex::tet::volume {
namespace {

using Point = std::array<double, 3>;

// Points are matched between rounds by the bit patterns of their coordinates, since point
// ids change from round to round.
struct Bits {
  std::uint64_t x, y, z;
  bool operator==(const Bits&) const = default;
};
struct BitsHash {
  std::size_t operator()(const Bits& k) const {
    std::uint64_t h = k.x * 0x9e3779b97f4a7c15ULL ^ (k.y + 0x632be59bd9b4e019ULL) * 0xbf58476d1ce4e5b9ULL ^ k.z;
    h ^= h >> 31;
    h *= 0x94d049bb133111ebULL;
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
};
Bits bits_of(const Point& p) {
  return {std::bit_cast<std::uint64_t>(p[0]), std::bit_cast<std::uint64_t>(p[1]), std::bit_cast<std::uint64_t>(p[2])};
}

inline std::uint64_t pair_key(std::uint32_t a, std::uint32_t b) {
  return a < b ? (std::uint64_t{a} << 32 | b) : (std::uint64_t{b} << 32 | a);
}

bool in_box(const Point& p, const Point& lo, const Point& hi) {
  for (int k = 0; k < 3; ++k) {
    if (p[k] < lo[k] || p[k] > hi[k]) return false;
  }
  return true;
}

// A plane face whose triangles all lie exactly in the plane of its first one.
bool flat(const Boundary& boundary, const brep::Brep& brep, const brep::Face& face,
          const std::vector<std::array<std::uint32_t, 3>>& tris) {
  if (face.carrier >= brep.surfaces.size()) {
    throw tolvex::InternalError(tolvex::format("region check: carrier {} beyond {}", face.carrier, brep.surfaces.size()));
  }
  if (brep.surfaces[face.carrier].tag() != brep::Surface::kPlane) return false;
  if (tris.empty()) return true;
  const Point& a = boundary.points[tris[0][0]];
  const Point& b = boundary.points[tris[0][1]];
  const Point& c = boundary.points[tris[0][2]];
  for (const auto& t : tris) {
    for (std::uint32_t v : t) {
      const Point& p = boundary.points[v];
      bool shared = false;
      for (int k = 0; k < 3; ++k) shared = shared || (p[k] == a[k] && p[k] == b[k] && p[k] == c[k]);
      if (!shared && tolvex::orient3d(a.data(), b.data(), c.data(), p.data()) != 0.0) return false;
    }
  }
  return true;
}

}  // namespace

std::pair<Check, Kept> check_keeping(const Boundary& boundary, const brep::Brep& brep, std::uint32_t region,
                                     std::optional<Kept> previous) {
  const std::size_t n_faces = std::min(boundary.face_tris.size(), brep.faces.size());
  auto belongs = [&](const brep::Face& f) { return f.region_front == region || f.region_back == region; };

  // The region's points, ascending, and their coordinate map (a later id wins).
  std::vector<std::uint32_t> ids;
  for (std::size_t i = 0; i < n_faces; ++i) {
    if (!belongs(brep.faces[i])) continue;
    for (const auto& t : boundary.face_tris[i]) {
      for (std::uint32_t v : t) {
        if (v >= boundary.points.size()) {
          throw tolvex::InternalError(
              tolvex::format("region check: face {} names point {} beyond {}", i, v, boundary.points.size()));
        }
        ids.push_back(v);
      }
    }
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::unordered_map<Bits, std::uint32_t, BitsHash> id_at;
  id_at.reserve(ids.size());
  for (std::uint32_t id : ids) id_at[bits_of(boundary.points[id])] = id;

  // Update the kept tetrahedralization, or build it afresh.
  std::optional<Kept> kept;
  if (previous) {
    std::vector<std::uint32_t> gone;
    std::unordered_map<Bits, std::uint32_t, BitsHash> kept_at;
    kept_at.reserve(previous->points.size());
    for (std::uint32_t i = 0; i < previous->points.size(); ++i) {
      const Bits b = bits_of(previous->points[i]);
      kept_at.emplace(b, i);
      if (!id_at.contains(b)) gone.push_back(i);
    }
    const std::size_t before = previous->points.size();
    std::vector<Point> added;
    for (std::uint32_t id : ids) {
      if (!kept_at.contains(bits_of(boundary.points[id]))) added.push_back(boundary.points[id]);
    }
    // The update inserts into the kept enclosing tetrahedron, which only covers the box of
    // the first build: a new point beyond that box means building afresh, and the log says
    // so rather than announcing an update that does not happen.
    const auto& d = previous->delaunay;
    const bool fits = std::all_of(added.begin(), added.end(), [&](const Point& p) { return in_box(p, d.box_min, d.box_max); });
    if (8 * gone.size() > before || !fits) {
      exact::log::event(exact::log::Level::Debug, "volume.check",
                        tolvex::format("region {}: {} of {} points gone, made afresh", region, gone.size(), before));
    } else {
      exact::log::event(exact::log::Level::Debug, "volume.check",
                        tolvex::format("region {}: {} points gone, {} new, kept", region, gone.size(), added.size()));
      kept.emplace(std::move(*previous));
      // The new points lie in the kept box and come from the model's checked coordinates.
      if (auto done = kept->delaunay.update(gone, added); !done) throw tolvex::InternalError(done.error().message());
      std::vector<Point> points;
      points.reserve(kept->points.size() - gone.size() + added.size());
      std::size_t g = 0;
      for (std::uint32_t i = 0; i < kept->points.size(); ++i) {
        if (g < gone.size() && gone[g] == i) {
          ++g;
          continue;
        }
        points.push_back(kept->points[i]);
      }
      points.insert(points.end(), added.begin(), added.end());
      kept->points = std::move(points);
    }
    previous.reset();
  }
  if (!kept) {
    kept.emplace();
    kept->points.reserve(ids.size());
    for (std::uint32_t id : ids) kept->points.push_back(boundary.points[id]);
    kept->delaunay = delaunay::Delaunay(kept->points);
  }

  // The edges of the tetrahedralization, as pairs of boundary point ids.
  std::vector<std::uint32_t> point_id(kept->points.size());
  for (std::size_t i = 0; i < kept->points.size(); ++i) {
    const auto it = id_at.find(bits_of(kept->points[i]));
    if (it == id_at.end()) {
      throw tolvex::InternalError(tolvex::format("region check: kept point {} is not a point of region {}", i, region));
    }
    point_id[i] = it->second;
  }
  std::vector<std::uint64_t> edges;
  for (const auto& t : kept->delaunay.tets()) {
    for (int i = 0; i < 4; ++i) {
      for (int j = i + 1; j < 4; ++j) {
        if (t[i] >= point_id.size() || t[j] >= point_id.size()) {
          throw tolvex::InternalError(tolvex::format("region check: tet vertex beyond {} points", point_id.size()));
        }
        edges.push_back(pair_key(point_id[t[i]], point_id[t[j]]));
      }
    }
  }
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  auto is_edge = [&](std::uint32_t a, std::uint32_t b) { return std::binary_search(edges.begin(), edges.end(), pair_key(a, b)); };

  Check check;
  // Boundary segments of the region's model edges.
  std::vector<std::uint32_t> model_edges;
  for (const brep::CoEdge& ce : brep.coedges) {
    if (ce.face >= brep.faces.size() || ce.edge >= brep.edges.size()) {
      throw tolvex::InternalError(tolvex::format("region check: co-edge of face {} and edge {} beyond the B-rep", ce.face, ce.edge));
    }
    if (belongs(brep.faces[ce.face])) model_edges.push_back(ce.edge);
  }
  std::sort(model_edges.begin(), model_edges.end());
  model_edges.erase(std::unique(model_edges.begin(), model_edges.end()), model_edges.end());
  std::unordered_set<std::uint64_t> seen;
  for (std::uint32_t e : model_edges) {
    if (e >= boundary.chains.size()) {
      throw tolvex::InternalError(tolvex::format("region check: edge {} has no chain among {}", e, boundary.chains.size()));
    }
    const auto& chain = boundary.chains[e];
    for (std::size_t i = 1; i < chain.size(); ++i) {
      const std::uint32_t p = chain[i - 1], q = chain[i];
      if (!seen.insert(pair_key(p, q)).second) continue;
      if (!is_edge(p, q)) check.missing.push_back({p, q});
    }
  }
  std::sort(check.missing.begin(), check.missing.end());

  // Edges of the curved faces' triangles that the tetrahedralization lacks.
  for (std::size_t i = 0; i < n_faces; ++i) {
    const brep::Face& face = brep.faces[i];
    const auto& tris = boundary.face_tris[i];
    if (!belongs(face) || flat(boundary, brep, face, tris)) continue;
    std::map<std::uint64_t, std::vector<std::uint32_t>> opposite;
    for (const auto& t : tris) {
      opposite[pair_key(t[0], t[1])].push_back(t[2]);
      opposite[pair_key(t[1], t[2])].push_back(t[0]);
      opposite[pair_key(t[2], t[0])].push_back(t[1]);
    }
    for (const auto& [key, opp] : opposite) {
      const auto a = static_cast<std::uint32_t>(key >> 32), b = static_cast<std::uint32_t>(key);
      if (is_edge(a, b) || seen.contains(key)) continue;
      const bool diagonal = opp.size() == 2 && is_edge(opp[0], opp[1]);
      check.face_edges.push_back({a, b, static_cast<std::uint32_t>(i), diagonal});
    }
  }
  return {std::move(check), std::move(*kept)};
}

}  // namespace tolvex::tet::volume
