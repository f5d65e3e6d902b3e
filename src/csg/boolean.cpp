#include "csg/boolean.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <numeric>
#include <span>

#include "csg/arrange_internal.hpp"
#include "csg/boolean_internal.hpp"
#include "csg/classify.hpp"
#include "csg/pool.hpp"
#include "exact/order.hpp"
#include "exact/orient.hpp"
#include "platform/error.hpp"
#include "platform/parallel.hpp"
#include "platform/union_find.hpp"

namespace tolvex::csg {

namespace {

using detail::Where;

enum class Keep : std::uint8_t { Drop, Keep, Reverse };

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

Keep decide(std::uint8_t op, bool from_a, Where w) {
  switch (op) {
    case kUnion:
      if (w == Where::Outside) return Keep::Keep;
      return from_a && w == Where::OnSame ? Keep::Keep : Keep::Drop;
    case kIntersection:
      if (w == Where::Inside) return Keep::Keep;
      return from_a && w == Where::OnSame ? Keep::Keep : Keep::Drop;
    default:
      if (from_a) return w == Where::Outside || w == Where::OnOpposite ? Keep::Keep : Keep::Drop;
      return w == Where::Inside ? Keep::Reverse : Keep::Drop;
  }
}

// Where the piece (p0, p1, p2) of the input triangle own lies relative to the other solid.
Where classify_piece(const Point3& p0, const Point3& p1, const Point3& p2, const Tri& own,
                     const std::vector<Tri>& other, const TriBoxes& grid, const Box6& box) {
  Point3 c(Point3::Centroid{{p0, p1, p2}});
  const auto r = c.approx();
  if (!r) throw InternalError("facet representative must be a valid point");
  exact::Prepared3 q = exact::Prepared3::prepare(std::move(c));
  // A box around the centroid lets the orientation tests of the ray casting use the cheap
  // midpoint filter; the signs stay exact (undecided tests fall through to exact forms).
  if (!q.box && q.hom[3].excludes_zero()) {
    q.box = std::array<exact::Interval, 3>{exact::Interval::div(q.hom[0], q.hom[3]),
                                           exact::Interval::div(q.hom[1], q.hom[3]),
                                           exact::Interval::div(q.hom[2], q.hom[3])};
  }
  for (std::uint32_t i : grid.at(*r)) {
    const Tri& t = other[i];
    const auto s = exact::orient3d_explicit(t.a, t.b, t.c, q);
    if (!s) throw InternalError("valid");
    if (*s != Sign::Zero) continue;
    const auto [t_axis, t_sign] = t.projection_axis();
    if (!t.contains_coplanar(q.point, t_axis, t_sign)) continue;
    const auto [axis, sign] = own.projection_axis();
    return orient2d_dropped(t.a, t.b, t.c, axis) == sign ? Where::OnSame : Where::OnOpposite;
  }
  return point_inside_solid(q, *r, other, grid, box) ? Where::Inside : Where::Outside;
}

// A point of the run: a point of a triangulation, or a corner of an uncut triangle, which
// is read off the input instead of being copied as a point (a copy of the large point
// type for every corner of the many uncut triangles cost more than the rest of their
// handling). The low bit of the address tells which.
static_assert(alignof(Vec3) >= 2 && alignof(Point3) >= 2, "PointRef keeps its tag in the low bit of an address");
class PointRef {
 public:
  PointRef() = default;
  static PointRef of(const Point3& p) { return PointRef(reinterpret_cast<std::uintptr_t>(&p)); }
  static PointRef corner(const Vec3& v) { return PointRef(reinterpret_cast<std::uintptr_t>(&v) | 1); }

  const Vec3* explicit_coords() const { return is_corner() ? vec() : point()->explicit_coords(); }
  // f(the point); a corner is made as an explicit point for the call.
  template <class F>
  auto with(F&& f) const {
    if (is_corner()) {
      const Point3 p(*vec());
      return f(p);
    }
    return f(*point());
  }
  Point3 copy() const { return is_corner() ? Point3(*vec()) : *point(); }

 private:
  explicit PointRef(std::uintptr_t bits) : bits_(bits) {}
  bool is_corner() const { return (bits_ & 1) != 0; }
  const Vec3* vec() const { return reinterpret_cast<const Vec3*>(bits_ & ~std::uintptr_t{1}); }
  const Point3* point() const { return reinterpret_cast<const Point3*>(bits_); }
  std::uintptr_t bits_ = 0;
};

// The one piece of an uncut triangle, on its three corners.
constexpr std::array<std::size_t, 3> kOwnPiece{0, 1, 2};

// Both solids arranged together, with what the classification needs.
struct Setup {
  const std::vector<Tri>* a = nullptr;
  const std::vector<Tri>* b = nullptr;
  std::size_t n_a = 0;
  // Both solids' triangles, A's first, in one array first written on the pool.
  std::unique_ptr<Tri[]> all_store;
  std::span<const Tri> all;
  // Only the cut triangles are triangulated: an uncut one is its own piece on its three
  // corners (points 0, 1, 2).
  detail::CutArrangement arranged;
  Box6 box{};
  TriBoxes grid_a, grid_b;
  // Points and pieces of all input triangles numbered in one run: triangle i's points
  // (its three corners when uncut) start at point_start[i], its pieces at piece_start[i].
  std::vector<std::uint32_t> point_start, piece_start;
  std::size_t n_points = 0, n_pieces = 0;

  std::size_t n_items() const { return arranged.slot.size(); }
  // The triangulation of input triangle i; none for an uncut one.
  const FacetTriangulation* cut(std::size_t i) const {
    const std::uint32_t k = arranged.slot[i];
    return k == detail::CutArrangement::kUncut ? nullptr : &arranged.triangulations[k];
  }
  std::span<const std::array<std::size_t, 3>> pieces(std::size_t i) const {
    const FacetTriangulation* t = cut(i);
    if (!t) return {&kOwnPiece, 1};
    return t->tris;
  }
  // Point k of triangulation i.
  PointRef point(std::size_t i, std::size_t k) const {
    if (const FacetTriangulation* t = cut(i)) return PointRef::of(t->points[k]);
    const Tri& t = all[i];
    return PointRef::corner(k == 0 ? t.a : k == 1 ? t.b : t.c);
  }
};

std::expected<Setup, ArrangeError> set_up(const std::vector<Tri>& a, const std::vector<Tri>& b) {
  Setup s;
  s.a = &a;
  s.b = &b;
  s.n_a = a.size();
  const std::size_t n = a.size() + b.size();
  s.all_store = std::make_unique_for_overwrite<Tri[]>(n);
  tolvex::parallel_for(n, [&](std::size_t lo, std::size_t hi) {
    for (std::size_t i = lo; i < hi; ++i) s.all_store[i] = i < a.size() ? a[i] : b[i - a.size()];
  }, std::size_t{1} << 14);
  s.all = {s.all_store.get(), n};
  if (auto bad = range_error(s.all)) return std::unexpected(std::move(*bad));
  // The classification's grids need only the input: they are built while the
  // arrangement runs, whose serial stretches leave threads free.
  std::optional<std::expected<detail::CutArrangement, ArrangeError>> arranged;
  tolvex::parallel_invoke([&] { arranged = detail::arrange_cut(s.all, false); }, [&] {
    constexpr double big = std::numeric_limits<double>::max();
    Box6& box = s.box;
    box = {big, big, big, -big, -big, -big};
    for (const Tri& t : s.all)
      for (const Vec3* v : {&t.a, &t.b, &t.c})
        for (int d = 0; d < 3; ++d) {
          box[d] = std::fmin(box[d], (*v)[d]);
          box[d + 3] = std::fmax(box[d + 3], (*v)[d]);
        }
    const double pad = longest_side(box) * 1e-6;
    tolvex::parallel_invoke([&] { s.grid_a = TriBoxes::build(a, pad); }, [&] { s.grid_b = TriBoxes::build(b, pad); });
  });
  if (!*arranged) return std::unexpected(std::move(arranged->error()));
  s.arranged = std::move(**arranged);

  // The numbering's starts, by fixed blocks of triangles on the pool: each block's
  // totals, their running sums, then each block's starts from its sum.
  const std::size_t items = s.n_items();
  s.point_start.resize(items + 1);
  s.piece_start.resize(items + 1);
  constexpr std::size_t kBlock = std::size_t{1} << 14;
  const std::size_t blocks = (items + kBlock - 1) / kBlock;
  const auto block_end = [&](std::size_t bl) { return std::min(items, (bl + 1) * kBlock); };
  const auto counts = [&](std::size_t i) -> std::pair<std::size_t, std::size_t> {
    const FacetTriangulation* t = s.cut(i);
    return t ? std::pair{t->points.size(), t->tris.size()} : std::pair{std::size_t{3}, std::size_t{1}};
  };
  std::vector<std::size_t> block_points(blocks + 1, 0), block_pieces(blocks + 1, 0);
  tolvex::parallel_for_each(blocks, [&](std::size_t bl) {
    for (std::size_t i = bl * kBlock; i < block_end(bl); ++i) {
      const auto [np, nk] = counts(i);
      block_points[bl + 1] += np;
      block_pieces[bl + 1] += nk;
    }
  });
  for (std::size_t bl = 0; bl < blocks; ++bl) {
    block_points[bl + 1] += block_points[bl];
    block_pieces[bl + 1] += block_pieces[bl];
  }
  // The running sums only grow, so their totals bound them all.
  if (block_points[blocks] >= kNone || block_pieces[blocks] >= kNone) throw InternalError("piece count fits 32 bits");
  tolvex::parallel_for_each(blocks, [&](std::size_t bl) {
    std::size_t np = block_points[bl], nk = block_pieces[bl];
    for (std::size_t i = bl * kBlock; i < block_end(bl); ++i) {
      s.point_start[i] = static_cast<std::uint32_t>(np);
      s.piece_start[i] = static_cast<std::uint32_t>(nk);
      const auto [dp, dk] = counts(i);
      np += dp;
      nk += dk;
    }
  });
  s.point_start.back() = static_cast<std::uint32_t>(block_points[blocks]);
  s.piece_start.back() = static_cast<std::uint32_t>(block_pieces[blocks]);
  s.n_points = block_points[blocks];
  s.n_pieces = block_pieces[blocks];
  return s;
}

// Exactly coincident points of all triangulations, found once: class_of[x] is the first
// point (in the run's numbering) at the same position as point x, or kNone for a point
// without position. The same bucketing as the VertexPool (by nearest doubles, then exact
// comparison in order of first appearance), on shards of the key space in parallel; every
// shard sees its points in run order, so the classes do not depend on the threads.
struct PointClasses {
  // Arrays of the run's size, first written on the pool: filling them on one thread
  // took as long as the rest of the work.
  std::unique_ptr<PointRef[]> point;
  std::unique_ptr<Vec3[]> approx;
  std::unique_ptr<std::uint32_t[]> class_of;
};

PointClasses point_classes(const Setup& s) {
  const std::size_t n = s.n_points;
  PointClasses pc;
  pc.point = std::make_unique_for_overwrite<PointRef[]>(n);
  pc.approx = std::make_unique_for_overwrite<Vec3[]>(n);
  pc.class_of = std::make_unique_for_overwrite<std::uint32_t[]>(n);
  constexpr std::size_t kShardBits = 6;
  constexpr std::size_t kShards = std::size_t{1} << kShardBits;
  constexpr std::uint8_t kNoShard = 0xff;
  auto hashes = std::make_unique_for_overwrite<std::uint64_t[]>(n);
  auto shard = std::make_unique_for_overwrite<std::uint8_t[]>(n);
  auto next_same = std::make_unique_for_overwrite<std::uint32_t[]>(n);
  tolvex::parallel_for(s.n_items(), [&](std::size_t b, std::size_t e) {
    const RoundedKeyHash hash;
    for (std::size_t i = b; i < e; ++i) {
      std::uint32_t x = s.point_start[i];
      // The triangulation's own rounding of its points where it kept one.
      const FacetTriangulation* t = s.cut(i);
      const std::uint32_t count = s.point_start[i + 1] - x;
      const bool kept = t && t->approx.size() == count;
      for (std::uint32_t k = 0; k < count; ++k) {
        const PointRef p = s.point(i, k);
        pc.point[x] = p;
        pc.class_of[x] = kNone;
        next_same[x] = kNone;
        const Vec3* e = p.explicit_coords();
        const auto r = kept ? t->approx[k] : e ? std::optional<Vec3>(*e) : p.with([](const Point3& q) { return q.approx(); });
        if (r) {
          pc.approx[x] = *r;
          hashes[x] = hash(rounded_key(*r));
          shard[x] = static_cast<std::uint8_t>(hashes[x] >> (64 - kShardBits));
        } else {
          pc.approx[x] = Vec3{};
          shard[x] = kNoShard;
        }
        ++x;
      }
    }
  }, 1024);

  // The points of each shard in run order, as compact records (counted per fixed block,
  // then scattered), so that the pass over a shard reads them in sequence.
  struct Rec {
    RoundedKey key;
    std::uint32_t x;
    bool is_explicit;
    std::uint64_t hash;
  };
  constexpr std::size_t kBlock = std::size_t{1} << 15;
  const std::size_t blocks = (n + kBlock - 1) / kBlock;
  std::vector<std::uint32_t> counts(blocks * kShards, 0);
  tolvex::parallel_for_each(blocks, [&](std::size_t bl) {
    std::uint32_t* c = &counts[bl * kShards];
    for (std::size_t x = bl * kBlock; x < std::min(n, (bl + 1) * kBlock); ++x)
      if (shard[x] != kNoShard) ++c[shard[x]];
  });
  std::vector<std::uint32_t> shard_start(kShards + 1, 0);
  std::uint32_t pos = 0;
  for (std::size_t sh = 0; sh < kShards; ++sh) {
    shard_start[sh] = pos;
    for (std::size_t bl = 0; bl < blocks; ++bl) {
      const std::uint32_t c = counts[bl * kShards + sh];
      counts[bl * kShards + sh] = pos;
      pos += c;
    }
  }
  shard_start[kShards] = pos;
  auto recs = std::make_unique_for_overwrite<Rec[]>(pos);
  tolvex::parallel_for_each(blocks, [&](std::size_t bl) {
    std::uint32_t* c = &counts[bl * kShards];
    for (std::size_t x = bl * kBlock; x < std::min(n, (bl + 1) * kBlock); ++x) {
      if (shard[x] == kNoShard) continue;
      // A NaN coordinate equals nothing, so such a point takes the plain comparisons.
      const Vec3* e = pc.point[x].explicit_coords();
      const bool plain = e && !std::isnan((*e)[0]) && !std::isnan((*e)[1]) && !std::isnan((*e)[2]);
      recs[c[shard[x]]++] = {rounded_key(pc.approx[x]), static_cast<std::uint32_t>(x), plain, hashes[x]};
    }
  });

  // Per shard an open-addressing table from key to the classes with it, in order of
  // appearance (distinct points may round alike): the first explicit one is kept in the
  // slot, the others are chained. An explicit point matches exactly the explicit class
  // of its key when there is one (equal doubles, -0 and +0 alike), and no other class,
  // since the classes are pairwise apart; every other comparison is exact.
  struct Slot {
    RoundedKey key;
    std::uint32_t first = kNone;     // first class of the key
    std::uint32_t explicit_class = kNone;
  };
  tolvex::parallel_for_each(kShards, [&](std::size_t sh) {
    const std::size_t lo = shard_start[sh], hi = shard_start[sh + 1];
    if (lo == hi) return;
    std::size_t cap = 16;
    while (cap < 2 * (hi - lo)) cap *= 2;
    std::vector<Slot> table(cap);
    std::vector<std::uint32_t> last(cap, kNone);
    for (std::size_t o = lo; o < hi; ++o) {
      const Rec& rec = recs[o];
      const std::uint32_t x = rec.x;
      std::size_t slot = rec.hash & (cap - 1);
      while (table[slot].first != kNone && table[slot].key != rec.key) slot = (slot + 1) & (cap - 1);
      Slot& sl = table[slot];
      if (sl.first == kNone) {
        sl.key = rec.key;
        sl.first = x;
        last[slot] = x;
        if (rec.is_explicit) sl.explicit_class = x;
        pc.class_of[x] = x;
        continue;
      }
      if (rec.is_explicit && sl.explicit_class != kNone) {
        pc.class_of[x] = sl.explicit_class;
        continue;
      }
      std::uint32_t found = kNone;
      pc.point[x].with([&](const Point3& p) {
        for (std::uint32_t r = sl.first; r != kNone; r = next_same[r]) {
          // Plain equality first: exact arithmetic only when the descriptions differ.
          if (pc.point[r].with([&](const Point3& q) { return q == p || Point3::coincides(q, p); })) {
            found = r;
            break;
          }
        }
      });
      if (found == kNone) {
        next_same[last[slot]] = x;
        last[slot] = x;
        if (rec.is_explicit) sl.explicit_class = x;
        found = x;
      }
      pc.class_of[x] = found;
    }
  });
  return pc;
}

// Frees the triangulations on the pool: destroying their many small vectors one after
// another took a noticeable share of a small boolean. (The arrangement freed the
// constraints as it went.)
void release(Setup& s) {
  auto& ts = s.arranged.triangulations;
  tolvex::parallel_for(ts.size(), [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) ts[i] = FacetTriangulation{};
  }, 16);
}

// Whether the input triangles [begin, end) form a closed surface: every edge, its corners
// taken as the classes of exactly coincident points, is run as often one way as the
// other. Then the winding number about them is the same along every ray and changes only
// across the surface, so pieces that meet at a corner off it lie on the same side of it.
// A solid with a hole or a loose sheet has no such sides: its ray casting depends on the
// ray, point by point. A triangulation's first three points are its triangle's corners.
bool closed_by_classes(const Setup& s, const PointClasses& pc, std::size_t begin, std::size_t end) {
  // Fixed blocks of triangles count their edges each way, then write them at their
  // blocks' places, on the pool; the lists are sorted, so their order is immaterial.
  constexpr std::size_t kBlock = 8192;
  const std::size_t blocks = (end - begin + kBlock - 1) / kBlock;
  const auto each_edge = [&](std::size_t bl, auto&& f) {
    for (std::size_t i = begin + bl * kBlock; i < std::min(end, begin + (bl + 1) * kBlock); ++i) {
      std::uint64_t v[3];
      for (int k = 0; k < 3; ++k) {
        const std::uint32_t c = pc.class_of[s.point_start[i] + static_cast<std::uint32_t>(k)];
        if (c == kNone) return false;
        v[k] = c;
      }
      for (int k = 0; k < 3; ++k) f(v[k], v[(k + 1) % 3]);
    }
    return true;
  };
  std::vector<std::size_t> fwd_start(blocks + 1, 0), bwd_start(blocks + 1, 0);
  std::vector<std::uint8_t> valid(blocks, 0);
  tolvex::parallel_for_each(blocks, [&](std::size_t bl) {
    std::size_t f = 0, b = 0;
    valid[bl] = each_edge(bl, [&](std::uint64_t u, std::uint64_t w) {
      f += u < w;
      b += w < u;
    });
    fwd_start[bl + 1] = f;
    bwd_start[bl + 1] = b;
  });
  if (std::find(valid.begin(), valid.end(), 0) != valid.end()) return false;
  for (std::size_t bl = 0; bl < blocks; ++bl) {
    fwd_start[bl + 1] += fwd_start[bl];
    bwd_start[bl + 1] += bwd_start[bl];
  }
  if (fwd_start[blocks] != bwd_start[blocks]) return false;
  std::vector<std::uint64_t> forward(fwd_start[blocks]), backward(bwd_start[blocks]);
  tolvex::parallel_for_each(blocks, [&](std::size_t bl) {
    std::size_t f = fwd_start[bl], b = bwd_start[bl];
    each_edge(bl, [&](std::uint64_t u, std::uint64_t w) {
      if (u < w) forward[f++] = u << 32 | w;
      if (w < u) backward[b++] = w << 32 | u;
    });
  });
  // Sorted on the pool: plain sorts of the half-million edges of a large solid, one per
  // direction, were the longest stretch of the classification on many threads.
  tolvex::parallel_invoke([&] { tolvex::parallel_sort(forward); }, [&] { tolvex::parallel_sort(backward); });
  return forward == backward;
}

// Where every piece lies. By groups: pieces that share a corner off the other solid's
// surface lie on one side of it together. Such a corner has a neighbourhood free of that
// surface, wholly inside or outside; every piece is wholly inside, outside or on the
// surface (the arrangement cut each triangle wherever the surface meets it), a piece on
// the surface has all its corners there, so each piece at the corner is on the corner's
// side. Pieces whose corners all lie on the surface stay alone. Each group is classified
// by its least piece.
std::vector<Where> places_of(const Setup& s, const PointClasses& pc, bool by_groups) {
  const std::size_t items = s.n_items();
  const std::size_t n_pieces = s.n_pieces;
  std::vector<std::uint32_t> root(n_pieces);
  std::iota(root.begin(), root.end(), 0u);
  if (by_groups) {
    // Only a closed other solid has sides that a corner off it carries over.
    bool closed_a = false, closed_b = false;
    tolvex::parallel_invoke([&] { closed_a = closed_by_classes(s, pc, 0, s.n_a); },
                            [&] { closed_b = closed_by_classes(s, pc, s.n_a, items); });
    // Which solid's pieces use each class (bit 1: A's, bit 2: B's), then whether the
    // class lies on the other solid, for each side that uses it.
    // (A's points come first in the run; the marks do not depend on the order of the
    // pool's work.)
    std::vector<std::uint8_t> uses(s.n_points, 0);
    const std::size_t a_points = s.point_start[s.n_a];
    tolvex::parallel_for(s.n_points, [&](std::size_t b, std::size_t e) {
      for (std::size_t x = b; x < e; ++x) {
        const std::uint8_t side = x < a_points ? 1 : 2;
        const std::uint32_t c = pc.class_of[x];
        if (c == kNone) continue;
        std::atomic_ref<std::uint8_t> mark(uses[c]);
        if (!(mark.load(std::memory_order_relaxed) & side)) mark.fetch_or(side, std::memory_order_relaxed);
      }
    }, std::size_t{1} << 14);
    std::vector<std::uint8_t> on_other(s.n_points, 0);
    tolvex::parallel_for(s.n_points, [&](std::size_t b, std::size_t e) {
      for (std::size_t x = b; x < e; ++x) {
        if (!uses[x]) continue;
        std::optional<exact::Prepared3> q;
        for (std::uint8_t side : {std::uint8_t{1}, std::uint8_t{2}}) {
          if (!(uses[x] & side)) continue;
          const std::vector<Tri>& other = side == 1 ? *s.b : *s.a;
          const TriBoxes& grid = side == 1 ? s.grid_b : s.grid_a;
          // The test of on_solid_boundary, with the point prepared only when a box holds it.
          const bool on = grid.any_at(pc.approx[x], [&](std::uint32_t t) {
            if (!q) q = exact::Prepared3::prepare(pc.point[x].copy());
            const Tri& tri = other[t];
            const auto o = exact::orient3d_explicit(tri.a, tri.b, tri.c, *q);
            if (!o) throw InternalError("valid");
            if (*o != Sign::Zero) return false;
            const auto [axis, sign] = tri.projection_axis();
            return tri.contains_coplanar(q->point, axis, sign);
          });
          if (on) on_other[x] |= side;
        }
      }
    }, 4096);

    // The least piece at every class off the other solid (the first that a pass in run
    // order meets); every later piece of the same solid at it joins its group. Both
    // passes run on the pool: neither the least pieces nor the groups, whose roots are
    // their least pieces, depend on the order of the joins.
    // The first pass lays out each piece's corner classes off the other solid (kNone
    // elsewhere), so that the joins read them in sequence.
    auto off_other = std::make_unique_for_overwrite<std::uint32_t[]>(3 * std::size_t{n_pieces});
    auto first_at = std::make_unique_for_overwrite<std::uint32_t[]>(s.n_points);
    tolvex::parallel_for(s.n_points, [&](std::size_t b, std::size_t e) {
      std::fill(first_at.get() + b, first_at.get() + e, kNone);
    }, std::size_t{1} << 14);
    tolvex::parallel_for(items, [&](std::size_t b, std::size_t e) {
      for (std::size_t i = b; i < e; ++i) {
        const std::uint8_t side = i < s.n_a ? 1 : 2;
        const bool closed = side == 1 ? closed_b : closed_a;
        const auto pieces = s.pieces(i);
        const std::uint32_t p0 = s.point_start[i];
        for (std::size_t k = 0; k < pieces.size(); ++k) {
          const std::uint32_t piece = s.piece_start[i] + static_cast<std::uint32_t>(k);
          for (std::size_t corner = 0; corner < 3; ++corner) {
            std::uint32_t c = pc.class_of[p0 + pieces[k][corner]];
            if (!closed || c == kNone || (on_other[c] & side)) c = kNone;
            off_other[3 * std::size_t{piece} + corner] = c;
            if (c == kNone) continue;
            std::atomic_ref<std::uint32_t> least(first_at[c]);
            std::uint32_t seen = least.load(std::memory_order_relaxed);
            while (piece < seen && !least.compare_exchange_weak(seen, piece, std::memory_order_relaxed)) {
            }
          }
        }
      }
    }, 1024);
    const std::uint32_t a_end = s.piece_start[s.n_a];
    ConcurrentUnionFind groups(n_pieces);
    tolvex::parallel_for(n_pieces, [&](std::size_t b, std::size_t e) {
      for (std::size_t piece = b; piece < e; ++piece)
        for (std::size_t corner = 0; corner < 3; ++corner) {
          const std::uint32_t c = off_other[3 * piece + corner];
          if (c == kNone) continue;
          const std::uint32_t first = first_at[c];
          // A class used by both solids lies on both, so this does not happen; pieces of
          // different solids are never joined all the same.
          if (first == piece || (first < a_end) != (piece < a_end)) continue;
          groups.join_low(first, static_cast<std::uint32_t>(piece));
        }
    }, 4096);
    tolvex::parallel_for(n_pieces, [&](std::size_t b, std::size_t e) {
      for (std::size_t k = b; k < e; ++k) root[k] = groups.find(static_cast<std::uint32_t>(k));
    }, 4096);
  }
  // The triangulation of each piece.
  std::vector<std::uint32_t> tri_of(n_pieces);
  tolvex::parallel_for(items, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i)
      for (std::uint32_t k = s.piece_start[i]; k < s.piece_start[i + 1]; ++k) tri_of[k] = static_cast<std::uint32_t>(i);
  }, 4096);
  std::vector<std::uint32_t> leaders;
  for (std::uint32_t k = 0; k < n_pieces; ++k)
    if (root[k] == k) leaders.push_back(k);
  std::vector<Where> where(n_pieces);
  tolvex::parallel_for(leaders.size(), [&](std::size_t b, std::size_t e) {
    for (std::size_t l = b; l < e; ++l) {
      const std::uint32_t k = leaders[l];
      const std::size_t i = tri_of[k];
      const bool from_a = i < s.n_a;
      const auto& t = s.pieces(i)[k - s.piece_start[i]];
      where[k] = classify_piece(s.point(i, t[0]).copy(), s.point(i, t[1]).copy(), s.point(i, t[2]).copy(), s.all[i],
                                from_a ? *s.b : *s.a, from_a ? s.grid_b : s.grid_a, s.box);
    }
  }, 64);
  // Each group takes its leader's place; the leaders' own entries are only read.
  tolvex::parallel_for(n_pieces, [&](std::size_t b, std::size_t e) {
    for (std::size_t k = b; k < e; ++k)
      if (root[k] != k) where[k] = where[root[k]];
  }, std::size_t{1} << 14);
  return where;
}

// The kept pieces in the pool's numbering: classes in order of their first kept corner,
// each stored as that corner's point, as inserting the kept corners one by one would
// give. Worked out on the pool: fixed blocks of triangulations count their kept pieces and
// lay out the corners' classes at the result triangles' places; a class's first kept
// corner is then the least corner position (3 * triangle + corner) at it, and fixed blocks
// of corner positions count, number and copy the points they show first.
BooleanResult kept_pieces(const Setup& s, const PointClasses& pc, const std::vector<Where>& where, std::uint8_t op) {
  const std::size_t items = s.n_items();
  constexpr std::size_t kBlock = 1024;
  const std::size_t blocks = (items + kBlock - 1) / kBlock;
  const auto block_end = [&](std::size_t bl) { return std::min(items, (bl + 1) * kBlock); };
  std::vector<std::size_t> tri_start(blocks + 1, 0);
  tolvex::parallel_for_each(blocks, [&](std::size_t bl) {
    std::size_t kept = 0;
    for (std::size_t i = bl * kBlock; i < block_end(bl); ++i)
      for (std::uint32_t k = s.piece_start[i]; k < s.piece_start[i + 1]; ++k)
        if (decide(op, i < s.n_a, where[k]) != Keep::Drop) ++kept;
    tri_start[bl + 1] = kept;
  });
  for (std::size_t bl = 0; bl < blocks; ++bl) tri_start[bl + 1] += tri_start[bl];
  const std::size_t n_tris = tri_start[blocks];

  // Per corner position: the class and the point; per result triangle: whether it is
  // reversed and its input triangle.
  auto corner_class = std::make_unique_for_overwrite<std::uint32_t[]>(3 * n_tris);
  auto corner_point = std::make_unique_for_overwrite<PointRef[]>(3 * n_tris);
  auto reversed = std::make_unique_for_overwrite<bool[]>(n_tris);
  auto source = std::make_unique_for_overwrite<std::uint32_t[]>(n_tris);
  constexpr std::uint64_t kNoPosition = std::numeric_limits<std::uint64_t>::max();
  auto first_position = std::make_unique_for_overwrite<std::uint64_t[]>(s.n_points);
  auto index_of = std::make_unique_for_overwrite<std::uint32_t[]>(s.n_points);
  constexpr std::size_t kCorners = std::size_t{3} << 12;
  const std::size_t corner_blocks = (3 * n_tris + kCorners - 1) / kCorners;
  std::vector<std::size_t> point_start(corner_blocks + 1, 0);
  const auto each_first = [&](std::size_t bl, auto&& f) {
    for (std::size_t x = bl * kCorners; x < std::min(3 * n_tris, (bl + 1) * kCorners); ++x)
      if (first_position[corner_class[x]] == x) f(x);
  };
  const auto number_classes = [&] {
    tolvex::parallel_for(s.n_points, [&](std::size_t b, std::size_t e) {
      std::fill(first_position.get() + b, first_position.get() + e, kNoPosition);
    }, std::size_t{1} << 14);
    tolvex::parallel_for_each(blocks, [&](std::size_t bl) {
      std::size_t t = tri_start[bl];
      for (std::size_t i = bl * kBlock; i < block_end(bl); ++i) {
        const auto pieces = s.pieces(i);
        const std::uint32_t p0 = s.point_start[i];
        for (std::size_t k = 0; k < pieces.size(); ++k) {
          const Keep kd = decide(op, i < s.n_a, where[s.piece_start[i] + k]);
          if (kd == Keep::Drop) continue;
          reversed[t] = kd == Keep::Reverse;
          source[t] = static_cast<std::uint32_t>(i);
          for (std::size_t c = 0; c < 3; ++c) {
            const std::uint32_t cl = pc.class_of[p0 + static_cast<std::uint32_t>(pieces[k][c])];
            if (cl == kNone) throw InternalError("valid point");
            corner_class[3 * t + c] = cl;
            corner_point[3 * t + c] = s.point(i, pieces[k][c]);
          }
          ++t;
        }
      }
    });
    tolvex::parallel_for(3 * n_tris, [&](std::size_t b, std::size_t e) {
      for (std::size_t x = b; x < e; ++x) {
        std::atomic_ref<std::uint64_t> least(first_position[corner_class[x]]);
        std::uint64_t seen = least.load(std::memory_order_relaxed);
        while (x < seen && !least.compare_exchange_weak(seen, x, std::memory_order_relaxed)) {
        }
      }
    }, kCorners);
    tolvex::parallel_for_each(corner_blocks, [&](std::size_t bl) {
      std::size_t fresh = 0;
      each_first(bl, [&](std::size_t) { ++fresh; });
      point_start[bl + 1] = fresh;
    });
    for (std::size_t bl = 0; bl < corner_blocks; ++bl) point_start[bl + 1] += point_start[bl];
    tolvex::parallel_for_each(corner_blocks, [&](std::size_t bl) {
      std::size_t next = point_start[bl];
      each_first(bl, [&](std::size_t x) { index_of[corner_class[x]] = static_cast<std::uint32_t>(next++); });
    });
  };

  // Growing a result's vectors runs on one thread: each overlaps work on the pool.
  BooleanResult out;
  tolvex::parallel_invoke([&] {
    out.tris.resize(n_tris);
    out.sources.resize(n_tris);
  }, number_classes);
  tolvex::parallel_invoke([&] {
    out.points.resize(point_start[corner_blocks]);
    tolvex::parallel_for_each(corner_blocks, [&](std::size_t bl) {
      std::size_t next = point_start[bl];
      each_first(bl, [&](std::size_t x) { out.points[next++] = corner_point[x].copy(); });
    });
  }, [&] {
    tolvex::parallel_for(n_tris, [&](std::size_t b, std::size_t e) {
      for (std::size_t t = b; t < e; ++t) {
        const std::uint32_t* cl = &corner_class[3 * t];
        const std::size_t u = index_of[cl[0]], v = index_of[cl[1]], w = index_of[cl[2]];
        out.tris[t] = reversed[t] ? std::array<std::size_t, 3>{u, w, v} : std::array<std::size_t, 3>{u, v, w};
        out.sources[t] = source[t];
      }
    }, 4096);
  });
  return out;
}

}  // namespace

namespace detail {

std::expected<std::vector<Where>, ArrangeError> piece_places(const std::vector<Tri>& a, const std::vector<Tri>& b,
                                                             bool by_groups) {
  auto setup = set_up(a, b);
  if (!setup) return std::unexpected(std::move(setup.error()));
  return places_of(*setup, point_classes(*setup), by_groups);
}

}  // namespace detail

std::expected<BooleanResult, ArrangeError> boolean(const std::vector<Tri>& a, const std::vector<Tri>& b,
                                                   std::uint8_t op) {
  auto setup = set_up(a, b);
  if (!setup) return std::unexpected(std::move(setup.error()));
  const Setup& s = *setup;
  const PointClasses pc = point_classes(s);
  const std::vector<Where> where = places_of(s, pc, true);
  BooleanResult out = kept_pieces(s, pc, where, op);
  release(*setup);
  return out;
}

}  // namespace tolvex::csg
