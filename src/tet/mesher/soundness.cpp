#include "tet/mesher/soundness.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <span>
#include <vector>

#include "csg/selfcheck.hpp"
#include "csg/tri.hpp"
#include "exact/interval.hpp"
#include "exact/orient.hpp"
#include "exact/point.hpp"
#include "geom/vec.hpp"
#include "platform/cast.hpp"
#include "platform/checked.hpp"
#include "platform/error.hpp"
#include "platform/parallel.hpp"
#include "platform/predicates.hpp"
#include "platform/prefetch.hpp"
#include "platform/radix_sort.hpp"

namespace tolvex::tet {
namespace {

// Points per task of the scans, and simplices per task of the listing.
constexpr std::size_t kPointChunk = 1 << 12;
constexpr std::size_t kGrain = 1 << 14;
// How many points ahead of the one it reads a scan fetches the tetrahedra of.
constexpr std::size_t kAhead = 4;

using Tri3 = std::array<std::uint32_t, 3>;

// Records listed by point, list after list: a counting sort, linear in the records, by
// which every use of a triangle (or an edge) is met in one short list, that of its
// smallest corner.
template <class R>
struct Lists {
  std::vector<std::uint64_t> start;  // per point, the first record of its list; one more at the end
  std::vector<R> records;

  std::span<R> of(std::size_t v) { return std::span<R>(records).subspan(start[v], start[v + 1] - start[v]); }
};

// `emit(i, put)` calls put(point, record) for every record of simplex i, the same ones each
// time it is called. Within a list the order depends on the threads: readers sort a list
// before they read it.
template <class R, class Emit>
Lists<R> list_by_point(std::size_t n_points, std::size_t n_items, Emit emit) {
  std::vector<std::uint64_t> cursor(n_points + 1, 0);
  parallel_for(
      n_items,
      [&](std::size_t b, std::size_t e) {
        for (std::size_t i = b; i < e; ++i) {
          emit(i, [&](std::uint64_t v, const R&) {
            std::atomic_ref<std::uint64_t>(cursor[v]).fetch_add(1, std::memory_order_relaxed);
          });
        }
      },
      kGrain);
  Lists<R> out;
  out.start.resize(n_points + 1);
  std::uint64_t sum = 0;
  for (std::size_t v = 0; v <= n_points; ++v) {
    out.start[v] = sum;
    sum += cursor[v];
  }
  out.records.resize(sum);
  std::copy(out.start.begin(), out.start.end(), cursor.begin());
  parallel_for(
      n_items,
      [&](std::size_t b, std::size_t e) {
        for (std::size_t i = b; i < e; ++i) {
          emit(i, [&](std::uint64_t v, const R& r) {
            out.records[std::atomic_ref<std::uint64_t>(cursor[v]).fetch_add(1, std::memory_order_relaxed)] = r;
          });
        }
      },
      kGrain);
  return out;
}

// One fault found.
struct Found {
  enum Kind : std::uint8_t { SharedTriangle, Overlap, SharedEdge, Open, Unmatched };
  Kind kind;
  std::uint32_t region;
  Point at;
};

// `scan(v, found)` for every point v, in chunks on the pool; the faults come back in point
// order, so the first of each kind is the same for every number of threads.
template <class Scan>
std::vector<Found> scan_points(std::size_t n_points, Scan scan) {
  const std::size_t chunks = (n_points + kPointChunk - 1) / kPointChunk;
  const std::vector<std::vector<Found>> parts = parallel_map(chunks, [&](std::size_t k) {
    std::vector<Found> found;
    const std::size_t end = std::min(n_points, (k + 1) * kPointChunk);
    for (std::size_t v = k * kPointChunk; v < end; ++v) scan(v, found);
    return found;
  });
  std::vector<Found> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The first fault of the first kind in `order` that was found, with the count of its region.
std::optional<MeshError> first_fault(const std::vector<Found>& found, std::initializer_list<Found::Kind> order) {
  using Fault = MeshError::NotFinished::Fault;
  for (const Found::Kind kind : order) {
    const auto first = std::find_if(found.begin(), found.end(), [&](const Found& f) { return f.kind == kind; });
    if (first == found.end()) continue;
    const auto count = static_cast<std::size_t>(std::count_if(
        found.begin(), found.end(), [&](const Found& f) { return f.kind == kind && f.region == first->region; }));
    switch (kind) {
      case Found::SharedTriangle:
        return MeshError(MeshError::NotFinished{first->region, count, first->at, Fault::SharedTriangle});
      case Found::Overlap:
        return MeshError(MeshError::NotFinished{first->region, count, first->at, Fault::Overlap});
      case Found::SharedEdge:
        return MeshError(MeshError::NotFinished{first->region, count, first->at, Fault::SharedEdge});
      case Found::Open:
        return MeshError(MeshError::NotClosed{first->region, count, first->at});
      case Found::Unmatched:
        return MeshError(MeshError::NotFinished{first->region, count, first->at, Fault::Unmatched});
    }
  }
  return std::nullopt;
}

// One use of an edge by a region's face, listed under the edge's smaller end.
struct Use {
  std::uint64_t other;  // the edge's larger end
  std::uint32_t region;
  std::uint32_t face;
  friend bool operator<(const Use& a, const Use& b) {
    if (a.other != b.other) return a.other < b.other;
    return a.region != b.region ? a.region < b.region : a.face < b.face;
  }
};

// One of a region's triangles at an edge (a, b): its third corner and whether the region
// lies on the side it turns to about the edge (right-handed about b - a).
struct Wing {
  Point apex;
  bool ahead;
};

// Whether the triangles of one region at an edge (a, b) bound wedges of it that do not
// overlap: going round the edge, each wedge the region fills ends at the next triangle,
// which turns the region away, so that in the order round the edge the triangles turn it
// ahead and behind by turns. Where two faces of a region touch along a line, as the horns
// of a crescent do at a tangent contact, four triangles of the region hold each edge of
// the line, and the region is sound there as its tetrahedra are; where its wedges
// overlap, faces of solids that touch or cross there do not meet. Decided exactly: the
// order round the edge by the orientation of the corners, from the first triangle; two
// triangles on one half-plane overlap.
bool wedges_alternate(const Point& a, const Point& b, std::span<const Wing> wings) {
  if (wings.size() % 2 != 0) return false;
  const Point& first = wings[0].apex;
  // A triangle of no area turns nothing.
  const csg::Tri plane{a, b, first};
  if (plane.is_degenerate()) return false;
  // The half-plane of a wing from the first one's: 0 on it, 1 within a half turn ahead,
  // 2 opposite, 3 beyond.
  const auto [axis, turn] = plane.projection_axis();
  const auto half = [&](const Point& c) {
    // Positive when c lies ahead of the first apex about b - a, within a half turn.
    const double s = -orient3d(a.data(), b.data(), first.data(), c.data());
    if (s > 0.0) return 1;
    if (s < 0.0) return 3;
    return csg::orient2d_dropped(a, b, c, axis) == turn ? 0 : 2;
  };
  std::vector<std::pair<int, std::size_t>> order;
  for (std::size_t i = 0; i < wings.size(); ++i) order.emplace_back(half(wings[i].apex), i);
  // Within an open half turn the orientation of two apexes about the edge orders them.
  const auto ahead_of = [&](const Point& c, const Point& d) {
    return -orient3d(a.data(), b.data(), c.data(), d.data());
  };
  bool tie = false;
  std::sort(order.begin(), order.end(), [&](const auto& x, const auto& y) {
    if (x.first != y.first) return x.first < y.first;
    if (x.first == 0 || x.first == 2) return x.second < y.second;
    return ahead_of(wings[x.second].apex, wings[y.second].apex) > 0.0;
  });
  for (std::size_t i = 0; i < order.size(); ++i) {
    const auto& [h, w] = order[i];
    const auto& [g, v] = order[(i + 1) % order.size()];
    if (i + 1 < order.size() && h == g && (h == 0 || h == 2 || ahead_of(wings[w].apex, wings[v].apex) == 0.0)) {
      tie = true;
    }
    if (wings[w].ahead == wings[v].ahead) return false;
  }
  return !tie;
}

// The edges of the faces between two different regions, counted per region on each side but
// the outside (a side marked none counts as a region of its own). `corners(f)` answers face
// f's three point ids and `regions(f)` its two regions, the first on the side the face
// turns to (its corners counter-clockwise seen from there). An edge a region's faces use an
// odd number of times leaves it open; with `shared_edges`, one they use more than twice is
// a fault unless the region's wedges there do not overlap (wedges_alternate).
template <class Corners, class Regions>
std::vector<Found> edge_faults(std::span<const Point> points, std::size_t n_faces, Corners corners, Regions regions,
                               bool shared_edges) {
  auto lists = list_by_point<Use>(points.size(), n_faces, [&](std::size_t f, auto put) {
    const auto r = regions(f);
    if (r[0] == r[1]) return;
    const std::array<std::uint64_t, 3> c = corners(f);
    for (int k = 0; k < 3; ++k) {
      const std::uint64_t a = c[k], b = c[(k + 1) % 3];
      for (const std::uint32_t region : r) {
        if (region != 0) put(std::min(a, b), Use{std::max(a, b), region, static_cast<std::uint32_t>(f)});
      }
    }
  });
  // The triangles of a region at the edge from v to `other`, as wings.
  const auto wings_of = [&](std::size_t v, std::span<const Use> at) {
    std::vector<Wing> out;
    for (const Use& u : at) {
      const std::array<std::uint64_t, 3> c = corners(u.face);
      std::size_t k = 0;
      while (k < 2 && c[k] != v) ++k;
      const bool forward = c[(k + 1) % 3] == u.other;
      const std::uint64_t apex = forward ? c[(k + 2) % 3] : c[(k + 1) % 3];
      out.push_back({checked(points, apex), forward == (regions(u.face)[0] == u.region)});
    }
    return out;
  };
  return scan_points(points.size(), [&](std::size_t v, std::vector<Found>& found) {
    const std::span<Use> uses = lists.of(v);
    std::sort(uses.begin(), uses.end());
    for (std::size_t i = 0; i < uses.size();) {
      std::size_t e = i + 1;
      while (e < uses.size() && uses[e].other == uses[i].other && uses[e].region == uses[i].region) ++e;
      const std::size_t n = e - i;
      if (shared_edges && n > 2) {
        if (!wedges_alternate(points[v], checked(points, uses[i].other), wings_of(v, uses.subspan(i, n)))) {
          found.push_back({Found::SharedEdge, uses[i].region, points[v]});
        }
      } else if (n % 2 == 1) {
        found.push_back({Found::Open, uses[i].region, points[v]});
      }
      i = e;
    }
  });
}

// The triangles of one point's list, each by its two larger corners: how many tetrahedra
// hold it, the first of them in slot order, the parity of the order in which the first
// one met turns it, and whether two turn it alike. An open-addressing table, as large as
// the list needs and emptied for every list: a list holds a few dozen triangles, which a
// table counts in less time than a sort orders them.
struct Slot {
  std::uint64_t key = 0;  // b << 32 | c, both larger than the list's point
  std::uint32_t first = 0;
  std::array<std::uint32_t, 2> regions{};  // of the first two tetrahedra met
  std::uint8_t count = 0;  // 0: the slot is empty; at most 255
  std::uint8_t turn = 0;
  bool alike = false;
  bool listed = false;  // a face of the complex lies on it
};

class Triangles {
 public:
  void reset(std::size_t n) {
    std::size_t size = 16;
    while (size < 2 * n) size *= 2;
    slots_.assign(size, Slot{});
    used_.clear();
  }
  void add(std::uint64_t key, std::uint32_t tet, std::uint32_t region, std::uint8_t turn) {
    const std::size_t mask = slots_.size() - 1;
    // Fibonacci hashing (Knuth 1973): the top bits of the product spread the keys.
    for (std::size_t i = (key * 0x9E3779B97F4A7C15ull) >> 40;; ++i) {
      Slot& s = slots_[i & mask];
      if (s.count == 0) {
        s = Slot{key, tet, {region, 0}, 1, turn, false, false};
        used_.push_back(static_cast<std::uint32_t>(i & mask));
        return;
      }
      if (s.key != key) continue;
      if (s.count == 1) s.regions[1] = region;
      if (s.count < 255) ++s.count;
      s.alike = s.alike || s.turn == turn;
      s.first = std::min(s.first, tet);
      return;
    }
  }
  // The slot of the key, none when no tetrahedron holds that triangle.
  Slot* find(std::uint64_t key) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = (key * 0x9E3779B97F4A7C15ull) >> 40;; ++i) {
      Slot& s = slots_[i & mask];
      if (s.count == 0) return nullptr;
      if (s.key == key) return &s;
    }
  }
  template <class F>
  void each(F&& f) const {
    for (const std::uint32_t i : used_) f(slots_[i]);
  }

 private:
  std::vector<Slot> slots_;
  std::vector<std::uint32_t> used_;
};

// The faces of a positive tetrahedron (k0, k1, k2, k3), the one opposite corner j in the
// order that turns counter-clockwise seen from outside (orient3d of it and corner j is
// positive), so that a tetrahedron beyond the face turns it the other way.
constexpr std::array<std::array<int, 3>, 4> kOutward{{{1, 3, 2}, {0, 2, 3}, {0, 3, 1}, {0, 1, 2}}};

// The first triangle marked crossing others (1: a face between other regions, 2: only faces
// of its own region), of the first of the two kinds found, as NotFinished, fault Crossing
// or Folded, at its centroid; its count that of the triangles of its region (`region_of`)
// marked so.
template <class RegionOf>
std::optional<MeshError> first_crossing(const std::vector<std::uint8_t>& crossing, const std::vector<Tri3>& tris,
                                        std::span<const Point> points, RegionOf region_of) {
  for (const std::uint8_t kind : {std::uint8_t{1}, std::uint8_t{2}}) {
    const auto first = std::find(crossing.begin(), crossing.end(), kind);
    if (first == crossing.end()) continue;
    const auto i = static_cast<std::size_t>(first - crossing.begin());
    const std::uint32_t region = region_of(i);
    std::size_t count = 0;
    for (std::size_t t = 0; t < tris.size(); ++t) count += crossing[t] == kind && region_of(t) == region;
    Point at{};
    for (const std::uint32_t v : tris[i]) {
      for (int k = 0; k < 3; ++k) at[k] += points[v][k];
    }
    for (double& x : at) x /= 3.0;
    return MeshError(MeshError::NotFinished{
        region, count, at, kind == 1 ? MeshError::NotFinished::Fault::Crossing : MeshError::NotFinished::Fault::Folded});
  }
  return std::nullopt;
}

// 1 when (x, y, z), all different, is an odd permutation of its ascending order.
std::uint32_t odd(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  return static_cast<std::uint32_t>((x > y) + (x > z) + (y > z)) & 1u;
}

// The faults of the faces towards the outside: crossing_fault's, then covered_fault's, on
// one listing of the faces.
std::optional<MeshError> outer_fault(const finish::Complex& c);

}  // namespace

std::optional<MeshError> finished_fault(const finish::Complex& c) {
  if (c.tets.size() > std::numeric_limits<std::uint32_t>::max()) throw_internal("too many tetrahedra for a complex");
  const std::span<const Point> points(c.points);
  // Each tetrahedron is listed under its smallest corner, for its three faces through it,
  // and under its second smallest, for the face opposite its smallest: two ids a
  // tetrahedron rather than four records, read back from the complex while the lists are
  // read.
  auto lists = list_by_point<std::uint32_t>(points.size(), c.tets.size(), [&](std::size_t t, auto put) {
    auto k = c.tets[t];
    if (k[0] > k[1]) std::swap(k[0], k[1]);
    if (k[2] > k[3]) std::swap(k[2], k[3]);
    if (k[0] > k[2]) std::swap(k[0], k[2]);
    if (k[1] > k[3]) std::swap(k[1], k[3]);
    if (k[1] > k[2]) std::swap(k[1], k[2]);
    put(k[0], static_cast<std::uint32_t>(t));
    put(k[1], static_cast<std::uint32_t>(t));
  });
  // The faces, each under its smallest corner.
  auto faces_at = list_by_point<std::uint32_t>(points.size(), c.faces.size(), [&](std::size_t f, auto put) {
    const auto& k = c.faces[f].vertices;
    put(std::min({k[0], k[1], k[2]}), static_cast<std::uint32_t>(f));
  });
  std::vector<Found> found = scan_points(points.size(), [&](std::size_t v, std::vector<Found>& out) {
    const std::span<const std::uint32_t> list = lists.of(v);
    thread_local Triangles triangles;
    triangles.reset(3 * list.size());
    // The tetrahedra of a list lie anywhere in the complex: those of a list a few points
    // ahead are fetched while this one is read, or every one of them is a wait on memory.
    if (v + kAhead < points.size()) {
      for (const std::uint32_t t : lists.of(v + kAhead)) __builtin_prefetch(&c.tets[t]);
    }
    for (const std::uint32_t t : list) {
      const auto& k = c.tets[t];
      const std::uint32_t smallest = std::min({k[0], k[1], k[2], k[3]});
      for (std::size_t j = 0; j < 4; ++j) {
        // Through v when it is the smallest corner, every face but the one opposite it;
        // else the one face without the smallest corner, whose smallest v is.
        if (smallest == v ? k[j] == v : k[j] != smallest) continue;
        const std::uint32_t x = k[kOutward[j][0]], y = k[kOutward[j][1]], z = k[kOutward[j][2]];
        const std::uint64_t hi = std::max({x, y, z});
        const std::uint64_t mid = std::uint64_t{x} + y + z - v - hi;
        triangles.add(mid << 32 | hi, t, c.tet_regions[t], odd(x, y, z));
      }
    }
    const auto centroid = [&](std::uint64_t key) {
      const Point& a = points[v];
      const Point& b = points[key >> 32];
      const Point& d = points[key & 0xFFFFFFFFu];
      return Point{(a[0] + b[0] + d[0]) / 3.0, (a[1] + b[1] + d[1]) / 3.0, (a[2] + b[2] + d[2]) / 3.0};
    };
    // Faults are rare: those of one list are put in the order of their corners, which does
    // not depend on the order the list was filled in.
    const std::size_t before = out.size();
    std::vector<std::uint64_t> keys;
    // Each face lies on one tetrahedron of each region on its sides (none of the outside),
    // and every triangle on one tetrahedron, or between two regions, is a face: else a
    // region holds a hole there, or its tetrahedra end where no face says so.
    const std::span<std::uint32_t> at_v = faces_at.of(v);
    std::sort(at_v.begin(), at_v.end());
    for (const std::uint32_t f : at_v) {
      const finish::Face& face = c.faces[f];
      const auto& k = face.vertices;
      const std::uint64_t hi = std::max({k[0], k[1], k[2]});
      const std::uint64_t mid = std::uint64_t{k[0]} + k[1] + k[2] - v - hi;
      Slot* s = triangles.find(mid << 32 | hi);
      if (s != nullptr) s->listed = true;
      if (s != nullptr && s->count > 2) continue;
      std::array<std::uint32_t, 2> want{};
      std::size_t n_want = 0;
      for (const std::uint32_t r : face.regions) {
        if (r != 0) want[n_want++] = r;
      }
      std::array<std::uint32_t, 2> have{};
      const std::size_t n_have = s == nullptr ? 0 : s->count;
      for (std::size_t i = 0; i < n_have; ++i) have[i] = s->regions[i];
      const auto want_end = want.begin() + static_cast<std::ptrdiff_t>(n_want);
      const auto have_end = have.begin() + static_cast<std::ptrdiff_t>(n_have);
      std::sort(want.begin(), want_end);
      std::sort(have.begin(), have_end);
      if (n_want == n_have && std::equal(want.begin(), want_end, have.begin())) continue;
      // The region that misses the triangle, else the one that holds it unasked.
      std::uint32_t region = n_want > 0 ? want[0] : have[0];
      for (std::size_t i = 0; i < n_want; ++i) {
        if (std::find(have.begin(), have_end, want[i]) == have_end) {
          region = want[i];
          break;
        }
      }
      out.push_back({Found::Unmatched, region, centroid(mid << 32 | hi)});
      keys.push_back(mid << 32 | hi);
    }
    triangles.each([&](const Slot& s) {
      // Positive tetrahedra on the two sides of a triangle turn it opposite ways; two that
      // turn it alike lie on one side of it and overlap.
      if (s.count <= 2 && !s.alike) {
        const bool bounds = s.count == 1 || s.regions[0] != s.regions[1];
        if (!bounds || s.listed) return;
        out.push_back({Found::Unmatched, s.regions[0], centroid(s.key)});
        keys.push_back(s.key);
        return;
      }
      out.push_back({s.count > 2 ? Found::SharedTriangle : Found::Overlap, c.tet_regions[s.first], centroid(s.key)});
      keys.push_back(s.key);
    });
    if (out.size() - before > 1) {
      std::vector<std::size_t> order(keys.size());
      for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
      std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) { return keys[x] < keys[y]; });
      std::vector<Found> sorted;
      for (const std::size_t i : order) sorted.push_back(out[before + i]);
      std::copy(sorted.begin(), sorted.end(), out.begin() + static_cast<std::ptrdiff_t>(before));
    }
  });
  const std::vector<Found> edges = edge_faults(
      points, c.faces.size(),
      [&](std::size_t f) {
        const auto& v = c.faces[f].vertices;
        return std::array<std::uint64_t, 3>{v[0], v[1], v[2]};
      },
      [&](std::size_t f) { return c.faces[f].regions; }, false);
  found.insert(found.end(), edges.begin(), edges.end());
  if (auto fault = first_fault(found, {Found::SharedTriangle, Found::Overlap, Found::Open, Found::Unmatched})) {
    return fault;
  }
  return outer_fault(c);
}

namespace {

// The faces once each, by their corners in ascending order: a triangle listed twice would
// meet itself. A face is towards the outside when one side of a listing of it is the
// outside and the other a region, which is then its region.
struct Listed {
  std::vector<Tri3> tris;
  std::vector<std::array<std::uint32_t, 2>> sides;  // of the first listing
  std::vector<std::uint32_t> outside_of;  // the region of a face towards the outside, else 0
};

Listed listed_faces(const finish::Complex& c) {
  std::vector<std::pair<Tri3, std::uint32_t>> listed(c.faces.size());
  parallel_for(
      c.faces.size(),
      [&](std::size_t b, std::size_t e) {
        for (std::size_t f = b; f < e; ++f) {
          Tri3 k = c.faces[f].vertices;
          std::sort(k.begin(), k.end());
          listed[f] = {k, static_cast<std::uint32_t>(f)};
        }
      },
      kGrain);
  parallel_sort(listed);
  Listed out;
  for (std::size_t i = 0; i < listed.size();) {
    std::uint32_t region = 0;
    std::size_t e = i;
    for (; e < listed.size() && listed[e].first == listed[i].first; ++e) {
      const auto& r = c.faces[listed[e].second].regions;
      if (region == 0 && (r[0] == 0) != (r[1] == 0)) region = r[0] + r[1];
    }
    out.tris.push_back(listed[i].first);
    out.sides.push_back(c.faces[listed[i].second].regions);
    out.outside_of.push_back(region);
    i = e;
  }
  return out;
}

std::optional<MeshError> crossing_in(const finish::Complex& c, const Listed& listed) {
  const std::vector<Tri3>& tris = listed.tris;
  const auto& sides = listed.sides;
  const std::vector<std::uint32_t>& outside_of = listed.outside_of;
  // Triangles meet properly when they share corners, or an edge without folding onto each
  // other; any other contact, decided exactly, is improper. Between tetrahedra every
  // triangle meets its neighbours properly: a face towards the outside meets a face of
  // another region improperly only where the two were pressed through each other across
  // the gap between them, and another face towards the outside of its own region only where
  // the region's walls fold over each other, both out of its tetrahedra's reach.
  const std::vector<std::array<std::uint32_t, 2>> pairs = csg::improper_pairs(c.points, tris);
  const auto beside_another = [&](std::size_t t, std::uint32_t region) {
    return (sides[t][0] != 0 && sides[t][0] != region) || (sides[t][1] != 0 && sides[t][1] != region);
  };
  // Per triangle: 1 where it crosses a face of another region, 2 where it crosses only
  // faces towards the outside of its own.
  std::vector<std::uint8_t> crossing(tris.size(), 0);
  const auto mark = [&](std::size_t t, std::size_t other) {
    if (outside_of[t] == 0) return;
    if (beside_another(other, outside_of[t])) {
      crossing[t] = 1;
    } else if (outside_of[other] == outside_of[t] && crossing[t] == 0) {
      crossing[t] = 2;
    }
  };
  for (const auto& [i, j] : pairs) {
    if (i == j) continue;  // a triangle of no area, which meets nothing
    mark(i, j);
    mark(j, i);
  }
  // Crossings of two regions first: a retry across the gaps between regions mends those.
  return first_crossing(crossing, tris, c.points, [&](std::size_t t) { return outside_of[t]; });
}

// The centroids of the faces towards the outside that a tetrahedron may hold are found in a
// hierarchy of uniform grids over them: the finest of cells about as large as the faces
// (kGridBits bits a coordinate at most), each coarser one of cells twice as large. The
// centroids are sorted by the Morton (1966) code of their finest cell, so that those in one
// cell of any level are a run of that order; a tetrahedron looks at the few cells of the
// level whose cells are at least as large as it. Levels of at most 2^kOccupiedBits cells
// also keep a bit per cell.
constexpr int kGridBits = 19;
constexpr int kOccupiedBits = 24;
// Tetrahedra per task of the search, and how many tetrahedra ahead of the one it reads the
// search fetches the corners of.
constexpr std::size_t kTetChunk = 1 << 13;
constexpr std::size_t kTetsAhead = 8;

// The bits of x (below 2^21) spread three apart.
std::uint64_t spread(std::uint64_t x) {
  x &= 0x1FFFFFu;
  x = (x | x << 32) & 0x1F00000000FFFFull;
  x = (x | x << 16) & 0x1F0000FF0000FFull;
  x = (x | x << 8) & 0x100F00F00F00F00Full;
  x = (x | x << 4) & 0x10C30C30C30C30C3ull;
  x = (x | x << 2) & 0x1249249249249249ull;
  return x;
}

std::uint64_t morton(const std::array<std::uint64_t, 3>& cell) {
  return spread(cell[0]) | spread(cell[1]) << 1 | spread(cell[2]) << 2;
}

// A cell of one level, as one key: the level above the cell's code.
std::uint64_t cell_key(int level, std::uint64_t code) { return std::uint64_t(level) << (3 * kGridBits) | code; }

// The run [begin, end) of the sorted centroids in each occupied cell, by cell key: an
// open-addressing table filled once and then read by every thread.
class CellRuns {
 public:
  explicit CellRuns(std::size_t n) {
    std::size_t size = 16;
    while (size < 2 * n) size *= 2;
    slots_.assign(size, Run{});
  }
  void add(std::uint64_t key, std::uint32_t begin, std::uint32_t end) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = (key * 0x9E3779B97F4A7C15ull) >> 40;; ++i) {
      Run& r = slots_[i & mask];
      if (r.key == kEmpty) {
        r = Run{key, begin, end};
        return;
      }
    }
  }
  // The run of the cell; empty when no centroid lies in it.
  std::pair<std::uint32_t, std::uint32_t> find(std::uint64_t key) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = (key * 0x9E3779B97F4A7C15ull) >> 40;; ++i) {
      const Run& r = slots_[i & mask];
      if (r.key == key) return {r.begin, r.end};
      if (r.key == kEmpty) return {0, 0};
    }
  }

 private:
  static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};  // no level reaches its bits
  struct Run {
    std::uint64_t key = kEmpty;
    std::uint32_t begin = 0, end = 0;
  };
  std::vector<Run> slots_;
};

// The centroid of a triangle towards the outside: an interval box that holds it exactly,
// and the triangle.
struct CentroidBox {
  std::array<exact::Interval, 3> box;
  std::uint32_t tri = 0;
};

std::optional<MeshError> covered_in(const finish::Complex& c, const Listed& listed) {
  // A triangle on one tetrahedron has no other on its outer side, so the point at its
  // centroid lies in no tetrahedron but its own, and on that one's boundary: where one does
  // lie strictly inside another tetrahedron, the two overlap. The walls of a narrow pocket
  // of the outside (a void between the facets of two solids, say), each meshed onto its own
  // surface, can pass each other without crossing: the tetrahedra on both sides then cover
  // the pocket, and the centroids of its walls lie inside those of the other side. Any volume covered twice is bounded so, by triangles on one tetrahedron
  // that lie inside others wholly (their centroids tell it) or in part (they cross the
  // boundary of those, which crossing_fault tells). A centroid on the boundary of another
  // tetrahedron, not inside it, covers nothing and is left alone: a conforming complex never
  // has one, and where one is met the two tetrahedra only touch.
  std::vector<CentroidBox> centroids;
  for (std::size_t i = 0; i < listed.tris.size(); ++i) {
    if (listed.outside_of[i] == 0) continue;
    CentroidBox q;
    for (int k = 0; k < 3; ++k) {
      exact::Interval sum = exact::Interval::from_f64(0.0);
      for (const std::uint32_t v : listed.tris[i]) sum = sum + exact::Interval::from_f64(c.points[v][k]);
      q.box[k] = exact::Interval::div(sum, exact::Interval::from_f64(3.0));
    }
    q.tri = static_cast<std::uint32_t>(i);
    centroids.push_back(q);
  }
  if (centroids.empty() || c.tets.empty()) return std::nullopt;

  // The grid: from the least corner of the centroids' boxes, cells of the median size of the
  // triangles, or larger where kGridBits bits would not reach across the centroids. A
  // centroid is put in the cell of its box's least corner, and a tetrahedron's box is grown
  // below by the widest centroid box, so that rounding, which keeps the order of numbers,
  // keeps every centroid that may lie inside a tetrahedron within the cells it looks at.
  Point origin{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
               std::numeric_limits<double>::infinity()};
  Point far = geom::vec::neg(origin);
  Point widest{0.0, 0.0, 0.0};
  for (const CentroidBox& q : centroids) {
    for (int k = 0; k < 3; ++k) {
      origin[k] = std::fmin(origin[k], q.box[k].lo);
      far[k] = std::fmax(far[k], q.box[k].hi);
      widest[k] =
          std::fmax(widest[k], (exact::Interval::from_f64(q.box[k].hi) - exact::Interval::from_f64(q.box[k].lo)).hi);
    }
  }
  std::vector<double> sizes(centroids.size());
  for (std::size_t i = 0; i < centroids.size(); ++i) {
    const Tri3& t = listed.tris[centroids[i].tri];
    sizes[i] = geom::vec::longest_side(std::array<Point, 3>{c.points[t[0]], c.points[t[1]], c.points[t[2]]}, 0.0);
  }
  std::nth_element(sizes.begin(), sizes.begin() + static_cast<std::ptrdiff_t>(sizes.size() / 2), sizes.end(),
                   total_less);
  const double span = geom::vec::longest_side(std::array<Point, 2>{origin, far}, 0.0);
  double cell = std::fmax(sizes[sizes.size() / 2], std::ldexp(span, 1 - kGridBits));
  if (!(cell > 0.0) || !std::isfinite(cell)) cell = 1.0;
  const std::uint64_t last = std::min<std::uint64_t>(
      (std::uint64_t{1} << kGridBits) - 1, saturating_cast<std::uint64_t>(std::floor(span / cell)));
  int top = 0;
  while ((last >> top) != 0) ++top;
  // The finest cell of a coordinate, in the grid's range: any function that keeps the order
  // of numbers serves, the same for centroids and tetrahedra.
  const double per_cell = 1.0 / cell;
  const auto cell_of = [&](double x, int k) {
    const double u = std::floor((x - origin[k]) * per_cell);
    return u <= 0.0 ? std::uint64_t{0} : std::min(last, saturating_cast<std::uint64_t>(u));
  };

  std::vector<std::pair<std::uint64_t, std::uint32_t>> coded(centroids.size());
  for (std::size_t i = 0; i < centroids.size(); ++i) {
    const auto& b = centroids[i].box;
    coded[i] = {morton({cell_of(b[0].lo, 0), cell_of(b[1].lo, 1), cell_of(b[2].lo, 2)}),
                static_cast<std::uint32_t>(i)};
  }
  radix_sort(coded);
  const auto runs_at = [&](int level, auto each) {
    for (std::size_t i = 0; i < coded.size();) {
      std::size_t e = i + 1;
      while (e < coded.size() && (coded[e].first >> (3 * level)) == (coded[i].first >> (3 * level))) ++e;
      each(coded[i].first >> (3 * level), i, e);
      i = e;
    }
  };
  std::size_t n_runs = 0;
  for (int level = 0; level <= top; ++level) runs_at(level, [&](std::uint64_t, std::size_t, std::size_t) { ++n_runs; });
  CellRuns runs(n_runs);
  for (int level = 0; level <= top; ++level) {
    runs_at(level, [&](std::uint64_t code, std::size_t b, std::size_t e) {
      runs.add(cell_key(level, code), static_cast<std::uint32_t>(b), static_cast<std::uint32_t>(e));
    });
  }
  std::vector<CentroidBox> sorted(centroids.size());
  for (std::size_t i = 0; i < coded.size(); ++i) sorted[i] = centroids[coded[i].second];
  // Most tetrahedra lie away from every centroid: the bits answer for them without a probe
  // of the table.
  std::vector<std::vector<std::uint64_t>> occupied(static_cast<std::size_t>(top) + 1);
  for (int level = 0; level <= top; ++level) {
    if (3 * (top - level) > kOccupiedBits) continue;
    std::vector<std::uint64_t>& bits = occupied[static_cast<std::size_t>(level)];
    bits.assign(((std::uint64_t{1} << (3 * (top - level))) + 63) / 64, 0);
    runs_at(level, [&](std::uint64_t code, std::size_t, std::size_t) {
      bits[code >> 6] |= std::uint64_t{1} << (code & 63);
    });
  }

  std::vector<double> sides(static_cast<std::size_t>(top) + 1);
  for (int level = 0; level <= top; ++level) sides[static_cast<std::size_t>(level)] = std::ldexp(cell, level);

  // Per tetrahedron, the centroids in its cells whose boxes reach into its box: (place in
  // the sorted order, tetrahedron), in tetrahedron order.
  const std::size_t chunks = (c.tets.size() + kTetChunk - 1) / kTetChunk;
  const auto parts = parallel_map(chunks, [&](std::size_t k) {
    std::vector<std::pair<std::uint64_t, std::uint32_t>> near;
    const std::size_t end = std::min(c.tets.size(), (k + 1) * kTetChunk);
    for (std::size_t t = k * kTetChunk; t < end; ++t) {
      // The corners lie anywhere in the list: those of a tetrahedron a few ahead are asked
      // for while this one is read.
      if (t + kTetsAhead < end) {
        for (const std::uint32_t v : c.tets[t + kTetsAhead]) prefetch_for_read(&c.points[v]);
      }
      const auto& v = c.tets[t];
      Point lo = c.points[v[0]], hi = lo;
      for (int j = 1; j < 4; ++j) geom::vec::grow(lo, hi, c.points[v[j]]);
      bool apart = false;
      std::array<std::uint64_t, 3> from{}, to{};
      double extent = 0.0;
      for (int a = 0; a < 3; ++a) {
        apart = apart || !(hi[a] > origin[a]) || !(lo[a] < far[a]);
        const double below = (exact::Interval::from_f64(lo[a]) - exact::Interval::from_f64(widest[a])).lo;
        from[a] = cell_of(below, a);
        to[a] = cell_of(hi[a], a);
        extent = std::fmax(extent, hi[a] - below);
      }
      if (apart) continue;
      int level = 0;
      while (level < top && sides[static_cast<std::size_t>(level)] < extent) ++level;
      for (std::uint64_t x = from[0] >> level; x <= to[0] >> level; ++x) {
        for (std::uint64_t y = from[1] >> level; y <= to[1] >> level; ++y) {
          for (std::uint64_t z = from[2] >> level; z <= to[2] >> level; ++z) {
            const std::uint64_t code = morton({x, y, z});
            const auto& bits = occupied[static_cast<std::size_t>(level)];
            if (!bits.empty() && (bits[code >> 6] >> (code & 63) & 1) == 0) continue;
            const auto [b, e] = runs.find(cell_key(level, code));
            for (std::uint32_t i = b; i < e; ++i) {
              const auto& box = sorted[i].box;
              bool reach = true;
              for (int a = 0; a < 3; ++a) reach = reach && box[a].hi > lo[a] && box[a].lo < hi[a];
              if (reach) near.emplace_back(i, static_cast<std::uint32_t>(t));
            }
          }
        }
      }
    }
    return near;
  });
  std::vector<std::pair<std::uint64_t, std::uint32_t>> near;
  for (const auto& part : parts) near.insert(near.end(), part.begin(), part.end());
  if (near.empty()) return std::nullopt;
  radix_sort(near);

  // Each centroid against the tetrahedra near it, decided exactly: strictly inside when it
  // lies on the inner side of all four faces.
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < near.size(); ++i) {
    if (i == 0 || near[i].first != near[i - 1].first) starts.push_back(i);
  }
  starts.push_back(near.size());
  std::vector<std::uint8_t> inside(sorted.size(), 0);
  parallel_for(
      starts.size() - 1,
      [&](std::size_t b, std::size_t e) {
        for (std::size_t g = b; g < e; ++g) {
          const CentroidBox& q = sorted[near[starts[g]].first];
          const Tri3& tri = listed.tris[q.tri];
          exact::Prepared3 at = exact::Prepared3::prepare(exact::Point3(exact::Point3::Centroid{
              {exact::Point3(c.points[tri[0]]), exact::Point3(c.points[tri[1]]), exact::Point3(c.points[tri[2]])}}));
          // The box lets the tests use the cheap filter of a point known within it.
          at.box = q.box;
          for (std::size_t i = starts[g]; i < starts[g + 1] && inside[near[i].first] == 0; ++i) {
            const auto& v = c.tets[near[i].second];
            // The triangle's own tetrahedron holds it on a face, where the tests would all
            // come to the exact stage to find a zero.
            const auto corner = [&](std::uint32_t p) { return std::find(v.begin(), v.end(), p) != v.end(); };
            if (corner(tri[0]) && corner(tri[1]) && corner(tri[2])) continue;
            bool within = true;
            for (std::size_t j = 0; j < 4 && within; ++j) {
              const auto s = exact::orient3d_explicit(c.points[v[kOutward[j][0]]], c.points[v[kOutward[j][1]]],
                                                      c.points[v[kOutward[j][2]]], at);
              within = s == exact::Sign::Positive;
            }
            if (within) inside[near[i].first] = 1;
          }
        }
      },
      64);

  std::vector<std::uint32_t> covered;
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    if (inside[i] != 0) covered.push_back(sorted[i].tri);
  }
  if (covered.empty()) return std::nullopt;
  const std::uint32_t first = *std::min_element(covered.begin(), covered.end());
  const std::uint32_t region = listed.outside_of[first];
  const auto count = static_cast<std::size_t>(
      std::count_if(covered.begin(), covered.end(), [&](std::uint32_t t) { return listed.outside_of[t] == region; }));
  Point at{};
  for (const std::uint32_t v : listed.tris[first]) {
    for (int k = 0; k < 3; ++k) at[k] += c.points[v][k];
  }
  for (double& x : at) x /= 3.0;
  return MeshError(MeshError::NotFinished{region, count, at, MeshError::NotFinished::Fault::Covered});
}

std::optional<MeshError> outer_fault(const finish::Complex& c) {
  const Listed listed = listed_faces(c);
  if (auto fault = crossing_in(c, listed)) return fault;
  return covered_in(c, listed);
}

}  // namespace

std::optional<MeshError> crossing_fault(const finish::Complex& c) { return crossing_in(c, listed_faces(c)); }

std::optional<MeshError> covered_fault(const finish::Complex& c) { return covered_in(c, listed_faces(c)); }

std::optional<MeshError> surface_fault(const SurfaceMesh& mesh) {
  const std::vector<Found> found = edge_faults(
      mesh.points, mesh.faces.size(), [&](std::size_t f) { return mesh.faces[f].tri; },
      [&](std::size_t f) { return mesh.faces[f].regions; }, true);
  if (auto fault = first_fault(found, {Found::SharedEdge, Found::Open})) return fault;

  // Faces that cross each other, as the walls of two regions pressed through each other or
  // one region's folded over themselves leave them: a surface mesh that crosses itself is
  // none to hand out, whatever the volume run would have made of it.
  // The faces once each, by their corners in ascending order (a sheet lying on a wall lists
  // its triangles twice), each with its first listing.
  std::vector<std::pair<Tri3, std::uint32_t>> listed(mesh.faces.size());
  for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
    Tri3 k{};
    for (int i = 0; i < 3; ++i) {
      const std::uint64_t v = mesh.faces[f].tri[i];
      if (v >= mesh.points.size()) tolvex::index_out_of_range(mesh.points.size(), v);
      k[i] = static_cast<std::uint32_t>(v);
    }
    std::sort(k.begin(), k.end());
    listed[f] = {k, static_cast<std::uint32_t>(f)};
  }
  std::stable_sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  listed.erase(std::unique(listed.begin(), listed.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
               listed.end());
  std::sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  std::vector<Tri3> tris;
  for (const auto& [k, f] : listed) tris.push_back(k);
  const std::vector<std::array<std::uint32_t, 2>> pairs = csg::improper_pairs(mesh.points, tris);
  // The region a face bounds: its first side that is one (a sheet's is the region round it).
  const auto region_of = [&](std::size_t t) {
    const auto& r = mesh.faces[listed[t].second].regions;
    return r[0] != 0 && r[0] != kNoId ? r[0] : r[1];
  };
  const auto same_regions = [&](std::size_t t, std::size_t u) {
    const auto& a = mesh.faces[listed[t].second].regions;
    const auto& b = mesh.faces[listed[u].second].regions;
    return (a[0] == b[0] && a[1] == b[1]) || (a[0] == b[1] && a[1] == b[0]);
  };
  // Per face: 1 where it crosses a face between other regions, 2 where it crosses only faces
  // between its own.
  std::vector<std::uint8_t> crossing(tris.size(), 0);
  for (const auto& [i, j] : pairs) {
    if (i == j) continue;  // a triangle of no area, which meets nothing
    for (const auto& [f, g] : {std::pair{i, j}, std::pair{j, i}}) {
      if (!same_regions(f, g)) {
        crossing[f] = 1;
      } else if (crossing[f] == 0) {
        crossing[f] = 2;
      }
    }
  }
  return first_crossing(crossing, tris, mesh.points, region_of);
}

}  // namespace tolvex::tet
