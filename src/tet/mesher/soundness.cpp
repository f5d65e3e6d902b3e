#include "tet/mesher/soundness.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <span>
#include <vector>

#include "csg/selfcheck.hpp"
#include "platform/error.hpp"
#include "platform/parallel.hpp"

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
  friend bool operator<(const Use& a, const Use& b) {
    return a.other != b.other ? a.other < b.other : a.region < b.region;
  }
};

// The edges of the faces between two different regions, counted per region on each side but
// the outside (a side marked none counts as a region of its own). `corners(f)` answers face
// f's three point ids and `regions(f)` its two regions. An edge a region's faces use an odd
// number of times leaves it open; one they use more than twice is a fault only with
// `shared_edges`.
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
        if (region != 0) put(std::min(a, b), Use{std::max(a, b), region});
      }
    }
  });
  return scan_points(points.size(), [&](std::size_t v, std::vector<Found>& found) {
    const std::span<Use> uses = lists.of(v);
    std::sort(uses.begin(), uses.end());
    for (std::size_t i = 0; i < uses.size();) {
      std::size_t e = i + 1;
      while (e < uses.size() && uses[e].other == uses[i].other && uses[e].region == uses[i].region) ++e;
      const std::size_t n = e - i;
      if (shared_edges && n > 2) {
        found.push_back({Found::SharedEdge, uses[i].region, points[v]});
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

// 1 when (x, y, z), all different, is an odd permutation of its ascending order.
std::uint32_t odd(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  return static_cast<std::uint32_t>((x > y) + (x > z) + (y > z)) & 1u;
}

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
  return crossing_fault(c);
}

std::optional<MeshError> crossing_fault(const finish::Complex& c) {
  // The faces once each, by their corners in ascending order: a triangle listed twice would
  // meet itself. A face is towards the outside when one side of a listing of it is the
  // outside and the other a region, which is then its region.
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
  std::vector<Tri3> tris;
  std::vector<std::array<std::uint32_t, 2>> sides;  // of the first listing
  std::vector<std::uint32_t> outside_of;  // the region of a face towards the outside, else 0
  for (std::size_t i = 0; i < listed.size();) {
    std::uint32_t region = 0;
    std::size_t e = i;
    for (; e < listed.size() && listed[e].first == listed[i].first; ++e) {
      const auto& r = c.faces[listed[e].second].regions;
      if (region == 0 && (r[0] == 0) != (r[1] == 0)) region = r[0] + r[1];
    }
    tris.push_back(listed[i].first);
    sides.push_back(c.faces[listed[i].second].regions);
    outside_of.push_back(region);
    i = e;
  }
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
  for (const std::uint8_t kind : {std::uint8_t{1}, std::uint8_t{2}}) {
    const auto first = std::find(crossing.begin(), crossing.end(), kind);
    if (first == crossing.end()) continue;
    const auto i = static_cast<std::size_t>(first - crossing.begin());
    const std::uint32_t region = outside_of[i];
    std::size_t count = 0;
    for (std::size_t t = 0; t < tris.size(); ++t) count += crossing[t] == kind && outside_of[t] == region;
    Point at{};
    for (const std::uint32_t v : tris[i]) {
      for (int k = 0; k < 3; ++k) at[k] += c.points[v][k];
    }
    for (double& x : at) x /= 3.0;
    return MeshError(MeshError::NotFinished{
        region, count, at, kind == 1 ? MeshError::NotFinished::Fault::Crossing : MeshError::NotFinished::Fault::Folded});
  }
  return std::nullopt;
}

std::optional<MeshError> surface_fault(const SurfaceMesh& mesh) {
  const std::vector<Found> found = edge_faults(
      mesh.points, mesh.faces.size(), [&](std::size_t f) { return mesh.faces[f].tri; },
      [&](std::size_t f) { return mesh.faces[f].regions; }, true);
  return first_fault(found, {Found::SharedEdge, Found::Open});
}

}  // namespace tolvex::tet
