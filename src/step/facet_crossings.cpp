// Faces of one solid whose facets pass through each other: found pair of faces by pair of
// faces, and told apart by whether their surfaces themselves cross there, which no finer
// facets can part.

#include <algorithm>
#include <numbers>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <variant>

#include "csg/selfcheck.hpp"
#include "geom/index/bvh.hpp"
#include "geom/index/discrete.hpp"
#include "geom/nurbs/nurbs_surface.hpp"
#include "geom/vec.hpp"
#include "platform/cast.hpp"
#include "platform/parallel.hpp"
#include "step/tessellate_internal.hpp"

namespace tolvex::step {

namespace {

namespace vec = geom::vec;

using Index3 = std::array<std::uint32_t, 3>;

// How far, in chords, the facets of a face may stray from its surface.
constexpr double kStray = 4.0;

constexpr double kBig = std::numeric_limits<double>::max();

// One face of a solid as the search sees it: its model vertices (sorted), its triangles
// over the solid's welded points (twice for a face the solid lists twice), how many its
// mesh has, and their box.
struct Part {
  std::vector<Index> corners;
  std::vector<Index3> tris;
  std::size_t mesh_size = 0;
  geom::Box box{{kBig, kBig, kBig}, {-kBig, -kBig, -kBig}};
};

bool share_a_vertex(const std::vector<Index>& a, const std::vector<Index>& b) {
  for (std::size_t i = 0, j = 0; i < a.size() && j < b.size();) {
    if (a[i] == b[j]) return true;
    a[i] < b[j] ? ++i : ++j;
  }
  return false;
}

bool boxes_meet(const geom::Box& p, const geom::Box& q) {
  for (int k = 0; k < 3; ++k) {
    if (p.min[k] > q.max[k] || q.min[k] > p.max[k]) return false;
  }
  return true;
}

// Where a point lies against a surface: its distance from its foot on the surface, signed
// by the surface's normal there (S_u x S_v), and the foot. None where the foot is no
// perpendicular foot, the point lying off to the side of it (beyond the rim of a spline's
// domain), or where the surface has no normal (a pole).
struct Side {
  double distance = 0.0;
  P3 foot{};
};

// The surface's normal (S_u x S_v) at the parameters w, not of unit length.
P3 normal_at(const Surface& s, const P2& w) {
  P3 n{};
  if (const auto* nu = std::get_if<Surface::Nurbs>(&s.kind)) {
    // The spline's own normal, of its derivatives; an unwrapped parameter is read where
    // eval reads it.
    const auto dom = nu->surface->domain();
    P2 at = w;
    for (std::size_t d = 0; d < 2; ++d) {
      const double period = nu->wrap[d];
      if (period > 0.0) at[d] -= period * std::floor((at[d] - dom[d][0]) / period);
    }
    n = nu->surface->normal(at[0], at[1]);
  } else {
    // The analytic kinds are smooth in both parameters away from their poles; the
    // differences of a linear parameter (a plane's, a cylinder's height) are exact but
    // for rounding.
    constexpr double h = 1e-6;
    const P3 su = vec::sub(s.eval({w[0] + h, w[1]}), s.eval({w[0] - h, w[1]}));
    const P3 sv = vec::sub(s.eval({w[0], w[1] + h}), s.eval({w[0], w[1] - h}));
    n = vec::cross(su, sv);
  }
  return n;
}

std::optional<Side> side_of(const Surface& s, const P3& p) {
  const P2 w = s.param(p);
  const P3 foot = s.eval(w);
  const P3 n = normal_at(s, w);
  const double ln = vec::norm(n);
  if (!(ln > 0.0) || !std::isfinite(ln)) return std::nullopt;
  const P3 r = vec::sub(p, foot);
  const double d = vec::dot(r, n) / ln;
  // A foot found by a search stops a hair off the perpendicular; one on a domain's rim or
  // at a pole is far off it.
  if (!(std::fabs(d) >= 0.99 * vec::norm(r))) return std::nullopt;
  return Side{d, foot};
}

geom::Box segment_box(const P3& a, const P3& b) {
  geom::Box out{a, a};
  vec::grow(out.min, out.max, b);
  return out;
}

// One face of a crossing as the test of its surfaces sees it: its surface, its facets and
// its bounds (the samples of its edges, and the points of its vertex loops).
struct Sheet {
  const Surface* surface = nullptr;
  const FaceMesh* mesh = nullptr;
  std::vector<P3> loop;                   // the bounds' points, sorted
  std::vector<std::pair<P3, P3>> bounds;  // the bounds' chords (a vertex loop: its point twice)
  // How near its facets a point of its surface must lie, and how far from its bounds, to
  // be one of the face's own: as far as its facets may stray.
  double margin = 0.0;
  // Box trees of the facets and of the bounds' chords, made on first use: most crossings
  // are settled by the facets of one face against the other's surface.
  geom::Bvh facets, chords;

  // Whether a corner of the face's facets is a point of its surface: every corner is but
  // those of its bounds, which are where they lie within tol of it.
  bool on_surface(const P3& p, double tol) const {
    if (!std::binary_search(loop.begin(), loop.end(), p)) return true;
    return vec::dist(surface->eval(surface->param(p)), p) <= tol;
  }

  // Whether a point of the surface lies inside the face: within the margin of its facets
  // and farther than the margin from its bounds.
  bool holds(const P3& p) {
    const auto& tris = mesh->tris;
    if (facets.nodes().empty()) {
      std::vector<geom::Box> boxes;
      std::vector<std::array<double, 3>> middles;
      for (const csg::Tri& t : tris) {
        geom::Box b = segment_box(t.a, t.b);
        vec::grow(b.min, b.max, t.c);
        boxes.push_back(b);
        middles.push_back(vec::centroid(t.a, t.b, t.c));
      }
      facets = geom::Bvh::build(std::move(boxes), middles);
      boxes.clear();
      middles.clear();
      for (const auto& [a, b] : bounds) {
        boxes.push_back(segment_box(a, b));
        middles.push_back(vec::scale(vec::add(a, b), 0.5));
      }
      chords = geom::Bvh::build(std::move(boxes), middles);
    }
    const auto near_facet = facets.nearest(p, [&](std::uint32_t t) {
      return vec::dist2(p, geom::closest_on_triangle(p, tris[t].a, tris[t].b, tris[t].c));
    });
    if (!near_facet.found || !(near_facet.value <= margin * margin)) return false;
    const auto near_bound = chords.nearest(p, [&](std::uint32_t c) {
      const double d = vec::dist_to_segment(p, bounds[c].first, bounds[c].second);
      return d * d;
    });
    return !near_bound.found || near_bound.value > margin * margin;
  }
};

Sheet sheet_of(const Model& model, const Tess& tess, const Face& face, const FaceMesh& mesh) {
  Sheet s;
  s.surface = &model.surfaces.at(face.surface);
  s.mesh = &mesh;
  s.margin = kStray * tess.chord_of(face);
  for (const Bound& b : face.bounds) {
    if (const auto* v = std::get_if<Bound::VertexLoop>(&b.kind)) {
      const P3& p = model.points.at(v->point);
      s.loop.push_back(p);
      s.bounds.emplace_back(p, p);
      continue;
    }
    for (auto [e, forward] : std::get<Bound::EdgeLoop>(b.kind).edges) {
      const auto& pts = tess.samples.at(e).points;
      s.loop.insert(s.loop.end(), pts.begin(), pts.end());
      for (std::size_t k = 0; k + 1 < pts.size(); ++k) s.bounds.emplace_back(pts[k], pts[k + 1]);
    }
  }
  std::sort(s.loop.begin(), s.loop.end());
  s.loop.erase(std::unique(s.loop.begin(), s.loop.end()), s.loop.end());
  return s;
}

// Whether two corners of a facet of `own`, points of its surface, lie on either side of
// the other face's surface, farther than tol from it and no farther than the facet is
// long and the other's facets may stray (the facet crosses one of the other face's), their
// feet on it inside that face: the two surfaces cross between them, inside both faces.
bool straddles(const Sheet& own, const csg::Tri& t, Sheet& other, double tol) {
  const double longest = std::fmax(vec::dist(t.a, t.b), std::fmax(vec::dist(t.b, t.c), vec::dist(t.c, t.a)));
  const double reach = longest + other.margin;
  bool above = false, below = false;
  for (const P3* p : {&t.a, &t.b, &t.c}) {
    if (!own.on_surface(*p, tol)) continue;
    const auto side = side_of(*other.surface, *p);
    if (!side || !(std::fabs(side->distance) > tol) || !(std::fabs(side->distance) <= reach)) continue;
    if (!other.holds(side->foot)) continue;
    (side->distance > 0.0 ? above : below) = true;
  }
  return above && below;
}

// The most pairs of crossing triangles tried for a crossing of the surfaces.
constexpr std::size_t kTried = 256;

// The unit normal at the foot of p on the surface, and the larger of the surface's bending
// across its two parameter directions there (the turn of the normal over the way moved,
// by central differences); none where the surface has no normal.
struct Bent {
  P3 normal{};
  double bend = 0.0;
};
std::optional<Bent> bent_at(const Surface& s, const P3& p) {
  const P2 w = s.param(p);
  const auto unit = [&](const P2& at) -> std::optional<P3> {
    const P3 n = normal_at(s, at);
    const double len = vec::norm(n);
    if (!(len > 0.0) || !std::isfinite(len)) return std::nullopt;
    return vec::scale(n, 1.0 / len);
  };
  const auto n = unit(w);
  if (!n) return std::nullopt;
  Bent out{*n, 0.0};
  for (int d = 0; d < 2; ++d) {
    const double e = 1e-5 * (1.0 + std::fabs(w[d]));
    P2 lo = w, hi = w;
    lo[d] -= e;
    hi[d] += e;
    const auto nl = unit(lo), nh = unit(hi);
    const double moved = vec::dist(s.eval(lo), s.eval(hi));
    if (!nl || !nh || !(moved > 0.0)) continue;
    out.bend = std::fmax(out.bend, vec::dist(*nl, *nh) / moved);
  }
  return out;
}

}  // namespace

Parting parting(const Model& model, const Tess& tess, const Face& a, const Face& b) {
  const Surface& sa = model.surfaces.at(a.surface);
  const Surface& sb = model.surfaces.at(b.surface);
  // The samples of either face's bounds that lie on both surfaces: where the two meet (a
  // file may write the bound they share twice, once for each face).
  std::vector<P3> met;
  for (const Face* f : {&a, &b}) {
    for (const Bound& bound : f->bounds) {
      const auto* loop = std::get_if<Bound::EdgeLoop>(&bound.kind);
      if (!loop) continue;
      for (auto [e, forward] : loop->edges) {
        for (const P3& p : tess.samples.at(e).points) {
          if (vec::dist(sa.eval(sa.param(p)), p) <= tess.tol && vec::dist(sb.eval(sb.param(p)), p) <= tess.tol) {
            met.push_back(p);
          }
        }
      }
    }
  }
  std::sort(met.begin(), met.end());
  met.erase(std::unique(met.begin(), met.end()), met.end());
  Parting out;
  bool found = false;
  for (const P3& p : met) {
    const auto ba = bent_at(sa, p), bb = bent_at(sb, p);
    if (!ba || !bb) continue;
    // The angle between the two tangent planes, at which the faces meet there.
    const double angle = std::acos(std::fmin(1.0, std::fabs(vec::dot(ba->normal, bb->normal))));
    const double bend = std::fmax(ba->bend, bb->bend);
    if (!(bend > 0.0)) continue;
    const double size = 8.0 / 3.0 * angle / bend;
    if (found && !(size < out.size)) continue;
    found = true;
    out = {size, {ba->bend, bb->bend}};
  }
  return out;
}

std::vector<FacetCrossing> facets_crossing(const Model& model, const std::vector<std::size_t>& slot,
                                           const std::vector<std::optional<FaceMesh>>& meshes, bool face_by_face,
                                           bool beside) {
  std::map<std::pair<std::size_t, std::size_t>, FacetCrossing> found;
  for (const Solid& solid : model.solids) {
    std::map<P3, std::uint32_t> ids;
    std::vector<exact::Vec3> points;
    const auto id = [&](const P3& p) {
      const auto [it, fresh] = ids.emplace(p, saturating_cast<std::uint32_t>(points.size()));
      if (fresh) points.push_back(p);
      return it->second;
    };
    std::map<std::size_t, Part> parts;
    // Far coordinates, and those that are no numbers, are left to the general search,
    // which orders their boxes as no box tree can.
    bool moderate = true;
    for (Index f : solid.faces) {
      Part& part = parts[slot[f]];
      std::vector<Index>& v = part.corners;
      for (const Bound& b : model.faces[f].bounds) {
        if (const auto* p = std::get_if<Bound::VertexLoop>(&b.kind)) {
          v.push_back(p->point);
          continue;
        }
        for (auto [e, forward] : std::get<Bound::EdgeLoop>(b.kind).edges) {
          v.push_back(model.edges.at(e).start);
          v.push_back(model.edges.at(e).end);
        }
      }
      std::sort(v.begin(), v.end());
      v.erase(std::unique(v.begin(), v.end()), v.end());
      part.mesh_size = meshes[slot[f]]->tris.size();
      for (const csg::Tri& t : meshes[slot[f]]->tris) {
        part.tris.push_back({id(t.a), id(t.b), id(t.c)});
        for (const P3* q : {&t.a, &t.b, &t.c}) {
          vec::grow(part.box.min, part.box.max, *q);
          for (double x : *q) moderate = moderate && std::fabs(x) < 0x1p300;
        }
      }
    }
    const auto add = [&](std::size_t a, std::size_t ta, std::size_t b, std::size_t tb) {
      if (b < a) {
        std::swap(a, b);
        std::swap(ta, tb);
      }
      FacetCrossing& c = found[{a, b}];
      c.a = a;
      c.b = b;
      ++c.pairs;
      c.tris.push_back({saturating_cast<std::uint32_t>(ta % parts.at(a).mesh_size),
                        saturating_cast<std::uint32_t>(tb % parts.at(b).mesh_size)});
    };
    // Faces that meet in the B-rep may cross beside where they meet for real (touching
    // there with no angle between them, which the assembly cuts from the facets), and a
    // face's own facets cross only where its surface does, or where its bounds do (told by
    // the face itself); a triangle of zero area is the assembly's to drop.
    if (!face_by_face || !moderate) {
      // Every pair of the solid's triangles that meet improperly, those of one face and
      // those of faces that share a vertex dropped.
      std::vector<Index3> tris;
      std::vector<std::pair<std::size_t, std::size_t>> owner;  // (slot, triangle of its part)
      for (const auto& [s, part] : parts) {
        for (std::size_t t = 0; t < part.tris.size(); ++t) {
          tris.push_back(part.tris[t]);
          owner.emplace_back(s, t);
        }
      }
      for (const auto& [x, y] : csg::improper_pairs(points, tris)) {
        const auto [sx, tx] = owner[x];
        const auto [sy, ty] = owner[y];
        if (sx == sy || share_a_vertex(parts[sx].corners, parts[sy].corners) != beside) continue;
        add(sx, tx, sy, ty);
      }
      continue;
    }
    // Face by face: the triangles of the smaller face of a pair against a box tree of the
    // larger's. A face whose facets stray far (a surface pulled out of shape) crosses its
    // own facets by the thousand, which a search over all of a solid's triangles at once
    // would pair and test only to drop them.
    const auto box_of = [&](const Index3& t) {
      geom::Box b{points[t[0]], points[t[0]]};
      vec::grow(b.min, b.max, points[t[1]]);
      vec::grow(b.min, b.max, points[t[2]]);
      return b;
    };
    const auto tri_of = [&](const Index3& t) { return csg::Tri{points[t[0]], points[t[1]], points[t[2]]}; };
    // The pairs of faces to pair the triangles of, the smaller face first, and a tree of
    // every face that is the larger of a pair.
    struct Faces {
      std::size_t small, large;
    };
    std::vector<Faces> pairs;
    std::vector<std::size_t> larger;
    for (auto a = parts.begin(); a != parts.end(); ++a) {
      for (auto b = std::next(a); b != parts.end(); ++b) {
        if (a->second.tris.empty() || b->second.tris.empty() || !boxes_meet(a->second.box, b->second.box)) continue;
        if (share_a_vertex(a->second.corners, b->second.corners) != beside) continue;
        const bool a_small = a->second.tris.size() <= b->second.tris.size();
        pairs.push_back(a_small ? Faces{a->first, b->first} : Faces{b->first, a->first});
        larger.push_back(pairs.back().large);
      }
    }
    if (pairs.empty()) continue;
    std::sort(larger.begin(), larger.end());
    larger.erase(std::unique(larger.begin(), larger.end()), larger.end());
    const std::vector<geom::Bvh> trees = parallel_map(larger.size(), [&](std::size_t k) {
      std::vector<geom::Box> boxes;
      std::vector<std::array<double, 3>> middles;
      for (const Index3& t : parts.at(larger[k]).tris) {
        boxes.push_back(box_of(t));
        middles.push_back(vec::centroid(points[t[0]], points[t[1]], points[t[2]]));
      }
      return geom::Bvh::build(std::move(boxes), middles);
    });
    // Runs of a pair's smaller face's triangles, spread over the pool.
    constexpr std::size_t kRun = 256;
    struct Run {
      std::size_t pair, begin, end;
    };
    std::vector<Run> runs;
    for (std::size_t p = 0; p < pairs.size(); ++p) {
      const std::size_t n = parts.at(pairs[p].small).tris.size();
      for (std::size_t b = 0; b < n; b += kRun) runs.push_back({p, b, std::min(n, b + kRun)});
    }
    const auto met = parallel_map(runs.size(), [&](std::size_t r) {
      const Run& run = runs[r];
      const Part& small = parts.at(pairs[run.pair].small);
      const Part& large = parts.at(pairs[run.pair].large);
      const geom::Bvh& bvh = trees[static_cast<std::size_t>(
          std::lower_bound(larger.begin(), larger.end(), pairs[run.pair].large) - larger.begin())];
      std::vector<std::pair<std::size_t, std::uint32_t>> out;
      std::vector<std::uint32_t> near, hit;
      for (std::size_t i = run.begin; i < run.end; ++i) {
        near.clear();
        hit.clear();
        bvh.meeting(box_of(small.tris[i]), near);
        const csg::Tri x = tri_of(small.tris[i]);
        for (std::uint32_t j : near) {
          if (csg::meet_improperly(small.tris[i], x, large.tris[j], tri_of(large.tris[j]))) hit.push_back(j);
        }
        // The tree lists what meets in its own order; the pairs are kept in the order of
        // the triangles.
        std::sort(hit.begin(), hit.end());
        for (std::uint32_t j : hit) out.emplace_back(i, j);
      }
      return out;
    });
    for (std::size_t r = 0; r < runs.size(); ++r) {
      for (const auto& [i, j] : met[r]) add(pairs[runs[r].pair].small, i, pairs[runs[r].pair].large, j);
    }
  }
  std::vector<FacetCrossing> out;
  for (auto& [faces, c] : found) {
    std::sort(c.tris.begin(), c.tris.end());
    out.push_back(std::move(c));
  }
  return out;
}

std::optional<std::pair<P3, double>> touching_point(const Surface& a, const Surface& b, double tol) {
  const auto* s = std::get_if<Surface::Sphere>(&a.kind);
  const Surface* other = &b;
  if (s == nullptr) {
    s = std::get_if<Surface::Sphere>(&b.kind);
    other = &a;
  }
  if (s == nullptr) return std::nullopt;
  const P3& c = s->axes.origin;
  const double r = std::fabs(s->radius);
  // The point at distance `reach` from `from` towards c, where c lies `d` from `from`.
  const auto towards = [&](const P3& from, double d, double reach) {
    return vec::add(from, vec::scale(vec::sub(c, from), reach / d));
  };
  if (const auto* t = std::get_if<Surface::Sphere>(&other->kind)) {
    const P3& o = t->axes.origin;
    const double q = std::fabs(t->radius);
    const double d = vec::dist(c, o);
    if (!(d > tol)) return std::nullopt;
    if (!(r > 0.0) || !(q > 0.0)) return std::nullopt;
    if (std::fabs(d - std::fabs(r - q)) <= tol) {
      // One inside the other: the point lies beyond the smaller centre, seen from the larger.
      const P3 at = r >= q ? vec::add(c, vec::scale(vec::sub(o, c), r / d)) : towards(o, d, q);
      return std::pair{at, std::fabs(1.0 / r - 1.0 / q)};
    }
    if (std::fabs(d - (r + q)) <= tol) return std::pair{towards(o, d, q), 1.0 / r + 1.0 / q};
    return std::nullopt;
  }
  if (const auto* y = std::get_if<Surface::Cylinder>(&other->kind)) {
    const P3& z = y->axes.z;
    const P3 foot = vec::add(y->axes.origin, vec::scale(z, vec::dot(vec::sub(c, y->axes.origin), z)));
    const double d = vec::dist(c, foot);
    const double R = std::fabs(y->radius);
    if (!(d > tol) || !(r > 0.0) || !(R > 0.0)) return std::nullopt;
    const P3 at = vec::add(foot, vec::scale(vec::sub(c, foot), R / d));
    // Along the axis the cylinder does not bend: there the ball parts by its own bend. A
    // ball inside as wide as the bore meets it round a whole circle.
    if (R > r && std::fabs(d - (R - r)) <= tol) return std::pair{at, 1.0 / r - 1.0 / R};
    if (std::fabs(d - (R + r)) <= tol) return std::pair{at, 1.0 / r};
    return std::nullopt;
  }
  if (const auto* t = std::get_if<Surface::Torus>(&other->kind)) {
    // Off the tube's centre circle at its point nearest the ball's centre: the ball lies
    // inside the tube or outside it along the line from there, and touches the tube's
    // wall where that line meets it. About the axis the wall bends by cos(theta) over the
    // radius of its ring there (theta the angle round the tube from its outer equator),
    // across the tube by 1 / minor.
    const P3& o = t->axes.origin;
    const P3& z = t->axes.z;
    const double R = std::fabs(t->major), q = std::fabs(t->minor);
    const P3 rel = vec::sub(c, o);
    const P3 radial = vec::sub(rel, vec::scale(z, vec::dot(rel, z)));
    const double rho = vec::norm(radial);
    // On the axis the ball meets the whole of a ring, no single point.
    if (!(rho > tol) || !(r > 0.0) || !(q > 0.0) || !(R > 0.0)) return std::nullopt;
    const P3 u = vec::scale(radial, 1.0 / rho);
    const P3 m = vec::add(o, vec::scale(u, R));
    const double d = vec::dist(c, m);
    if (!(d > tol)) return std::nullopt;
    const P3 n = vec::scale(vec::sub(c, m), 1.0 / d);
    const P3 at = vec::add(m, vec::scale(n, q));
    const double cos_t = vec::dot(n, u);
    const double ring = R + q * cos_t;
    const double about = ring > 0.0 ? cos_t / ring : 0.0;
    double parting = 0.0;
    if (r < q && std::fabs(d - (q - r)) <= tol) {
      parting = 1.0 / r - std::fmax(1.0 / q, about);
    } else if (std::fabs(d - (q + r)) <= tol) {
      parting = 1.0 / r + std::fmin(1.0 / q, about);
    } else {
      return std::nullopt;
    }
    // A ball that does not part from the wall in every direction there meets it along a
    // line, or crosses it.
    if (!(parting > 0.0)) return std::nullopt;
    return std::pair{at, parting};
  }
  if (const auto* k = std::get_if<Surface::Cone>(&other->kind)) {
    // In the half plane through the axis and the ball's centre, the wall is the line from
    // the apex at the semi-angle b: the ball touches it at the foot of its centre there.
    // Along that line the wall does not bend; about the axis by cos(b) over the ring's
    // radius.
    const P3& z = k->axes.z;
    const double b = std::fabs(k->semi_angle);
    if (!(b > 0.0) || !(b < 0.5 * std::numbers::pi) || !(r > 0.0)) return std::nullopt;
    const P3 apex = vec::sub(k->axes.origin, vec::scale(z, k->radius / std::tan(b)));
    const P3 rel = vec::sub(c, apex);
    const double h = vec::dot(rel, z);
    const P3 radial = vec::sub(rel, vec::scale(z, h));
    const double rho = vec::norm(radial);
    if (!(rho > tol)) return std::nullopt;
    const P3 u = vec::scale(radial, 1.0 / rho);
    const double along = h * std::cos(b) + rho * std::sin(b);
    if (!(along > tol)) return std::nullopt;
    const P3 at = vec::add(apex, vec::add(vec::scale(z, along * std::cos(b)), vec::scale(u, along * std::sin(b))));
    const double off = rho * std::cos(b) - h * std::sin(b);
    const double about = std::cos(b) / (along * std::sin(b));
    double parting = 0.0;
    if (std::fabs(off + r) <= tol) {
      parting = 1.0 / r - about;
    } else if (std::fabs(off - r) <= tol) {
      parting = 1.0 / r;
    } else {
      return std::nullopt;
    }
    if (!(parting > 0.0)) return std::nullopt;
    return std::pair{at, parting};
  }
  if (const auto* p = std::get_if<Surface::Plane>(&other->kind)) {
    const P3& n = p->axes.z;
    const double d = vec::dot(vec::sub(c, p->axes.origin), n);
    if (r > 0.0 && std::fabs(std::fabs(d) - r) <= tol) return std::pair{vec::sub(c, vec::scale(n, d)), 1.0 / r};
    return std::nullopt;
  }
  return std::nullopt;
}

double TouchingCurve::distance(const P3& p) const {
  const P3 rel = vec::sub(p, origin);
  const double h = vec::dot(rel, dir);
  const P3 radial = vec::sub(rel, vec::scale(dir, h));
  if (!circle) return vec::norm(radial);
  return std::hypot(vec::norm(radial) - radius, h);
}

P3 TouchingCurve::across(const P3& p) const {
  if (!circle) return vec::cross(normal, dir);
  const P3 rel = vec::sub(p, origin);
  P3 out = vec::sub(rel, vec::scale(dir, vec::dot(rel, dir)));
  out = vec::scale(out, 1.0 / vec::norm(out));
  // The normal and the circle's tangent: across is normal x tangent.
  const P3 n = vec::add(vec::scale(out, normal_out), vec::scale(dir, normal_up));
  const P3 a = vec::cross(n, vec::cross(dir, out));
  return vec::scale(a, 1.0 / vec::norm(a));
}

std::optional<TouchingCurve> touching_curve(const Surface& a, const Surface& b, double tol) {
  // Axes within this of parallel (or square) are taken as such: the surfaces then touch
  // along the whole curve to the last few bits.
  constexpr double kAligned = 1e-9;
  for (int turn = 0; turn < 2; ++turn) {
    const Surface& x = turn == 0 ? a : b;
    const Surface& y = turn == 0 ? b : a;
    if (const auto* c = std::get_if<Surface::Cylinder>(&x.kind)) {
      const P3& z = c->axes.z;
      const P3& o = c->axes.origin;
      const double R = std::fabs(c->radius);
      if (!(R > 0.0)) return std::nullopt;
      if (const auto* p = std::get_if<Surface::Plane>(&y.kind)) {
        // A cylinder whose axis runs along the plane, its radius off it.
        const P3& n = p->axes.z;
        if (!(std::fabs(vec::dot(n, z)) <= kAligned)) return std::nullopt;
        const double d = vec::dot(vec::sub(o, p->axes.origin), n);
        if (!(std::fabs(std::fabs(d) - R) <= tol)) return std::nullopt;
        TouchingCurve t;
        t.origin = vec::sub(o, vec::scale(n, d));
        t.dir = z;
        t.normal = n;
        t.parting = 1.0 / R;
        return t;
      }
      if (const auto* k = std::get_if<Surface::Cylinder>(&y.kind)) {
        // Cylinders of parallel axes, side by side or one inside the other.
        const double Q = std::fabs(k->radius);
        if (!(Q > 0.0) || !(vec::norm(vec::cross(z, k->axes.z)) <= kAligned)) return std::nullopt;
        const P3 rel = vec::sub(k->axes.origin, o);
        const P3 off = vec::sub(rel, vec::scale(z, vec::dot(rel, z)));
        const double d = vec::norm(off);
        if (!(d > tol)) return std::nullopt;
        const P3 n = vec::scale(off, 1.0 / d);
        TouchingCurve t;
        t.dir = z;
        t.normal = n;
        if (std::fabs(d - (R + Q)) <= tol) {
          t.origin = vec::add(o, vec::scale(n, R));
          t.parting = 1.0 / R + 1.0 / Q;
        } else if (std::fabs(d - std::fabs(R - Q)) <= tol && std::fabs(R - Q) > tol) {
          // On the larger, the side its axis leaves for the smaller's.
          t.origin = R > Q ? vec::add(o, vec::scale(n, R)) : vec::add(o, vec::scale(n, d - Q));
          t.parting = std::fabs(1.0 / R - 1.0 / Q);
        } else {
          return std::nullopt;
        }
        return t;
      }
      if (const auto* s = std::get_if<Surface::Sphere>(&y.kind)) {
        // A ball about the axis as wide as the cylinder: round its equator.
        const P3 rel = vec::sub(s->axes.origin, o);
        const double h = vec::dot(rel, z);
        if (!(vec::norm(vec::sub(rel, vec::scale(z, h))) <= tol) || !(std::fabs(std::fabs(s->radius) - R) <= tol)) {
          return std::nullopt;
        }
        TouchingCurve t;
        t.circle = true;
        t.origin = vec::add(o, vec::scale(z, h));
        t.dir = z;
        t.radius = R;
        t.normal_out = 1.0;
        t.parting = 1.0 / R;
        return t;
      }
    }
    if (const auto* k = std::get_if<Surface::Cone>(&x.kind)) {
      const auto* s = std::get_if<Surface::Sphere>(&y.kind);
      if (s == nullptr) continue;
      // A ball about the axis in the cone: in the half plane through the axis, its centre
      // lies h up the axis from the apex, the side's line r away at the semi-angle beta.
      const P3& z = k->axes.z;
      const double beta = std::fabs(k->semi_angle);
      const double r = std::fabs(s->radius);
      if (!(beta > 0.0) || !(beta < 0.5 * std::numbers::pi) || !(r > 0.0)) return std::nullopt;
      const P3 apex = vec::sub(k->axes.origin, vec::scale(z, k->radius / std::tan(beta)));
      const P3 rel = vec::sub(s->axes.origin, apex);
      const double h = vec::dot(rel, z);
      if (!(vec::norm(vec::sub(rel, vec::scale(z, h))) <= tol) || !(h > 0.0)) return std::nullopt;
      if (!(std::fabs(h * std::sin(beta) - r) <= tol)) return std::nullopt;
      TouchingCurve t;
      t.circle = true;
      t.origin = vec::add(apex, vec::scale(z, h * std::cos(beta) * std::cos(beta)));
      t.dir = z;
      t.radius = h * std::cos(beta) * std::sin(beta);
      t.normal_out = -std::cos(beta);
      t.normal_up = std::sin(beta);
      // Along the side the cone does not bend.
      t.parting = 1.0 / r;
      return t;
    }
  }
  return std::nullopt;
}

bool crossing_stays(const Model& model, const Tess& tess, const std::vector<Index>& order,
                    const std::vector<std::optional<FaceMesh>>& meshes, const FacetCrossing& c) {
  if (c.tris.empty()) return false;
  Sheet a = sheet_of(model, tess, model.faces.at(order.at(c.a)), *meshes.at(c.a));
  Sheet b = sheet_of(model, tess, model.faces.at(order.at(c.b)), *meshes.at(c.b));
  // Pairs spread evenly over the crossing; the first that shows the surfaces crossing
  // settles it.
  const std::size_t n = std::min(c.tris.size(), kTried);
  for (std::size_t k = 0; k < n; ++k) {
    const auto [ta, tb] = c.tris[k * c.tris.size() / n];
    const csg::Tri& x = a.mesh->tris.at(ta);
    const csg::Tri& y = b.mesh->tris.at(tb);
    if (straddles(a, x, b, tess.tol) || straddles(b, y, a, tess.tol)) return true;
  }
  return false;
}

}  // namespace tolvex::step
