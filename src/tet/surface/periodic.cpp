/*
 * Works out which model edges of periodic face pairs correspond, and keeps their samples in step.
 * make matches each master edge to a slave edge by length and by five sampled positions under the
 * pair's shift, joins matched edges in a union-find, then spreads an arc-length map (scale,
 * offset) outward from each class root along the matches. sync then uses those maps to copy each
 * root's samples onto its members, and carry sends a request on a member back to its root.
 * PointIndex is a separate hash over boundary points for finding one again near a shifted
 * position.
 */
#include "tet/surface/periodic.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "brep/brep.hpp"
#include "geom/vec.hpp"
#include "platform/checked.hpp"
#include "platform/error.hpp"
#include "platform/fmt.hpp"

namespace tolvex::tet::surface {

namespace {

using geom::vec::add;
using geom::vec::norm;
using geom::vec::sub;

// Union-find over edge ids where the larger root always hangs under the smaller, so the
// root of a class is its smallest edge.
struct EdgeSets {
  std::vector<std::size_t> parent;
  explicit EdgeSets(std::size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), std::size_t{0}); }
  // Path halving: each visited node is pointed at its grandparent before stepping there, so later
  // lookups are shorter.
  std::size_t root(std::size_t e) {
    while (parent[e] != e) {
      parent[e] = parent[parent[e]];
      e = parent[e];
    }
    return e;
  }
  // Joining two edges already in one class changes nothing.
  void join(std::size_t a, std::size_t b) {
    const std::size_t ra = root(a);
    const std::size_t rb = root(b);
    if (ra < rb) parent[rb] = ra;
    if (rb < ra) parent[ra] = rb;
  }
};

// One matched edge pair: slave arc length offset + sigma * f corresponds to master arc length f.
struct Match {
  std::size_t m;  // master edge
  std::size_t s;  // slave edge
  double sigma;
  double offset;
};

bool closed_edge(const brep::Brep& brep, std::size_t e) {
  const brep::Edge& edge = checked(brep.edges, e);
  return edge.start == edge.end;
}

// The slave edge s at arc length o + sigma * f * L(m) lies on the master edge m at f * L(m)
// moved by the shift, within tau, at the five quarter fractions.
bool follows(const curve::PolylineCurve& cm, const curve::PolylineCurve& cs, bool closed, double o, double sigma,
             const Point& shift, double tau) {
  const double lm = cm.length();
  const double ls = cs.length();
  for (const double f : {0.0, 0.25, 0.5, 0.75, 1.0}) {
    // For an open slave tried backwards (o = L, sigma = -1), f = 1 gives L(s) - L(m), which can
    // fall just outside [0, L(s)] within tau; the clamp below keeps it on the curve.
    double at = o + sigma * f * lm;
    if (closed) at = wrap_arc(at, ls);
    at = std::fmin(std::fmax(at, 0.0), ls);
    const Point want = add(cm.point_at(std::fmin(std::fmax(f * lm, 0.0), lm)), shift);
    // Written as a negated <= so that a NaN distance rejects the match.
    if (!(norm(sub(cs.point_at(at), want)) <= tau)) return false;
  }
  return true;
}

}  // namespace

// fmod keeps the sign of x, so x = -1 with length 10 gives -1 + 10 = 9, and x = 23 gives 3.
double wrap_arc(double x, double length) {
  const double r = std::fmod(x, length);
  return r < 0.0 ? r + std::fabs(length) : r;
}

Classes Classes::none(std::size_t n_edges, std::size_t n_faces) {
  Classes c;
  c.edges.resize(n_edges);
  for (std::size_t e = 0; e < n_edges; ++e) c.edges[e].target = e;
  c.faces.resize(n_faces);
  return c;
}

Classes Classes::make(std::span<const PeriodicPair> pairs, std::span<const std::vector<std::size_t>> face_edges,
                      std::span<const std::optional<curve::PolylineCurve>> curves, const brep::Brep& brep,
                      double extent) {
  const std::size_t n_edges = brep.edges.size();
  Classes out = none(n_edges, brep.faces.size());
  // One tolerance serves both the length test and the positional test in follows.
  const double tau = extent * 1e-7;
  EdgeSets sets(n_edges);
  std::vector<Match> matches;
  for (const PeriodicPair& pair : pairs) {
    // A later pair naming the same slave overwrites this record.
    checked(out.faces, pair.slave) = FaceClass{pair.master, pair.shift};
    for (const std::size_t m : checked(face_edges, pair.master)) {
      const auto& cm = checked(curves, m);
      if (!cm) continue;
      const bool m_closed = closed_edge(brep, m);
      for (const std::size_t s : checked(face_edges, pair.slave)) {
        const auto& cs = checked(curves, s);
        if (!cs) continue;
        const bool s_closed = closed_edge(brep, s);
        // Only edges of equal length and equal openness can correspond.
        if (std::fabs(cm->length() - cs->length()) > tau || m_closed != s_closed) continue;
        std::vector<double> offsets;
        // A closed slave can start anywhere on the master's loop: its arc length nearest the
        // shifted master start is looked up from 257 evenly spaced samples (256 steps) and is the
        // only offset tried.
        if (s_closed) {
          std::vector<curve::ArcSample> table(257);
          for (std::size_t k = 0; k <= 256; ++k) {
            const double at = cs->length() * static_cast<double>(k) / 256.0;
            table[k] = {at, cs->point_at(at)};
          }
          const double near = curve::closest_arc(*cs, table, add(cm->point_at(0.0), pair.shift));
          offsets.push_back(wrap_arc(near, cs->length()));
        } else {
          // An open slave can only start at its own start (forwards) or its own end (backwards).
          offsets = {0.0, cs->length()};
        }
        std::optional<Match> found;
        for (const double o : offsets) {
          for (const double sigma : {1.0, -1.0}) {
            if (follows(*cm, *cs, s_closed, o, sigma, pair.shift, tau)) {
              found = Match{m, s, sigma, o};
              break;
            }
          }
          if (found) break;
        }
        if (!found) continue;
        matches.push_back(*found);
        sets.join(m, s);
        // Each master edge takes only the first slave edge that follows it.
        break;
      }
    }
  }

  // The map of every member from its root, spread along the matches until nothing changes.
  std::vector<std::optional<std::pair<double, double>>> map(n_edges);
  for (std::size_t e = 0; e < n_edges; ++e) {
    // A root maps onto itself: scale 1, offset 0.
    if (sets.root(e) == e) map[e] = std::pair{1.0, 0.0};
  }
  const auto length = [&](std::size_t e) { return checked(curves, e) ? curves[e]->length() : 0.0; };
  // Each pass that changes anything fills at least one empty entry, so the loop ends after at most
  // one pass per edge plus a final pass with no change.
  for (bool changed = true; changed;) {
    changed = false;
    for (const Match& x : matches) {
      // If the slave maps root t to a t + b, then the master, where u = o + sigma m, gets m =
      // sigma a t + sigma (b - o). For example a = 1, b = 0, o = 3, sigma = -1 gives m = 3 - t.
      if (!map[x.m] && map[x.s]) {
        const auto [a, b] = *map[x.s];
        double off = x.sigma * (b - x.offset);
        if (closed_edge(brep, x.m)) off = wrap_arc(off, length(x.m));
        map[x.m] = std::pair{x.sigma * a, off};
        changed = true;
      } else if (map[x.m] && !map[x.s]) {
        const auto [a, b] = *map[x.m];
        double off = x.offset + x.sigma * b;
        if (closed_edge(brep, x.s)) off = wrap_arc(off, length(x.s));
        map[x.s] = std::pair{x.sigma * a, off};
        changed = true;
      }
    }
  }
  std::vector<bool> matched(n_edges, false);
  for (const Match& x : matches) matched[x.m] = matched[x.s] = true;
  for (std::size_t e = 0; e < n_edges; ++e) {
    const std::size_t r = sets.root(e);
    // A root that took part in no match keeps the None record from none(); a matched root gets its
    // own class with target equal to itself.
    if (r == e && !matched[e]) continue;
    const auto [scale, offset] = map[e].value_or(std::pair{1.0, 0.0});
    out.edges[e] = EdgeClass{r, scale, offset, closed_edge(brep, e) ? EdgeClass::Closed : EdgeClass::Open};
  }
  return out;
}

bool Classes::any_edge_class() const {
  return std::any_of(edges.begin(), edges.end(), [](const EdgeClass& c) { return c.kind != EdgeClass::None; });
}

bool Classes::any_copy() const {
  return std::any_of(faces.begin(), faces.end(), [](const auto& f) { return f.has_value(); });
}

void Classes::sync(std::vector<std::vector<double>>& samples,
                   std::span<const std::optional<curve::PolylineCurve>> curves, const CleanSamples& clean) const {
  const auto length = [&](std::size_t e) { return checked(curves, e) ? curves[e]->length() : 0.0; };
  for (std::size_t e = 0; e < edges.size(); ++e) {
    const EdgeClass& c = edges[e];
    if (c.kind != EdgeClass::Closed || c.target == e) continue;
    // The member's seam (its arc length 0) is mapped to root arc length scale * (0 - offset).
    // Roots take these extra samples before they are cleaned.
    checked(samples, c.target).push_back(wrap_arc(c.scale * (0.0 - c.offset), length(e)));
  }
  for (std::size_t e = 0; e < edges.size(); ++e) {
    // Roots are cleaned before any image is taken, so each member copies the normalised list.
    if (edges[e].kind != EdgeClass::None && edges[e].target == e) clean(checked(samples, e), length(e));
  }
  for (std::size_t e = 0; e < edges.size(); ++e) {
    const EdgeClass& c = edges[e];
    if (c.kind == EdgeClass::None || c.target == e) continue;
    const std::vector<double>& root = checked(samples, c.target);
    std::vector<double> image;
    image.reserve(root.size() + 1);
    const bool closed = c.kind == EdgeClass::Closed;
    for (const double t : root) {
      // For example scale -1, offset 2 and length 10 send root t = 3 to -1, which wraps to 9.
      const double u = c.scale * t + c.offset;
      image.push_back(closed ? wrap_arc(u, length(e)) : u);
    }
    // The root's own end vertex sits at the offset of a closed member; the member's mesh
    // and the root's must both have a point there.
    if (closed) image.push_back(wrap_arc(c.offset, length(e)));
    clean(image, length(e));
    checked(samples, e) = std::move(image);
  }
}

std::pair<std::size_t, double> Classes::carry(std::size_t e, double t,
                                              std::span<const std::optional<curve::PolylineCurve>> curves) const {
  const EdgeClass& c = checked(edges, e);
  if (c.kind == EdgeClass::None) return {e, t};
  // Because scale is +1 or -1 it is its own inverse: with scale -1, offset 2 and length 10, t = 9
  // gives -7, which wraps to 3. This undoes the sync example.
  double u = c.scale * (t - c.offset);
  if (c.kind == EdgeClass::Closed) u = wrap_arc(u, checked(curves, e) ? curves[e]->length() : 0.0);
  return {c.target, u};
}

// The roots are sorted once so that each edge's target can be looked up by binary search.
std::vector<std::size_t> Classes::members_of(std::span<const std::size_t> roots) const {
  std::vector<std::size_t> sorted(roots.begin(), roots.end());
  std::sort(sorted.begin(), sorted.end());
  std::vector<std::size_t> out;
  for (std::size_t e = 0; e < edges.size(); ++e) {
    if (edges[e].kind != EdgeClass::None && std::binary_search(sorted.begin(), sorted.end(), edges[e].target)) {
      out.push_back(e);
    }
  }
  return out;
}

std::optional<std::string> Classes::validate(std::size_t n_edges, std::size_t n_faces) const {
  if (edges.size() != n_edges) return format("{} edge classes for {} edges", edges.size(), n_edges);
  if (faces.size() != n_faces) return format("{} face classes for {} faces", faces.size(), n_faces);
  for (std::size_t e = 0; e < n_edges; ++e) {
    const EdgeClass& c = edges[e];
    if (c.kind == EdgeClass::None) continue;
    if (c.target >= n_edges) return format("edge {} follows edge {} of {}", e, c.target, n_edges);
    const EdgeClass& root = edges[c.target];
    // A target must itself be in a class and point to itself, so no class is more than one level
    // deep.
    if (root.kind == EdgeClass::None || root.target != c.target) {
      return format("edge {} follows edge {}, which is no root", e, c.target);
    }
    if (c.scale != 1.0 && c.scale != -1.0) return format("edge {} has scale {}", e, c.scale);
  }
  for (std::size_t f = 0; f < n_faces; ++f) {
    if (faces[f] && faces[f]->original >= n_faces) {
      return format("face {} copies face {} of {}", f, faces[f]->original, n_faces);
    }
  }
  return std::nullopt;
}

PointIndex PointIndex::over(std::span<const Point> points, double cell) {
  // Every index is stored as uint32, so positions past that range would wrap.
  PointIndex index(cell > 0.0 && std::isfinite(cell) ? cell : 1e-300);
  for (std::size_t i = 0; i < points.size(); ++i) index.grid_.insert(points[i], static_cast<std::uint32_t>(i));
  return index;
}

std::optional<std::uint32_t> PointIndex::find(const Point& q, std::span<const Point> positions, double tol) const {
  // Returns early when the grid holds no cells at all.
  if (grid_.cell_map().empty()) return std::nullopt;
  const auto c = grid_.key_of(q);
  for (const std::int64_t i : {-1, 0, 1}) {
    for (const std::int64_t j : {-1, 0, 1}) {
      for (const std::int64_t k : {-1, 0, 1}) {
        geom::CellKey<3> key;
        // A cell past the end of the key range holds nothing.
        if (__builtin_add_overflow(c[0], i, &key[0]) || __builtin_add_overflow(c[1], j, &key[1]) ||
            __builtin_add_overflow(c[2], k, &key[2])) {
          continue;
        }
        // Returns the first hit in scan order, which need not be the nearest point.
        for (const std::uint32_t item : grid_.at(key)) {
          if (norm(sub(checked(positions, item), q)) <= tol) return item;
        }
      }
    }
  }
  return std::nullopt;
}

}  // namespace tolvex::tet::surface
