#include "tet/finish/merge.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <map>
#include <utility>
#include <vector>

#include "geom/vec.hpp"
#include "platform/checked.hpp"
#include "platform/parallel.hpp"
#include "platform/predicates.hpp"
#include "tet/finish/parallel_internal.hpp"

namespace tolvex::tet::finish {

namespace {

// The assembly snaps coordinates within this fraction of the diagonal of the model's box
// together.
constexpr double kSnapFraction = 1e-12;

// A simplex of a link: up to three corners ascending, the rest kUnused. The outside, the
// one more point that closes the complex's hull, is kOutside, after every real point.
using Simplex = std::array<std::uint32_t, 3>;
constexpr std::uint32_t kUnused = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint32_t kOutside = kUnused - 1;

Simplex simplex(std::uint32_t a, std::uint32_t b = kUnused, std::uint32_t c = kUnused) {
  Simplex s{a, b, c};
  std::sort(s.begin(), s.end());
  return s;
}

// Adds the triangle (x, y, z) of a link and its sides and corners.
void add_closed(std::vector<Simplex>& link, std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  link.push_back(simplex(x, y, z));
  link.push_back(simplex(x, y));
  link.push_back(simplex(y, z));
  link.push_back(simplex(x, z));
  link.push_back(simplex(x));
  link.push_back(simplex(y));
  link.push_back(simplex(z));
}

void sort_unique(std::vector<Simplex>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

// The corners of t other than v, in t's order.
std::array<std::uint32_t, 3> others(const std::array<std::uint32_t, 4>& t, std::uint32_t v) {
  std::array<std::uint32_t, 3> o{};
  std::size_t n = 0;
  for (const std::uint32_t w : t) {
    if (w != v && n < 3) o[n++] = w;
  }
  return o;
}

bool holds(const std::array<std::uint32_t, 4>& t, std::uint32_t v) { return std::find(t.begin(), t.end(), v) != t.end(); }

// The link of point v in the live tetrahedra of its star: the triangle opposite v in
// each, with its sides and corners, and the cone from the outside over every triangle
// at v on one tetrahedron only (the hull).
std::vector<Simplex> link_of(const Complex& c, std::uint32_t v, const std::vector<std::uint32_t>& star) {
  std::vector<Simplex> link;
  std::vector<Simplex> at_v;  // the triangles at v, once per tetrahedron holding them
  for (const std::uint32_t t : star) {
    const auto o = others(c.tets[t], v);
    add_closed(link, o[0], o[1], o[2]);
    at_v.push_back(simplex(o[0], o[1]));
    at_v.push_back(simplex(o[1], o[2]));
    at_v.push_back(simplex(o[0], o[2]));
  }
  std::sort(at_v.begin(), at_v.end());
  for (std::size_t i = 0; i < at_v.size();) {
    std::size_t j = i;
    while (j < at_v.size() && at_v[j] == at_v[i]) ++j;
    if (j - i == 1) add_closed(link, kOutside, at_v[i][0], at_v[i][1]);
    i = j;
  }
  sort_unique(link);
  return link;
}

// The link of the edge (a, b) in the tetrahedra of its ring: the side opposite the edge
// in each, with its corners, and the outside with the corner of every triangle at the
// edge on one tetrahedron only.
std::vector<Simplex> edge_link(const Complex& c, std::uint32_t a, std::uint32_t b, const std::vector<std::uint32_t>& ring) {
  std::vector<Simplex> link;
  std::vector<std::uint32_t> apexes;  // the third corner of each triangle at the edge
  for (const std::uint32_t t : ring) {
    std::array<std::uint32_t, 2> o{};
    std::size_t n = 0;
    for (const std::uint32_t w : c.tets[t]) {
      if (w != a && w != b && n < 2) o[n++] = w;
    }
    link.push_back(simplex(o[0], o[1]));
    link.push_back(simplex(o[0]));
    link.push_back(simplex(o[1]));
    apexes.push_back(o[0]);
    apexes.push_back(o[1]);
  }
  std::sort(apexes.begin(), apexes.end());
  for (std::size_t i = 0; i < apexes.size();) {
    std::size_t j = i;
    while (j < apexes.size() && apexes[j] == apexes[i]) ++j;
    if (j - i == 1) {
      link.push_back(simplex(kOutside, apexes[i]));
      link.push_back(simplex(kOutside));
    }
    i = j;
  }
  sort_unique(link);
  return link;
}

}  // namespace

double coincidence_tolerance(const Complex& complex) {
  if (complex.points.empty()) return 0.0;
  constexpr double kMax = std::numeric_limits<double>::max();
  Point lo{kMax, kMax, kMax};
  Point hi{-kMax, -kMax, -kMax};
  for (const Point& p : complex.points) geom::vec::grow(lo, hi, p);
  return kSnapFraction * geom::vec::norm(geom::vec::sub(hi, lo));
}

std::size_t merge_coincident(Complex& complex, std::span<const std::uint32_t> pinned, double tolerance) {
  Complex& c = complex;
  const std::size_t n = c.points.size();
  const double tol2 = tolerance * tolerance;
  const auto key = [](std::uint32_t a, std::uint32_t b) {
    return std::uint64_t{std::min(a, b)} << 32 | std::max(a, b);
  };
  // The short edges, each once, ascending.
  std::vector<std::uint64_t> edges = joined<std::uint64_t>(c.tets.size(), [&](std::size_t b, std::size_t e, auto& out) {
    for (std::size_t t = b; t < e; ++t) {
      const auto& k = c.tets[t];
      for (int i = 0; i < 4; ++i) {
        for (int j = i + 1; j < 4; ++j) {
          if (geom::vec::dist2(checked(c.points, k[i]), checked(c.points, k[j])) <= tol2) out.push_back(key(k[i], k[j]));
        }
      }
    }
  });
  if (edges.empty()) return 0;
  parallel_sort(edges);
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());

  // The stars and faces of the points concerned, and whether an edge segment ends there.
  std::vector<std::uint8_t> concerned(n, 0);
  for (const std::uint64_t k : edges) {
    concerned[k >> 32] = 1;
    concerned[static_cast<std::uint32_t>(k)] = 1;
  }
  const auto incidence = [&](std::size_t count, auto&& corners_of) {
    std::vector<std::uint64_t> pairs = joined<std::uint64_t>(count, [&](std::size_t b, std::size_t e, auto& out) {
      for (std::size_t i = b; i < e; ++i) {
        for (const std::uint32_t v : corners_of(i)) {
          if (concerned[v]) out.push_back(std::uint64_t{v} << 32 | i);
        }
      }
    });
    parallel_sort(pairs);
    std::map<std::uint32_t, std::vector<std::uint32_t>> of;
    for (const std::uint64_t p : pairs) of[static_cast<std::uint32_t>(p >> 32)].push_back(static_cast<std::uint32_t>(p));
    return of;
  };
  auto stars = incidence(c.tets.size(), [&](std::size_t t) { return c.tets[t]; });
  auto faces_at = incidence(c.faces.size(), [&](std::size_t f) { return c.faces[f].vertices; });
  std::vector<std::uint8_t> on_segment(n, 0);
  for (const auto& s : c.edge_segments) {
    for (int i = 0; i < 2; ++i) {
      if (s[i] < n) on_segment[s[i]] = 1;
    }
  }
  const auto may_go = [&](std::uint32_t v) {
    const PointClass::Kind kind = checked(c.point_class, v).kind;
    return (kind == PointClass::Face || kind == PointClass::Interior) && on_segment[v] == 0 &&
           !std::binary_search(pinned.begin(), pinned.end(), v);
  };

  std::vector<std::uint8_t> dead(c.tets.size(), 0);
  std::vector<std::uint8_t> gone_face(c.faces.size(), 0);
  std::map<std::uint32_t, std::uint32_t> went_to;
  const auto stays = [&](std::uint32_t v) {
    for (auto it = went_to.find(v); it != went_to.end(); it = went_to.find(v)) v = it->second;
    return v;
  };
  // The live tetrahedra of a star, which it keeps from then on.
  const auto live = [&](std::vector<std::uint32_t>& star) {
    std::erase_if(star, [&](std::uint32_t t) { return dead[t] != 0; });
    return star;
  };
  std::size_t merged = 0;
  for (const std::uint64_t k : edges) {
    std::uint32_t keep = stays(static_cast<std::uint32_t>(k >> 32));
    std::uint32_t go = stays(static_cast<std::uint32_t>(k));
    if (keep == go || geom::vec::dist2(c.points[keep], c.points[go]) > tol2) continue;
    if (keep > go) std::swap(keep, go);
    if (!may_go(go)) {
      if (!may_go(keep)) continue;
      std::swap(keep, go);
    }
    const std::vector<std::uint32_t> star_keep = live(stars[keep]);
    const std::vector<std::uint32_t> star_go = live(stars[go]);
    for (const std::uint32_t v : {keep, go}) std::erase_if(faces_at[v], [&](std::uint32_t f) { return gone_face[f] != 0; });
    std::vector<std::uint32_t> ring;
    for (const std::uint32_t t : star_go) {
      if (holds(c.tets[t], keep)) ring.push_back(t);
    }
    if (ring.empty()) continue;
    // No face holds the edge. A face of the going end that lands on one of the other's
    // (the two walls' triangles on either side of a tetrahedron of the ring, which lie on
    // one another) becomes one face with it, between the regions beyond the two: the face
    // of the staying end keeps its label and turns to the region beyond the other where
    // the ring's region was, and one between a region and itself goes.
    std::vector<std::pair<std::array<std::uint32_t, 3>, std::uint32_t>> kept_faces;
    for (const std::uint32_t f : faces_at[keep]) {
      auto v = c.faces[f].vertices;
      std::sort(v.begin(), v.end());
      kept_faces.emplace_back(v, f);
    }
    std::sort(kept_faces.begin(), kept_faces.end());
    struct Meeting {
      std::uint32_t kept = 0;  // the staying end's face
      std::uint32_t gone = 0;  // the going end's
      std::size_t slot = 0;    // where the kept face names the ring's region
      std::uint32_t beyond = 0;  // the region beyond the going end's face
    };
    std::vector<Meeting> meetings;
    bool sound = true;
    for (const std::uint32_t f : faces_at[go]) {
      auto v = c.faces[f].vertices;
      for (std::uint32_t& w : v) {
        if (w == keep) sound = false;
        if (w == go) w = keep;
      }
      if (!sound) break;
      std::sort(v.begin(), v.end());
      const auto it = std::lower_bound(kept_faces.begin(), kept_faces.end(), std::pair{v, std::uint32_t{0}});
      if (it == kept_faces.end() || it->first != v) continue;
      // The ring's tetrahedron between the two, and its region on one side of each.
      const auto between = std::find_if(ring.begin(), ring.end(), [&](std::uint32_t t) {
        return std::all_of(v.begin(), v.end(), [&](std::uint32_t w) { return w == keep || holds(c.tets[t], w); });
      });
      if (between == ring.end()) {
        sound = false;
        break;
      }
      const std::uint32_t r = c.tet_regions[*between];
      const auto& rk = c.faces[it->second].regions;
      const auto& rg = c.faces[f].regions;
      if ((rk[0] == r) == (rk[1] == r) || (rg[0] == r) == (rg[1] == r)) {
        sound = false;
        break;
      }
      meetings.push_back({it->second, f, rk[0] == r ? std::size_t{0} : std::size_t{1}, rg[0] == r ? rg[1] : rg[0]});
    }
    if (!sound) continue;
    // The link condition.
    const std::vector<Simplex> link_keep = link_of(c, keep, star_keep);
    const std::vector<Simplex> link_go = link_of(c, go, star_go);
    std::vector<Simplex> shared;
    std::set_intersection(link_keep.begin(), link_keep.end(), link_go.begin(), link_go.end(), std::back_inserter(shared));
    if (shared != edge_link(c, keep, go, ring)) continue;
    // Every tetrahedron that takes the staying end stays positive.
    for (const std::uint32_t t : star_go) {
      if (!sound) break;
      if (holds(c.tets[t], keep)) continue;
      std::array<Point, 4> p{};
      for (int i = 0; i < 4; ++i) {
        const std::uint32_t w = c.tets[t][i];
        p[i] = c.points[w == go ? keep : w];
      }
      sound = orient3d(p[0].data(), p[1].data(), p[2].data(), p[3].data()) > 0.0;
    }
    if (!sound) continue;

    for (const std::uint32_t t : ring) dead[t] = 1;
    auto& star = stars[keep];
    for (const std::uint32_t t : star_go) {
      if (dead[t]) continue;
      for (std::uint32_t& w : c.tets[t]) {
        if (w == go) w = keep;
      }
      star.push_back(t);
    }
    std::sort(star.begin(), star.end());
    for (const Meeting& m : meetings) {
      Face& kept = c.faces[m.kept];
      kept.regions[m.slot] = m.beyond;
      gone_face[m.gone] = 1;
      if (kept.regions[0] == kept.regions[1]) gone_face[m.kept] = 1;
    }
    auto& faces = faces_at[keep];
    for (const std::uint32_t f : faces_at[go]) {
      for (std::uint32_t& w : c.faces[f].vertices) {
        if (w == go) w = keep;
      }
      faces.push_back(f);
    }
    std::sort(faces.begin(), faces.end());
    std::erase_if(faces, [&](std::uint32_t f) { return gone_face[f] != 0; });
    stars[go].clear();
    faces_at[go].clear();
    went_to[go] = keep;
    ++merged;
  }
  if (merged == 0) return 0;
  const std::size_t live_tets = compact_in_place(
      c.tets.size(), [&](std::size_t t) { return dead[t] == 0; },
      [&](std::size_t from, std::size_t to, std::size_t count) {
        std::copy_n(c.tets.begin() + static_cast<std::ptrdiff_t>(from), count,
                    c.tets.begin() + static_cast<std::ptrdiff_t>(to));
        std::copy_n(c.tet_regions.begin() + static_cast<std::ptrdiff_t>(from), count,
                    c.tet_regions.begin() + static_cast<std::ptrdiff_t>(to));
      });
  c.tets.resize(live_tets);
  c.tet_regions.resize(live_tets);
  const std::size_t live_faces = compact_in_place(
      c.faces.size(), [&](std::size_t f) { return gone_face[f] == 0; },
      [&](std::size_t from, std::size_t to, std::size_t count) {
        std::copy_n(c.faces.begin() + static_cast<std::ptrdiff_t>(from), count,
                    c.faces.begin() + static_cast<std::ptrdiff_t>(to));
      });
  c.faces.resize(live_faces);
  return merged;
}

}  // namespace tolvex::tet::finish
