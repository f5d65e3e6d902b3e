// The exact assembly of a scene: every flat face and every other triangle of every solid
// and sheet goes into one arrangement of planar facets, every piece is placed between
// its two regions, and only then are the exact vertices pooled, rounded and welded.

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "csg/classify.hpp"
#include "csg/planar.hpp"
#include "csg/pool.hpp"
#include "csg/tri_tri.hpp"
#include "exact/log.hpp"
#include "geom/scene/assemble_internal.hpp"
#include "geom/index/bvh.hpp"
#include "geom/index/hash_grid.hpp"
#include "geom/scene/scene.hpp"
#include "geom/scene/sides.hpp"
#include "geom/index/weld.hpp"
#include "geom/scene/tjunction.hpp"
#include "geom/vec.hpp"
#include "platform/cast.hpp"
#include "platform/error.hpp"
#include "platform/face_table.hpp"
#include "platform/hash.hpp"
#include "platform/parallel.hpp"
#include "platform/predicates.hpp"
#include "platform/radix_sort.hpp"
#include "platform/union_find.hpp"

namespace tolvex::geom {

namespace detail {

namespace {
thread_local bool piece_by_piece = false;

std::uint32_t find_root(std::vector<std::uint32_t>& parent, std::uint32_t x) {
  while (parent[x] != x) {
    parent[x] = parent[parent[x]];
    x = parent[x];
  }
  return x;
}
}  // namespace

PieceByPiece::PieceByPiece() : was_(piece_by_piece) { piece_by_piece = true; }
PieceByPiece::~PieceByPiece() { piece_by_piece = was_; }
bool PieceByPiece::active() { return piece_by_piece; }

Bvh box_tree(const std::vector<csg::Box6>& b) {
  std::vector<Box> boxes(b.size());
  std::vector<std::array<double, 3>> centres(b.size());
  for (std::size_t h = 0; h < b.size(); ++h) {
    boxes[h] = Box{{b[h][0], b[h][1], b[h][2]}, {b[h][3], b[h][4], b[h][5]}};
    centres[h] = {0.5 * (b[h][0] + b[h][3]), 0.5 * (b[h][1] + b[h][4]), 0.5 * (b[h][2] + b[h][5])};
  }
  return Bvh::build(std::move(boxes), centres);
}

// Whether the open segment (u, v), lying in the plane of t and not an edge of t, misses
// the closed triangle t, decided exactly in t's projection; false where the tests below
// cannot tell. From a corner of t the segment misses it when it leaves outside t's angle
// there; otherwise t's corners all on one side of the segment's line, or both ends beyond
// one of t's edges, keep them apart.
// `proj` is t's projection_axis().
bool coplanar_apart(const csg::Tri& t, const std::pair<exact::Axis, exact::Sign>& proj, const Vec3& u, const Vec3& v) {
  using exact::Sign;
  const auto [axis, s] = proj;
  if (s == Sign::Zero) return false;
  const std::array<const Vec3*, 3> c{&t.a, &t.b, &t.c};
  for (std::size_t k = 0; k < 3; ++k) {
    const Vec3* from = (*c[k] == u) ? &v : (*c[k] == v) ? &u : nullptr;
    if (!from) continue;
    const Vec3& apex = *c[k];
    const Vec3& p = *c[(k + 1) % 3];
    const Vec3& q = *c[(k + 2) % 3];
    // Inside the closed angle at apex: not clockwise of apex->p, not counterclockwise of
    // apex->q (for t turning counterclockwise; the reverse otherwise).
    const Sign sp = csg::orient2d_dropped(apex, p, *from, axis);
    const Sign sq = csg::orient2d_dropped(apex, q, *from, axis);
    const Sign back = s == Sign::Positive ? Sign::Negative : Sign::Positive;
    return sp == back || sq == s;
  }
  const Sign s0 = csg::orient2d_dropped(u, v, t.a, axis), s1 = csg::orient2d_dropped(u, v, t.b, axis),
             s2 = csg::orient2d_dropped(u, v, t.c, axis);
  const auto strictly_one_side = [](Sign x, Sign y, Sign z, Sign side) { return x == side && y == side && z == side; };
  if (strictly_one_side(s0, s1, s2, Sign::Positive) || strictly_one_side(s0, s1, s2, Sign::Negative)) return true;
  for (std::size_t k = 0; k < 3; ++k) {
    const Vec3& p = *c[k];
    const Vec3& q = *c[(k + 1) % 3];
    const Sign inner = csg::orient2d_dropped(p, q, *c[(k + 2) % 3], axis);
    const Sign su = csg::orient2d_dropped(p, q, u, axis), sv = csg::orient2d_dropped(p, q, v, axis);
    if (inner != Sign::Zero && su != Sign::Zero && sv != Sign::Zero && su != inner && sv != inner) return true;
  }
  return false;
}

bool facet_uniform(const csg::PlanarInput& facet, const csg::Tri& rep, const std::vector<csg::Tri>& tris,
                   const csg::TriBoxes& grid) {
  using exact::Sign;
  const std::pair<exact::Axis, Sign> proj = rep.projection_axis();
  const exact::Axis axis = proj.first;
  // Whether v (in the facet's plane) lies on the closed segment e0 e1 (also in it).
  const auto on_segment = [&](const Vec3& v, const Vec3& e0, const Vec3& e1) {
    if (v == e0 || v == e1) return true;
    for (int d = 0; d < 3; ++d) {
      if (v[d] < std::fmin(e0[d], e1[d]) || v[d] > std::fmax(e0[d], e1[d])) return false;
    }
    return csg::orient2d_dropped(e0, e1, v, axis) == Sign::Zero;
  };
  // The facet's loop edges. Every triangle of the solid touching the facet's border asks
  // which edge it touches: a cylinder's cap of 10^5 sides has 10^5 such triangles, so a
  // large facet's edges are found through a grid of its projection, where the edges
  // through a point are among those filed under the point's cell.
  std::vector<std::pair<const Vec3*, const Vec3*>> edges;
  const auto add_loop = [&](const std::vector<Vec3>& loop) {
    for (std::size_t k = 0; k < loop.size(); ++k) edges.emplace_back(&loop[k], &loop[(k + 1) % loop.size()]);
  };
  add_loop(facet.facet.outer());
  for (const auto& hole : facet.facet.holes()) add_loop(hole);
  const std::size_t u0 = axis == exact::Axis::X ? 1 : 0, u1 = axis == exact::Axis::Z ? 1 : 2;
  const auto flat = [&](const Vec3& v) { return std::array<double, 2>{v[u0], v[u1]}; };
  std::optional<HashGrid<std::uint32_t, 2>> edge_grid;
  if (edges.size() > 64) {
    double total = 0.0;
    for (const auto& [e0, e1] : edges) total += std::hypot((*e1)[u0] - (*e0)[u0], (*e1)[u1] - (*e0)[u1]);
    const double cell = total / static_cast<double>(edges.size());
    if (cell > 0.0 && std::isfinite(cell)) {
      edge_grid.emplace(flat(facet.facet.outer().front()), cell);
      for (std::size_t k = 0; k < edges.size() && edge_grid; ++k) {
        const auto a = flat(*edges[k].first), b = flat(*edges[k].second);
        const std::array<double, 2> lo{std::fmin(a[0], b[0]), std::fmin(a[1], b[1])};
        const std::array<double, 2> hi{std::fmax(a[0], b[0]), std::fmax(a[1], b[1])};
        if (!edge_grid->insert_box(static_cast<std::uint32_t>(k), lo, hi)) edge_grid.reset();
      }
    }
  }
  // Whether the points all lie on one edge of one loop of the facet.
  const auto on_one_edge = [&](const Vec3* const* pts, std::size_t m) {
    const auto on_edge = [&](std::size_t k) {
      bool all = true;
      for (std::size_t i = 0; i < m && all; ++i) all = on_segment(*pts[i], *edges[k].first, *edges[k].second);
      return all;
    };
    if (edge_grid) {
      for (const std::uint32_t k : edge_grid->at(edge_grid->key_of(flat(*pts[0])))) {
        if (on_edge(k)) return true;
      }
      return false;
    }
    for (std::size_t k = 0; k < edges.size(); ++k) {
      if (on_edge(k)) return true;
    }
    return false;
  };
  Vec3 lo = facet.facet.outer().front(), hi = lo;
  for (const Vec3& v : facet.facet.outer()) vec::grow(lo, hi, v);
  for (const csg::Tri& t : facet.tris) {
    for (const Vec3* v : {&t.a, &t.b, &t.c}) vec::grow(lo, hi, *v);
  }
  // Whether triangle h may meet the facet's open inside: through its plane, or touching
  // it but along one edge of the facet's loops.
  const auto meets_inside = [&](std::uint32_t h) {
    const csg::Tri& t = checked(tris, h);
    const std::array<const Vec3*, 3> c{&t.a, &t.b, &t.c};
    std::array<const Vec3*, 3> zero{};
    std::size_t m = 0;
    bool pos = false, neg = false;
    const std::array<Sign, 3> sides = csg::plane_signs(rep, t, proj);
    for (std::size_t i = 0; i < 3; ++i) {
      pos = pos || sides[i] == Sign::Positive;
      neg = neg || sides[i] == Sign::Negative;
      if (sides[i] == Sign::Zero) zero[m++] = c[i];
    }
    if (m == 3 || (m == 0 && !(pos && neg))) return false;  // in the plane, or off it
    if (pos && neg) return true;                           // through the plane
    // On one side, touching the plane in a corner or an edge: along the facet's border
    // it leaves the open inside alone.
    return !on_one_edge(zero.data(), m);
  };
  // A small solid's triangles are all looked at, a large one's through its grid, each
  // once: the box of a cylinder's cap of 10^5 sides takes in its 10^5 slivers, each
  // listed in every cell it crosses, and sorting those lists cost seconds.
  if (tris.size() <= 64) {
    for (std::size_t h = 0; h < tris.size(); ++h) {
      if (meets_inside(static_cast<std::uint32_t>(h))) return false;
    }
    return true;
  }
  csg::LookupMarks& asked = csg::LookupMarks::start(tris.size());
  return !grid.any_near(lo, hi, [&](std::uint32_t h) { return !asked.seen(h) && meets_inside(h); });
}

EdgeGrid::EdgeGrid(const std::vector<csg::Tri>& tris, const std::vector<csg::Box6>& boxes)
    : boxes_(&boxes), cells_(tris, boxes) {}

std::size_t EdgeGrid::cells_met(const Vec3& u, const Vec3& v, std::size_t enough, std::vector<std::size_t>& cells) const {
  cells.clear();
  std::size_t total = 0;
  cells_.any_cell(u, v, [&](std::size_t c) {
    cells.push_back(c);
    total += cells_.items(c).size();
    return total >= enough;
  });
  return total;
}

void EdgeGrid::near(const Vec3& u, const Vec3& v, std::vector<std::uint32_t>& out) const {
  out.clear();
  any_near(u, v, [&](std::uint32_t i) {
    out.push_back(i);
    return false;
  });
  std::sort(out.begin(), out.end());
}

std::vector<std::uint32_t> patch_leaders(const std::vector<csg::PlanarInput>& inputs, const std::vector<Src>& srcs,
                                         const csg::Arrangement& arr, const SideInputs& in) {
  const std::size_t n = arr.triangulations.size();
  // A clean input is one triangle of a solid that the arrangement left whole: one piece
  // on its own three corners, so that no other triangle meets its inside or its edges
  // but at points. Two clean triangles of a solid that share an edge, run opposite ways,
  // and are the only triangles of the solid on it bound the same two wedges of space
  // along it: the solid's winding numbers beside them are the same, so each patch of
  // clean triangles joined that way asks once.
  std::vector<char> clean(n, 0);
  for (std::size_t f = 0; f < n; ++f) {
    const csg::FacetTriangulation& ft = arr.triangulations[f];
    if (!checked(srcs, f).solid || checked(inputs, f).tris.size() != 1 || ft.tris.size() != 1 ||
        ft.points.size() != 3) {
      continue;
    }
    const csg::Tri& t = inputs[f].tris[0];
    bool whole = true;
    for (const std::size_t c : ft.tris[0]) {
      const Vec3* e = checked(ft.points, c).explicit_coords();
      whole = whole && e && (*e == t.a || *e == t.b || *e == t.c);
    }
    clean[f] = whole;
  }
  // Every directed edge of every solid triangle: (solid, smaller end, larger end,
  // forward, input).
  struct Edge {
    std::uint64_t solid;
    Vec3 lo, hi;
    bool forward;
    std::uint32_t input;
  };
  // Only a solid with two clean inputs or more can join any: the others' edges are left
  // out (the edges of one solid are only ever counted against each other).
  std::vector<std::uint32_t> clean_count(in.scene->solids.size(), 0);
  for (std::size_t f = 0; f < n; ++f) {
    if (clean[f]) ++checked(clean_count, static_cast<std::size_t>(*srcs[f].solid));
  }
  std::size_t edge_count = 0;
  for (std::size_t f = 0; f < n; ++f) {
    if (srcs[f].solid && checked(clean_count, static_cast<std::size_t>(*srcs[f].solid)) >= 2)
      edge_count += 3 * inputs[f].tris.size();
  }
  std::vector<Edge> edges;
  edges.reserve(edge_count);
  for (std::size_t f = 0; f < n; ++f) {
    if (!srcs[f].solid || checked(clean_count, static_cast<std::size_t>(*srcs[f].solid)) < 2) continue;
    for (const csg::Tri& t : inputs[f].tris) {
      for (const auto& [u, v] : {std::pair{t.a, t.b}, std::pair{t.b, t.c}, std::pair{t.c, t.a}}) {
        const bool forward = u < v;
        edges.push_back({*srcs[f].solid, forward ? u : v, forward ? v : u, forward, static_cast<std::uint32_t>(f)});
      }
    }
  }
  const auto same_edge = [](const Edge& a, const Edge& b) { return a.solid == b.solid && a.lo == b.lo && a.hi == b.hi; };
  const auto key_less = [](const Edge& a, const Edge& b) {
    if (a.solid != b.solid) return a.solid < b.solid;
    if (a.lo != b.lo) return a.lo < b.lo;
    if (a.hi != b.hi) return a.hi < b.hi;
    return a.input < b.input;
  };
  // The entries of one edge are brought together by a key of the edge, sorted by its
  // bits with the entries' positions (so each edge's entries in input order), instead of
  // comparing coordinates: the joins then come in another order, which nothing depends on
  // (each is checked on its own, and a patch's root is its least input whichever joins
  // come first). The key is the cell of the edge's smaller end in a grid of 1024 cells a
  // side over the inputs' box, above a hash of the edge: entries read in its order lie
  // near each other in space, and so mostly in memory. Equal edges get equal keys (-0
  // hashes as +0); edges whose keys collide are told apart by their coordinates.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> by_hash(edges.size());
  if (edges.size() > std::numeric_limits<std::uint32_t>::max()) throw InternalError("edge count fits 32 bits");
  const auto cell_bits = [&](const Vec3& p, std::size_t d) {
    const double extent = in.bounds[d + 3] - in.bounds[d];
    const double x = extent > 0.0 ? (p[d] - in.bounds[d]) / extent * 1024.0 : 0.0;
    return static_cast<std::uint64_t>(std::clamp(x, 0.0, 1023.0));
  };
  for (std::size_t i = 0; i < edges.size(); ++i) {
    const Edge& e = edges[i];
    std::array<std::uint64_t, 7> words{e.solid};
    for (std::size_t d = 0; d < 3; ++d) {
      words[1 + d] = std::bit_cast<std::uint64_t>(e.lo[d] + 0.0);
      words[4 + d] = std::bit_cast<std::uint64_t>(e.hi[d] + 0.0);
    }
    const std::uint64_t cell = (cell_bits(e.lo, 0) << 20) | (cell_bits(e.lo, 1) << 10) | cell_bits(e.lo, 2);
    by_hash[i] = {(cell << 34) | (tolvex::hash_words(words) >> 30), static_cast<std::uint32_t>(i)};
  }
  tolvex::radix_sort(by_hash);
  // The candidate joins: the two entries of each edge that qualifies.
  std::vector<std::array<std::uint32_t, 2>> joins;
  // An edge's entries, in input order.
  const auto consider = [&](std::span<const std::uint32_t> group) {
    if (group.size() != 2) return;
    const Edge& a = edges[group[0]];
    const Edge& b = edges[group[1]];
    if (a.forward != b.forward && a.input != b.input && clean[a.input] && clean[b.input])
      joins.push_back({group[0], group[1]});
  };
  std::vector<std::uint32_t> run;
  for (std::size_t i = 0; i < by_hash.size();) {
    std::size_t j = i + 1;
    while (j < by_hash.size() && by_hash[j].first == by_hash[i].first) ++j;
    run.clear();
    for (std::size_t k = i; k < j; ++k) run.push_back(by_hash[k].second);
    const bool one = std::all_of(run.begin() + 1, run.end(), [&](std::uint32_t k) { return same_edge(edges[k], edges[run[0]]); });
    if (one) {
      consider(run);
    } else {
      std::sort(run.begin(), run.end(), [&](std::uint32_t x, std::uint32_t y) { return key_less(edges[x], edges[y]); });
      for (std::size_t g = 0; g < run.size();) {
        std::size_t h = g + 1;
        while (h < run.size() && same_edge(edges[run[h]], edges[run[g]])) ++h;
        consider(std::span<const std::uint32_t>(run.data() + g, h - g));
        g = h;
      }
    }
    i = j;
  }
  // In input order, where neighbours in the list are neighbours in space and share the
  // cells and triangles they look at: in the hash's order each look-up waits on memory.
  std::sort(joins.begin(), joins.end());
  // A join holds only when no other triangle of the solid meets the open edge, checked
  // exactly on the explicit corners (a meeting the checks cannot rule out counts): the
  // arrangement is not relied on to have split a triangle that another merely touches.
  // The projection of each triangle of a solid with joins, worked out when first asked
  // for: in a flat region of small triangles every triangle is asked for by each join
  // near it (0 not yet, else 1 + 3 axis + sign; a degenerate triangle is asked anew, to
  // throw as it did).
  std::vector<std::unique_ptr<std::atomic<std::uint8_t>[]>> projections(in.scene->solids.size());
  for (std::size_t solid = 0; solid < projections.size(); ++solid) {
    if (clean_count[solid] >= 2)
      projections[solid] = std::make_unique<std::atomic<std::uint8_t>[]>(in.scene->solids[solid].tris.size());
  }
  const auto projection = [&](std::size_t solid, std::uint32_t h, const csg::Tri& t) {
    std::atomic<std::uint8_t>& at = projections[solid][h];
    const std::uint8_t known = at.load(std::memory_order_relaxed);
    if (known != 0) {
      return std::pair{static_cast<exact::Axis>((known - 1) / 3), static_cast<exact::Sign>((known - 1) % 3)};
    }
    const std::pair<exact::Axis, exact::Sign> p = t.projection_axis();
    at.store(static_cast<std::uint8_t>(1 + 3 * static_cast<int>(p.first) + static_cast<int>(p.second)),
             std::memory_order_relaxed);
    return p;
  };
  // The joins' boxes, and how many entries the grid of boxes lists for each.
  const auto edge_box = [&](std::size_t k) {
    const Vec3& u = edges[joins[k][0]].lo;
    const Vec3& v = edges[joins[k][0]].hi;
    return std::pair{Vec3{std::fmin(u[0], v[0]), std::fmin(u[1], v[1]), std::fmin(u[2], v[2])},
                     Vec3{std::fmax(u[0], v[0]), std::fmax(u[1], v[1]), std::fmax(u[2], v[2])}};
  };
  const std::vector<std::size_t> listed = tolvex::parallel_map(joins.size(), [&](std::size_t k) {
    const auto [lo, hi] = edge_box(k);
    return checked(*in.tri_boxes, static_cast<std::size_t>(edges[joins[k][0]].solid)).near_entries(lo, hi);
  });
  // Long thin triangles side by side, as the walls and caps of a prism of a hundred
  // thousand sides, are listed in every cell they cross, so that each join looks at
  // thousands: a solid whose joins would look at many more entries than it has triangles
  // gets a tree of its triangles' boxes, which an edge walks along its own length and
  // which hands it only the few whose boxes it crosses.
  constexpr std::size_t kTreeAfter = 256;
  std::vector<std::uint64_t> crowd(in.scene->solids.size(), 0);
  for (std::size_t k = 0; k < joins.size(); ++k) {
    if (listed[k] > kTreeAfter) crowd[static_cast<std::size_t>(edges[joins[k][0]].solid)] += listed[k];
  }
  std::vector<std::size_t> treed;
  for (std::size_t solid = 0; solid < crowd.size(); ++solid) {
    if (crowd[solid] > 32 * std::uint64_t{in.scene->solids[solid].tris.size()}) treed.push_back(solid);
  }
  std::vector<std::unique_ptr<Bvh>> trees(in.scene->solids.size());
  tolvex::parallel_for_each(treed.size(), [&](std::size_t i) {
    trees[treed[i]] = std::make_unique<Bvh>(box_tree(checked(*in.tri_boxes, treed[i]).boxes));
  });
  // The other solids' triangles filed under the cells they may meet, for the joins' edges.
  std::vector<std::unique_ptr<EdgeGrid>> edge_grids(in.scene->solids.size());
  for (std::size_t solid = 0; solid < edge_grids.size(); ++solid) {
    if (clean_count[solid] >= 2 && !trees[solid])
      edge_grids[solid] = std::make_unique<EdgeGrid>(in.scene->solids[solid].tris, checked(*in.tri_boxes, solid).boxes);
  }
  std::vector<char> alone;
  alone.reserve(joins.size());
  const auto alone_at = [&](std::size_t k) -> char {
    const Edge& a = edges[joins[k][0]];
    const Edge& b = edges[joins[k][1]];
    const std::size_t solid = static_cast<std::size_t>(a.solid);
    const std::vector<csg::Tri>& tris = checked(in.scene->solids, solid).tris;
    const csg::Tri& ta = inputs[a.input].tris[0];
    const csg::Tri& tb = inputs[b.input].tris[0];
    const Vec3& u = a.lo;
    const Vec3& v = a.hi;
    // Whether the triangle h meets the open edge; the grid hands every triangle that may
    // (every one that meets the closed edge, and those without certain area) whose box
    // meets the edge's.
    const auto meets = [&](std::uint32_t h) {
      const csg::Tri& t = checked(tris, h);
      if (t == ta || t == tb) return false;
      return meets_open_edge(t, u, v, [&] { return projection(solid, h, t); });
    };
    if (trees[solid]) {
      // The boxes are padded far past the rounding of the walk: a triangle that meets
      // the edge holds the point where it does well inside its box.
      thread_local std::vector<std::uint32_t> crossed;
      crossed.clear();
      trees[solid]->along_segment(u, v, crossed, 0.0);
      return std::any_of(crossed.begin(), crossed.end(), meets) ? 0 : 1;
    }
    // The grid of boxes where it looks at fewer entries than the grid of cells met: along
    // a long edge beside many long triangles parallel to it (the wall of a prism of many
    // sides) every cell lists the same ones again, which the boxes' finer sub-cells do not.
    const csg::TriBoxes& boxes = checked(*in.tri_boxes, solid);
    const auto [lo, hi] = edge_box(k);
    const std::size_t by_boxes = listed[k];
    thread_local std::vector<std::size_t> cells;
    if (edge_grids[solid]->cells_met(u, v, by_boxes, cells) >= by_boxes) {
      // The boxes' cells list a long triangle in each cell it crosses: it is asked once.
      csg::LookupMarks& asked = csg::LookupMarks::start(tris.size());
      return boxes.any_near(lo, hi, [&](std::uint32_t h) { return !asked.seen(h) && meets(h); }) ? 0 : 1;
    }
    return edge_grids[solid]->any_in(cells, u, v, meets) ? 0 : 1;
  };
  exact::log::in_batches(joins.size(), "joins of clean triangles checked", [&](std::size_t b, std::size_t e) {
    const auto part = tolvex::parallel_map(e - b, [&](std::size_t k) { return alone_at(b + k); });
    alone.insert(alone.end(), part.begin(), part.end());
    return true;
  });
  std::vector<std::uint32_t> parent(n);
  for (std::size_t f = 0; f < n; ++f) parent[f] = static_cast<std::uint32_t>(f);
  for (std::size_t k = 0; k < joins.size(); ++k) {
    if (!alone[k]) continue;
    const std::uint32_t ra = find_root(parent, edges[joins[k][0]].input);
    const std::uint32_t rb = find_root(parent, edges[joins[k][1]].input);
    if (ra != rb) parent[std::max(ra, rb)] = std::min(ra, rb);
  }
  // The lowest input of each patch asks; a patch of one asks for itself later.
  std::vector<std::uint32_t> size(n, 0);
  for (std::size_t f = 0; f < n; ++f) {
    if (clean[f]) ++size[find_root(parent, static_cast<std::uint32_t>(f))];
  }
  std::vector<std::uint32_t> leaders;
  for (std::size_t f = 0; f < n; ++f) {
    if (clean[f] && parent[f] == f && size[f] > 1) leaders.push_back(static_cast<std::uint32_t>(f));
  }
  // A facet cut into several pieces asks once for all of them when no triangle of its
  // solid meets its open inside but those in its plane (facet_uniform).
  std::vector<std::uint32_t> many;
  for (std::size_t f = 0; f < n; ++f) {
    if (srcs[f].solid && !clean[f] && arr.triangulations[f].tris.size() > 1) many.push_back(static_cast<std::uint32_t>(f));
  }
  const auto uniform = tolvex::parallel_map(many.size(), [&](std::size_t k) -> char {
    const std::size_t f = many[k];
    const std::size_t solid = static_cast<std::size_t>(*srcs[f].solid);
    return facet_uniform(inputs[f], checked(*in.reps, f), checked(in.scene->solids, solid).tris,
                         checked(*in.tri_boxes, solid));
  });
  for (std::size_t k = 0; k < many.size(); ++k) {
    if (uniform[k]) leaders.push_back(many[k]);
  }
  std::vector<std::uint32_t> leader(n, kNoLeader);
  for (const std::uint32_t f : leaders) leader[f] = f;
  for (std::size_t f = 0; f < n; ++f) {
    if (!clean[f]) continue;
    const std::uint32_t r = find_root(parent, static_cast<std::uint32_t>(f));
    if (size[r] > 1) leader[f] = r;
  }
  return leader;
}

}  // namespace detail

namespace {

using Tri3 = std::array<std::uint32_t, 3>;
using Clock = std::chrono::steady_clock;
using CellKey3 = CellKey<3>;

constexpr double kMax = std::numeric_limits<double>::max();
constexpr std::int64_t kKeyMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kKeyMax = std::numeric_limits<std::int64_t>::max();

double seconds(Clock::time_point a, Clock::time_point b) {
  return b > a ? std::chrono::duration<double>(b - a).count() : 0.0;
}

Tri3 sorted(Tri3 k) {
  std::sort(k.begin(), k.end());
  return k;
}

// The three per-triangle attribute lists beside the triangles, built together.
struct TriLists {
  std::vector<Tri3> triangles;
  std::vector<FaceTag> tags;
  std::vector<SurfaceRef> surfaces;
  std::vector<std::array<RegionTag, 2>> regions;
  // Per sorted corner triple, its triangle.
  FaceTable<std::uint32_t> index;

  // A triangle over vertices already seen keeps its first corner order, surface and
  // regions; only its tag grows.
  void add(const Tri3& t, FaceTag tag, SurfaceRef surface, const std::array<RegionTag, 2>& r) {
    const Tri3 key = sorted(t);
    if (const std::uint32_t* at = index.find(key)) {
      tags[*at] = std::max(tags[*at], tag);
      return;
    }
    index.put(key, static_cast<std::uint32_t>(triangles.size()));
    triangles.push_back(t);
    tags.push_back(tag);
    surfaces.push_back(surface);
    regions.push_back(r);
  }
};

// A triangle of the welded complex over the same corners as an earlier one (`at`) but
// with regions that disagree with it: a layer of a stack the rounding flattened.
struct Stacked {
  std::uint32_t at = 0;
  Tri3 t{};
  FaceTag tag = 0;
  SurfaceRef surface = 0;
  std::array<RegionTag, 2> regions{};
};

// Whether t runs around its corners the way o does (the two over the same three corners).
bool same_turn(const Tri3& o, const Tri3& t) {
  return (o[0] == t[0] && o[1] == t[1]) || (o[0] == t[1] && o[1] == t[2]) || (o[0] == t[2] && o[1] == t[0]);
}

// The regions of t as seen from o over the same corners.
std::array<RegionTag, 2> facing(const Tri3& o, const Tri3& t, const std::array<RegionTag, 2>& r) {
  return same_turn(o, t) ? r : std::array<RegionTag, 2>{r[1], r[0]};
}

// The error of the solid (or sheet) a triangle of the complex came from.
AssembleError error_of(const std::vector<std::uint32_t>& surface_solids, SurfaceRef surface, FaceTag tag,
                       std::string message) {
  const std::uint32_t solid = surface < surface_solids.size() ? surface_solids[surface] : kNoSolid;
  if (solid != kNoSolid) return AssembleError::solid(solid, std::move(message));
  return AssembleError::sheet(tag, std::move(message));
}

// Flattens every stack of layers into one triangle. Side 0 of a layer lies in front of
// it; where a layer's back region is the front region of another, the first lies in
// front of the second, and the two become one between the front of the first and the
// back of the second (the exact sides of the pieces, never a classification of the
// rounded triangles). The flattened triangle takes the corners and surface of the
// rearmost layer that separates two regions: the solid whose region ends the stack owns
// that face beside the stack as well. A stack whose two outer regions are one region
// leaves nothing (a sheet among its layers stays, as its sheet triangle). Layers that
// do not chain are the assembly's error.
std::optional<AssembleError> flatten_stacks(TriLists& welded, std::vector<Stacked>& stacked,
                                            const std::vector<std::uint32_t>& surface_solids) {
  std::stable_sort(stacked.begin(), stacked.end(), [](const Stacked& a, const Stacked& b) { return a.at < b.at; });
  const auto is_sheet = [&](SurfaceRef s) { return s >= surface_solids.size() || surface_solids[s] == kNoSolid; };
  std::vector<bool> gone(welded.triangles.size(), false);
  struct Layer {
    std::array<RegionTag, 2> r;  // as seen from the stack's first triangle
    Tri3 t;
    SurfaceRef surface;
  };
  std::vector<Layer> layers;
  for (std::size_t b = 0; b < stacked.size();) {
    const std::uint32_t g = stacked[b].at;
    std::size_t e = b;
    while (e < stacked.size() && stacked[e].at == g) ++e;
    const Tri3 first = welded.triangles[g];
    FaceTag tag = welded.tags[g];
    std::optional<SurfaceRef> sheet;
    if (is_sheet(welded.surfaces[g])) sheet = welded.surfaces[g];
    layers.assign(1, Layer{welded.regions[g], first, welded.surfaces[g]});
    std::optional<Tri3> sheet_t;
    if (sheet) sheet_t = first;
    for (std::size_t k = b; k < e; ++k) {
      const Stacked& s = stacked[k];
      tag = std::max(tag, s.tag);
      if (!sheet && is_sheet(s.surface)) {
        sheet = s.surface;
        sheet_t = s.t;
      }
      const std::array<RegionTag, 2> r = facing(first, s.t, s.regions);
      // Copies of one layer (the same regions) count once.
      if (std::none_of(layers.begin(), layers.end(), [&](const Layer& l) { return l.r == r; })) {
        layers.push_back(Layer{r, s.t, s.surface});
      }
    }
    while (layers.size() > 1) {
      bool joined = false;
      for (std::size_t i = 0; i < layers.size() && !joined; ++i) {
        for (std::size_t j = 0; j < layers.size() && !joined; ++j) {
          if (i == j || layers[i].r[1] != layers[j].r[0]) continue;
          // A layer within one region (a sheet) hands the stack on, never its face.
          if (layers[j].r[0] == layers[j].r[1]) {
            layers[j].t = layers[i].t;
            layers[j].surface = layers[i].surface;
          }
          layers[j].r[0] = layers[i].r[0];
          layers.erase(layers.begin() + static_cast<std::ptrdiff_t>(i));
          joined = true;
        }
      }
      if (!joined) {
        return error_of(surface_solids, welded.surfaces[g], welded.tags[g],
                        tolvex::format("faces closer than the weld tolerance flatten into one triangle between "
                                       "regions [{}, {}] and [{}, {}], which do not stack",
                                       layers[0].r[0], layers[0].r[1], layers[1].r[0], layers[1].r[1]));
      }
    }
    const Layer& l = layers.front();
    welded.tags[g] = tag;
    if (l.r[0] == l.r[1]) {
      if (!sheet) {
        gone[g] = true;
      } else {
        welded.triangles[g] = *sheet_t;
        welded.surfaces[g] = *sheet;
        welded.regions[g] = l.r;
      }
    } else {
      welded.triangles[g] = l.t;
      welded.surfaces[g] = l.surface;
      welded.regions[g] = facing(first, l.t, l.r);
    }
    b = e;
  }
  drop_triangles([&gone](std::size_t k) { return gone[k]; }, welded.triangles, welded.tags, welded.surfaces,
                 welded.regions);
  welded.index = {};
  return std::nullopt;
}

// The edges of the triangles between two regions, one run per triangle side (triangle
// k, side i as 3k + i), sorted by edge and then by run.
struct Run {
  std::uint32_t lo, hi, k;
};
std::vector<Run> edge_runs(const std::vector<Tri3>& triangles, const std::vector<std::array<RegionTag, 2>>& regions) {
  // Sorted as (edge word, run) pairs by radix passes: the edge's ends make one word,
  // the smaller above, so the pairs sort as the runs do.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> keyed;
  keyed.reserve(triangles.size() * 3);
  for (std::size_t k = 0; k < triangles.size(); ++k) {
    if (regions[k][0] == regions[k][1]) continue;
    const Tri3& t = triangles[k];
    for (int i = 0; i < 3; ++i) {
      const std::uint32_t a = t[i], b = t[(i + 1) % 3];
      keyed.emplace_back((std::uint64_t{std::min(a, b)} << 32) | std::max(a, b),
                         static_cast<std::uint32_t>(k * 3 + static_cast<std::size_t>(i)));
    }
  }
  tolvex::radix_sort(keyed);
  std::vector<Run> runs;
  runs.reserve(keyed.size());
  for (const auto& [w, k] : keyed)
    runs.push_back({static_cast<std::uint32_t>(w >> 32), static_cast<std::uint32_t>(w & 0xffffffffu), k});
  return runs;
}

// Calls f(b, e) for each edge's runs [b, e).
template <class F>
void for_each_edge(const std::vector<Run>& runs, F&& f) {
  for (std::size_t b = 0; b < runs.size();) {
    std::size_t e = b;
    while (e < runs.size() && runs[e].lo == runs[b].lo && runs[e].hi == runs[b].hi) ++e;
    f(b, e);
    b = e;
  }
}

// The first place where a region's boundary is open: every triangle between two regions,
// turned to face out of each, must run each of its edges as often as some other triangle
// of that region's boundary runs it backwards. Gives the lowest edge, in vertex order,
// whose runs do not cancel, or nothing when every region closes.
struct Opening {
  std::uint32_t triangle;  // the first on the edge that bounds the region
  RegionTag region;
  std::array<std::uint32_t, 2> edge;
};
std::optional<Opening> open_boundary(const std::vector<Tri3>& triangles,
                                     const std::vector<std::array<RegionTag, 2>>& regions,
                                     const std::vector<Run>& runs) {
  // Per region met at one edge, the number of runs along the edge minus those against it.
  std::vector<std::pair<RegionTag, std::int64_t>> net;
  std::optional<Opening> open;
  for_each_edge(runs, [&](std::size_t b, std::size_t e) {
    if (open) return;
    net.clear();
    const auto add = [&](RegionTag r, std::int64_t d) {
      for (auto& [q, n] : net) {
        if (q == r) {
          n += d;
          return;
        }
      }
      net.emplace_back(r, d);
    };
    for (std::size_t i = b; i < e; ++i) {
      const std::uint32_t k = runs[i].k / 3;
      const std::uint32_t a = triangles[k][runs[i].k % 3];
      // The triangle as it stands faces out of regions[k][1], into regions[k][0].
      const std::int64_t d = a == runs[i].lo ? 1 : -1;
      add(regions[k][1], d);
      add(regions[k][0], -d);
    }
    for (const auto& [r, n] : net) {
      if (n == 0) continue;
      for (std::size_t i = b; i < e && !open; ++i) {
        const std::uint32_t k = runs[i].k / 3;
        if (regions[k][0] == r || regions[k][1] == r) open = Opening{k, r, {runs[b].lo, runs[b].hi}};
      }
      return;
    }
  });
  return open;
}

// Removes the pockets that the rounding flattened: a connected piece of one region's
// closed boundary that encloses at most the weld tolerance times its area (a mean
// thickness of twice the tolerance: the sliver between two surfaces that cross is a
// wedge, closed to nothing along the crossing), made of a front layer (faces with the
// region behind them) and a rear layer (faces with the region in front of them). The two
// layers bound the same outline. When every front face has one region x in front of it,
// the front layer goes and the rear layer has x in front of it where it had the pocket;
// otherwise, when every rear face has one region y behind it, the rear layer goes and
// the front layer has y behind it. Every region stays closed and only the pocket's
// volume is lost; a face left with one region on both sides goes too. The rear layer is
// preferred: it is the face of the solid the pocket lay against, as where stacked layers
// flattened into one. A pocket whose layers both meet several regions stays (it needs an
// overlay of the two layers), and so does one with a triangle already edited for
// another pocket. Gives the number of pockets removed.
std::size_t flatten_pockets(const std::vector<Vec3>& vertices, double tol, const std::vector<Run>& runs,
                            std::vector<Tri3>& triangles, std::vector<FaceTag>& tags, std::vector<SurfaceRef>& surfaces,
                            std::vector<std::array<RegionTag, 2>>& regions) {
  const std::size_t n = triangles.size();
  // Node 2k + s stands for triangle k as a face of the region on its side s.
  tolvex::UnionFind sets(2 * n);
  for_each_edge(runs, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) {
      const std::uint32_t ki = runs[i].k / 3;
      for (std::size_t j = b; j < i; ++j) {
        const std::uint32_t kj = runs[j].k / 3;
        for (int si = 0; si < 2; ++si) {
          for (int sj = 0; sj < 2; ++sj) {
            if (regions[ki][si] == regions[kj][sj]) sets.join_low(2 * ki + si, 2 * kj + sj);
          }
        }
      }
    }
  });
  struct Piece {
    double volume = 0.0;
    double area = 0.0;
    Vec3 origin{};
    bool seen = false;
  };
  std::vector<Piece> pieces(2 * n);
  std::vector<std::uint32_t> roots;
  for (std::size_t k = 0; k < n; ++k) {
    if (regions[k][0] == regions[k][1]) continue;
    const Tri3& t = triangles[k];
    for (int s = 0; s < 2; ++s) {
      const std::uint32_t root = sets.find(static_cast<std::uint32_t>(2 * k) + static_cast<std::uint32_t>(s));
      Piece& p = pieces[root];
      if (!p.seen) {
        p.seen = true;
        p.origin = vertices[t[0]];
        roots.push_back(root);
      }
      // Each piece's volume about a corner of its own, so that a flat pocket far from the
      // origin does not sum large terms that cancel.
      const Vec3 a = vec::sub(vertices[t[0]], p.origin);
      const Vec3 b = vec::sub(vertices[t[1]], p.origin);
      const Vec3 c = vec::sub(vertices[t[2]], p.origin);
      const double v = vec::dot(a, vec::cross(b, c)) / 6.0;
      // As it stands the triangle faces out of the region on its side 1.
      p.volume += s == 1 ? v : -v;
      const Vec3 x = vec::cross(vec::sub(b, a), vec::sub(c, a));
      p.area += std::sqrt(vec::dot(x, x)) / 2.0;
    }
  }
  std::sort(roots.begin(), roots.end());
  std::vector<std::vector<std::uint32_t>> members(2 * n);
  for (std::size_t k = 0; k < n; ++k) {
    if (regions[k][0] == regions[k][1]) continue;
    for (std::uint32_t s = 0; s < 2; ++s) {
      const std::uint32_t node = static_cast<std::uint32_t>(2 * k) + s;
      const std::uint32_t root = sets.find(node);
      const Piece& p = pieces[root];
      if (p.area > 0.0 && std::fabs(p.volume) <= tol * p.area) members[root].push_back(node);
    }
  }
  std::vector<bool> touched(n, false);
  std::vector<bool> gone(n, false);
  std::size_t removed = 0;
  for (const std::uint32_t root : roots) {
    const std::vector<std::uint32_t>& nodes = members[root];
    if (nodes.empty()) continue;
    // Per layer (0 rear, 1 front), the region across it, while it is one region.
    std::array<std::optional<RegionTag>, 2> across;
    std::array<bool, 2> uniform{true, true};
    bool free = true;
    for (const std::uint32_t node : nodes) {
      const std::uint32_t k = node / 2;
      const std::uint32_t s = node % 2;
      const RegionTag other = regions[k][1 - s];
      if (touched[k]) free = false;
      if (across[s] && *across[s] != other) uniform[s] = false;
      across[s] = other;
    }
    if (!free || !across[0] || !across[1] || !(uniform[0] || uniform[1])) continue;
    // The layer across from one region stays and takes that region where the pocket was.
    const std::uint32_t keep = uniform[1] ? 0 : 1;
    const RegionTag fill = *across[1 - keep];
    for (const std::uint32_t node : nodes) {
      const std::uint32_t k = node / 2;
      const std::uint32_t s = node % 2;
      touched[k] = true;
      if (s != keep || regions[k][1 - s] == fill) {
        gone[k] = true;
      } else {
        regions[k][s] = fill;
      }
    }
    ++removed;
  }
  if (removed == 0) return 0;
  drop_triangles([&gone](std::size_t k) { return gone[k]; }, triangles, tags, surfaces, regions);
  return removed;
}

// Whether the 27 cells around a key can be addressed without leaving the key range.
bool inner_key(const CellKey3& c) {
  for (const std::int64_t k : c) {
    if (k == kKeyMin || k == kKeyMax) return false;
  }
  return true;
}

// The vertices of a uniform grid's cells, each cell's ascending, in one array sorted by cell
// and found through an open-addressed table of the occupied cells: a hashed list per cell
// cost more to build and free than all the look-ups of the features and corners.
class CellTable {
 public:
  using Key = CellKey3;

  explicit CellTable(std::vector<std::pair<Key, std::uint32_t>> items) {
    std::sort(items.begin(), items.end());
    ids_.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i == 0 || items[i].first != items[i - 1].first) {
        keys_.push_back(items[i].first);
        start_.push_back(static_cast<std::uint32_t>(i));
      }
      ids_.push_back(items[i].second);
    }
    start_.push_back(static_cast<std::uint32_t>(items.size()));
    std::size_t size = 16;
    while (size < 2 * keys_.size()) size *= 2;
    mask_ = size - 1;
    slots_.assign(size, kEmpty);
    for (std::uint32_t c = 0; c < keys_.size(); ++c) {
      std::size_t i = home(keys_[c]);
      while (slots_[i] != kEmpty) i = (i + 1) & mask_;
      slots_[i] = c;
    }
  }

  // The vertices of the cell, ascending; none for a cell without any.
  std::span<const std::uint32_t> at(const Key& k) const {
    for (std::size_t i = home(k);; i = (i + 1) & mask_) {
      const std::uint32_t c = slots_[i];
      if (c == kEmpty) return {};
      const Key& o = keys_[c];
      if (o[0] == k[0] && o[1] == k[1] && o[2] == k[2]) return {ids_.data() + start_[c], ids_.data() + start_[c + 1]};
    }
  }

 private:
  static constexpr std::uint32_t kEmpty = 0xffffffffu;
  std::size_t home(const Key& k) const { return static_cast<std::size_t>(tolvex::hash_words(k)) & mask_; }

  std::vector<Key> keys_;
  std::vector<std::uint32_t> start_, ids_, slots_;
  std::size_t mask_ = 0;
};

// Calls f(w) for the items of the 27 cells around c, dx outermost, dz innermost, each
// cell's items ascending, until f returns true.
template <class F>
void scan27(const CellTable& grid, const CellTable::Key& c, F&& f) {
  for (std::int64_t dx = -1; dx <= 1; ++dx)
    for (std::int64_t dy = -1; dy <= 1; ++dy)
      for (std::int64_t dz = -1; dz <= 1; ++dz) {
        for (const std::uint32_t w : grid.at({c[0] + dx, c[1] + dy, c[2] + dz})) {
          if (f(w)) return;
        }
      }
}

CellKey3 cell_of(const Vec3& p, double c) {
  return {tolvex::saturating_cast<std::int64_t>(std::floor(p[0] / c)),
          tolvex::saturating_cast<std::int64_t>(std::floor(p[1] / c)),
          tolvex::saturating_cast<std::int64_t>(std::floor(p[2] / c))};
}

using vec::dist2;

// Feature segments become chains of complex edges: from the vertex at one end, step to
// the neighbour that advances least (but does advance) along the segment while staying within a
// thin cylinder about it, until the vertex at the other end is reached.
std::vector<std::array<std::uint32_t, 2>> feature_edges(const std::vector<Vec3>& vertices,
                                                        const std::vector<Tri3>& triangles,
                                                        const std::vector<std::array<Vec3, 2>>& segments, double tol) {
  // The neighbours of vertex v, ascending and distinct: nbr[first[v] .. first[v + 1]).
  std::vector<std::uint32_t> first(vertices.size() + 1, 0);
  for (const Tri3& t : triangles) {
    for (const std::uint32_t v : t) first[v + 1] += 2;
  }
  for (std::size_t v = 0; v < vertices.size(); ++v) first[v + 1] += first[v];
  std::vector<std::uint32_t> nbr(first.back());
  {
    std::vector<std::uint32_t> fill(first.begin(), first.end() - 1);
    for (const Tri3& t : triangles) {
      for (int i = 0; i < 3; ++i) {
        const std::uint32_t a = t[i], b = t[(i + 1) % 3];
        nbr[fill[a]++] = b;
        nbr[fill[b]++] = a;
      }
    }
  }
  const double cell = std::fmax(tol, std::numeric_limits<double>::min());
  std::vector<std::pair<CellTable::Key, std::uint32_t>> items;
  std::uint32_t kept = 0;
  for (std::size_t v = 0; v < vertices.size(); ++v) {
    const auto b = nbr.begin() + first[v], e = nbr.begin() + first[v + 1];
    first[v] = kept;
    if (b == e) continue;
    std::sort(b, e);
    const auto end = std::unique(b, e);
    for (auto it = b; it != end; ++it) nbr[kept++] = *it;
    items.push_back({cell_of(vertices[v], cell), static_cast<std::uint32_t>(v)});
  }
  first.back() = kept;
  nbr.resize(kept);
  const CellTable grid(std::move(items));
  const auto neighbours = [&](std::uint32_t v) {
    return std::span<const std::uint32_t>(nbr.data() + first[v], nbr.data() + first[v + 1]);
  };
  const auto find = [&](const Vec3& p) -> std::optional<std::uint32_t> {
    const CellKey3 c = cell_of(p, cell);
    if (!inner_key(c)) return std::nullopt;
    std::optional<std::uint32_t> hit;
    scan27(grid, c, [&](std::uint32_t w) {
      const Vec3& q = vertices[w];
      if (std::fabs(q[0] - p[0]) <= tol && std::fabs(q[1] - p[1]) <= tol && std::fabs(q[2] - p[2]) <= tol) {
        hit = w;
        return true;
      }
      return false;
    });
    return hit;
  };

  std::vector<std::array<std::uint32_t, 2>> out;
  std::vector<std::array<std::uint32_t, 2>> chain;
  for (const auto& [p, q] : segments) {
    const std::optional<std::uint32_t> va = find(p);
    const std::optional<std::uint32_t> vb = find(q);
    const Vec3 d{q[0] - p[0], q[1] - p[1], q[2] - p[2]};
    const double len2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    if (!va || !vb || len2 == 0.0 || *va == *vb) continue;
    const double width = std::sqrt(len2) * 1e-9 + tol;
    chain.clear();
    std::uint32_t cur = *va;
    double t_prev = 0.0;
    bool ok = true;
    while (cur != *vb) {
      std::optional<std::uint32_t> best;
      double best_t = 0.0;
      for (const std::uint32_t w : neighbours(cur)) {
        const Vec3& x = vertices[w];
        const Vec3 xp{x[0] - p[0], x[1] - p[1], x[2] - p[2]};
        const double t = (xp[0] * d[0] + xp[1] * d[1] + xp[2] * d[2]) / len2;
        if (!(t <= 1.000000001 && t > t_prev)) continue;
        const Vec3 foot{p[0] + t * d[0], p[1] + t * d[1], p[2] + t * d[2]};
        if (!(std::sqrt(dist2(x, foot)) <= width)) continue;
        if (!best || t < best_t) {
          best = w;
          best_t = t;
        }
      }
      if (!best) {
        ok = false;
        break;
      }
      chain.push_back({std::min(cur, *best), std::max(cur, *best)});
      t_prev = best_t;
      cur = *best;
    }
    if (ok) out.insert(out.end(), chain.begin(), chain.end());
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<std::uint32_t> corner_vertices(const std::vector<Vec3>& vertices, const std::vector<Tri3>& triangles,
                                           const Scene& scene, double tol) {
  std::vector<bool> used(vertices.size(), false);
  for (const Tri3& t : triangles) {
    for (const std::uint32_t v : t) used[v] = true;
  }
  const double cell = 4.0 * std::fmax(tol, 1e-300);
  std::vector<std::pair<CellTable::Key, std::uint32_t>> items;
  for (std::size_t v = 0; v < vertices.size(); ++v) {
    if (used[v]) items.push_back({cell_of(vertices[v], cell), static_cast<std::uint32_t>(v)});
  }
  const CellTable grid(std::move(items));
  std::vector<std::uint32_t> out;
  const auto match = [&](const Vec3& p) {
    const CellKey3 c = cell_of(p, cell);
    if (!inner_key(c)) return;
    std::optional<std::uint32_t> best;
    double best_d = 0.0;
    scan27(grid, c, [&](std::uint32_t w) {
      const double d = std::sqrt(dist2(vertices[w], p));
      if (d <= tol && (!best || d < best_d)) {
        best = w;
        best_d = d;
      }
      return false;
    });
    if (best) out.push_back(*best);
  };
  for (const Faceted& s : scene.solids) {
    for (const Vec3& p : s.points) match(p);
  }
  for (const auto& [s, tag] : scene.sheets) {
    for (const Vec3& p : s.points) match(p);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

bool is_zero_orient(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d) {
  return tolvex::orient3d(a.data(), b.data(), c.data(), d.data()) == 0.0;
}

}  // namespace

std::expected<TaggedPlc, AssembleError> Scene::assemble_exact() const {
  namespace log = exact::log;
  if (auto e = detail::out_of_range_input(*this)) return std::unexpected(std::move(*e));
  TaggedPlc plc;

  // 1. Inputs: one facet per flat face, one per remaining triangle.
  std::vector<csg::PlanarInput> inputs;
  std::vector<csg::Tri> reps;
  std::vector<Src> srcs;
  const std::size_t n_parts = solids.size() + sheets.size();
  for (std::size_t part = 0; part < n_parts; ++part) {
    const bool is_solid = part < solids.size();
    const Faceted& body = is_solid ? solids[part] : sheets[part - solids.size()].first;
    const std::optional<std::uint64_t> solid = is_solid ? std::optional<std::uint64_t>(part) : std::nullopt;
    const FaceTag tag = is_solid ? 0 : sheets[part - solids.size()].second;
    if (is_solid) {
      if (plc.frames.size() < part + 1) plc.frames.resize(part + 1, Frame::identity());
      plc.frames[part] = body.frame;
    }
    const auto offset = static_cast<std::uint32_t>(plc.surface_kinds.size());
    for (std::size_t k = 0; k < body.surfaces.size(); ++k) {
      plc.surface_kinds.push_back(body.surfaces[k]);
      plc.surface_solids.push_back(is_solid ? static_cast<std::uint32_t>(part) : kNoSolid);
      plc.surface_roles.push_back(static_cast<std::uint32_t>(k));
    }

    std::vector<bool> covered(body.tris.size(), false);
    for (const FlatFacet& ff : body.flats) {
      if (ff.end > body.tris.size()) detail::index_out_of_range(body.tris.size(), ff.end);
      if (ff.first > ff.end) detail::index_out_of_range(ff.end, ff.first);
      if (ff.first == ff.end) detail::index_out_of_range(ff.end, ff.first);
      const csg::Tri& first = body.tris[ff.first];
      bool planar = true;
      const auto test = [&](const Vec3& x) {
        if (planar && !is_zero_orient(first.a, first.b, first.c, x)) planar = false;
      };
      for (const Vec3& x : ff.polygon.outer()) test(x);
      for (const auto& hole : ff.polygon.holes()) {
        for (const Vec3& x : hole) test(x);
      }
      for (std::size_t j = ff.first; j < ff.end && planar; ++j) {
        test(body.tris[j].a);
        test(body.tris[j].b);
        test(body.tris[j].c);
      }
      if (!planar) {
        log::stat("assemble.nonplanar_flats", 1.0);
        continue;
      }
      std::fill(covered.begin() + static_cast<std::ptrdiff_t>(ff.first),
                covered.begin() + static_cast<std::ptrdiff_t>(ff.end), true);
      reps.push_back(first);
      inputs.push_back(csg::PlanarInput{ff.polygon, std::vector<csg::Tri>(body.tris.begin() + static_cast<std::ptrdiff_t>(ff.first),
                                                                         body.tris.begin() + static_cast<std::ptrdiff_t>(ff.end))});
      srcs.push_back(Src{solid, tag, offset + ff.surface});
    }
    for (std::size_t j = 0; j < body.tris.size(); ++j) {
      if (covered[j]) continue;
      const csg::Tri& t = body.tris[j];
      reps.push_back(t);
      inputs.push_back(csg::PlanarInput{csg::PlanarFacet({t.a, t.b, t.c}), {t}});
      srcs.push_back(Src{solid, tag, offset + detail::checked(body.tri_surface, j)});
    }
  }

  // 2. Arrangement.
  auto t0 = Clock::now();
  std::optional<log::Progress> progress(std::in_place, "assemble.arrange");
  std::expected<csg::Arrangement, csg::ArrangeError> arranged = csg::arrange_facets(inputs);
  progress.reset();
  auto t1 = Clock::now();
  if (!arranged) {
    const Src& src = detail::checked(srcs, arranged.error().facet);
    if (src.solid) return std::unexpected(AssembleError::solid(*src.solid, std::move(arranged.error().message)));
    return std::unexpected(AssembleError::sheet(src.tag, std::move(arranged.error().message)));
  }
  const csg::Arrangement& arr = *arranged;
  log::stage("assemble.arrange", seconds(t0, t1));
  log::stat("assemble.input_facets", static_cast<double>(inputs.size()));
  const auto t_classify = Clock::now();
  progress.emplace("assemble.classify_emit");

  // 3. Boxes.
  csg::Box6 bounds{kMax, kMax, kMax, -kMax, -kMax, -kMax};
  for (const csg::PlanarInput& in : inputs) {
    for (const csg::Tri& t : in.tris) {
      for (const Vec3* v : {&t.a, &t.b, &t.c}) {
        for (int d = 0; d < 3; ++d) {
          bounds[d] = std::fmin(bounds[d], (*v)[d]);
          bounds[d + 3] = std::fmax(bounds[d + 3], (*v)[d]);
        }
      }
    }
  }
  const double pad = csg::longest_side(bounds) * 1e-6;
  std::vector<csg::Box6> padded(solids.size());
  std::vector<csg::TriBoxes> tri_boxes(solids.size());
  tolvex::parallel_for_each(solids.size(), [&](std::size_t i) {
    csg::Box6 b{kMax, kMax, kMax, -kMax, -kMax, -kMax};
    for (const csg::Tri& t : solids[i].tris) {
      for (const Vec3* v : {&t.a, &t.b, &t.c}) {
        for (int d = 0; d < 3; ++d) {
          b[d] = std::fmin(b[d], (*v)[d] - pad);
          b[d + 3] = std::fmax(b[d + 3], (*v)[d] + pad);
        }
      }
    }
    padded[i] = b;
    tri_boxes[i] = csg::TriBoxes::build(solids[i].tris, pad);
  });

  // 4. Side classification, one job per piece.
  std::vector<std::array<std::uint32_t, 2>> jobs;
  for (std::size_t f = 0; f < arr.triangulations.size(); ++f) {
    for (std::size_t t = 0; t < arr.triangulations[f].tris.size(); ++t) {
      jobs.push_back({static_cast<std::uint32_t>(f), static_cast<std::uint32_t>(t)});
    }
  }
  SideInputs side_in;
  side_in.arrangement = &arr;
  side_in.srcs = &srcs;
  side_in.reps = &reps;
  side_in.scene = this;
  side_in.tri_boxes = &tri_boxes;
  side_in.bounds = bounds;
  side_in.padded = &padded;
  // The general walk over every solid stays for the tests to hold the grid's to.
  const SolidBoxes solid_boxes = SolidBoxes::build(detail::PieceByPiece::active() ? std::vector<csg::Box6>{} : padded);
  if (!detail::PieceByPiece::active()) side_in.solid_boxes = &solid_boxes;
  std::vector<FacetForms> forms(detail::PieceByPiece::active() ? 0 : arr.triangulations.size());
  if (!detail::PieceByPiece::active()) side_in.forms = &forms;
  // The nearest doubles of every point, once: the representatives and the pool read them
  // for each piece at the point, and the rounding for each pooled point. The facet
  // triangulations hand over those they worked out.
  std::vector<std::vector<std::optional<Vec3>>> approx(arr.triangulations.size());
  tolvex::parallel_for(arr.triangulations.size(), [&](std::size_t b, std::size_t e) {
    for (std::size_t f = b; f < e; ++f) {
      const auto& points = arr.triangulations[f].points;
      auto& kept = arranged->triangulations[f].approx;
      if (kept.size() == points.size()) {
        approx[f] = std::move(kept);
        continue;
      }
      approx[f].reserve(points.size());
      for (const exact::Point3& p : points) approx[f].push_back(p.approx());
    }
  }, 16);
  side_in.approx = &approx;
  std::vector<std::array<RegionTag, 2>> sides(jobs.size());
  if (detail::PieceByPiece::active()) {
    log::in_batches(jobs.size(), "pieces placed", [&](std::size_t b, std::size_t e) {
      tolvex::parallel_for_each(e - b, [&](std::size_t i) { sides[b + i] = classify_sides(jobs[b + i][0], jobs[b + i][1], side_in); });
      return true;
    });
  } else {
    // The first piece of each patch's leader is classified first and hands the winding
    // numbers of its own solid, as it works them out, to every piece of the patch; a
    // leader whose piece never asked its own solid (later solids claimed both sides)
    // asks for them then.
    const std::vector<std::uint32_t> leader = detail::patch_leaders(inputs, srcs, arr, side_in);
    std::vector<std::size_t> first_job(arr.triangulations.size() + 1, 0);
    for (std::size_t f = 0; f < arr.triangulations.size(); ++f)
      first_job[f + 1] = first_job[f] + arr.triangulations[f].tris.size();
    std::vector<std::uint32_t> heads;
    for (std::size_t f = 0; f < leader.size(); ++f) {
      if (leader[f] == f && !arr.triangulations[f].tris.empty()) heads.push_back(static_cast<std::uint32_t>(f));
    }
    using Winding = std::optional<std::pair<std::int64_t, std::int64_t>>;
    std::vector<Winding> heard(heads.size());
    tolvex::parallel_for_each(heads.size(), [&](std::size_t k) {
      const std::size_t f = heads[k];
      sides[first_job[f]] = classify_sides(f, 0, side_in, &heard[k]);
      if (!heard[k]) heard[k] = own_winding(f, 0, side_in);
    });
    std::vector<Winding> own(arr.triangulations.size());
    for (std::size_t k = 0; k < heads.size(); ++k) own[heads[k]] = heard[k];
    for (std::size_t f = 0; f < leader.size(); ++f) {
      if (leader[f] != detail::kNoLeader) own[f] = own[leader[f]];
    }
    side_in.own_winding = &own;
    log::in_batches(jobs.size(), "pieces placed", [&](std::size_t b, std::size_t e) {
      tolvex::parallel_for_each(e - b, [&](std::size_t i) {
        const std::size_t k = b + i;
        const auto [f, t] = jobs[k];
        if (t == 0 && leader[f] == f) return;
        sides[k] = classify_sides(f, t, side_in);
      });
      return true;
    });
    side_in.own_winding = nullptr;
  }

  // 5. Emission.
  csg::VertexPool pool;
  std::vector<Vec3> raw;  // per pooled point, its nearest doubles
  TriLists emitted;
  emitted.index.reserve(jobs.size());
  for (std::size_t k = 0; k < jobs.size(); ++k) {
    const auto [f, t] = jobs[k];
    const Src& src = srcs[f];
    const auto [r0, r1] = sides[k];
    if (src.solid && r0 == r1) continue;
    const csg::FacetTriangulation& ft = arr.triangulations[f];
    const auto& c = ft.tris[t];
    Tri3 ids{};
    for (int i = 0; i < 3; ++i) {
      const std::optional<Vec3>& a = detail::checked(approx[f], c[i]);
      if (!a) throw InternalError("valid point");
      ids[i] = static_cast<std::uint32_t>(pool.insert(detail::checked(ft.points, c[i]), *a));
      if (raw.size() < pool.size()) raw.push_back(*a);
    }
    emitted.add(ids, src.tag, src.surface, {r0, r1});
  }
  progress.reset();
  log::stage("assemble.classify_emit", seconds(t_classify, Clock::now()));

  // 7. Rounding: the pooled points' nearest doubles, gathered as they were pooled.
  const std::vector<exact::Point3>& pts = pool.points();
  std::vector<std::vector<std::optional<Vec3>>>().swap(approx);

  // 8. Weld tolerance: the snap's, which grows with how far out the points lie. Pieces
  // that meet in one place at the origin meet far from it only to the coordinates'
  // rounding there: a turned sheet's two triangles lie in planes a unit in the last place
  // apart, and a box's edge crosses them at two points some 4e-12 apart 3e4 out, more
  // than 1e-12 of a small model's diagonal. Left apart, the two make an edge that short,
  // and the faces beside it cross themselves.
  Vec3 lo{kMax, kMax, kMax};
  Vec3 hi{-kMax, -kMax, -kMax};
  for (const Vec3& p : raw) vec::grow(lo, hi, p);
  const double tol = raw.empty() ? std::numeric_limits<double>::infinity() : detail::snap_tolerance(lo, hi);

  // 9. Weld: exact input vertices claim their positions before intersection points do.
  const std::vector<std::uint32_t> remap =
      weld_points(raw, tol, plc.vertices, [&](std::size_t i) { return pts[i].is_explicit(); });

  // 10. Rebuild over the welded vertices. Pieces that were apart in the exact
  // arrangement may now share their corners: the copies of one piece (its faces of two
  // solids that touch) agree on their regions and merge, while the layers of a sliver
  // that the rounding flattened (two surfaces closer than the tolerance) are stacked
  // into one triangle between the outermost regions of the stack.
  TriLists welded;
  welded.index.reserve(emitted.triangles.size());
  std::vector<Stacked> stacked;
  for (std::size_t k = 0; k < emitted.triangles.size(); ++k) {
    const Tri3& e = emitted.triangles[k];
    const Tri3 t{remap[e[0]], remap[e[1]], remap[e[2]]};
    if (t[0] == t[1] || t[1] == t[2] || t[2] == t[0]) continue;
    const Vec3& p0 = plc.vertices[t[0]];
    const Vec3& p1 = plc.vertices[t[1]];
    const Vec3& p2 = plc.vertices[t[2]];
    const Vec3 u{p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
    const Vec3 v{p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
    if (u[1] * v[2] - u[2] * v[1] == 0.0 && u[2] * v[0] - u[0] * v[2] == 0.0 && u[0] * v[1] - u[1] * v[0] == 0.0) {
      continue;
    }
    if (const std::uint32_t* at = welded.index.find(sorted(t))) {
      const std::array<RegionTag, 2>& first = welded.regions[*at];
      if (facing(welded.triangles[*at], t, emitted.regions[k]) != first) {
        stacked.push_back({*at, t, emitted.tags[k], emitted.surfaces[k], emitted.regions[k]});
        continue;
      }
    }
    welded.add(t, emitted.tags[k], emitted.surfaces[k], emitted.regions[k]);
  }
  if (!stacked.empty()) {
    if (auto bad = flatten_stacks(welded, stacked, plc.surface_solids)) return std::unexpected(std::move(*bad));
  }
  emitted = {};
  plc.triangles = std::move(welded.triangles);
  plc.tags = std::move(welded.tags);
  plc.surfaces = std::move(welded.surfaces);
  plc.regions = std::move(welded.regions);

  // 11. T-junctions. A repair that does not settle leaves a usable complex; it is
  // reported, not refused.
  // The lists as the weld left them, for a repair that goes round in circles.
  TriLists before;
  before.triangles = plc.triangles;
  before.tags = plc.tags;
  before.surfaces = plc.surfaces;
  before.regions = plc.regions;
  const bool settled = [&] {
    auto r = repair_t_junctions(plc.vertices, tol, plc.triangles, plc.tags, plc.surfaces, plc.regions);
    if (!r) log::event(log::Level::Warn, "assemble", r.error().message);
    return r.has_value();
  }();

  // A region left open by the rounding cannot be meshed: that is the assembly's error, not
  // a complex handed on with a warning. Pockets the rounding flattened go once every
  // region is known to close.
  std::vector<Run> runs = edge_runs(plc.triangles, plc.regions);
  std::optional<Opening> open = open_boundary(plc.triangles, plc.regions, runs);
  // Two solids touching on a curved face, a hair apart (a part placed by a file's last
  // digits), leave rows of points a little way apart along nearly the same line: each
  // round splits an edge at a point of the other row and takes the sliver that leaves,
  // which the next round undoes, and the rounds stop on a list that opens a region. What
  // the weld left closes every region, its near T-junctions the points' own.
  if (open && !settled) {
    std::vector<Run> runs0 = edge_runs(before.triangles, before.regions);
    if (!open_boundary(before.triangles, before.regions, runs0)) {
      plc.triangles = std::move(before.triangles);
      plc.tags = std::move(before.tags);
      plc.surfaces = std::move(before.surfaces);
      plc.regions = std::move(before.regions);
      runs = std::move(runs0);
      open.reset();
    }
  }
  before = {};
  if (!open && flatten_pockets(plc.vertices, tol, runs, plc.triangles, plc.tags, plc.surfaces, plc.regions) > 0) {
    runs = edge_runs(plc.triangles, plc.regions);
    open = open_boundary(plc.triangles, plc.regions, runs);
  }
  std::vector<Run>().swap(runs);
  if (open) {
    const Vec3& a = plc.vertices[open->edge[0]];
    const Vec3& b = plc.vertices[open->edge[1]];
    return std::unexpected(error_of(
        plc.surface_solids, plc.surfaces[open->triangle], plc.tags[open->triangle],
        tolvex::format("region {} does not close once its points are rounded to doubles: its boundary is open along "
                       "the edge from ({}, {}, {}) to ({}, {}, {})",
                       open->region, a[0], a[1], a[2], b[0], b[1], b[2])));
  }

  // 12-14. Features, corners, edge curves.
  std::vector<std::array<Vec3, 2>> segments;
  for (const Faceted& s : solids) segments.insert(segments.end(), s.features.begin(), s.features.end());
  for (const auto& [s, tag] : sheets) segments.insert(segments.end(), s.features.begin(), s.features.end());
  plc.features = feature_edges(plc.vertices, plc.triangles, segments, tol);
  plc.corners = corner_vertices(plc.vertices, plc.triangles, *this, tol);
  for (const Faceted& s : solids) plc.edge_curves.insert(plc.edge_curves.end(), s.curves.begin(), s.curves.end());
  for (const auto& [s, tag] : sheets) plc.edge_curves.insert(plc.edge_curves.end(), s.curves.begin(), s.curves.end());

  // 15.
  log::stat("plc.vertices", static_cast<double>(plc.vertices.size()));
  log::stat("plc.triangles", static_cast<double>(plc.triangles.size()));
  log::stat("plc.features", static_cast<double>(plc.features.size()));
  return plc;
}

}  // namespace tolvex::geom
