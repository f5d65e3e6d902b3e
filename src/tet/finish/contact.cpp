#include "tet/finish/contact.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "exact/log.hpp"
#include "geom/index/bvh.hpp"
#include "geom/index/discrete.hpp"
#include "geom/vec.hpp"
#include "platform/checked.hpp"
#include "platform/error.hpp"
#include "platform/fmt.hpp"
#include "platform/parallel.hpp"
#include "tet/finish/merge.hpp"
#include "tet/finish/parallel_internal.hpp"

namespace tolvex::tet::finish::contact {

namespace {

using Triple = std::array<std::uint32_t, 3>;
using Tet = std::array<std::uint32_t, 4>;

constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
// -cos 30°: two interfaces face each other when their normals are within 30 degrees of
// opposite.
constexpr double kFacing = -0.8660254037844387;
// A layer squeezed between two regions is handed over only when it is an artefact of two
// bodies whose facets do not quite coincide: nowhere further from one of its interfaces to
// the other than this fraction of the longest edge of its tetrahedra there (or than the
// assembly's snap). Such a sliver is as thick as the facets stray from one another or as
// the chords of a curved surface sag, at most about a seventh of the edges; a narrow wedge
// the model really has, such as a weld bead or a slice of a pie, is a third as thick as its
// edges are long or more somewhere.
constexpr double kThinFraction = 0.2;
// The most of its own volume that a region gives up. The slivers the filling is for are
// a speck of the region around two bodies that touch; a region that would give more is a
// part the model has that lies thin between two others, a shim or a shell, and it keeps
// every tetrahedron, however flat.
constexpr double kGivenShare = 0.01;

// The faces of a tetrahedron (c0, c1, c2, c3) in this module's numbering: face j lies
// opposite corner j, its corners in this order.
constexpr std::array<std::array<int, 3>, 4> kFaceCorners{{{1, 3, 2}, {0, 2, 3}, {0, 3, 1}, {0, 1, 2}}};

Triple sorted(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
  Triple t{a, b, c};
  std::sort(t.begin(), t.end());
  return t;
}

Triple face_of(const Tet& t, int j) {
  const auto& k = kFaceCorners[static_cast<std::size_t>(j)];
  return {t[k[0]], t[k[1]], t[k[2]]};
}

Triple key_of(const Tet& t, int j) {
  const Triple f = face_of(t, j);
  return sorted(f[0], f[1], f[2]);
}

// A triangle under its ascending corners, with the item it came from. The lookups of
// filling go to sorted lists of these rather than to hash tables: the lists are made
// and sorted on the pool, and the item order within one triangle is kept.
struct Keyed {
  Triple key;
  std::uint32_t item;
};

bool key_less(const Keyed& a, const Keyed& b) { return a.key < b.key; }

// The run of `list` (sorted by key) under `key`.
std::span<const Keyed> run_of(const std::vector<Keyed>& list, const Triple& key) {
  const auto [b, e] = std::equal_range(list.begin(), list.end(), Keyed{key, 0}, key_less);
  return {b, e};
}

// The regions next to each point, 0 left out, ascending: one run of a flat list per point.
struct PointRegions {
  std::vector<std::uint64_t> start;  // n + 1 offsets
  std::vector<std::uint32_t> regions;

  std::span<const std::uint32_t> at(std::uint32_t p) const {
    return std::span(regions).subspan(start[p], start[p + 1] - start[p]);
  }
};

PointRegions point_regions(std::size_t n, const brep::Brep& brep, std::span<const PointClass> classes) {
  constexpr std::size_t kPiece = 4096;
  struct Piece {
    std::vector<std::uint32_t> counts;
    std::vector<std::uint32_t> regions;
  };
  const std::size_t chunks = (n + kPiece - 1) / kPiece;
  auto pieces = parallel_map(chunks, [&](std::size_t ci) {
    Piece piece;
    std::vector<std::uint32_t> buf;
    auto face = [&](std::uint32_t f) {
      const brep::Face& mf = checked(brep.faces, f);
      buf.push_back(mf.region_front);
      buf.push_back(mf.region_back);
    };
    for (std::size_t p = ci * kPiece; p < std::min(n, (ci + 1) * kPiece); ++p) {
      buf.clear();
      const PointClass c = p < classes.size() ? classes[p] : PointClass::interior();
      switch (c.kind) {
        case PointClass::Vertex:
          for (brep::FaceId f : checked(brep.vertices, c.id).faces) face(f);
          break;
        case PointClass::Edge:
          for (brep::CoEdgeId co : checked(brep.edges, c.id).coedges) face(checked(brep.coedges, co).face);
          break;
        case PointClass::Face:
          face(c.id);
          break;
        default:
          break;
      }
      std::erase(buf, 0u);
      std::sort(buf.begin(), buf.end());
      buf.erase(std::unique(buf.begin(), buf.end()), buf.end());
      piece.counts.push_back(static_cast<std::uint32_t>(buf.size()));
      piece.regions.insert(piece.regions.end(), buf.begin(), buf.end());
    }
    return piece;
  });
  // The pieces land side by side: each knows where its points' runs start.
  std::vector<std::uint64_t> at(chunks + 1, 0);
  for (std::size_t k = 0; k < chunks; ++k) at[k + 1] = at[k] + pieces[k].regions.size();
  PointRegions out;
  out.start.resize(n + 1);
  out.regions.resize(at[chunks]);
  out.start[n] = at[chunks];
  parallel_for_each(chunks, [&](std::size_t k) {
    std::uint64_t s = at[k];
    std::size_t p = k * kPiece;
    for (std::uint32_t c : pieces[k].counts) {
      out.start[p++] = s;
      s += c;
    }
    std::copy(pieces[k].regions.begin(), pieces[k].regions.end(),
              out.regions.begin() + static_cast<std::ptrdiff_t>(at[k]));
  });
  return out;
}

bool contains(std::span<const std::uint32_t> list, std::uint32_t r) {
  return std::binary_search(list.begin(), list.end(), r);
}

struct Gap {
  bool seed = false;
  std::uint32_t low = 0;
  std::uint32_t high = 0;
};

class Filler {
 public:
  Filler(const Complex& complex, const PointRegions& regions) : c_(complex), pr_(regions) {}

  bool in_zone(std::size_t t) const {
    const std::uint32_t e = c_.tet_regions[t];
    for (std::uint32_t v : c_.tets[t]) {
      const auto list = pr_.at(v);
      if (std::all_of(list.begin(), list.end(), [&](std::uint32_t r) { return r == e; })) return false;
    }
    return true;
  }

  // Lists the interface faces at the points `at` marks, each point's in face order.
  void index_sides(const std::vector<std::uint8_t>& at) {
    if (c_.faces.size() > UINT32_MAX) throw InternalError("too many faces for contact filling's side list");
    sides_ = joined<std::uint64_t>(c_.faces.size(), [&](std::size_t b, std::size_t e, std::vector<std::uint64_t>& out) {
      for (std::size_t f = b; f < e; ++f) {
        const Face& face = c_.faces[f];
        if (face.regions[0] == face.regions[1]) continue;
        for (std::uint32_t w : face.vertices) {
          if (checked(at, w)) out.push_back(std::uint64_t{w} << 32 | f);
        }
      }
    });
    parallel_sort(sides_);
  }

  // The normal of the interface between `region` and `other` at point w: the sum, in face
  // order, of the normals of w's faces between the two, each pointing into `region`; none
  // when w has no such face.
  std::optional<Point> normal(std::uint32_t w, std::uint32_t region, std::uint32_t other) const {
    std::optional<Point> sum;
    for (auto it = std::lower_bound(sides_.begin(), sides_.end(), std::uint64_t{w} << 32);
         it != sides_.end() && (*it >> 32) == w; ++it) {
      const Face& f = c_.faces[static_cast<std::uint32_t>(*it)];
      const bool into = f.regions[0] == region && f.regions[1] == other;
      if (!into && !(f.regions[0] == other && f.regions[1] == region)) continue;
      const auto& a = checked(c_.points, f.vertices[0]);
      const auto& b = checked(c_.points, f.vertices[1]);
      const auto& c = checked(c_.points, f.vertices[2]);
      const Point u{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
      const Point v{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
      const Point n{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
      if (!sum) sum.emplace(Point{});
      for (int k = 0; k < 3; ++k) {
        if (into) {
          (*sum)[k] += n[k];
        } else {
          (*sum)[k] -= n[k];
        }
      }
    }
    return sum;
  }

  std::optional<Gap> gap(std::size_t t) const {
    const std::uint32_t e = c_.tet_regions[t];
    const Tet& k = c_.tets[t];
    std::array<std::vector<std::uint32_t>, 4> others;
    for (int i = 0; i < 4; ++i) {
      for (std::uint32_t r : pr_.at(k[i])) {
        if (r != e) others[i].push_back(r);
      }
      if (others[i].empty()) return std::nullopt;
    }
    // Against one region with all four corners: a boundary layer, not a gap.
    for (std::uint32_t r : others[0]) {
      if (contains(others[1], r) && contains(others[2], r) && contains(others[3], r)) return std::nullopt;
    }
    std::vector<std::uint32_t> all;
    for (const auto& o : others) all.insert(all.end(), o.begin(), o.end());
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    Gap g{false, all[0], all[1]};
    for (int i = 0; i < 4 && !g.seed; ++i) {
      if (!contains(others[i], g.low) || !contains(others[i], g.high)) continue;
      const auto nl = normal(k[i], e, g.low);
      const auto nh = normal(k[i], e, g.high);
      if (!nl || !nh) continue;
      const Point& a = *nl;
      const Point& b = *nh;
      const double la = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
      const double lb = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
      if (!(la > 0) || !(lb > 0)) continue;
      const double cosine = (a[0] * b[0] + a[1] * b[1] + a[2] * b[2]) / (la * lb);
      g.seed = cosine < kFacing;
    }
    return g;
  }

  // Whether the layer of `tets` (of `region`, between regions low and high) is thin: no
  // tetrahedron of it reaches further across, from the region's interface with one of the
  // two to its interface with the other, than the snap or a fraction of its longest edge.
  // How far a tetrahedron reaches across is the lesser of the largest distance of its
  // corners from the one interface and that from the other: a tetrahedron spanning the
  // layer has corners on both, each as far from the other interface as the layer is thick
  // there, while one that lies flat against an interface, as at the rim of a layer beyond
  // the line where the two interfaces meet, reaches no further than it stands off that
  // interface. Unlike a tetrahedron's own width this does not mistake a flat tetrahedron
  // standing across a thick layer for a thin one.
  bool thin(std::uint32_t region, std::uint32_t low, std::uint32_t high, std::span<const std::uint32_t> tets,
            double snap) {
    std::vector<std::uint32_t> corners;
    for (std::uint32_t t : tets) corners.insert(corners.end(), c_.tets[t].begin(), c_.tets[t].end());
    std::sort(corners.begin(), corners.end());
    corners.erase(std::unique(corners.begin(), corners.end()), corners.end());
    // Each corner's distance from the interface towards low and towards high.
    std::array<std::vector<double>, 2> off;
    for (int s = 0; s < 2; ++s) {
      const Sheet& sheet = this->sheet(region, s == 0 ? low : high);
      auto& d = off[static_cast<std::size_t>(s)];
      d.resize(corners.size());
      for (std::size_t i = 0; i < corners.size(); ++i) {
        const Point& q = c_.points[corners[i]];
        d[i] = std::sqrt(sheet.tree.nearest(q, [&](std::uint32_t f) {
          const Triple& v = sheet.faces[f];
          return geom::vec::dist2(q, geom::closest_on_triangle(q, c_.points[v[0]], c_.points[v[1]], c_.points[v[2]]));
        }).value);
      }
    }
    for (std::uint32_t t : tets) {
      const Tet& k = c_.tets[t];
      double longest = 0;
      std::array<double, 2> far{0.0, 0.0};
      for (int i = 0; i < 4; ++i) {
        for (int j = i + 1; j < 4; ++j) longest = std::fmax(longest, geom::vec::dist(c_.points[k[i]], c_.points[k[j]]));
        const auto at = static_cast<std::size_t>(std::lower_bound(corners.begin(), corners.end(), k[i]) - corners.begin());
        for (std::size_t s = 0; s < 2; ++s) far[s] = std::fmax(far[s], off[s][at]);
      }
      if (!(std::fmin(far[0], far[1]) <= std::fmax(snap, kThinFraction * longest))) return false;
    }
    return true;
  }

  // The volume of tetrahedron t.
  double volume(std::size_t t) const {
    using geom::vec::cross;
    using geom::vec::dot;
    using geom::vec::sub;
    const Tet& k = c_.tets[t];
    const auto& p = c_.points;
    return std::fabs(dot(sub(p[k[1]], p[k[0]]), cross(sub(p[k[2]], p[k[0]]), sub(p[k[3]], p[k[0]])))) / 6.0;
  }

 private:
  const Complex& c_;
  const PointRegions& pr_;
  // (point << 32 | face) for the interface faces at the marked points, ascending.
  std::vector<std::uint64_t> sides_;
  // The faces between two regions, with a tree for nearest-point queries.
  struct Sheet {
    std::vector<Triple> faces;
    geom::Bvh tree;
  };
  // Every interface face under its pair of regions (lower << 32 | higher), ascending; made
  // when a layer is first measured.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> pairs_;
  std::map<std::uint64_t, Sheet> sheets_;

  static std::uint64_t pair_key(std::uint32_t a, std::uint32_t b) {
    return std::uint64_t{std::min(a, b)} << 32 | std::max(a, b);
  }

  // The interface between regions a and b, made on first use.
  const Sheet& sheet(std::uint32_t a, std::uint32_t b) {
    if (pairs_.empty()) {
      pairs_ = joined<std::pair<std::uint64_t, std::uint32_t>>(
          c_.faces.size(), [&](std::size_t lo, std::size_t hi, std::vector<std::pair<std::uint64_t, std::uint32_t>>& out) {
            for (std::size_t f = lo; f < hi; ++f) {
              const auto& r = c_.faces[f].regions;
              if (r[0] != r[1]) out.push_back({pair_key(r[0], r[1]), static_cast<std::uint32_t>(f)});
            }
          });
      parallel_sort(pairs_);
    }
    const std::uint64_t key = pair_key(a, b);
    const auto found = sheets_.find(key);
    if (found != sheets_.end()) return found->second;
    Sheet sheet;
    std::vector<geom::Box> boxes;
    std::vector<Point> centroids;
    constexpr double kMax = std::numeric_limits<double>::max();
    for (auto it = std::lower_bound(pairs_.begin(), pairs_.end(), std::pair{key, std::uint32_t{0}});
         it != pairs_.end() && it->first == key; ++it) {
      const auto& v = c_.faces[it->second].vertices;
      geom::Box box{{kMax, kMax, kMax}, {-kMax, -kMax, -kMax}};
      Point sum{};
      for (std::uint32_t w : v) {
        const Point& p = checked(c_.points, w);
        geom::vec::grow(box.min, box.max, p);
        sum = geom::vec::add(sum, p);
      }
      sheet.faces.push_back(v);
      boxes.push_back(box);
      centroids.push_back(geom::vec::scale(sum, 1.0 / 3.0));
    }
    sheet.tree = geom::Bvh::build(std::move(boxes), centroids);
    return sheets_.emplace(key, std::move(sheet)).first->second;
  }
};

// One layer of tetrahedra of `region` squeezed between regions low and high.
struct Layer {
  std::uint32_t region, low, high;
  std::size_t begin, end;  // its run of the moved tetrahedra
};

// Tells the run log, once for each region and pair of neighbours, how many tetrahedra and
// how much volume changed region: a user must be able to see that a region lost volume.
void warn_moved(const Filler& filler, const std::vector<std::uint32_t>& moved, std::vector<Layer> layers) {
  std::stable_sort(layers.begin(), layers.end(), [](const Layer& a, const Layer& b) {
    return std::tie(a.region, a.low, a.high) < std::tie(b.region, b.low, b.high);
  });
  for (std::size_t i = 0; i < layers.size();) {
    const Layer& first = layers[i];
    std::size_t count = 0;
    double volume = 0;
    for (; i < layers.size() && std::tie(layers[i].region, layers[i].low, layers[i].high) ==
                                    std::tie(first.region, first.low, first.high);
         ++i) {
      for (std::size_t m = layers[i].begin; m < layers[i].end; ++m) volume += filler.volume(moved[m]);
      count += layers[i].end - layers[i].begin;
    }
    exact::log::event(exact::log::Level::Warn, "finish.contact",
                      format("region {} gave {} tetrahedra (volume {:.3e}) of thin layers between regions {} and {} "
                             "to region {}",
                             first.region, count, volume, first.low, first.high, first.low));
  }
}

}  // namespace

std::pair<std::size_t, std::vector<std::uint64_t>> fill(Complex& complex, const brep::Brep& brep,
                                                        std::span<const PointClass> classes) {
  const std::size_t nt = complex.tets.size();
  const std::size_t n = complex.points.size();
  if (complex.tet_regions.size() != nt) throw InternalError("contact: tetrahedron regions and tetrahedra differ in number");
  {
    // A corner beyond the points is reported as the first one in slot order.
    const std::size_t chunks = (nt + kChunk - 1) / kChunk;
    const std::vector<std::uint32_t> stray = parallel_map(chunks, [&](std::size_t k) {
      for (std::size_t t = k * kChunk; t < std::min(nt, (k + 1) * kChunk); ++t) {
        for (std::uint32_t v : complex.tets[t]) {
          if (v >= n) return v;
        }
      }
      return kEmpty;
    });
    for (std::uint32_t v : stray) {
      if (v != kEmpty) checked(complex.points, v);
    }
  }
  const PointRegions pr = point_regions(n, brep, classes);
  Filler filler(complex, pr);

  // A run without contact leaves here, before anything else is built.
  const std::vector<std::uint32_t> zone = ascending_where(nt, [&](std::size_t t) { return filler.in_zone(t); });
  if (zone.empty()) return {0, {}};
  const std::size_t nz = zone.size();

  {
    std::vector<std::uint8_t> corner(n, 0);
    for (std::uint32_t t : zone) {
      for (std::uint32_t v : complex.tets[t]) corner[v] = 1;
    }
    filler.index_sides(corner);
  }
  const std::vector<std::optional<Gap>> gaps = parallel_map(nz, [&](std::size_t i) { return filler.gap(zone[i]); });

  // The zone's neighbours across each face, as a table of the zone's triangles would hold
  // them: the first and the last zone tetrahedron (by slot) on the triangle, kEmpty for a
  // second where there is only one. Tetrahedra are named by their place in the zone.
  // A zone triangle is named by 4 * place + face in 32 bits.
  if (nz > UINT32_MAX / 4) throw InternalError("too many tetrahedra in a contact zone");
  std::vector<std::array<std::uint32_t, 2>> across(4 * nz);
  {
    std::vector<Keyed> tris(4 * nz);
    parallel_for(nz, [&](std::size_t b, std::size_t e) {
      for (std::size_t i = b; i < e; ++i) {
        for (int j = 0; j < 4; ++j)
          tris[4 * i + j] = {key_of(complex.tets[zone[i]], j), static_cast<std::uint32_t>(4 * i + j)};
      }
    }, 1024);
    parallel_sort(tris, key_less);
    parallel_for(tris.size(), [&](std::size_t b, std::size_t e) {
      // Each range settles the runs that start in it.
      for (std::size_t r = b; r < e; ++r) {
        if (r > 0 && tris[r - 1].key == tris[r].key) continue;
        std::size_t last = r;
        while (last + 1 < tris.size() && tris[last + 1].key == tris[r].key) ++last;
        const std::array<std::uint32_t, 2> pair{tris[r].item / 4, last == r ? kEmpty : tris[last].item / 4};
        for (std::size_t s = r; s <= last; ++s) across[tris[s].item] = pair;
      }
    }, 4096);
  }

  // Flood fill from every seed, in slot order. Each layer is kept apart until it is known
  // to be thin.
  std::vector<Layer> layers;
  std::vector<std::uint32_t> moved;
  std::vector<std::uint8_t> visited(nz, 0);
  std::vector<std::uint32_t> stack;
  std::optional<double> snap;
  // A layer thinner than the assembly's snap is no more than its rounding.
  auto snap_size = [&] {
    if (!snap) snap = coincidence_tolerance(complex);
    return *snap;
  };
  for (std::size_t i = 0; i < nz; ++i) {
    if (visited[i]) continue;
    const auto& g = gaps[i];
    if (!g || !g->seed) continue;
    visited[i] = 1;
    const std::uint32_t region = complex.tet_regions[zone[i]];
    const std::size_t begin = moved.size();
    stack.assign(1, static_cast<std::uint32_t>(i));
    while (!stack.empty()) {
      const std::uint32_t u = stack.back();
      stack.pop_back();
      moved.push_back(zone[u]);
      for (int j = 0; j < 4; ++j) {
        for (std::uint32_t x : across[4 * u + j]) {
          if (x == kEmpty || x == u || complex.tet_regions[zone[x]] != region || visited[x]) continue;
          const auto& gx = gaps[x];
          if (!gx || gx->low != g->low || gx->high != g->high) continue;
          visited[x] = 1;
          stack.push_back(x);
        }
      }
    }
    // A layer that is thick anywhere is a part of its region the model has: it stays
    // whole, and its tetrahedra seed no other layer.
    const std::span<const std::uint32_t> grown(moved.data() + begin, moved.size() - begin);
    if (filler.thin(region, g->low, g->high, grown, snap_size())) {
      layers.push_back({region, g->low, g->high, begin, moved.size()});
    } else {
      moved.resize(begin);
    }
  }
  if (!layers.empty()) {
    // Nor does a region give up more than a speck of itself, whatever the shape of what it
    // would give: its own volume is summed in chunk order, so that the answer does not
    // depend on the threads.
    std::vector<std::uint32_t> regions;
    for (const Layer& l : layers) regions.push_back(l.region);
    std::sort(regions.begin(), regions.end());
    regions.erase(std::unique(regions.begin(), regions.end()), regions.end());
    auto slot = [&](std::uint32_t region) {
      return static_cast<std::size_t>(std::lower_bound(regions.begin(), regions.end(), region) - regions.begin());
    };
    const std::vector<std::vector<double>> sums = parallel_map((nt + kChunk - 1) / kChunk, [&](std::size_t c) {
      std::vector<double> of(regions.size(), 0.0);
      for (std::size_t t = c * kChunk; t < std::min(nt, (c + 1) * kChunk); ++t) {
        const std::size_t r = slot(complex.tet_regions[t]);
        if (r < regions.size() && regions[r] == complex.tet_regions[t]) of[r] += filler.volume(t);
      }
      return of;
    });
    std::vector<double> own(regions.size(), 0.0);
    for (const auto& of : sums) {
      for (std::size_t r = 0; r < regions.size(); ++r) own[r] += of[r];
    }
    std::vector<double> given(regions.size(), 0.0);
    for (const Layer& l : layers) {
      for (std::size_t m = l.begin; m < l.end; ++m) given[slot(l.region)] += filler.volume(moved[m]);
    }
    std::vector<std::uint32_t> kept_moved;
    std::vector<Layer> kept_layers;
    for (const Layer& l : layers) {
      const std::size_t r = slot(l.region);
      if (!(given[r] <= kGivenShare * own[r])) continue;
      kept_layers.push_back({l.region, l.low, l.high, kept_moved.size(), kept_moved.size() + (l.end - l.begin)});
      kept_moved.insert(kept_moved.end(), moved.begin() + static_cast<std::ptrdiff_t>(l.begin),
                        moved.begin() + static_cast<std::ptrdiff_t>(l.end));
    }
    moved = std::move(kept_moved);
    layers = std::move(kept_layers);
  }
  std::vector<std::uint32_t> moved_to(moved.size());
  for (const Layer& l : layers) {
    std::fill(moved_to.begin() + static_cast<std::ptrdiff_t>(l.begin),
              moved_to.begin() + static_cast<std::ptrdiff_t>(l.end), l.low);
  }
  if (moved.empty()) return {0, {}};

  // The regions after the move, looked up by slot.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> by_slot(moved.size());
  for (std::size_t i = 0; i < moved.size(); ++i) by_slot[i] = {moved[i], moved_to[i]};
  std::sort(by_slot.begin(), by_slot.end());
  auto new_region = [&](std::uint32_t t) {
    const auto it = std::lower_bound(by_slot.begin(), by_slot.end(), std::pair{t, std::uint32_t{0}});
    return it != by_slot.end() && it->first == t ? it->second : complex.tet_regions[t];
  };

  // The triangles of the moved tetrahedra, each handled once where it first comes up:
  // moved tetrahedron by moved tetrahedron, face by face.
  std::vector<std::uint32_t> handled;
  {
    if (moved.size() > UINT32_MAX / 4) throw InternalError("too many tetrahedra moved by contact filling");
    std::vector<Keyed> tris(4 * moved.size());
    for (std::size_t i = 0; i < moved.size(); ++i) {
      for (int j = 0; j < 4; ++j) tris[4 * i + j] = {key_of(complex.tets[moved[i]], j), static_cast<std::uint32_t>(4 * i + j)};
    }
    parallel_sort(tris, key_less);
    for (std::size_t r = 0; r < tris.size(); ++r) {
      if (r == 0 || tris[r - 1].key != tris[r].key) handled.push_back(tris[r].item);
    }
    std::sort(handled.begin(), handled.end());
  }

  // Only triangles with all three corners on moved tetrahedra are looked up: the
  // tetrahedra and faces on them are gathered on the pool, in slot and face order.
  std::vector<std::uint8_t> corner(n, 0);
  for (std::uint32_t u : moved) {
    for (std::uint32_t v : complex.tets[u]) corner[v] = 1;
  }
  std::vector<Keyed> tets_on = joined<Keyed>(nt, [&](std::size_t b, std::size_t e, std::vector<Keyed>& out) {
    for (std::size_t t = b; t < e; ++t) {
      const Tet& k = complex.tets[t];
      const int marked = corner[k[0]] + corner[k[1]] + corner[k[2]] + corner[k[3]];
      if (marked < 3) continue;
      for (int j = 0; j < 4; ++j) {
        if (marked == 4 || !corner[k[static_cast<std::size_t>(j)]])
          out.push_back({key_of(k, j), static_cast<std::uint32_t>(t)});
      }
    }
  });
  parallel_sort(tets_on, key_less);
  std::vector<Keyed> faces_on = joined<Keyed>(complex.faces.size(), [&](std::size_t b, std::size_t e, std::vector<Keyed>& out) {
    for (std::size_t f = b; f < e; ++f) {
      const auto& v = complex.faces[f].vertices;
      // A face's stray corner names no moved triangle.
      auto marked = [&](std::uint32_t w) { return w < n && corner[w]; };
      if (marked(v[0]) && marked(v[1]) && marked(v[2])) out.push_back({sorted(v[0], v[1], v[2]), static_cast<std::uint32_t>(f)});
    }
  });
  parallel_sort(faces_on, key_less);

  struct Made {
    Face face;
    bool fresh = false;
  };
  std::vector<Made> made;
  std::vector<std::uint32_t> stale;
  auto model_regions = [&](std::uint32_t a, std::uint32_t r_u, std::uint32_t r_n) -> std::uint32_t {
    if (a >= classes.size() || classes[a].kind != PointClass::Face) return kNoId;
    const brep::Face& f = checked(brep.faces, classes[a].id);
    auto on = [&](std::uint32_t r) { return f.region_front == r || f.region_back == r; };
    return on(r_u) && on(r_n) ? classes[a].id : kNoId;
  };
  for (std::uint32_t item : handled) {
    const std::uint32_t u = moved[item / 4];
    const int j = static_cast<int>(item % 4);
    const Tet& k = complex.tets[u];
    const Triple f = face_of(k, j);
    const std::uint32_t a = f[0], b = f[1], c = f[2];
    const Triple key = sorted(a, b, c);
    // The neighbour across the triangle: the first other tetrahedron on it by slot.
    std::uint32_t r_n = 0;
    for (const Keyed& x : run_of(tets_on, key)) {
      if (x.item == u) continue;
      r_n = new_region(x.item);
      break;
    }
    const std::uint32_t r_u = new_region(u);
    std::uint32_t label = kNoId;
    bool fresh = true;
    // A triangle listed twice among the faces answers for the last of them.
    if (const auto on = run_of(faces_on, key); !on.empty()) {
      const std::uint32_t at = on.back().item;
      const Face& old = complex.faces[at];
      if (old.regions[0] == old.regions[1]) continue;
      stale.push_back(at);
      label = old.label;
      fresh = false;
    }
    if (r_u == r_n) continue;
    const Point& pa = complex.points[a];
    const Point& pb = complex.points[b];
    const Point& pc = complex.points[c];
    const Point& apex = complex.points[k[static_cast<std::size_t>(j)]];
    const Point u1{pb[0] - pa[0], pb[1] - pa[1], pb[2] - pa[2]};
    const Point v1{pc[0] - pa[0], pc[1] - pa[1], pc[2] - pa[2]};
    const Point nn{u1[1] * v1[2] - u1[2] * v1[1], u1[2] * v1[0] - u1[0] * v1[2], u1[0] * v1[1] - u1[1] * v1[0]};
    const double into = nn[0] * (apex[0] - pa[0]) + nn[1] * (apex[1] - pa[1]) + nn[2] * (apex[2] - pa[2]);
    Face out;
    out.vertices = f;
    out.regions = into > 0 ? std::array<std::uint32_t, 2>{r_u, r_n} : std::array<std::uint32_t, 2>{r_n, r_u};
    if (fresh) {
      for (std::uint32_t v : f) {
        label = model_regions(v, r_u, r_n);
        if (label != kNoId) break;
      }
    }
    out.label = label;
    made.push_back({out, fresh});
  }

  // The stale faces leave in place, the rest keeping their order; the made ones follow.
  std::sort(stale.begin(), stale.end());
  stale.erase(std::unique(stale.begin(), stale.end()), stale.end());
  std::vector<Face>& faces = complex.faces;
  if (!stale.empty()) {
    std::size_t to = stale[0];
    for (std::size_t s = 0; s < stale.size(); ++s) {
      const std::size_t from = stale[s] + 1;
      const std::size_t end = s + 1 < stale.size() ? stale[s + 1] : faces.size();
      std::move(faces.begin() + static_cast<std::ptrdiff_t>(from), faces.begin() + static_cast<std::ptrdiff_t>(end),
                faces.begin() + static_cast<std::ptrdiff_t>(to));
      to += end - from;
    }
    faces.resize(to);
  }
  std::vector<std::uint64_t> fresh;
  faces.reserve(faces.size() + made.size());
  for (const Made& m : made) {
    if (m.fresh) fresh.push_back(faces.size());
    faces.push_back(m.face);
  }
  for (const auto& [t, r] : by_slot) complex.tet_regions[t] = r;
  warn_moved(filler, moved, layers);
  return {moved.size(), std::move(fresh)};
}

}  // namespace tolvex::tet::finish::contact
