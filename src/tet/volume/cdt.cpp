/*
 * Fills one region with tetrahedra that keep every boundary triangle as a face. tetrahedralize_on
 * first collects the region's vertices. It then reuses the check's Delaunay tetrahedralization
 * when match_kept accepts it, or builds a new one, and flags the Delaunay tetrahedra that a
 * missing boundary triangle passes through, as decided by crossed_by. Connected flagged tetrahedra
 * are grouped into cavities, and Wrap takes over the points, flags and cavities. Its front, seeded
 * with the boundary triangles, is closed face by face from the end of its stack until no face is
 * open.
 */
#include "tet/volume/cdt.hpp"

#include <algorithm>
#include <bit>
#include <unordered_map>

#include "exact/log.hpp"
#include "platform/error.hpp"
#include "platform/fmt.hpp"
#include "tet/volume/tets.hpp"

namespace tolvex::tet::volume {
namespace {

using tets::FACES;
using tets::kNone;

// Keys points by the exact bit patterns of their coordinates, so 0.0 and -0.0 are different keys
// and only bit-identical positions match.
struct BitsKey {
  std::uint64_t x, y, z;
  bool operator==(const BitsKey&) const = default;
};
struct BitsHash {
  std::size_t operator()(const BitsKey& k) const {
    // Mixes the three words with multiplies and xors, then applies a shift-multiply finalizer; the
    // hash only spreads keys, and operator== decides matches.
    std::uint64_t h = k.x * 0x9e3779b97f4a7c15ULL ^ (k.y + 0x632be59bd9b4e019ULL) * 0xbf58476d1ce4e5b9ULL ^ k.z;
    h ^= h >> 31;
    h *= 0x94d049bb133111ebULL;
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
};
BitsKey bits_of(const Point& p) {
  return {std::bit_cast<std::uint64_t>(p[0]), std::bit_cast<std::uint64_t>(p[1]), std::bit_cast<std::uint64_t>(p[2])};
}

// The global ids of kept.points, in order, when they are exactly the region's vertices
// (one each, by the bit patterns of their coordinates); none otherwise.
std::optional<std::vector<std::uint32_t>> match_kept(std::span<const Point> points,
                                                     const std::vector<std::uint32_t>& verts, const Kept& kept) {
  // With equal counts and distinct ids (checked below), a match makes ids a permutation of verts.
  if (kept.points.size() != verts.size()) return std::nullopt;
  std::unordered_map<BitsKey, std::uint32_t, BitsHash> by_bits;
  by_bits.reserve(verts.size());
  // If two region vertices had identical coordinates, the later id would overwrite the earlier
  // one, and the distinctness check below would then reject the record.
  for (std::uint32_t id : verts) by_bits[bits_of(points[id])] = id;
  std::vector<std::uint32_t> ids;
  ids.reserve(verts.size());
  for (const Point& p : kept.points) {
    const auto it = by_bits.find(bits_of(p));
    if (it == by_bits.end()) return std::nullopt;
    ids.push_back(it->second);
  }
  // Two kept points at the place of one vertex would leave another vertex without a local
  // number: such a record is not a tetrahedralization of these vertices.
  std::vector<std::uint32_t> sorted = ids;
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) return std::nullopt;
  return ids;
}

}  // namespace

// F's corners are local numbers like t's, so a shared corner is recognised by id rather than by
// position.
bool crossed_by(std::span<const Point> coords, const Tet4& t, const FaceIds& F) {
  for (int k = 0; k < 4; ++k) {
    const std::uint32_t f0 = t[FACES[k][0]], f1 = t[FACES[k][1]], f2 = t[FACES[k][2]];
    const auto has = [&](std::uint32_t v) { return v == f0 || v == f1 || v == f2; };
    // F is one of t's faces, so the two only touch.
    if (has(F[0]) && has(F[1]) && has(F[2])) return false;
  }
  // First test: does an edge of t pierce F?
  static constexpr int kEdges[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
  for (const auto& e : kEdges) {
    if (seg_meets_tri(coords, t[e[0]], t[e[1]], F)) return true;
  }
  // t's four faces, in the orientations given by FACES.
  const FaceIds tfaces[4] = {{t[0], t[1], t[2]}, {t[0], t[3], t[1]}, {t[0], t[2], t[3]}, {t[1], t[3], t[2]}};
  const std::uint32_t fedges[3][2] = {{F[0], F[1]}, {F[1], F[2]}, {F[2], F[0]}};
  // Second test: does an edge of F meet a face of t?
  for (const auto& e : fedges) {
    for (const FaceIds& f : tfaces) {
      if (seg_meets_tri(coords, e[0], e[1], f)) return true;
    }
  }
  const std::array<Point, 4> tp{coords[t[0]], coords[t[1]], coords[t[2]], coords[t[3]]};
  // Third test: a corner of F strictly inside t, for corners that are not vertices of t.
  for (std::uint32_t v : F) {
    if (v != t[0] && v != t[1] && v != t[2] && v != t[3] && strictly_inside(tp, coords[v])) return true;
  }
  return false;
}

std::string CdtError::display() const {
  // Copies into vectors for the formatter, giving the bracketed lists shown in the header's
  // example.
  const std::vector<std::uint32_t> f(face.begin(), face.end());
  const std::vector<double> p(at.begin(), at.end());
  return tolvex::format("no apex for the open face {} at {}", f, p);
}

std::expected<Filled, CdtError> tetrahedralize_on(std::span<const Point> points, std::span<const FaceIds> faces,
                                                  std::optional<Kept> kept) {
  // 1. The region's vertices.
  std::vector<std::uint32_t> verts;
  verts.reserve(faces.size() * 3);
  for (const FaceIds& f : faces) {
    for (std::uint32_t v : f) {
      // An id past the points is a caller's error, so it throws instead of returning a CdtError.
      if (v >= points.size()) {
        throw tolvex::InternalError(tolvex::format("cdt: boundary vertex {} beyond {} points", v, points.size()));
      }
      verts.push_back(v);
    }
  }
  // Sorted and unique, so a fresh tetrahedralization numbers vertex verts[i] as local i.
  std::sort(verts.begin(), verts.end());
  verts.erase(std::unique(verts.begin(), verts.end()), verts.end());
  const std::size_t n = verts.size();
  delaunay::check_point_count(n);

  // 2. The region check's tetrahedralization when it is one of exactly these points.
  std::vector<std::uint32_t> ids;
  std::optional<delaunay::Delaunay> dt;
  if (kept) {
    // On reuse, ids follows kept.points, so local numbers are the indices the kept Delaunay
    // tetrahedralization already uses.
    if (auto found = match_kept(points, verts, *kept)) {
      ids = std::move(*found);
      dt.emplace(std::move(kept->delaunay));
    }
    // Dropped whether or not it matched.
    kept.reset();
  }
  const bool reused = dt.has_value();
  std::vector<Point> coords;
  if (!reused) {
    ids = verts;
    coords.reserve(n);
    for (std::uint32_t id : ids) coords.push_back(points[id]);
    dt.emplace(coords);
  } else {
    coords.reserve(n);
    for (std::uint32_t id : ids) coords.push_back(points[id]);
  }
  exact::log::event(exact::log::Level::Debug, "volume.cdt",
                    tolvex::format("{} points, {}", n, reused ? "the check's tetrahedralization" : "tetrahedralized afresh"));

  // 3. Local numbers and the kept tetrahedra.
  std::unordered_map<std::uint32_t, std::uint32_t> local;
  local.reserve(n);
  // Maps each global id to its local number; every face corner is in ids, so local.at below finds
  // it.
  for (std::uint32_t i = 0; i < n; ++i) local[ids[i]] = i;
  auto [kept_tets, nbrs] = dt->tets_and_neighbours();
  const Incidence at_vertex(kept_tets, n);

  // 4. The kept tetrahedra crossed by boundary triangles they miss.
  std::vector<FaceIds> lfaces(faces.size());
  for (std::size_t i = 0; i < faces.size(); ++i) {
    for (int j = 0; j < 3; ++j) lfaces[i][j] = local.at(faces[i][j]);
  }
  std::vector<std::uint8_t> removed(kept_tets.size(), 0);
  std::vector<std::uint32_t> stamps(kept_tets.size(), 0);
  std::vector<std::uint32_t> stack;
  for (std::size_t i = 0; i < lfaces.size(); ++i) {
    const FaceIds& F = lfaces[i];
    // Present: some tetrahedron at a has b and c as vertices too.
    bool present = false;
    // A tetrahedron having all three corners must be among those at F[0], so only those are
    // checked.
    for (std::uint32_t j : at_vertex.of(F[0])) {
      const Tet4& t = kept_tets[j];
      const auto has = [&](std::uint32_t v) { return t[0] == v || t[1] == v || t[2] == v || t[3] == v; };
      if (has(F[1]) && has(F[2])) {
        present = true;
        break;
      }
    }
    if (present) continue;
    // Nonzero and different for each face, so the zero-filled stamps never match and a tetrahedron
    // can be tested again for a later face.
    const auto stamp = static_cast<std::uint32_t>(i + 1);
    stack.clear();
    for (std::uint32_t v : F) {
      // Seeds are all tetrahedra at F's corners; the walk spreads only through neighbours of
      // crossed tetrahedra, and uncrossed ones are stamped but not expanded.
      for (std::uint32_t j : at_vertex.of(v)) stack.push_back(j);
    }
    while (!stack.empty()) {
      const std::uint32_t t = stack.back();
      stack.pop_back();
      if (stamps[t] == stamp) continue;
      stamps[t] = stamp;
      if (!crossed_by(coords, kept_tets[t], F)) continue;
      removed[t] = 1;
      for (std::uint32_t nb : nbrs[t]) {
        if (nb != kNone) stack.push_back(nb);
      }
    }
  }

  // 5. Cavities: connected sets of removed tetrahedra, as sorted vertex lists.
  std::vector<std::vector<std::uint32_t>> cavities;
  std::vector<std::vector<std::uint32_t>> vertex_cavities(n);
  {
    // Cavity index of each removed tetrahedron, filled by a flood over removed neighbours.
    std::vector<std::uint32_t> set_of(kept_tets.size(), kNone);
    for (std::uint32_t t0 = 0; t0 < kept_tets.size(); ++t0) {
      if (!removed[t0] || set_of[t0] != kNone) continue;
      const auto c = static_cast<std::uint32_t>(cavities.size());
      std::vector<std::uint32_t> vs;
      stack.assign(1, t0);
      set_of[t0] = c;
      while (!stack.empty()) {
        const std::uint32_t t = stack.back();
        stack.pop_back();
        vs.insert(vs.end(), kept_tets[t].begin(), kept_tets[t].end());
        for (std::uint32_t nb : nbrs[t]) {
          if (nb != kNone && removed[nb] && set_of[nb] == kNone) {
            set_of[nb] = c;
            stack.push_back(nb);
          }
        }
      }
      std::sort(vs.begin(), vs.end());
      vs.erase(std::unique(vs.begin(), vs.end()), vs.end());
      // Each vertex's cavity list comes out in increasing cavity order, since cavities are
      // numbered as they are found.
      for (std::uint32_t v : vs) vertex_cavities[v].push_back(c);
      cavities.push_back(std::move(vs));
    }
  }

  // 6. The front, seeded with the boundary triangles.
  dt.reset();
  std::vector<Tet4>().swap(nbrs);
  Wrap wrap(std::move(coords), ids, std::move(removed), std::move(vertex_cavities), std::move(cavities),
            std::move(kept_tets));
  for (const FaceIds& f : lfaces) wrap.push(f);

  // 7. Close faces from the top of the stack until none is open.
  Filled out;
  // Upper bound on tetrahedra, e.g. n = 10 gives 704; going past it, or past Wrap's work budget,
  // reports the face currently being processed.
  const std::size_t max_tets = 64 * n + 64;
  auto error_of = [&](const FaceIds& F) {
    CdtError e;
    for (int j = 0; j < 3; ++j) e.face[j] = wrap.output_id(F[j]);
    e.at = wrap.points()[F[0]];
    return std::unexpected(e);
  };
  while (!wrap.stack().empty()) {
    const FaceIds F = wrap.stack().back();
    wrap.stack().pop_back();
    if (out.tets.size() > max_tets || wrap.work() > wrap.budget()) return error_of(F);
    // The stack may still hold faces closed or replaced since they were pushed.
    if (!wrap.is_open(F)) continue;
    auto d = wrap.apex(F);
    // When no existing point fits, a new point is tried on F's open side.
    if (!d) d = wrap.steiner_point(F);
    if (!d) return error_of(F);
    wrap.close(F, *d);
    // Recorded in output ids, with Steiner local numbers mapped by output_id.
    out.tets.push_back({wrap.output_id(F[0]), wrap.output_id(F[1]), wrap.output_id(F[2]), wrap.output_id(*d)});
  }

  // 8. The result.
  exact::log::stat("volume.cdt_searched", static_cast<double>(wrap.searched()));
  // Steiner points are the points after the n region vertices, in the order they were added.
  out.steiner_points.assign(wrap.points().begin() + static_cast<std::ptrdiff_t>(n), wrap.points().end());
  return out;
}

}  // namespace tolvex::tet::volume
