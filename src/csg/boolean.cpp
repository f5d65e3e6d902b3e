#include "csg/boolean.hpp"

#include <cmath>
#include <limits>

#include "csg/classify.hpp"
#include "csg/pool.hpp"
#include "exact/orient.hpp"
#include "platform/error.hpp"
#include "platform/parallel.hpp"

namespace tolvex::csg {

namespace {

enum class Where : std::uint8_t { Inside, Outside, OnSame, OnOpposite };
enum class Keep : std::uint8_t { Drop, Keep, Reverse };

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

}  // namespace

std::expected<BooleanResult, ArrangeError> boolean(const std::vector<Tri>& a, const std::vector<Tri>& b,
                                                   std::uint8_t op) {
  std::vector<Tri> all;
  all.reserve(a.size() + b.size());
  all.insert(all.end(), a.begin(), a.end());
  all.insert(all.end(), b.begin(), b.end());
  auto arranged = arrange(all);
  if (!arranged) return std::unexpected(std::move(arranged.error()));

  constexpr double big = std::numeric_limits<double>::max();
  Box6 box{big, big, big, -big, -big, -big};
  for (const Tri& t : all)
    for (const Vec3* v : {&t.a, &t.b, &t.c})
      for (int d = 0; d < 3; ++d) {
        box[d] = std::fmin(box[d], (*v)[d]);
        box[d + 3] = std::fmax(box[d + 3], (*v)[d]);
      }
  const double pad = std::fmax(std::fmax(std::fmax(box[3] - box[0], 1.0), box[4] - box[1]), box[5] - box[2]) * 1e-6;
  TriBoxes grid_a, grid_b;
  tolvex::parallel_invoke([&] { grid_a = TriBoxes::build(a, pad); }, [&] { grid_b = TriBoxes::build(b, pad); });

  // Every piece is classified on its own, so the pieces are classified on the pool; the
  // pool of vertices is then filled on this thread in input order.
  const auto& tri_sets = arranged->triangulations;
  auto decisions = tolvex::parallel_map(all.size(), [&](std::size_t i) {
    const bool from_a = i < a.size();
    const std::vector<Tri>& other = from_a ? b : a;
    const TriBoxes& grid = from_a ? grid_b : grid_a;
    const FacetTriangulation& ft = tri_sets[i];
    std::vector<Keep> keep;
    keep.reserve(ft.tris.size());
    for (const auto& t : ft.tris) {
      const Where w = classify_piece(ft.points[t[0]], ft.points[t[1]], ft.points[t[2]], all[i], other, grid, box);
      keep.push_back(decide(op, from_a, w));
    }
    return keep;
  });

  BooleanResult out;
  VertexPool pool;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const FacetTriangulation& ft = tri_sets[i];
    for (std::size_t k = 0; k < ft.tris.size(); ++k) {
      const Keep kd = decisions[i][k];
      if (kd == Keep::Drop) continue;
      const auto& t = ft.tris[k];
      const std::size_t i0 = pool.insert(ft.points[t[0]]);
      const std::size_t i1 = pool.insert(ft.points[t[1]]);
      const std::size_t i2 = pool.insert(ft.points[t[2]]);
      out.tris.push_back(kd == Keep::Reverse ? std::array<std::size_t, 3>{i0, i2, i1}
                                             : std::array<std::size_t, 3>{i0, i1, i2});
      out.sources.push_back(i);
    }
  }
  out.points = pool.take_points();
  return out;
}

}  // namespace tolvex::csg
