#include "tet/volume/region.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <span>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "brep/brep.hpp"
#include "exact/log.hpp"
#include "geom/vec.hpp"
#include "platform/error.hpp"
#include "platform/fmt.hpp"
#include "platform/predicates.hpp"
#include "tet/volume/cdt.hpp"
#include "tet/volume/tets.hpp"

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

// Whether p lies on the plane within the rounding of a point placed on it: a point of a
// plane's chart carries a few units in the last place of its own and the origin's
// coordinates.
bool on_plane(const brep::Surface::Plane& plane, const Point& p) {
  double scale = 1e-300;
  double d = 0.0;
  for (int k = 0; k < 3; ++k) {
    scale = std::fmax(scale, std::fmax(std::fabs(p[k]), std::fabs(plane.origin[k])));
    d += plane.normal[k] * (p[k] - plane.origin[k]);
  }
  return std::fabs(d) <= 1e-12 * scale;
}

// A plane face whose triangles all lie exactly in the plane of its first one, or on its
// carrier plane within the rounding of its points. A plane off the axes holds almost no
// doubles, so its points are rounded off it (as are those of a plane that a file gives a
// few units in the last place off its points); were such a face taken for a curved one,
// every edge inside it would have to be a Delaunay edge, which a face of the same model
// along the axes is never asked. That cannot be met where several sheets fan out from one
// line in one region (the sheets on both sides of each crowd every sphere through its
// edges near the line, and splitting them only crowds them more), nor where two faces of
// a solid meet at a grazing angle across a thin layer (the points of each crowd the
// spheres through the other's edges): a model that meshes along the axes would fail
// turned. Such a face is told apart from one lying exactly in its plane, since only its
// thin layers are still refined against (see FlatWalls).
enum class Flatness : std::uint8_t { curved, exact, rounded };

Flatness flatness(const Boundary& boundary, const brep::Brep& brep, const brep::Face& face,
                  const std::vector<std::array<std::uint32_t, 3>>& tris) {
  if (face.carrier >= brep.surfaces.size()) {
    throw tolvex::InternalError(tolvex::format("region check: carrier {} beyond {}", face.carrier, brep.surfaces.size()));
  }
  const auto* plane = brep.surfaces[face.carrier].as<brep::Surface::Plane>();
  if (plane == nullptr) return Flatness::curved;
  if (tris.empty()) return Flatness::exact;
  const Point& a = boundary.points[tris[0][0]];
  const Point& b = boundary.points[tris[0][1]];
  const Point& c = boundary.points[tris[0][2]];
  bool exact = true;
  for (const auto& t : tris) {
    for (std::uint32_t v : t) {
      const Point& p = boundary.points[v];
      bool shared = false;
      for (int k = 0; k < 3; ++k) shared = shared || (p[k] == a[k] && p[k] == b[k] && p[k] == c[k]);
      if (!shared && tolvex::orient3d(a.data(), b.data(), c.data(), p.data()) != 0.0) {
        exact = false;
        break;
      }
    }
    if (!exact) break;
  }
  if (exact) return Flatness::exact;
  for (const auto& t : tris) {
    for (std::uint32_t v : t) {
      if (!on_plane(*plane, boundary.points[v])) return Flatness::curved;
    }
  }
  return Flatness::rounded;
}

// The flat faces of a region that bound it on one side only, with what the check needs to
// find a thin layer of the region between two of them: each face's unit normal turned into
// the region, its box and its points. A flat face's edges need not be edges of the
// tetrahedralization, but where another such face faces it across the region closer than
// its triangles are wide, the tetrahedra spanning the layer between the two take one
// triangle's edge and the other face's point, and are the flatter the wider the triangles:
// the finishing cannot mend them, since every point of the layer lies on its walls.
// Only faces flat within their rounding are walls: taken for curved ones, every edge of
// theirs was asked to be a Delaunay edge, which split a thin blade off the axes to its
// thickness; their edges across a layer are still asked. Faces lying exactly in their
// planes were never asked, and asking them now would refuse models that mesh.
class FlatWalls {
 public:
  // Tetrahedra across the layer flatter than this (degrees) are what the walls are
  // refined against, the angle below which the finishing counts a tetrahedron bad.
  static constexpr double kLayerDeg = 25.0;

  FlatWalls(const Boundary& boundary, const brep::Brep& brep, std::uint32_t region, std::span<const std::uint8_t> flat)
      : boundary_(boundary), walls_(flat.size()) {
    for (std::size_t f = 0; f < flat.size(); ++f) {
      const brep::Face& face = brep.faces[f];
      if (!flat[f] || face.region_front == face.region_back) continue;
      if (face.region_front != region && face.region_back != region) continue;
      Point n{0.0, 0.0, 0.0};
      Wall& w = walls_[f];
      w.lo = {kInf, kInf, kInf};
      w.hi = {-kInf, -kInf, -kInf};
      for (const auto& t : boundary.face_tris[f]) {
        const Point c = geom::vec::cross(geom::vec::sub(boundary.points[t[1]], boundary.points[t[0]]),
                                         geom::vec::sub(boundary.points[t[2]], boundary.points[t[0]]));
        for (int k = 0; k < 3; ++k) n[k] += c[k];
        for (const std::uint32_t v : t) {
          w.points.push_back(v);
          for (int k = 0; k < 3; ++k) {
            w.lo[k] = std::fmin(w.lo[k], boundary.points[v][k]);
            w.hi[k] = std::fmax(w.hi[k], boundary.points[v][k]);
          }
        }
      }
      const double len = geom::vec::norm(n);
      if (!(len > 0.0)) continue;
      // A face's triangles turn their fronts to its front region.
      w.inward = geom::vec::scale(n, (face.region_front == region ? 1.0 : -1.0) / len);
      std::sort(w.points.begin(), w.points.end());
      w.points.erase(std::unique(w.points.begin(), w.points.end()), w.points.end());
      w.used = true;
    }
  }

  // Whether flat face f bounds the region on one side only, so that a layer may lie before it.
  bool wall(std::size_t f) const { return walls_[f].used; }

  // Whether the edge (a, b) of flat face f spans a thin layer: a point q of another flat
  // face g lies inside the edge's diametral sphere, the two faces turn their region sides
  // to each other (normals within about 25 degrees of opposite, q before f and the edge
  // before g), they share no point (faces meeting at a grazing angle close in to a line,
  // where no split helps), and q stands above f lower than the sphere's radius times
  // the tangent of kLayerDeg.
  bool spans_layer(std::size_t f, std::uint32_t a, std::uint32_t b) const {
    const Wall& wf = walls_[f];
    if (!wf.used) return false;
    const Point& pa = boundary_.points[a];
    const Point m = geom::vec::scale(geom::vec::add(pa, boundary_.points[b]), 0.5);
    const double r = geom::vec::norm(geom::vec::sub(pa, m));
    const double low = r * std::tan(kLayerDeg * std::numbers::pi / 180.0);
    for (std::size_t g = 0; g < walls_.size(); ++g) {
      const Wall& wg = walls_[g];
      if (g == f || !wg.used || !(geom::vec::dot(wf.inward, wg.inward) < -0.9)) continue;
      bool near = true;
      for (int k = 0; k < 3; ++k) near = near && wg.lo[k] <= m[k] + r && wg.hi[k] >= m[k] - r;
      if (!near || shares_point(wf, wg)) continue;
      for (const std::uint32_t q : wg.points) {
        const Point& pq = boundary_.points[q];
        const Point d = geom::vec::sub(pq, m);
        if (!(geom::vec::dot(d, d) < r * r)) continue;
        const double height = geom::vec::dot(d, wf.inward);
        if (height > 0.0 && -geom::vec::dot(d, wg.inward) > 0.0 && height < low) return true;
      }
    }
    return false;
  }

 private:
  static constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Wall {
    bool used = false;
    Point inward{};
    Point lo{}, hi{};
    std::vector<std::uint32_t> points;  // ascending
  };
  static bool shares_point(const Wall& u, const Wall& v) {
    auto i = u.points.begin();
    auto j = v.points.begin();
    while (i != u.points.end() && j != v.points.end()) {
      if (*i == *j) return true;
      if (*i < *j) {
        ++i;
      } else {
        ++j;
      }
    }
    return false;
  }
  const Boundary& boundary_;
  std::vector<Wall> walls_;
};

// A boundary whose every edge is an edge of the tetrahedralization may still pass through
// itself: where two faces come closer than their triangles' sag from the surfaces (a
// sphere almost touching another from inside), or where a face's mesh folds over on a
// surface curved more tightly than its triangles, an edge of one boundary triangle
// pierces another. No tetrahedralization keeps both, so the fill would fail there. Such a
// triangle, with all three sides edges of the tetrahedralization (one that lacks a side is
// listed already), is no face of it and is crossed by a boundary edge; the sides of both
// are listed to be split, which takes the triangles closer to their surfaces. Edges of
// flat faces lie on their surface already and are left out, as above; model edge segments
// go with the missing segments.
void split_crossings(const Boundary& boundary, const brep::Brep& brep, std::uint32_t region, const Kept& kept,
                     std::span<const delaunay::Tet> tets, std::span<const std::uint32_t> point_id,
                     const std::vector<std::uint64_t>& edges, const std::unordered_set<std::uint64_t>& segments,
                     std::span<const std::uint8_t> curved, Check& check) {
  const std::size_t n_faces = curved.size();
  auto belongs = [&](std::size_t f) {
    return brep.faces[f].region_front == region || brep.faces[f].region_back == region;
  };
  auto is_edge = [&](std::uint32_t a, std::uint32_t b) {
    return std::binary_search(edges.begin(), edges.end(), pair_key(a, b));
  };
  std::uint32_t top = 0;
  for (const std::uint32_t id : point_id) top = std::max(top, id);
  std::vector<std::uint32_t> local(std::size_t{top} + 1, tets::kNone);
  for (std::uint32_t i = 0; i < point_id.size(); ++i) local[point_id[i]] = i;
  auto local_of = [&](std::uint32_t id) {
    if (id > top || local[id] == tets::kNone) {
      throw tolvex::InternalError(
          tolvex::format("region check: point {} of region {} was not tetrahedralized", id, region));
    }
    return local[id];
  };
  const Incidence at_vertex(tets, point_id.size());
  // The tetrahedron other than `not_this` with corners a, b and c, if any.
  auto with = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t not_this) {
    for (const std::uint32_t j : at_vertex.of(a)) {
      const auto& v = tets[j];
      const auto has = [&](std::uint32_t x) { return v[0] == x || v[1] == x || v[2] == x || v[3] == x; };
      if (j != not_this && has(b) && has(c)) return j;
    }
    return tets::kNone;
  };

  // The region's triangles that are no face of the tetrahedralization though their sides
  // are edges of it. A corner that shares its coordinates with a later point of the region
  // is no vertex of the tetrahedralization (the later point stands for both), so its
  // triangle lacks sides and was listed with them.
  std::vector<FaceIds> absent;
  for (std::size_t i = 0; i < n_faces; ++i) {
    if (!belongs(i)) continue;
    for (const auto& t : boundary.face_tris[i]) {
      if (!is_edge(t[0], t[1]) || !is_edge(t[1], t[2]) || !is_edge(t[2], t[0])) continue;
      const FaceIds F{local_of(t[0]), local_of(t[1]), local_of(t[2])};
      if (with(F[0], F[1], F[2], tets::kNone) == tets::kNone) absent.push_back(F);
    }
  }
  if (absent.empty()) return;

  // The tetrahedra that an absent triangle passes through, found from those at its corners
  // and on through their faces, as the fill finds them; their edges that meet the triangle
  // cross it, and those that are sides of the region's triangles make it pierced.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> through;  // (edge, absent triangle)
  std::unordered_map<std::uint32_t, std::uint32_t> stamps;
  std::vector<std::uint32_t> stack;
  static constexpr int kEdges[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
  for (std::uint32_t i = 0; i < absent.size(); ++i) {
    const FaceIds& F = absent[i];
    stack.clear();
    for (std::uint32_t v : F) {
      for (std::uint32_t j : at_vertex.of(v)) stack.push_back(j);
    }
    while (!stack.empty()) {
      const std::uint32_t t = stack.back();
      stack.pop_back();
      const auto [it, first] = stamps.try_emplace(t, i);
      if (!first && it->second == i) continue;
      it->second = i;
      const auto& T = tets[t];
      if (!crossed_by(kept.points, T, F)) continue;
      for (const auto& e : kEdges) {
        if (seg_meets_tri(kept.points, T[e[0]], T[e[1]], F)) {
          through.emplace_back(pair_key(point_id[T[e[0]]], point_id[T[e[1]]]), i);
        }
      }
      for (int k = 0; k < 4; ++k) {
        const auto& f = tets::FACES[k];
        if (const std::uint32_t nb = with(T[f[0]], T[f[1]], T[f[2]], t); nb != tets::kNone) stack.push_back(nb);
      }
    }
  }
  if (through.empty()) return;

  // The faces of those edges and of the sides of the triangles they meet, where they are
  // sides of the region's triangles.
  std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> faces_on;
  for (const auto& [key, i] : through) {
    faces_on.try_emplace(key);
    const FaceIds& F = absent[i];
    for (int k = 0; k < 3; ++k) faces_on.try_emplace(pair_key(point_id[F[k]], point_id[F[(k + 1) % 3]]));
  }
  for (std::size_t i = 0; i < n_faces; ++i) {
    if (!belongs(i)) continue;
    const auto face = static_cast<std::uint32_t>(i);
    for (const auto& t : boundary.face_tris[i]) {
      for (int k = 0; k < 3; ++k) {
        const auto it = faces_on.find(pair_key(t[k], t[(k + 1) % 3]));
        if (it != faces_on.end() && (it->second.empty() || it->second.back() != face)) it->second.push_back(face);
      }
    }
  }
  std::vector<std::uint64_t> split;
  for (const auto& [key, i] : through) {
    if (faces_on.at(key).empty()) continue;
    split.push_back(key);
    const FaceIds& F = absent[i];
    for (int k = 0; k < 3; ++k) split.push_back(pair_key(point_id[F[k]], point_id[F[(k + 1) % 3]]));
  }
  std::sort(split.begin(), split.end());
  split.erase(std::unique(split.begin(), split.end()), split.end());
  for (const std::uint64_t key : split) {
    const auto a = static_cast<std::uint32_t>(key >> 32), b = static_cast<std::uint32_t>(key);
    if (segments.contains(key)) {
      check.missing.push_back({a, b});
      continue;
    }
    for (const std::uint32_t f : faces_on.at(key)) {
      if (curved[f]) check.face_edges.push_back({a, b, f, false});
    }
  }
  // The edges listed here are edges of the tetrahedralization, so none was listed before.
  std::sort(check.missing.begin(), check.missing.end());
  auto order = [](const Check::FaceEdge& x) { return std::tuple(x.face, x.a, x.b); };
  std::sort(check.face_edges.begin(), check.face_edges.end(),
            [&](const Check::FaceEdge& x, const Check::FaceEdge& y) { return order(x) < order(y); });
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
  const std::vector<delaunay::Tet> tets = kept->delaunay.tets();
  // The keys, ascending and each once, gathered by their smaller end: each tetrahedron
  // names an edge about five times over, and sorting the short list of every end is far
  // cheaper than sorting all the keys at once. `first[a]` is where the keys of end a
  // start; the keys of an end are sorted within it.
  const std::size_t n_ids = boundary.points.size();
  std::vector<std::size_t> first(n_ids + 2, 0);
  for (const auto& t : tets) {
    for (int i = 0; i < 4; ++i) {
      if (t[i] >= point_id.size()) {
        throw tolvex::InternalError(tolvex::format("region check: tet vertex beyond {} points", point_id.size()));
      }
    }
    for (int i = 0; i < 4; ++i) {
      for (int j = i + 1; j < 4; ++j) ++first[std::min(point_id[t[i]], point_id[t[j]]) + 2];
    }
  }
  for (std::size_t a = 2; a < first.size(); ++a) first[a] += first[a - 1];
  std::vector<std::uint32_t> ends(6 * tets.size());
  for (const auto& t : tets) {
    for (int i = 0; i < 4; ++i) {
      for (int j = i + 1; j < 4; ++j) {
        const std::uint32_t a = point_id[t[i]], b = point_id[t[j]];
        ends[first[std::min(a, b) + 1]++] = std::max(a, b);
      }
    }
  }
  std::vector<std::uint64_t> edges;
  edges.reserve(ends.size() / 4);
  for (std::size_t a = 0; a < n_ids; ++a) {
    const auto b = ends.begin() + static_cast<std::ptrdiff_t>(first[a]);
    const auto e = ends.begin() + static_cast<std::ptrdiff_t>(first[a + 1]);
    first[a] = edges.size();
    std::sort(b, e);
    for (auto it = b; it != e; ++it) {
      if (it == b || *it != *(it - 1)) edges.push_back(std::uint64_t{a} << 32 | *it);
    }
  }
  first[n_ids] = edges.size();
  std::vector<std::uint32_t>().swap(ends);
  auto is_edge = [&](std::uint32_t a, std::uint32_t b) {
    const std::uint32_t lo = std::min(a, b);
    if (lo >= n_ids) return std::binary_search(edges.begin(), edges.end(), pair_key(a, b));
    return std::binary_search(edges.begin() + static_cast<std::ptrdiff_t>(first[lo]),
                              edges.begin() + static_cast<std::ptrdiff_t>(first[lo + 1]), pair_key(a, b));
  };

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

  // Edges of the curved faces' triangles that the tetrahedralization lacks, and of the
  // triangles of faces flat within their rounding that span a thin layer of the region.
  std::vector<std::uint8_t> curved(n_faces, 0), rounded(n_faces, 0);
  for (std::size_t i = 0; i < n_faces; ++i) {
    const brep::Face& face = brep.faces[i];
    if (!belongs(face)) continue;
    const Flatness f = flatness(boundary, brep, face, boundary.face_tris[i]);
    rounded[i] = f == Flatness::rounded ? 1 : 0;
    curved[i] = f == Flatness::curved ? 1 : 0;
  }
  const FlatWalls walls(boundary, brep, region, rounded);
  for (std::size_t i = 0; i < n_faces; ++i) {
    if (!belongs(brep.faces[i]) || (!curved[i] && !walls.wall(i))) continue;
    const auto& tris = boundary.face_tris[i];
    std::map<std::uint64_t, std::vector<std::uint32_t>> opposite;
    for (const auto& t : tris) {
      opposite[pair_key(t[0], t[1])].push_back(t[2]);
      opposite[pair_key(t[1], t[2])].push_back(t[0]);
      opposite[pair_key(t[2], t[0])].push_back(t[1]);
    }
    for (const auto& [key, opp] : opposite) {
      const auto a = static_cast<std::uint32_t>(key >> 32), b = static_cast<std::uint32_t>(key);
      if (is_edge(a, b) || seen.contains(key)) continue;
      if (!curved[i] && !walls.spans_layer(i, a, b)) continue;
      const bool diagonal = opp.size() == 2 && is_edge(opp[0], opp[1]);
      check.face_edges.push_back({a, b, static_cast<std::uint32_t>(i), diagonal});
    }
  }
  split_crossings(boundary, brep, region, *kept, tets, point_id, edges, seen, curved, check);
  return {std::move(check), std::move(*kept)};
}

}  // namespace tolvex::tet::volume
