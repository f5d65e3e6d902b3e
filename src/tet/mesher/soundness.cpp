#include "tet/mesher/soundness.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "platform/error.hpp"
#include "platform/parallel.hpp"
#include "platform/predicates.hpp"

namespace tolvex::tet {
namespace {

// Vertices per task of the scans: enough that a task is worth its start.
constexpr std::size_t kVertexChunk = 1 << 12;
constexpr std::size_t kGrain = 1 << 14;

// Simplices listed by corner: each one (a tetrahedron, or a triangle) stands in the list of
// its smallest corner for its faces (or edges) through that corner, and in the list of its
// second smallest for the one face (or edge) without its smallest. Every face of every
// simplex is thus met in the list of its own smallest corner, and nowhere else: a counting
// sort, linear in the simplices, whose lists hold a few dozen entries each.
struct ByCorner {
  std::vector<std::uint64_t> start;  // per point, the first entry of its list; one more at the end
  std::vector<std::uint32_t> items;  // the simplices, list after list

  std::span<const std::uint32_t> of(std::size_t v) const {
    return std::span<const std::uint32_t>(items).subspan(start[v], start[v + 1] - start[v]);
  }
};

// `lowest(i)` answers the two smallest corners of simplex i, or nothing for a simplex that
// takes no part. Within a list the order depends on the threads; readers sort what they read.
template <class Lowest>
ByCorner by_corner(std::size_t n_points, std::size_t n_items, Lowest lowest) {
  if (n_items > std::numeric_limits<std::uint32_t>::max()) {
    throw_internal("too many simplices for the mesh's final check");
  }
  std::vector<std::uint64_t> count(n_points + 1, 0);
  parallel_for(
      n_items,
      [&](std::size_t b, std::size_t e) {
        for (std::size_t i = b; i < e; ++i) {
          if (const auto two = lowest(i)) {
            std::atomic_ref<std::uint64_t>((count[(*two)[0]])).fetch_add(1, std::memory_order_relaxed);
            std::atomic_ref<std::uint64_t>((count[(*two)[1]])).fetch_add(1, std::memory_order_relaxed);
          }
        }
      },
      kGrain);
  ByCorner out;
  out.start.resize(n_points + 1);
  std::uint64_t sum = 0;
  for (std::size_t v = 0; v <= n_points; ++v) {
    out.start[v] = sum;
    sum += count[v];
  }
  out.items.resize(sum);
  // The counts become the cursors of the lists.
  std::copy(out.start.begin(), out.start.end(), count.begin());
  parallel_for(
      n_items,
      [&](std::size_t b, std::size_t e) {
        for (std::size_t i = b; i < e; ++i) {
          if (const auto two = lowest(i)) {
            for (const std::uint64_t v : *two) {
              const std::uint64_t at = std::atomic_ref<std::uint64_t>(count[v]).fetch_add(1, std::memory_order_relaxed);
              out.items[at] = static_cast<std::uint32_t>(i);
            }
          }
        }
      },
      kGrain);
  return out;
}

template <class T, std::size_t N>
std::array<T, N> sorted(std::array<T, N> a) {
  std::sort(a.begin(), a.end());
  return a;
}

// One fault found, in the order of the lists.
struct Found {
  enum Kind : std::uint8_t { SharedTriangle, Overlap, SharedEdge, Open };
  Kind kind;
  std::uint32_t region;
  Point at;
};

// Every list in turn, in chunks on the pool; the faults come back in list order, so the
// first of each kind is the same for every number of threads.
template <class Scan>
std::vector<Found> scan_lists(std::size_t n_points, Scan scan) {
  const std::size_t chunks = (n_points + kVertexChunk - 1) / kVertexChunk;
  const std::vector<std::vector<Found>> parts = parallel_map(chunks, [&](std::size_t k) {
    std::vector<Found> found;
    const std::size_t end = std::min(n_points, (k + 1) * kVertexChunk);
    for (std::size_t v = k * kVertexChunk; v < end; ++v) scan(v, found);
    return found;
  });
  std::vector<Found> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The first fault of the first kind in `order` that was found, with the count of its region.
std::optional<MeshError> first_fault(const std::vector<Found>& found, std::initializer_list<Found::Kind> order) {
  for (const Found::Kind kind : order) {
    const auto first = std::find_if(found.begin(), found.end(), [&](const Found& f) { return f.kind == kind; });
    if (first == found.end()) continue;
    const auto count = static_cast<std::size_t>(std::count_if(
        found.begin(), found.end(), [&](const Found& f) { return f.kind == kind && f.region == first->region; }));
    using Fault = MeshError::NotFinished::Fault;
    switch (kind) {
      case Found::SharedTriangle:
        return MeshError(MeshError::NotFinished{first->region, count, first->at, Fault::SharedTriangle});
      case Found::Overlap:
        return MeshError(MeshError::NotFinished{first->region, count, first->at, Fault::Overlap});
      case Found::SharedEdge:
        return MeshError(MeshError::NotFinished{first->region, count, first->at, Fault::SharedEdge});
      case Found::Open:
        return MeshError(MeshError::NotClosed{first->region, count, first->at});
    }
  }
  return std::nullopt;
}

// One use of an edge by a region's face, in the list of the edge's smaller end.
struct Use {
  std::uint64_t other;  // the edge's other end
  std::uint32_t region;
  friend bool operator<(const Use& a, const Use& b) {
    return a.other != b.other ? a.other < b.other : a.region < b.region;
  }
};

// One side of a triangle, in the list of its smallest corner: the tetrahedron and the
// corner it has off the triangle.
struct Side {
  std::uint32_t b, c;  // the triangle's two larger corners
  std::uint32_t tet;
  std::uint32_t apex;
  friend bool operator<(const Side& x, const Side& y) {
    if (x.b != y.b) return x.b < y.b;
    if (x.c != y.c) return x.c < y.c;
    return x.tet < y.tet;
  }
};

// The edges of the faces between two different regions, counted per region on each side but
// the outside (a side marked none counts as a region of its own). `corners(f)` answers face
// f's three point ids and `regions(f)` its two regions. An edge a region's faces use an odd
// number of times leaves it open; one they use more than twice is found only with
// `shared_edges`.
template <class Corners, class Regions>
std::vector<Found> edge_faults(std::span<const Point> points, std::size_t n_faces, Corners corners, Regions regions,
                               bool shared_edges) {
  const auto lists = by_corner(points.size(), n_faces, [&](std::size_t f) -> std::optional<std::array<std::uint64_t, 2>> {
    const auto r = regions(f);
    if (r[0] == r[1]) return std::nullopt;
    const auto c = sorted(corners(f));
    return std::array<std::uint64_t, 2>{c[0], c[1]};
  });
  return scan_lists(points.size(), [&](std::size_t v, std::vector<Found>& found) {
    thread_local std::vector<Use> uses;
    uses.clear();
    for (const std::uint32_t f : lists.of(v)) {
      const auto c = sorted(corners(f));
      const auto r = regions(f);
      auto add = [&](std::uint64_t other) {
        for (const std::uint32_t region : r) {
          if (region != 0) uses.push_back({other, region});
        }
      };
      if (c[0] == v) {
        add(c[1]);
        add(c[2]);
      } else {
        add(c[2]);
      }
    }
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

}  // namespace

std::optional<MeshError> finished_fault(const finish::Complex& c) {
  const std::span<const Point> points(c.points);
  const auto lists = by_corner(points.size(), c.tets.size(), [&](std::size_t t) {
    const auto s = sorted(c.tets[t]);
    return std::optional(std::array<std::uint64_t, 2>{s[0], s[1]});
  });
  std::vector<Found> found = scan_lists(points.size(), [&](std::size_t v, std::vector<Found>& out) {
    thread_local std::vector<Side> sides;
    sides.clear();
    for (const std::uint32_t t : lists.of(v)) {
      const auto& k = c.tets[t];
      const auto s = sorted(k);
      // Through v, every triangle but the one opposite it; else the one opposite the smallest.
      for (const std::uint32_t apex : k) {
        if (s[0] == v ? apex == v : apex != s[0]) continue;
        std::array<std::uint32_t, 3> tri{};
        std::size_t n = 0;
        for (const std::uint32_t w : s) {
          if (w != apex) tri[n++] = w;
        }
        sides.push_back({tri[1], tri[2], t, apex});
      }
    }
    std::sort(sides.begin(), sides.end());
    for (std::size_t i = 0; i < sides.size();) {
      std::size_t e = i + 1;
      while (e < sides.size() && sides[e].b == sides[i].b && sides[e].c == sides[i].c) ++e;
      const Point& a = points[v];
      const Point& b = points[sides[i].b];
      const Point& d = points[sides[i].c];
      auto centroid = [&] {
        return Point{(a[0] + b[0] + d[0]) / 3.0, (a[1] + b[1] + d[1]) / 3.0, (a[2] + b[2] + d[2]) / 3.0};
      };
      if (e - i > 2) {
        out.push_back({Found::SharedTriangle, c.tet_regions[sides[i].tet], centroid()});
      } else if (e - i == 2) {
        // Two tetrahedra that share a triangle fill the two sides of it, one each.
        const double o1 = orient3d(a.data(), b.data(), d.data(), points[sides[i].apex].data());
        const double o2 = orient3d(a.data(), b.data(), d.data(), points[sides[i + 1].apex].data());
        if (!((o1 > 0.0 && o2 < 0.0) || (o1 < 0.0 && o2 > 0.0))) {
          out.push_back({Found::Overlap, c.tet_regions[sides[i].tet], centroid()});
        }
      }
      i = e;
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
  return first_fault(found, {Found::SharedTriangle, Found::Overlap, Found::Open});
}

std::optional<MeshError> surface_fault(const SurfaceMesh& mesh) {
  const std::vector<Found> found = edge_faults(
      mesh.points, mesh.faces.size(), [&](std::size_t f) { return mesh.faces[f].tri; },
      [&](std::size_t f) { return mesh.faces[f].regions; }, true);
  return first_fault(found, {Found::SharedEdge, Found::Open});
}

}  // namespace tolvex::tet
