/*
 * Joins small plane or discrete faces into composite faces and later spreads the composite's
 * triangles back over its members. make measures each face's facet bounding box and the edge
 * length it shares with each neighbouring face, then merges candidates smallest first in a
 * union-find, and finally writes every face's root into rep, so every representative is its own.
 * members, groups and any only read rep; outline chains a composite's non-inner co-edges into
 * boundary loops. hand_back runs after meshing and moves each triangle filed under a
 * representative to the member whose model facet centroid lies nearest.
 */
#include "tet/surface/topology.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>

#include "brep/model.hpp"
#include "geom/index/hash_grid.hpp"
#include "geom/vec.hpp"
#include "platform/cast.hpp"
#include "platform/checked.hpp"
#include "platform/fmt.hpp"

namespace tolvex::tet::surface {

namespace {

using geom::vec::add;
using geom::vec::dot;
using geom::vec::grow;
using geom::vec::norm;
using geom::vec::scale;
using geom::vec::sub;

// The infinite default diagonal means a face without facets never passes the `diagonal < size_at`
// test in make.
struct FaceBox {
  double diagonal = std::numeric_limits<double>::infinity();
  Point centre{};
};

// Example: corners spanning (0,0,0) to (3,4,0) give diagonal 5 and centre (1.5,2,0).
FaceBox face_box(const brep::Model& model, const brep::Face& face) {
  if (face.facets.empty()) return {};
  // The bounds start inverted so the first corner sets both of them.
  constexpr double kMax = std::numeric_limits<double>::max();
  Point lo{kMax, kMax, kMax};
  Point hi{-kMax, -kMax, -kMax};
  for (const std::uint32_t t : face.facets) {
    for (const std::uint32_t v : checked(model.plc.triangles, t)) grow(lo, hi, checked(model.plc.vertices, v));
  }
  return {norm(sub(hi, lo)), scale(add(lo, hi), 0.5)};
}

// The sum of segment lengths, 0 for fewer than two points; (0,0,0),(3,4,0),(3,4,12) gives 5 + 12 =
// 17.
double polyline_length(const brep::Edge& edge) {
  double sum = 0.0;
  for (std::size_t i = 1; i < edge.points.size(); ++i) sum += norm(sub(edge.points[i], edge.points[i - 1]));
  return sum;
}

bool flat_or_discrete(const brep::Brep& brep, const brep::Face& face) {
  const auto tag = checked(brep.surfaces, face.carrier).tag();
  return tag == brep::Surface::kPlane || tag == brep::Surface::kDiscrete;
}

// Union-find over faces with path halving.
struct FaceSets {
  std::vector<std::size_t> parent;
  // Every face starts as its own root.
  explicit FaceSets(std::size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), std::size_t{0}); }
  std::size_t root(std::size_t f) {
    while (parent[f] != f) {
      // Path halving: each visited entry is pointed at its grandparent, which shortens later walks
      // without recursion.
      parent[f] = parent[parent[f]];
      f = parent[f];
    }
    return f;
  }
};

// The co-edge's start and end vertex in its own direction.
std::pair<std::uint32_t, std::uint32_t> ends(const brep::Brep& brep, std::uint32_t coedge) {
  const brep::CoEdge& co = checked(brep.coedges, coedge);
  const brep::Edge& edge = checked(brep.edges, co.edge);
  return co.forward ? std::pair{edge.start, edge.end} : std::pair{edge.end, edge.start};
}

// |a - b| without overflow.
std::uint64_t gap(std::int64_t a, std::int64_t b) {
  // The subtraction is done in unsigned arithmetic, so a = INT64_MAX and b = INT64_MIN give 2^64 −
  // 1 exactly, where signed subtraction would overflow.
  return a >= b ? static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b)
                : static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
}

}  // namespace

Composites Composites::none(std::size_t n_faces, std::size_t n_edges) {
  Composites c;
  c.rep.resize(n_faces);
  std::iota(c.rep.begin(), c.rep.end(), std::size_t{0});
  c.inner.assign(n_edges, false);
  return c;
}

Composites Composites::make(const brep::Model& model, const std::function<bool(std::size_t)>& own_setting,
                            const std::function<double(const Point&)>& size_at) {
  const brep::Brep& brep = model.brep;
  const std::size_t n_faces = brep.faces.size();
  // Starting from the identity means faces that never join keep representing themselves.
  Composites out = none(n_faces, brep.edges.size());

  std::vector<FaceBox> boxes(n_faces);
  for (std::size_t f = 0; f < n_faces; ++f) boxes[f] = face_box(model, brep.faces[f]);

  // The edge length each pair of faces shares, summed in edge order.
  std::map<std::pair<std::size_t, std::size_t>, double> shared;
  // An edge adds its length once for every pair of its co-edges on distinct faces. For co-edges on
  // faces 3, 1, 3 the pair {1,3} gains the length twice, while the 3–3 pair adds nothing. The map
  // keys put the smaller face first, and the map's ordering fixes the order of the neighbour
  // lists.
  for (const brep::Edge& edge : brep.edges) {
    const double length = polyline_length(edge);
    std::vector<std::size_t> on;
    for (const brep::CoEdgeId ce : edge.coedges) on.push_back(checked(brep.coedges, ce).face);
    for (std::size_t i = 0; i < on.size(); ++i) {
      for (std::size_t j = i + 1; j < on.size(); ++j) {
        if (on[i] != on[j]) shared[{std::min(on[i], on[j]), std::max(on[i], on[j])}] += length;
      }
    }
  }
  std::vector<std::vector<std::pair<std::size_t, double>>> neighbours(n_faces);
  for (const auto& [pair, length] : shared) {
    checked(neighbours, pair.first).emplace_back(pair.second, length);
    checked(neighbours, pair.second).emplace_back(pair.first, length);
  }

  const auto joinable = [&](std::size_t f) {
    const brep::Face& face = brep.faces[f];
    return !face.facets.empty() && flat_or_discrete(brep, face) && !own_setting(f);
  };
  std::vector<std::size_t> candidates;
  for (std::size_t f = 0; f < n_faces; ++f) {
    // A face counts as small only when its facet box diagonal is below the target size at the box
    // centre.
    if (joinable(f) && boxes[f].diagonal < size_at(boxes[f].centre)) candidates.push_back(f);
  }
  // The stable sort keeps faces with equal diagonals in index order, so the merge order is the
  // same from run to run.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [&](std::size_t a, std::size_t b) { return total_less(boxes[a].diagonal, boxes[b].diagonal); });

  FaceSets sets(n_faces);
  // Only faces with facets ever join, so only their carriers are read.
  std::vector<bool> discrete(n_faces, false);
  for (std::size_t f = 0; f < n_faces; ++f) {
    const brep::Face& face = brep.faces[f];
    discrete[f] = !face.facets.empty() && checked(brep.surfaces, face.carrier).tag() == brep::Surface::kDiscrete;
  }
  for (const std::size_t c : candidates) {
    const brep::Face& fc = brep.faces[c];
    std::optional<std::pair<std::size_t, double>> best;
    for (const auto& [n, length] : neighbours[c]) {
      const brep::Face& fn = brep.faces[n];
      // Only a neighbour with the same front region, back region and tag is considered.
      if (fn.region_front != fc.region_front || fn.region_back != fc.region_back || fn.tag != fc.tag) continue;
      if (!joinable(n)) continue;
      const std::size_t rc = sets.root(c);
      const std::size_t rn = sets.root(n);
      // Skips neighbours already in c's composite. It also skips a pair where neither composite
      // holds a discrete face, so plane faces alone never merge.
      if (rc == rn || !(discrete[rc] || discrete[rn])) continue;
      // The neighbour sharing the longest length with the face c itself wins, not with its whole
      // composite; on equal lengths the lower face index wins.
      if (!best || length > best->second || (length == best->second && n < best->first)) best = std::pair{n, length};
    }
    if (!best) continue;
    // The roots are looked up again because the loop gives no root for the chosen neighbour.
    const std::size_t rc = sets.root(c);
    const std::size_t rn = sets.root(best->first);
    // The larger face keeps representing the composite.
    const bool n_parent = boxes[rn].diagonal > boxes[rc].diagonal;
    const std::size_t parent = n_parent ? rn : rc;
    const std::size_t child = n_parent ? rc : rn;
    sets.parent[child] = parent;
    discrete[parent] = discrete[parent] || discrete[child];
  }
  // Writing roots here flattens the union-find, which is what validate's `rep[rep[f]] == rep[f]`
  // check expects.
  for (std::size_t f = 0; f < n_faces; ++f) out.rep[f] = sets.root(f);

  // Example: faces 4 and 7 merged under 7. Their shared edge has reps 7 and 7, and face 4 is not
  // its own rep, so the edge is inner. An edge that face 7 alone uses twice is "same" but not
  // "joined", so it is not inner. An edge with a single co-edge is skipped.
  for (std::size_t e = 0; e < brep.edges.size(); ++e) {
    const auto& coedges = brep.edges[e].coedges;
    if (coedges.size() < 2) continue;
    bool joined = false;
    bool same = true;
    const std::size_t first = out.rep[checked(brep.coedges, coedges[0]).face];
    for (const brep::CoEdgeId ce : coedges) {
      const std::size_t f = checked(brep.coedges, ce).face;
      joined = joined || checked(out.rep, f) != f;
      same = same && out.rep[f] == first;
    }
    out.inner[e] = joined && same;
  }
  return out;
}

// checked only validates f. With a flattened rep and an f that is not a representative, the result
// is just [f].
std::vector<std::size_t> Composites::members(std::span<const std::size_t> rep, std::size_t f) {
  checked(rep, f);
  std::vector<std::size_t> out{f};
  for (std::size_t g = 0; g < rep.size(); ++g) {
    if (g != f && rep[g] == f) out.push_back(g);
  }
  return out;
}

// Lone faces and faces that are not representatives get empty lists. A representative's list is
// created on its first other member, so the list is led by the representative and the rest follow
// in ascending order.
std::vector<std::vector<std::size_t>> Composites::groups() const {
  std::vector<std::vector<std::size_t>> out(rep.size());
  for (std::size_t g = 0; g < rep.size(); ++g) {
    if (checked(rep, g) == g) continue;
    auto& list = checked(out, rep[g]);
    if (list.empty()) list.push_back(rep[g]);
    list.push_back(g);
  }
  return out;
}

// Stops at the first face that is not its own representative.
bool Composites::any() const {
  for (std::size_t f = 0; f < rep.size(); ++f) {
    if (rep[f] != f) return true;
  }
  return false;
}

Composites::Outline Composites::outline(const brep::Model& model, std::span<const std::size_t> members) const {
  const brep::Brep& brep = model.brep;
  std::vector<bool> member(brep.faces.size(), false);
  for (const std::size_t f : members) checked(member, f) = true;
  // in_loop marks every loop co-edge of every member, inner or not, so extra excludes them all.
  std::vector<bool> in_loop(brep.coedges.size(), false);
  std::vector<std::uint32_t> remaining;
  for (const std::size_t f : members) {
    for (const brep::Loop& loop : brep.faces[f].loops) {
      for (const brep::CoEdgeId ce : loop.coedges) {
        checked(in_loop, ce) = true;
        if (!checked(inner, brep.coedges[ce].edge)) remaining.push_back(ce);
      }
    }
  }
  Outline out;
  // A scan over all co-edges in id order, which keeps extra sorted.
  for (std::size_t ce = 0; ce < brep.coedges.size(); ++ce) {
    const brep::CoEdge& co = brep.coedges[ce];
    if (checked(member, co.face) && !in_loop[ce] && !checked(inner, co.edge)) {
      out.extra.push_back(static_cast<std::uint32_t>(ce));
    }
  }
  // Example: remaining = [a(1→2), b(2→3), c(3→1)]. Start at c with s = 3 and v = 1; a starts at 1,
  // so v = 2; b starts at 2, so v = 3 = s and the chain closes as [c, a, b]. A single co-edge that
  // starts and ends at the same vertex closes at once.
  while (!remaining.empty()) {
    const std::uint32_t start = remaining.back();
    remaining.pop_back();
    std::vector<std::uint32_t> loop{start};
    auto [s, v] = ends(brep, start);
    while (v != s) {
      const auto next = std::find_if(remaining.begin(), remaining.end(),
                                     [&](std::uint32_t ce) { return ends(brep, ce).first == v; });
      if (next == remaining.end()) break;  // left open
      const std::uint32_t ce = *next;
      *next = remaining.back();
      remaining.pop_back();
      loop.push_back(ce);
      v = ends(brep, ce).second;
    }
    out.loops.push_back(std::move(loop));
  }
  return out;
}

std::optional<std::string> Composites::validate(std::size_t n_faces, std::size_t n_edges) const {
  // Sizes are checked first, so the indexing below stays in range; rep[rep[f]] is read only after
  // rep[f] < n_faces has been confirmed.
  if (rep.size() != n_faces) return format("{} representatives for {} faces", rep.size(), n_faces);
  if (inner.size() != n_edges) return format("{} inner flags for {} edges", inner.size(), n_edges);
  for (std::size_t f = 0; f < n_faces; ++f) {
    if (rep[f] >= n_faces) return format("face {} is represented by face {} of {}", f, rep[f], n_faces);
    if (rep[rep[f]] != rep[f]) return format("face {} is represented by face {}, which is not its own representative", f, rep[f]);
  }
  return std::nullopt;
}

void hand_back(Boundary& boundary, const Composites& composites, const brep::Model& model) {
  if (!composites.any()) return;
  const brep::Brep& brep = model.brep;
  const auto& corners = model.plc.vertices;
  using Key = geom::CellKey<3>;
  // Index u of groups is a representative face, so boundary.face_tris[u] holds the composite's
  // triangles. Lists shorter than two are lone faces.
  const std::vector<std::vector<std::size_t>> groups = composites.groups();
  for (std::size_t u = 0; u < groups.size(); ++u) {
    const std::vector<std::size_t>& members = groups[u];
    if (members.size() < 2) continue;

    struct Centroid {
      Point at;
      std::size_t face;
    };
    std::vector<Centroid> facets;
    double sides = 0.0;
    for (const std::size_t f : members) {
      for (const std::uint32_t t : checked(brep.faces, f).facets) {
        const auto& tri = checked(model.plc.triangles, t);
        const Point& a = checked(corners, tri[0]);
        const Point& b = checked(corners, tri[1]);
        const Point& c = checked(corners, tri[2]);
        const Point sum = add(add(a, b), c);
        facets.push_back({{sum[0] / 3.0, sum[1] / 3.0, sum[2] / 3.0}, f});
        // Only each facet's first side a→b is summed.
        sides += norm(sub(b, a));
      }
    }
    // The cell is twice the mean of these sides; two facets with sides 1 and 3 give 2·4/2 = 4. The
    // floor keeps the division in key_of finite when there are no facets or all sides are zero.
    const double cell = std::fmax(2.0 * sides / static_cast<double>(std::max<std::size_t>(facets.size(), 1)), 1e-300);
    // Cells by the integer part of coordinate / cell, truncated toward zero.
    const auto key_of = [&](const Point& p) {
      Key k;
      // Truncation toward zero makes key 0 span (−cell, cell): with cell 4, both −3.9 and 3.9 map
      // to 0.
      for (int d = 0; d < 3; ++d) k[d] = saturating_cast<std::int64_t>(std::trunc(p[d] / cell));
      return k;
    };
    geom::HashGrid<std::uint32_t, 3> grid({0.0, 0.0, 0.0}, cell);
    for (std::size_t i = 0; i < facets.size(); ++i) grid.at_mut(key_of(facets[i].at)).push_back(static_cast<std::uint32_t>(i));

    // The triangles are taken out and the list emptied, then each one is appended to its target; a
    // triangle that finds no facet stays with u.
    std::vector<std::array<std::uint32_t, 3>> tris = std::move(checked(boundary.face_tris, u));
    boundary.face_tris[u].clear();
    for (const auto& t : tris) {
      std::size_t target = u;
      if (!facets.empty()) {
        const Point sum = add(add(checked(boundary.points, t[0]), checked(boundary.points, t[1])),
                              checked(boundary.points, t[2]));
        const Point q{sum[0] / 3.0, sum[1] / 3.0, sum[2] / 3.0};
        const Key k = key_of(q);
        // The shells from the first that reaches the occupied cells to the last that
        // reaches their far end.
        std::uint64_t r0 = 0;
        std::uint64_t r1 = 0;
        for (int d = 0; d < 3; ++d) {
          const std::uint64_t below = gap(k[d], grid.min_key()[d]);
          const std::uint64_t above = gap(k[d], grid.max_key()[d]);
          if (k[d] < grid.min_key()[d]) r0 = std::max(r0, below);
          if (k[d] > grid.max_key()[d]) r0 = std::max(r0, above);
          r1 = std::max({r1, below, above});
        }
        double best = std::numeric_limits<double>::infinity();
        std::optional<std::size_t> nearest;
        // Rings are searched outward from r0 to r1; the upper bound is capped so r still fits the
        // signed radius of ring.
        for (std::uint64_t r = r0; r <= std::min<std::uint64_t>(r1, std::numeric_limits<std::int64_t>::max()); ++r) {
          for (const std::uint32_t i : grid.ring(k, static_cast<std::int64_t>(r))) {
            const Point d = sub(facets[i].at, q);
            const double d2 = dot(d, d);
            // The strict comparison keeps the first facet met when distances are equal.
            if (!nearest || d2 < best) {
              best = d2;
              nearest = i;
            }
          }
          const double reach = cell * static_cast<double>(r);
          // Stops once the nearest centroid found is within r cell lengths; otherwise the search
          // continues up to r1.
          if (nearest && best <= reach * reach) break;
        }
        if (nearest) target = facets[*nearest].face;
      }
      boundary.face_tris[target].push_back(t);
    }
  }
}

}  // namespace tolvex::tet::surface
