#include "tet/mesher/blocks.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "brep/build.hpp"
#include "brep/index.hpp"
#include "exact/log.hpp"
#include "geom/build/sheet.hpp"
#include "geom/scene/scene.hpp"
#include "geom/vec.hpp"
#include "platform/cast.hpp"
#include "platform/checked.hpp"
#include "platform/error.hpp"
#include "platform/fmt.hpp"
#include "platform/parallel.hpp"
#include "tet/sizing/tree.hpp"

namespace tolvex::tet {
namespace blocks {

namespace {

namespace log = exact::log;
using brep::kNone;

// A size read at a vertex never exceeds this, so that clearances stay finite.
constexpr double kSizeCap = 1e300;
// Clearances of candidates are counted in local sizes, capped here and required to reach 1.
constexpr double kClearanceCap = 4.0;
constexpr double kClearanceMin = 1.0;

std::vector<double> box_vector(const Point& p) { return {p[0], p[1], p[2]}; }

double sum_of(const std::array<double, kSlabs>& w) {
  double s = 0.0;
  for (double x : w) s += x;
  return s;
}

// The position below which a fraction q of the slab estimates lie, interpolated inside the
// slab that reaches it; the box's top when none does.
double quantile(const std::array<double, kSlabs>& w, double total, double q, double lo, double extent, double hi) {
  const double want = q * total;
  double sum = 0.0;
  for (std::size_t i = 0; i < kSlabs; ++i) {
    const double before = sum;
    sum += w[i];
    if (w[i] > 0 && sum >= want) {
      return lo + (extent / static_cast<double>(kSlabs)) * ((want - before) / w[i] + static_cast<double>(i));
    }
  }
  return hi;
}

struct Cell {
  Point min{};
  Point max{};
  std::vector<std::uint32_t> ids;
};

struct Candidate {
  std::size_t axis = 0;
  double pos = 0.0;
  double clearance = 0.0;
  double balance = 0.0;
};

// The walk of the plan for a sheet triangle near a cut plane of axis k: on such a plane the
// triangle goes to the side `high` says, everywhere else where its centroid lies.
std::uint32_t walk_sheet(const Plan& plan, const Point& c, std::size_t k, bool high) {
  std::uint32_t node = 0;
  for (;;) {
    const PlanNode& n = checked(plan.nodes, node);
    if (const Leaf* leaf = std::get_if<Leaf>(&n)) return leaf->block;
    const Split& s = std::get<Split>(n);
    const bool on_plane = s.axis == k && std::fabs(c[k] - s.pos) <= plan.tol;
    const bool up = on_plane ? high : c[s.axis] > s.pos;
    node = up ? s.high : s.low;
  }
}

Point centroid(const geom::TaggedPlc& plc, std::uint32_t t) {
  const auto& tri = checked(plc.triangles, t);
  const auto& a = checked(plc.vertices, tri[0]);
  const auto& b = checked(plc.vertices, tri[1]);
  const auto& c = checked(plc.vertices, tri[2]);
  return {(a[0] + b[0] + c[0]) / 3, (a[1] + b[1] + c[1]) / 3, (a[2] + b[2] + c[2]) / 3};
}

std::uint32_t role_of(const geom::TaggedPlc& plc, std::uint32_t t) {
  return checked(plc.surface_roles, checked(plc.surfaces, t));
}

using geom::vec::dist2;

// The point halfway along a polyline by arc length, zero-length pieces skipped.
Point halfway(const std::vector<brep::V3>& pts) {
  if (pts.empty()) return {0.0, 0.0, 0.0};
  double total = 0.0;
  for (std::size_t i = 1; i < pts.size(); ++i) total += std::sqrt(dist2(pts[i - 1], pts[i]));
  const double want = 0.5 * total;
  double walked = 0.0;
  for (std::size_t i = 1; i < pts.size(); ++i) {
    const double len = std::sqrt(dist2(pts[i - 1], pts[i]));
    if (!(len > 0)) continue;
    if (walked + len >= want) {
      const double t = (want - walked) / len;
      const auto& a = pts[i - 1];
      const auto& b = pts[i];
      return {a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1]), a[2] + t * (b[2] - a[2])};
    }
    walked += len;
  }
  return pts.front();
}

// Squared distance from p to a polyline; a polyline of fewer than two samples is
// infinitely far.
double polyline_dist2(const Point& p, const std::vector<brep::V3>& pts) {
  double best = std::numeric_limits<double>::infinity();
  for (std::size_t i = 1; i < pts.size(); ++i) {
    const auto& a = pts[i - 1];
    const auto& b = pts[i];
    const Point d{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double len2 = std::fmax(d[0] * d[0] + d[1] * d[1] + d[2] * d[2], 1e-300);
    const double t =
        std::clamp(((p[0] - a[0]) * d[0] + (p[1] - a[1]) * d[1] + (p[2] - a[2]) * d[2]) / len2, 0.0, 1.0);
    const double e = dist2(p, {a[0] + t * d[0], a[1] + t * d[1], a[2] + t * d[2]});
    if (e < best) best = e;
  }
  return best;
}

// Bit patterns of a position: equal keys are the same doubles.
using Key = std::array<std::uint64_t, 3>;
Key key(const brep::V3& p) {
  return {std::bit_cast<std::uint64_t>(p[0]), std::bit_cast<std::uint64_t>(p[1]), std::bit_cast<std::uint64_t>(p[2])};
}

// Entries are combined by priority: a vertex over an edge over a face over nothing.
std::uint32_t priority(const PointClass& c) { return static_cast<std::uint32_t>(c.kind) ^ 3u; }

std::uint32_t mapped_face(const Blocks& blocks, std::uint32_t cut_face) {
  return cut_face < blocks.faces.size() ? blocks.faces[cut_face] : kNone;
}

IdList remap(const IdList& list, std::size_t count, const auto& model_id) {
  IdList out;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t o = model_id(i);
    if (o == kNone) continue;
    if (const auto value = lookup(list, o)) out.emplace_back(static_cast<std::uint32_t>(i), *value);
  }
  return out;
}

}  // namespace

std::array<double, kSlabs> work(const DomainTree& tree, const Point& min, const Point& max, std::size_t axis) {
  std::array<double, kSlabs> out{};
  const double volume = (max[0] - min[0]) * (max[1] - min[1]) * (max[2] - min[2]);
  // One 2048th of the box per sample.
  const double share = volume * std::ldexp(1.0, -11) * kTetsPerCube;
  const std::size_t a = axis % 3, n = (a + 1) % 3, p = (a + 2) % 3;
  // The slabs are summed on the pool, each in its own fixed order: every cell of a plan asks
  // for thousands of scattered look-ups in the sizing tree.
  parallel_for_each(kSlabs, [&](std::size_t j) {
    Point q{};
    q[a] = min[a] + (max[a] - min[a]) * (static_cast<double>(j) + 0.5) / static_cast<double>(kSlabs);
    double sum = 0.0;
    for (std::size_t k = 0; k < 8; ++k) {
      q[n] = min[n] + (max[n] - min[n]) * (static_cast<double>(k) + 0.5) / 8;
      for (std::size_t i = 0; i < 8; ++i) {
        q[p] = min[p] + (max[p] - min[p]) * (static_cast<double>(i) + 0.5) / 8;
        const double h = tree.size_at(q);
        if (h > 0 && std::isfinite(h)) sum += share / (h * h * h);
      }
    }
    out[j] = sum;
  });
  return out;
}

double block_target(double total, std::size_t threads) {
  double t = total / (4.0 * static_cast<double>(threads));
  if (t < kTargetMin) t = kTargetMin;
  if (t > kTargetMax) t = kTargetMax;
  return t;
}

std::uint32_t Plan::block_at(const Point& c) const {
  std::uint32_t node = 0;
  for (;;) {
    const PlanNode& n = checked(nodes, node);
    if (const Leaf* leaf = std::get_if<Leaf>(&n)) return leaf->block;
    const Split& s = std::get<Split>(n);
    node = c[s.axis] > s.pos ? s.high : s.low;
  }
}

std::uint32_t Plan::block_count() const {
  std::uint32_t n = 0;
  for (const PlanNode& node : nodes) n += std::holds_alternative<Leaf>(node) ? 1 : 0;
  return n;
}

Plan split(std::span<const geom::Vec3> vertices, const DomainTree& tree, const Point& min, const Point& max,
           double tol, double threshold) {
  const std::vector<double> sizes =
      parallel_map(vertices.size(), [&](std::size_t i) { return std::fmin(tree.size_at(vertices[i]), kSizeCap); });
  // Every vertex coordinate per axis: the assembly snaps coordinates that nearly agree to one
  // value, so a cut plane that nearly passes through any vertex (in its cell or not) would
  // move that vertex, or lie in a model face through it.
  std::array<std::vector<double>, 3> coords;
  for (std::size_t a = 0; a < 3; ++a) {
    coords[a].reserve(vertices.size());
    for (const auto& v : vertices) coords[a].push_back(v[a]);
    std::sort(coords[a].begin(), coords[a].end(), total_less);
  }
  auto on_vertex = [&](std::size_t a, double c) {
    auto it = std::lower_bound(coords[a].begin(), coords[a].end(), c - tol, total_less);
    return it != coords[a].end() && *it <= c + tol;
  };

  // A cell's cut, or none for a block, depends on the cell alone: the two halves of a cut
  // are decided side by side, and the plan is numbered afterwards in the order of a walk
  // that takes the high half before the low one.
  struct Decided {
    Point min{};
    Point max{};
    std::optional<Candidate> cut;
    std::unique_ptr<Decided> low, high;
  };
  auto decide = [&](auto& self, Cell cell) -> std::unique_ptr<Decided> {
    std::vector<std::pair<double, double>> pairs;  // (coordinate, size) of the cell's vertices
    double largest_size = 0.0;
    for (std::uint32_t id : cell.ids) largest_size = std::fmax(largest_size, sizes[id]);
    const double g = 4.0 * largest_size;
    Point extent{};
    for (int k = 0; k < 3; ++k) extent[k] = cell.max[k] - cell.min[k];
    const double half = 0.5 * std::fmax(extent[0], std::fmax(extent[1], extent[2]));

    std::optional<Candidate> best;
    bool small = false;
    for (std::size_t a = 0; a < 3 && !small; ++a) {
      if (extent[a] < half) continue;
      const auto w = work(tree, cell.min, cell.max, a);
      const double total = sum_of(w);
      if (total < threshold) {
        small = true;
        break;
      }
      const double p25 = quantile(w, total, 0.25, cell.min[a], extent[a], cell.max[a]);
      const double p50 = quantile(w, total, 0.5, cell.min[a], extent[a], cell.max[a]);
      const double p75 = quantile(w, total, 0.75, cell.min[a], extent[a], cell.max[a]);
      std::vector<double> candidates{p25, p50, p75};
      pairs.clear();
      for (std::uint32_t id : cell.ids) pairs.emplace_back(vertices[id][a], sizes[id]);
      std::stable_sort(pairs.begin(), pairs.end(), [](const auto& x, const auto& y) { return total_less(x.first, y.first); });
      if (pairs.size() >= 2) {
        // Between two neighbouring vertices, the point whose distances to them are in the
        // ratio of their sizes: as far from both as their sizes allow.
        for (std::size_t i = 1; i < pairs.size(); ++i) {
          const auto [x1, h1] = pairs[i - 1];
          const auto [x2, h2] = pairs[i];
          const double m = (x1 * h2 + x2 * h1) / (h1 + h2);
          if (p25 < m && m < p75) candidates.push_back(m);
        }
      }
      for (double c : candidates) {
        // A cut on the cell's boundary or off the numbers divides nothing.
        if (!(c > cell.min[a] && c < cell.max[a]) || on_vertex(a, c)) continue;
        // The vertices on either side of c decide most candidates of a finely faceted model,
        // whose vertices crowd closer than their sizes: a ratio below the minimum there drops
        // c whatever the others give, without scanning everything within g.
        const auto beside = std::lower_bound(pairs.begin(), pairs.end(), c,
                                             [](const auto& x, double v) { return total_less(x.first, v); });
        auto too_close = [c](const std::pair<double, double>& v) {
          return std::fabs(c - v.first) / v.second < kClearanceMin;
        };
        if ((beside != pairs.end() && too_close(*beside)) || (beside != pairs.begin() && too_close(*(beside - 1)))) {
          continue;
        }
        double clearance = kClearanceCap;
        auto it = std::lower_bound(pairs.begin(), pairs.end(), c - g,
                                   [](const auto& x, double v) { return total_less(x.first, v); });
        for (; it != pairs.end() && it->first <= c + g; ++it) {
          const double r = std::fabs(c - it->first) / it->second;
          if (r < clearance) clearance = r;
          if (clearance < kClearanceMin) break;  // dropped: the rest cannot bring it back
        }
        if (clearance < kClearanceMin) continue;
        const double balance = std::fabs(c - p50) / extent[a];
        if (!best || clearance > best->clearance || (clearance == best->clearance && balance < best->balance)) {
          best = Candidate{a, c, clearance, balance};
        }
      }
    }
    auto out = std::make_unique<Decided>();
    out->min = cell.min;
    out->max = cell.max;
    if (small || !best) return out;
    out->cut = best;
    const std::size_t a = best->axis;
    const double c = best->pos;
    Cell low{cell.min, cell.max, {}};
    Cell high{cell.min, cell.max, {}};
    for (std::uint32_t id : cell.ids) (vertices[id][a] < c ? low.ids : high.ids).push_back(id);
    cell.ids = {};
    low.max[a] = c;
    high.min[a] = c;
    parallel_invoke([&] { out->low = self(self, std::move(low)); }, [&] { out->high = self(self, std::move(high)); });
    return out;
  };
  Cell root{min, max, std::vector<std::uint32_t>(vertices.size())};
  std::iota(root.ids.begin(), root.ids.end(), 0u);
  const std::unique_ptr<Decided> decided = decide(decide, std::move(root));

  // Cells side by side decide their cuts apart, so two of them may cut one axis a hair
  // apart where their medians or vertex gaps differ only in their last digits; along the
  // cut between them the two planes leave a step that only slivers can fill. A cut within
  // an eighth of the model's mean size of a parallel one made before, with no vertex
  // coordinate between them, takes that one's plane: no vertex changes side. The boxes
  // below it follow the plane it took.
  double near = 0.0;
  {
    const double total = sum_of(work(tree, min, max, 0));
    const double volume = (max[0] - min[0]) * (max[1] - min[1]) * (max[2] - min[2]);
    const double mean = std::cbrt(volume * kTetsPerCube / total);
    if (std::isfinite(mean)) near = mean / 8.0;
  }
  auto vertex_between = [&](std::size_t a, double x, double y) {
    const double lo = std::fmin(x, y) - tol;
    auto it = std::lower_bound(coords[a].begin(), coords[a].end(), lo, total_less);
    return it != coords[a].end() && *it <= std::fmax(x, y) + tol;
  };

  Plan plan;
  plan.tol = tol;
  plan.nodes.push_back(Leaf{0});
  std::uint32_t next_block = 0;
  struct Walk {
    const Decided* cell;
    std::uint32_t node;
    Point min, max;
  };
  std::vector<Walk> stack{{decided.get(), 0, min, max}};
  while (!stack.empty()) {
    const Walk w = stack.back();
    stack.pop_back();
    const Decided* cell = w.cell;
    if (!cell->cut) {
      plan.nodes[w.node] = Leaf{next_block++};
      continue;
    }
    const std::size_t a = cell->cut->axis;
    double c = cell->cut->pos;
    double moved = near;
    for (const Cut& made : plan.cuts) {
      const double gap = std::fabs(made.pos - c);
      if (made.axis != a || gap == 0.0 || gap >= moved) continue;
      if (!(made.pos > w.min[a] && made.pos < w.max[a]) || vertex_between(a, c, made.pos)) continue;
      moved = gap;
      c = made.pos;
    }
    const auto k = static_cast<std::uint32_t>(plan.nodes.size());
    plan.nodes.push_back(Leaf{0});
    plan.nodes.push_back(Leaf{0});
    plan.nodes[w.node] = Split{a, c, k, k + 1};
    log::event(log::Level::Debug, "mesher.blocks",
               format("cut x{} = {} over {}..{}", a, c, box_vector(w.min), box_vector(w.max)));
    plan.cuts.push_back(Cut{a, c, w.min, w.max});
    Point low_max = w.max, high_min = w.min;
    low_max[a] = c;
    high_min[a] = c;
    stack.push_back(Walk{cell->low.get(), k, w.min, low_max});
    stack.push_back(Walk{cell->high.get(), k + 1, high_min, w.max});
  }
  return plan;
}

std::optional<Plan> Plan::make(std::span<const geom::Vec3> vertices, const DomainTree& tree, std::size_t threads) {
  if (vertices.empty()) return std::nullopt;
  constexpr double kInf = std::numeric_limits<double>::infinity();
  Point lo{kInf, kInf, kInf}, hi{-kInf, -kInf, -kInf};
  for (const auto& v : vertices) {
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::fmin(lo[k], v[k]);
      hi[k] = std::fmax(hi[k], v[k]);
    }
  }
  for (int k = 0; k < 3; ++k) {
    if (!(lo[k] <= hi[k])) return std::nullopt;  // every coordinate NaN on this axis
  }
  const double d = std::hypot(hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]);
  const double tol = 1e-9 * std::fmax(d, 1e-300);
  for (int k = 0; k < 3; ++k) {
    lo[k] -= 0.01 * d;
    hi[k] += 0.01 * d;
  }
  const double total = sum_of(work(tree, lo, hi, 0));
  if (total < kWholeBelow) return std::nullopt;
  const double threshold = 2.0 * block_target(total, threads);
  Plan plan = split(vertices, tree, lo, hi, tol, threshold);
  if (plan.cuts.empty()) return std::nullopt;
  log::stat("mesher.cells", static_cast<double>(plan.cuts.size() + 1));
  return plan;
}

std::vector<std::uint32_t> block_regions(geom::TaggedPlc& cut, const Plan& plan, std::size_t cut_surfaces) {
  std::vector<std::uint32_t> regions{0};
  // Looked up only: the numbering follows the triangle order, never the map's.
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> given;
  auto region = [&](std::uint32_t r, std::uint32_t b) -> std::uint32_t {
    if (r == 0) return 0;
    const auto [it, fresh] = given.try_emplace({r, b}, static_cast<std::uint32_t>(regions.size()));
    if (fresh) regions.push_back(r);
    return it->second;
  };
  const std::size_t nt = cut.triangles.size();
  if (cut.regions.size() != nt || cut.surfaces.size() != nt || cut.tags.size() != nt) {
    throw InternalError("tagged complex lists differ in length from its triangles");
  }
  std::vector<std::uint8_t> keep(nt, 1);
  for (std::size_t t = 0; t < nt; ++t) {
    const auto tri = static_cast<std::uint32_t>(t);
    const Point c = centroid(cut, tri);
    auto& [a, b] = cut.regions[t];
    if (checked(cut.surface_solids, cut.surfaces[t]) != geom::kNoSolid) {
      const std::uint32_t block = plan.block_at(c);
      a = region(a, block);
      b = region(b, block);
      continue;
    }
    if (a == 0 && b == 0) {
      // Outside every solid a cut sheet divides nothing; a sheet of the scene stays there
      // as in the model, where it is meshed as a face with the outside on both sides.
      if (cut.surfaces[t] >= cut_surfaces) keep[t] = 0;
      continue;
    }
    const auto& p0 = checked(cut.vertices, cut.triangles[t][0]);
    const auto& p1 = checked(cut.vertices, cut.triangles[t][1]);
    const auto& p2 = checked(cut.vertices, cut.triangles[t][2]);
    const Point u{p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
    const Point v{p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
    const Point n{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    std::size_t k = std::fabs(n[0]) <= std::fabs(n[1]) ? 1 : 0;
    if (!(std::fabs(n[k]) > std::fabs(n[2]))) k = 2;
    // The first region lies on the side the normal points to.
    const std::uint32_t front = walk_sheet(plan, c, k, n[k] > 0);
    const std::uint32_t back = walk_sheet(plan, c, k, !(n[k] > 0));
    a = region(a, front);
    b = region(b, back);
  }
  geom::drop_triangles([&keep](std::size_t t) { return keep[t] == 0; }, cut.triangles, cut.tags, cut.surfaces,
                       cut.regions);
  std::vector<std::uint8_t> used(cut.vertices.size(), 0);
  for (const auto& tri : cut.triangles) {
    for (std::uint32_t v : tri) checked(used, v) = 1;
  }
  auto is_used = [&](std::uint32_t v) { return v < used.size() && used[v] != 0; };
  std::erase_if(cut.features, [&](const auto& f) { return !is_used(f[0]) || !is_used(f[1]); });
  std::erase_if(cut.corners, [&](std::uint32_t v) { return !is_used(v); });
  return regions;
}

void keep_model_vertices(geom::TaggedPlc& cut, const brep::Model& model) {
  std::map<Key, std::uint32_t> at;
  for (std::size_t v = 0; v < cut.vertices.size(); ++v) at.emplace(key(cut.vertices[v]), static_cast<std::uint32_t>(v));
  for (const brep::Vertex& v : model.brep.vertices) {
    if (auto it = at.find(key(v.point)); it != at.end()) cut.corners.push_back(it->second);
  }
  std::sort(cut.corners.begin(), cut.corners.end());
  cut.corners.erase(std::unique(cut.corners.begin(), cut.corners.end()), cut.corners.end());
}

std::optional<Blocks> name(std::shared_ptr<const brep::Model> cut, std::vector<std::uint32_t> regions,
                           const brep::Model& model) {
  const brep::Brep& cb = cut->brep;
  const brep::Brep& mb = model.brep;
  const geom::TaggedPlc& cp = cut->plc;
  const geom::TaggedPlc& mp = model.plc;
  Blocks out;
  out.regions = std::move(regions);

  std::vector<std::uint32_t> owner(mp.triangles.size(), kNone);
  for (std::size_t f = 0; f < mb.faces.size(); ++f) {
    for (std::uint32_t t : mb.faces[f].facets) checked(owner, t) = static_cast<std::uint32_t>(f);
  }
  // The cut sheets come after everything of the scene, so their surface kinds come last.
  const std::size_t scene_surfaces = mp.surface_kinds.size();
  auto cut_sheet = [&](const brep::Face& f) { return f.surface >= scene_surfaces; };

  const auto index = model.index();
  out.faces.assign(cb.faces.size(), kNone);
  for (std::size_t f = 0; f < cb.faces.size(); ++f) {
    const brep::Face& face = cb.faces[f];
    if (face.facets.empty() || cut_sheet(face)) continue;
    const std::uint32_t t = face.facets.front();
    const std::uint32_t role = role_of(cp, t);
    const auto hit = index->nearest_where(centroid(cp, t), [&](std::uint32_t id) { return role_of(mp, id) == role; });
    if (hit) out.faces[f] = checked(owner, hit->facet);
  }

  std::vector<std::vector<std::uint32_t>> face_edges(mb.faces.size());
  for (std::size_t e = 0; e < mb.edges.size(); ++e) {
    for (brep::CoEdgeId c : mb.edges[e].coedges) {
      checked(face_edges, checked(mb.coedges, c).face).push_back(static_cast<std::uint32_t>(e));
    }
  }
  out.edges.assign(cb.edges.size(), PointClass::interior());
  for (std::size_t e = 0; e < cb.edges.size(); ++e) {
    const brep::Edge& edge = cb.edges[e];
    if (edge.coedges.empty()) continue;
    std::vector<std::uint32_t> entries;
    for (brep::CoEdgeId c : edge.coedges) entries.push_back(checked(out.faces, checked(cb.coedges, c).face));
    const auto named = std::find_if(entries.begin(), entries.end(), [](std::uint32_t x) { return x != kNone; });
    if (named == entries.end()) continue;
    if (std::find(entries.begin(), entries.end(), kNone) != entries.end()) {
      out.edges[e] = PointClass::face(*named);
      continue;
    }
    const std::vector<std::uint32_t>& candidates = checked(face_edges, entries.front());
    if (candidates.empty()) {
      out.edges[e] = PointClass::face(entries.front());
      continue;
    }
    const Point mid = halfway(edge.points);
    std::uint32_t nearest = candidates.front();
    double best = std::numeric_limits<double>::infinity();
    bool found = false;
    for (std::uint32_t m : candidates) {
      const double d = polyline_dist2(mid, checked(mb.edges, m).points);
      if (!found || d < best) {
        nearest = m;
        best = d;
        found = true;
      }
    }
    out.edges[e] = PointClass::edge(nearest);
  }

  // A cut vertex is a model vertex only where both sit at the same double.
  std::map<Key, std::uint32_t> model_vertex;
  for (std::size_t v = 0; v < mb.vertices.size(); ++v) model_vertex[key(mb.vertices[v].point)] = static_cast<std::uint32_t>(v);
  out.vertices.assign(cb.vertices.size(), PointClass::interior());
  for (std::size_t v = 0; v < cb.vertices.size(); ++v) {
    if (auto it = model_vertex.find(key(cb.vertices[v].point)); it != model_vertex.end()) {
      out.vertices[v] = PointClass::vertex(it->second);
    }
  }
  for (std::size_t e = 0; e < cb.edges.size(); ++e) {
    for (brep::VertexId v : {cb.edges[e].start, cb.edges[e].end}) {
      PointClass& at = checked(out.vertices, v);
      if (priority(out.edges[e]) > priority(at)) at = out.edges[e];
    }
  }

  // Every model vertex must come through exactly once for the points to map back, and
  // every face of the scene must lie on a model face. The first that does not is told
  // before the warning, so that a refused cut says what it lost.
  std::vector<std::uint32_t> seen(mb.vertices.size(), 0);
  for (const PointClass& c : out.vertices) {
    if (c.kind == PointClass::Vertex) ++checked(seen, c.id);
  }
  std::optional<std::string> lost;
  for (std::size_t v = 0; v < seen.size() && !lost; ++v) {
    const brep::V3& p = mb.vertices[v].point;
    if (seen[v] == 0) {
      lost = format("model vertex {} at {:?} is no vertex of the cut model", v, box_vector(p));
    } else if (seen[v] > 1) {
      lost = format("model vertex {} at {:?} is {} vertices of the cut model", v, box_vector(p), seen[v]);
    }
  }
  for (std::size_t f = 0; f < cb.faces.size() && !lost; ++f) {
    if (!cut_sheet(cb.faces[f]) && out.faces[f] == kNone) {
      lost = format("cut face {} of surface {} lies on no model face", f, cb.faces[f].surface);
    }
  }
  if (lost) {
    log::event(log::Level::Info, "mesher.blocks", std::move(*lost));
    log::event(log::Level::Warn, "mesher.blocks", "the cut model lost a corner");
    return std::nullopt;
  }
  out.model = std::move(cut);
  return out;
}

std::optional<Blocks> cut_model(const geom::Scene& scene, const brep::Model& model, const Plan& plan) {
  geom::Scene cut_scene = scene;
  for (const Cut& cut : plan.cuts) {
    const std::size_t n = (cut.axis + 1) % 3, p = (cut.axis + 2) % 3;
    const std::vector<geom::Point2> ring{
        {cut.min[n], cut.min[p]}, {cut.max[n], cut.min[p]}, {cut.max[n], cut.max[p]}, {cut.min[n], cut.max[p]}};
    geom::Vec3 origin{0.0, 0.0, 0.0}, u{0.0, 0.0, 0.0}, v{0.0, 0.0, 0.0};
    origin[cut.axis] = cut.pos;
    u[n] = 1.0;
    v[p] = 1.0;
    auto sheet = geom::sheet_polygon(ring, {}, origin, u, v);
    if (!sheet) throw InternalError(format("mesher: a cut sheet cannot be built: {}", sheet.error().message()));
    cut_scene.sheets.emplace_back(std::move(*sheet), kNone);
  }
  auto plc = cut_scene.try_assemble();
  if (!plc) {
    log::event(log::Level::Warn, "mesher.blocks", format("no cut model: {}", plc.error().display()));
    return std::nullopt;
  }
  std::vector<std::uint32_t> regions = block_regions(*plc, plan, model.plc.surface_kinds.size());
  keep_model_vertices(*plc, model);
  brep::Brep b = brep::build::from_plc(*plc);
  auto cut = std::make_shared<const brep::Model>(std::move(*plc), std::move(b));
  return name(std::move(cut), std::move(regions), model);
}

MeshParams Blocks::params(const MeshParams& params) const {
  MeshParams out = params;
  auto face = [&](std::size_t i) { return faces[i]; };
  auto edge = [&](std::size_t i) { return edges[i].kind == PointClass::Edge ? edges[i].id : kNone; };
  out.maxh_faces = remap(params.maxh_faces, faces.size(), face);
  out.tol_faces = remap(params.tol_faces, faces.size(), face);
  out.maxh_edges = remap(params.maxh_edges, edges.size(), edge);
  out.tol_edges = remap(params.tol_edges, edges.size(), edge);
  // The global edge size bounds the model's edges alone. The cut's own edges run inside
  // faces, where the field's size holds: sampled at the edge size, they would crowd
  // against the faces' coarser points and leave slivers along the cuts.
  if (params.maxh_edge > 0.0 && params.maxh_edge < kUnbounded) {
    IdList bounded;
    for (std::size_t i = 0; i < edges.size(); ++i) {
      if (edge(i) == kNone) continue;
      const auto id = static_cast<std::uint32_t>(i);
      const auto own = lookup(out.maxh_edges, id);
      bounded.emplace_back(id, own ? std::fmin(*own, params.maxh_edge) : params.maxh_edge);
    }
    out.maxh_edges = std::move(bounded);
    out.maxh_edge = kUnbounded;
  }
  return out;
}

void to_model(const Blocks& blocks, std::uint32_t model_vertices, finish::Complex& complex) {
  const std::size_t n = complex.points.size();
  if (complex.point_class.size() != n) throw InternalError("mesher: point classes and points differ in number");
  constexpr std::size_t kGrain = 1 << 14;
  std::vector<std::uint32_t> id;
  resize_prefaulted(id, n);
  std::vector<std::uint8_t> claimed(model_vertices, 0);
  std::uint32_t next = model_vertices;
  // Only the cut model's own vertices may be model vertices; every point after them takes
  // the next id in turn.
  const std::size_t named = std::min(n, blocks.vertices.size());
  for (std::size_t p = 0; p < named; ++p) {
    if (blocks.vertices[p].kind == PointClass::Vertex) {
      const std::uint32_t v = blocks.vertices[p].id;
      if (checked(claimed, v)) throw InternalError(format("mesher: model vertex {} named twice in blocks", v));
      claimed[v] = 1;
      id[p] = v;
    } else {
      id[p] = next++;
    }
  }
  if (static_cast<std::size_t>(next) + (n - named) != n) {
    throw InternalError("mesher: the cut model does not name every model vertex");
  }
  parallel_for(
      n - named,
      [&](std::size_t b, std::size_t e) {
        for (std::size_t k = b; k < e; ++k) id[named + k] = next + static_cast<std::uint32_t>(k);
      },
      kGrain);

  auto klass = [&](const PointClass& c) -> PointClass {
    switch (c.kind) {
      case PointClass::Vertex:
        return checked(blocks.vertices, c.id);
      case PointClass::Edge:
        return checked(blocks.edges, c.id);
      case PointClass::Face: {
        const std::uint32_t f = checked(blocks.faces, c.id);
        return f == kNone ? PointClass::interior() : PointClass::face(f);
      }
      default:
        return PointClass::interior();
    }
  };
  // The ids are a permutation, so every point and tetrahedron is rewritten on its own.
  std::vector<Point> points;
  std::vector<PointClass> classes;
  resize_prefaulted(points, n);
  resize_prefaulted(classes, n);
  parallel_for(
      n,
      [&](std::size_t b, std::size_t e) {
        for (std::size_t p = b; p < e; ++p) {
          points[id[p]] = complex.points[p];
          classes[id[p]] = klass(complex.point_class[p]);
        }
      },
      kGrain);
  complex.points = std::move(points);
  complex.point_class = std::move(classes);

  if (complex.tet_regions.size() != complex.tets.size()) {
    throw InternalError("mesher: tetrahedron regions and tetrahedra differ in number");
  }
  parallel_for(
      complex.tets.size(),
      [&](std::size_t b, std::size_t e) {
        for (std::size_t i = b; i < e; ++i) {
          for (auto& v : complex.tets[i]) v = checked(id, v);
          complex.tet_regions[i] = checked(blocks.regions, complex.tet_regions[i]);
        }
      },
      kGrain);

  // The faces kept are written in runs: each run's count first, then each run from its
  // place in the order of the faces.
  const std::size_t n_faces = complex.faces.size();
  const std::size_t runs = (n_faces + kGrain - 1) / kGrain;
  std::vector<std::size_t> run_base(runs + 1, 0);
  parallel_for_each(runs, [&](std::size_t r) {
    const std::size_t end = std::min(n_faces, (r + 1) * kGrain);
    std::size_t kept = 0;
    for (std::size_t i = r * kGrain; i < end; ++i) kept += mapped_face(blocks, complex.faces[i].label) != kNone;
    run_base[r + 1] = kept;
  });
  for (std::size_t r = 0; r < runs; ++r) run_base[r + 1] += run_base[r];
  std::vector<finish::Face> faces;
  resize_prefaulted(faces, run_base.back());
  parallel_for_each(runs, [&](std::size_t r) {
    const std::size_t end = std::min(n_faces, (r + 1) * kGrain);
    std::size_t out = run_base[r];
    for (std::size_t i = r * kGrain; i < end; ++i) {
      const finish::Face& f = complex.faces[i];
      const std::uint32_t label = mapped_face(blocks, f.label);
      if (label == kNone) continue;
      faces[out++] = {{checked(blocks.regions, f.regions[0]), checked(blocks.regions, f.regions[1])},
                      {checked(id, f.vertices[0]), checked(id, f.vertices[1]), checked(id, f.vertices[2])},
                      label};
    }
  });
  complex.faces = std::move(faces);

  std::vector<std::array<std::uint32_t, 3>> segments;
  for (const auto& s : complex.edge_segments) {
    const PointClass& e = checked(blocks.edges, s[2]);
    if (e.kind != PointClass::Edge) continue;
    segments.push_back({checked(id, s[0]), checked(id, s[1]), e.id});
  }
  complex.edge_segments = std::move(segments);
}

MeshError to_model(const Blocks& blocks, MeshError error) {
  auto region = [&](std::uint32_t r) { return r < blocks.regions.size() ? blocks.regions[r] : r; };
  if (auto* e = std::get_if<MeshError::NotClosed>(&error.kind)) e->region = region(e->region);
  if (auto* e = std::get_if<MeshError::NotFilled>(&error.kind)) e->region = region(e->region);
  if (auto* e = std::get_if<MeshError::SurfaceFailed>(&error.kind)) {
    std::visit(
        [&](auto& k) {
          using K = std::decay_t<decltype(k)>;
          if constexpr (requires { k.face; }) {
            k.face = mapped_face(blocks, k.face);
          } else if constexpr (std::is_same_v<K, surface::BoundaryError::Missing>) {
            for (auto& near : k.near) near.face = mapped_face(blocks, near.face);
          }
        },
        e->error.kind);
  }
  return error;
}

}  // namespace blocks

std::optional<std::pair<blocks::Plan, blocks::Blocks>> mesh_in_blocks(const geom::Scene& scene,
                                                                      const brep::Model& model,
                                                                      const DomainTree& tree) {
  auto plan = blocks::Plan::make(model.plc.vertices, tree, pool_concurrency());
  if (!plan) return std::nullopt;
  auto cut = blocks::cut_model(scene, model, *plan);
  if (!cut) return std::nullopt;
  return std::pair{std::move(*plan), std::move(*cut)};
}

}  // namespace tolvex::tet
