#pragma once
// The two stores of one facet triangulation run: the point pool (exact points with their
// projected forms and the constraint lines each is known to lie on) and the triangle
// store with neighbour links. Both live for one run on one thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "csg/pool.hpp"
#include "exact/point.hpp"
#include "exact/proj.hpp"
#include "exact/sign.hpp"

namespace tolvex::csg {

inline constexpr std::size_t kNoTri = std::numeric_limits<std::size_t>::max();
using LineId = std::uint32_t;
using TriCorners = std::array<std::size_t, 3>;

// The bits of a line-plane point's defining coordinates, with the line's two points in a
// fixed order (either order defines the same point).
struct LpiKey {
  std::array<std::uint64_t, 15> words;
  friend bool operator==(const LpiKey&, const LpiKey&) = default;
  friend auto operator<=>(const LpiKey&, const LpiKey&) = default;
};
struct LpiKeyHash {
  std::size_t operator()(const LpiKey& k) const noexcept;
};
LpiKey lpi_key(const exact::Point3::Lpi& l);

// The nearest doubles of line-plane points, worked out once for every triangulation that
// meets them. A point cut from an edge shared by two triangles reaches both of them and
// the triangle that cut it; rounding it is an exact division, the costliest step of a
// small triangulation. Read-only once made, so runs on several threads share it.
class LpiRounding {
 public:
  LpiRounding() = default;
  // Rounds every distinct line-plane point among pts (other kinds are passed over).
  static LpiRounding make(const std::vector<const exact::Point3*>& pts);
  // The nearest doubles of the point with this key (none inside for a point without
  // position); null when the point was not given to make.
  const std::optional<exact::Vec3>* find(const LpiKey& key) const;
  std::size_t size() const { return keys_.size(); }

 private:
  std::vector<LpiKey> keys_;
  std::vector<std::optional<exact::Vec3>> approx_;
};

class Pool {
 public:
  // rounding, when given, answers for the line-plane points it holds and outlives the pool.
  explicit Pool(exact::Axis axis, const LpiRounding* rounding = nullptr) : axis_(axis), rounding_(rounding) {}

  // Room for n points without moving the stored ones.
  void reserve(std::size_t n);

  // Appends p without looking for an equal point (the seed corners).
  std::size_t push(exact::Point3 p);
  // The smallest index of a point equal to or exactly coinciding with p; else p is
  // appended and its new index returned.
  std::size_t add(exact::Point3 p);
  // The projected orientation of points i, j, k; Zero without arithmetic when two indices
  // are equal or the three share a constraint line.
  exact::Sign orient(std::size_t i, std::size_t j, std::size_t k) const;
  // Whether point i's projection is a pair of doubles read off its definition.
  bool has_plain_uv(std::size_t i) const { return plain_uv_[i].known; }
  // Whether the four points are, read off their definitions, the corners of one rectangle
  // with sides along the projection's axes (so on one circle). Explicit points only when
  // explicit_only.
  bool axis_rectangle(std::size_t a, std::size_t b, std::size_t c, std::size_t d, bool explicit_only) const;
  // Records that point i lies on line id.
  void on_line(std::size_t i, LineId id);

  std::size_t size() const { return projected_.size(); }
  exact::Axis axis() const { return axis_; }
  const exact::Point3& point(std::size_t i) const { return projected_[i].point; }
  const exact::Projected& projected(std::size_t i) const { return projected_[i]; }
  // The lines point i is recorded on, in the order recorded.
  std::vector<LineId> lines(std::size_t i) const;
  // Whether point i is recorded on line id.
  bool is_on(std::size_t i, LineId id) const { return lines_[i].contains(id); }
  // The nearest doubles of point i, none for a point without position.
  const std::optional<exact::Vec3>& approx(std::size_t i) const { return approx_[i]; }
  std::vector<exact::Point3> take_points();
  // Each stored point's nearest doubles, in pool order, moved out (before take_points).
  std::vector<std::optional<exact::Vec3>> take_approx() { return std::move(approx_); }

 private:
  struct Bucket {
    std::size_t first, last;
  };
  std::size_t append(exact::Projected p, std::optional<exact::Vec3> approx);
  void chain(std::size_t i);
  // add without the look-up by definition; approx is p's nearest doubles.
  std::size_t add_new(exact::Point3 p, std::optional<exact::Vec3> approx);
  // Whether stored point i is p or coincides with it; p has a position.
  bool matches(std::size_t i, const exact::Projected& p) const;

  // A point's lines: most points lie on one or two, kept without an allocation.
  struct LineSet {
    std::array<LineId, 2> first{};
    std::uint32_t n = 0;
    std::vector<LineId> rest;
    bool contains(LineId id) const {
      if ((n > 0 && first[0] == id) || (n > 1 && first[1] == id)) return true;
      for (LineId r : rest) {
        if (r == id) return true;
      }
      return false;
    }
  };

  // The exact projection of a point as doubles where its definition gives it: an explicit
  // point, or a line-plane point whose line runs along the dropped axis (the walls of
  // extruded holes meet a face so), which projects to its line's points. The orientation
  // of three such points is the plain adaptive predicate, exact without the homogeneous
  // forms.
  struct PlainUv {
    std::array<double, 2> uv{};
    bool known = false;
  };
  static PlainUv plain_uv(const exact::Projected& q);

  exact::Axis axis_;
  const LpiRounding* rounding_;
  std::vector<exact::Projected> projected_;
  std::vector<PlainUv> plain_uv_;
  std::vector<LineSet> lines_;
  std::vector<std::optional<exact::Vec3>> approx_;
  // Points with equal nearest doubles are chained in index order: exactly coincident
  // points always round alike, so a new point meets every possible match in one chain.
  // A small pool (most facets hold a few points) is scanned instead; the chains are built
  // when it grows past kScanPoints.
  static constexpr std::size_t kScanPoints = 32;
  bool chained_ = false;
  std::unordered_map<RoundedKey, Bucket, RoundedKeyHash> buckets_;
  std::vector<std::size_t> next_in_bucket_;
  // Points without position: they may "coincide" with anything, so they are always checked.
  std::vector<std::size_t> no_position_;
  // add's answers for line-plane points with a position, by their defining bits with the
  // line's two points in a fixed order (either order defines the same point). add's
  // answer depends only on the position, and points are only ever appended after the
  // answer, so it stays the smallest match; the look-up spares rounding the point again,
  // an exact division. Points cut from a shared edge meet here from both its triangles.
  std::unordered_map<LpiKey, std::size_t, LpiKeyHash> added_lpi_;
};

// Triangles with neighbour links: slot k of a triangle is the triangle across the edge from
// corner k to corner k+1 (positions modulo 3), or kNoTri on the facet's boundary. Triangles
// are never deleted; splits and flips rewrite in place and append.
struct Tris {
  std::vector<TriCorners> verts;
  std::vector<TriCorners> nbrs;
  // One triangle per point index holding it, kNoTri for none; grown on demand.
  std::vector<std::size_t> vert_tri;
  // Where the previous point location ended.
  std::size_t last = 0;

  std::size_t size() const { return verts.size(); }
  // Writes triangle t (t == size() appends) and touches it.
  void put(std::size_t t, const TriCorners& corners, const TriCorners& neighbours);
  void touch(std::size_t t);
  // Makes t's neighbour in slot k point back to t.
  void backlink(std::size_t t, int k);
  // The triangles around v: one way round from vert_tri[v], then (for an open fan) the
  // other way from the same start.
  std::vector<std::size_t> star(std::size_t v) const;
  // The triangle and slot holding the directed edge a->b.
  std::optional<std::pair<std::size_t, int>> edge(std::size_t a, std::size_t b) const;

  // The star of v, a triangle at a time, in for_star's order.
  class StarWalk {
   public:
    StarWalk(const Tris& tris, std::size_t v);
    // The next triangle of the star and v's corner in it; none past the last.
    std::optional<std::pair<std::size_t, int>> next();

   private:
    const Tris* tris_;
    std::size_t v_, start_, t_;
    std::size_t steps_ = 0;
    // 0: the start is next; 1: going round one way; 2: the other way from the start; 3: done.
    int phase_ = 0;
  };
  // Replaces the shared edge a-b of t (holding a->b) and u (holding b->a) by the other
  // diagonal.
  void flip(std::size_t t, std::size_t u, std::size_t a, std::size_t b);
  // The first broken invariant (neighbour symmetry, vertex back references), if any.
  std::optional<std::string> validate() const;

  // Calls f(t, corner of v in t) for the star of v in star order until f returns true.
  template <class F>
  bool for_star(std::size_t v, F&& f) const;
};

// The corner position of v in c; throws InternalError("vertex of the triangle") when absent.
int corner_of(const TriCorners& c, std::size_t v);
// A fan walk that does not end: the neighbour links are broken.
[[noreturn]] void throw_star_loop();

template <class F>
bool Tris::for_star(std::size_t v, F&& f) const {
  if (v >= vert_tri.size() || vert_tri[v] == kNoTri) return false;
  const std::size_t s = vert_tri[v];
  std::size_t t = s;
  std::size_t steps = 0;
  // The walk goes round the fan across the edge that ends at v.
  while (true) {
    const int e = corner_of(verts[t], v);
    if (f(t, e)) return true;
    const std::size_t n = nbrs[t][(e + 2) % 3];
    if (n == s) return false;
    if (n == kNoTri) break;
    if (++steps > verts.size()) throw_star_loop();
    t = n;
  }
  t = s;
  while (true) {
    const int e = corner_of(verts[t], v);
    const std::size_t n = nbrs[t][e];
    if (n == kNoTri) return false;
    if (++steps > verts.size()) throw_star_loop();
    t = n;
    if (f(t, corner_of(verts[t], v))) return true;
  }
}

}  // namespace tolvex::csg
