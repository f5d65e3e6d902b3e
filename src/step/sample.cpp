// Edge sampling: every model edge becomes one polyline, shared by the faces on both
// sides of it, so neighbouring faces meet without gaps.

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <utility>
#include <variant>

#include "geom/nurbs/nurbs.hpp"
#include "geom/nurbs/nurbs_surface.hpp"
#include "geom/vec.hpp"
#include "platform/cast.hpp"
#include "platform/parallel.hpp"
#include "step/tessellate.hpp"

namespace tolvex::step {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
// Refinement by midpoint deviation stops at this many parameters per edge.
constexpr std::size_t kRefineCap = 4000;
// The facets of a torus stay within this share of its tube's radius of it: the sagitta
// the mesh's own default surface tolerance allows on a circle of that radius.
constexpr double kTubeChord = 0.05;
// A spline's bend is sampled in at most this many of its knot spans each way.
constexpr std::size_t kBendSpans = 32;
// How near two axis lines must lie, as a share of the largest coordinate written for them,
// to count as one however far out they lie: files write 12 to 17 significant digits, each
// rounded on its own, and a placement's origin and axes as well.
constexpr double kWritten = 1e-11;

double dist(const P3& a, const P3& b) {
  const double x = a[0] - b[0], y = a[1] - b[1], z = a[2] - b[2];
  return std::sqrt(x * x + y * y + z * z);
}

// A direction as a placement turns it, and the direction it turns to v.
P3 turned(const P3& v, const geom::Frame& frame) { return geom::vec::mul(frame.rows, v); }
P3 unturned(const P3& v, const geom::Frame& frame) { return geom::Frame{frame.rows, {0.0, 0.0, 0.0}}.to_local(v); }

// The steps of a whole turn of a circle of radius r: at least `segments`, and enough that
// no chord strays more than `chord` from the circle.
double per_turn(double r, double chord, std::size_t segments) {
  const double q = std::fmin(chord / r, 1.0);
  const double theta = std::fmax(2.0 * std::acos(1.0 - q), 1e-6);
  return std::fmax(std::ceil(kTwoPi / theta), static_cast<double>(segments));
}

// n + 1 equal steps from t0 to t1.
std::vector<double> even(double t0, double t1, std::size_t n) {
  std::vector<double> out(n + 1);
  for (std::size_t i = 0; i <= n; ++i) out[i] = t0 + (t1 - t0) * static_cast<double>(i) / static_cast<double>(n);
  return out;
}

// Halves every interval whose midpoint strays more than chord from its chord, depth
// first from the start, until the list holds kRefineCap parameters.
std::vector<double> refine(const Curve& c, const std::vector<double>& initial, double chord) {
  if (initial.size() >= kRefineCap || initial.size() < 2) return initial;
  std::vector<double> out{initial.front()};
  std::size_t count = initial.size();
  struct Piece {
    double a, b;
    P3 pa, pb;
  };
  std::vector<Piece> stack;
  for (std::size_t i = 0; i + 1 < initial.size(); ++i) {
    stack.push_back({initial[i], initial[i + 1], c.eval(initial[i]), c.eval(initial[i + 1])});
    while (!stack.empty()) {
      Piece p = stack.back();
      stack.pop_back();
      const double m = (p.a + p.b) * 0.5;
      const P3 pm = c.eval(m);
      const P3 mid{(p.pa[0] + p.pb[0]) / 2.0, (p.pa[1] + p.pb[1]) / 2.0, (p.pa[2] + p.pb[2]) / 2.0};
      if (count < kRefineCap && dist(pm, mid) > chord) {
        ++count;
        stack.push_back({m, p.b, pm, p.pb});
        stack.push_back({p.a, m, p.pa, pm});
      } else {
        out.push_back(p.b);
      }
    }
  }
  return out;
}

}  // namespace

namespace {

// The box of the model's points as the solids' placements put them (a point of no solid
// where the file writes it), with the circles and balls that hold no vertex of their own;
// and how far out the coordinates lie, as written and as placed.
struct Extent {
  P3 lo, hi;
  double reach = 0.0;
};

Extent model_extent(const Model& model) {
  const double big = std::numeric_limits<double>::max();
  Extent out{{big, big, big}, {-big, -big, -big}, 0.0};
  double written = 0.0;
  const auto add = [&](const P3& p, double r, const geom::Frame* frame) {
    r = std::fabs(r);
    for (int k = 0; k < 3; ++k) written = std::fmax(written, std::fabs(p[k]) + r);
    const P3 c = frame ? frame->apply(p) : p;
    for (int k = 0; k < 3; ++k) {
      out.lo[k] = std::fmin(out.lo[k], c[k] - r);
      out.hi[k] = std::fmax(out.hi[k], c[k] + r);
    }
  };
  // What a closed edge and a face bounded by no edge add: points (radius 0) and balls.
  using Items = std::vector<std::pair<P3, double>>;
  // A closed edge has one vertex, and a torus closed by two seam circles has only one
  // for the whole solid: such a curve lies wholly in the model, so its extent counts.
  const auto edge_items = [&](const Edge& e) {
    Items items;
    if (e.start != e.end) return items;
    const Curve& c = model.curves.at(e.curve);
    if (const auto* ci = std::get_if<Curve::Circle>(&c.kind)) {
      items.emplace_back(ci->axes.origin, ci->radius);
    } else if (const auto* el = std::get_if<Curve::Ellipse>(&c.kind)) {
      items.emplace_back(el->axes.origin, std::fmax(std::fabs(el->a), std::fabs(el->b)));
    } else if (const auto* sp = std::get_if<Curve::Spline>(&c.kind)) {
      // A spline written for a circle counts as that circle: its poles reach well outside
      // it (to twice the radius for a third of a turn), and would make the part seem
      // larger than it is written as circles, its edges all cut coarser.
      const auto [lo_t, hi_t] = sp->curve->domain();
      const auto arc = Arc::of([&c](double t) { return c.eval(t); }, lo_t, hi_t,
                               4 * std::max<std::size_t>(sp->curve->controls().size(), 8));
      if (arc && arc->sweep >= kTwoPi * (1.0 - 1e-6)) {
        items.emplace_back(arc->axes.origin, arc->radius);
      } else {
        for (const auto& q : sp->curve->controls()) items.emplace_back(q, 0.0);
      }
    }
    return items;
  };
  // A face bounded by no edge (a whole sphere or torus) has at most one vertex, so its
  // extent must come from its surface, or a lone sphere would be cut to 1e-12.
  const auto face_items = [&](const Face& f) {
    Items items;
    const bool edge_bound = std::any_of(f.bounds.begin(), f.bounds.end(), [](const Bound& b) {
      return std::holds_alternative<Bound::EdgeLoop>(b.kind);
    });
    if (edge_bound) return items;
    const Surface& s = model.surfaces.at(f.surface);
    if (const auto* sp = std::get_if<Surface::Sphere>(&s.kind)) {
      items.emplace_back(sp->axes.origin, sp->radius);
    } else if (const auto* to = std::get_if<Surface::Torus>(&s.kind)) {
      items.emplace_back(to->axes.origin, std::fabs(to->major) + std::fabs(to->minor));
    } else if (const auto* n = std::get_if<Surface::Nurbs>(&s.kind)) {
      for (const auto& c : n->surface->controls()) items.emplace_back(c, 0.0);
    }
    return items;
  };
  std::vector<Items> edges(model.edges.size()), faces(model.faces.size());
  for (std::size_t e = 0; e < model.edges.size(); ++e) edges[e] = edge_items(model.edges[e]);
  for (std::size_t f = 0; f < model.faces.size(); ++f) faces[f] = face_items(model.faces[f]);
  // A part that an assembly places is measured where it is placed: a file that writes a
  // moved assembly's parts in frames of their own may write each part far from the
  // others, and its own origin, in its own frame.
  std::vector<std::uint8_t> point_seen(model.points.size(), 0), edge_seen(model.edges.size(), 0),
      face_seen(model.faces.size(), 0);
  for (const auto& solid : model.solids) {
    const geom::Frame* frame = solid.placement == geom::Frame::identity() ? nullptr : &solid.placement;
    for (const Index fi : solid.faces) {
      const Face& f = model.faces.at(fi);
      face_seen[fi] = 1;
      for (const auto& [p, r] : faces[fi]) add(p, r, frame);
      for (const Bound& b : f.bounds) {
        if (const auto* loop = std::get_if<Bound::EdgeLoop>(&b.kind)) {
          for (const auto& [e, forward] : loop->edges) {
            const Edge& edge = model.edges.at(e);
            edge_seen[e] = 1;
            point_seen.at(edge.start) = point_seen.at(edge.end) = 1;
            add(model.points[edge.start], 0.0, frame);
            add(model.points[edge.end], 0.0, frame);
            for (const auto& [p, r] : edges[e]) add(p, r, frame);
          }
        } else if (const auto* v = std::get_if<Bound::VertexLoop>(&b.kind)) {
          point_seen.at(v->point) = 1;
          add(model.points[v->point], 0.0, frame);
        }
      }
    }
  }
  for (std::size_t i = 0; i < model.points.size(); ++i) {
    if (!point_seen[i]) add(model.points[i], 0.0, nullptr);
  }
  for (std::size_t e = 0; e < model.edges.size(); ++e) {
    if (edge_seen[e]) continue;
    for (const auto& [p, r] : edges[e]) add(p, r, nullptr);
  }
  for (std::size_t f = 0; f < model.faces.size(); ++f) {
    if (face_seen[f]) continue;
    for (const auto& [p, r] : faces[f]) add(p, r, nullptr);
  }
  out.reach = std::fmax(written, out.lo[0] <= out.hi[0] ? geom::vec::reach(out.lo, out.hi) : 0.0);
  return out;
}

// Only a model whose points all coincide has no size of its own; any other keeps its
// own, so that a part written in metres is cut as finely as in millimetres.
double scale_of(const Extent& box) {
  const double d = dist(box.lo, box.hi);
  return d > 0.0 ? d : 1e-12;
}

}  // namespace

double model_scale(const Model& model) { return scale_of(model_extent(model)); }

// Whether an arc runs round a cylinder's axis at its radius (each within a ten-thousandth
// of the radius); if so the arc's frame becomes the cylinder's, turned so that its angles
// still grow along the arc, and its angles are measured again in it.
namespace {

bool about_round(Arc& arc, const Round& round, const std::function<P3(double)>& f) {
  using geom::vec::dot;
  const P3& z = round.axes.z;
  const double tol = 1e-4 * round.radius;
  const double along = dot(arc.axes.z, z);
  if (!(std::fabs(std::fabs(along) - 1.0) <= 1e-8) || !(std::fabs(arc.radius - round.radius) <= tol)) return false;
  const P3 rel = geom::vec::sub(arc.axes.origin, round.axes.origin);
  const P3 off = geom::vec::sub(rel, geom::vec::scale(z, dot(rel, z)));
  if (!(geom::vec::norm(off) <= tol)) return false;
  const P3 centre = geom::vec::sub(arc.axes.origin, off);
  Arc turned = arc;
  turned.axes = Axes::make(centre, along > 0.0 ? z : geom::vec::scale(z, -1.0), arc.axes.x);
  double phi = 0.0;
  for (std::size_t i = 0; i < turned.ts.size(); ++i) {
    phi = i == 0 ? turned.angle(f(turned.ts[0]), 0.0) : turned.angle(f(turned.ts[i]), phi);
    turned.angles[i] = phi;
  }
  const double start = turned.angles.front();
  for (double& a : turned.angles) a -= start;
  // The frame's x is the arc's, so the first angle is near zero; start the count there.
  turned.axes = Axes::make(centre, turned.axes.z, geom::vec::sub(f(turned.ts.front()), centre));
  for (std::size_t i = 1; i < turned.angles.size(); ++i) {
    if (!(turned.angles[i] > turned.angles[i - 1])) return false;
  }
  turned.sweep = turned.angles.back();
  arc = std::move(turned);
  return true;
}

// Per model face on a cylinder (true, or a spline written for one; `cylindrical` by
// surface index): the corners of the faces of other solids on the same cylinder, with its
// own, in the face's own coordinates; and whether one of those solids is placed otherwise
// than the face's. A turned bolt's seam lies anywhere on its hole's turn grid, and the
// hole's on the bolt's: each is cut through the other's, so that both are cut at the same
// angles. Solids are compared where the assembly puts them, each by its own placement (a
// part used twice, each time where its own placement puts it): a bolt placed in its hole
// by a placement of its own meets the hole's facets as one that shares the hole's frame
// does, once both grids are laid out where the assembly puts them (`placed`). The same
// cylinder is the same axis line and radius within 1e-9 of the model scale d, or within
// the rounding of the coordinates where they lie farther out than that (see below). A
// single solid, and solids whose seams the grid holds (frames along the model axes), are
// cut as before.
struct Seams {
  std::vector<std::vector<P3>> through;
  std::vector<std::uint8_t> placed;
};

Seams cylinder_seams(const Model& model, const std::vector<std::optional<Round>>& cylindrical, double d) {
  using geom::vec::cross;
  using geom::vec::dot;
  using geom::vec::sub;
  Seams out{std::vector<std::vector<P3>>(model.faces.size()), std::vector<std::uint8_t>(model.faces.size(), 0)};
  if (model.solids.size() < 2) return out;
  // One member per face and solid that holds it.
  struct Member {
    std::size_t face, solid;
    Round round;             // where the solid's placement puts it
    std::vector<P3> corners;  // in the face's own coordinates
    double reach = 0.0;
  };
  std::vector<Member> members;
  for (std::size_t s = 0; s < model.solids.size(); ++s) {
    const geom::Frame& frame = model.solids[s].placement;
    for (const Index f : model.solids[s].faces) {
      const auto& round = cylindrical.at(model.faces.at(f).surface);
      if (!round) continue;
      if (!members.empty() && members.back().face == f && members.back().solid == s) continue;
      Member m{f, s, Round{placed(round->axes, frame), round->radius}, {}, 0.0};
      for (const Bound& b : model.faces[f].bounds) {
        if (const auto* loop = std::get_if<Bound::EdgeLoop>(&b.kind)) {
          for (const auto& [e, forward] : loop->edges) {
            m.corners.push_back(model.points.at(model.edges.at(e).start));
            m.corners.push_back(model.points.at(model.edges.at(e).end));
          }
        } else if (const auto* v = std::get_if<Bound::VertexLoop>(&b.kind)) {
          m.corners.push_back(model.points.at(v->point));
        }
      }
      std::sort(m.corners.begin(), m.corners.end());
      m.corners.erase(std::unique(m.corners.begin(), m.corners.end()), m.corners.end());
      // A file writes a dozen or so digits of each coordinate, so two solids' axis lines
      // that meet at the origin lie their last digits apart out where they are written
      // (the points of the file) and where the assembly places them: 1e5 out, 1e-8 and
      // more, far above 1e-9 of a part a few tens across.
      P3 lo = round->axes.origin, hi = lo;
      geom::vec::grow(lo, hi, m.round.axes.origin);
      for (const P3& c : m.corners) {
        geom::vec::grow(lo, hi, c);
        geom::vec::grow(lo, hi, frame.apply(c));
      }
      m.reach = geom::vec::reach(lo, hi);
      members.push_back(std::move(m));
    }
  }
  const auto same_cylinder = [&](const Member& a, const Member& b) {
    const double written = kWritten * std::fmax(a.reach, b.reach);
    const double near = std::fmax(1e-9 * d, written);
    // The axis of a spline written for a cylinder is found from points of it, each off by
    // the coordinates' rounding: it turns by as much over the radius.
    const double r = std::fmax(std::fabs(a.round.radius), std::fabs(b.round.radius));
    const double turn = std::fmax(1e-9, written / r);
    const P3 across = cross(a.round.axes.z, b.round.axes.z);
    if (!(dot(across, across) <= turn * turn)) return false;
    const P3 off = sub(b.round.axes.origin, a.round.axes.origin);
    const P3 w = cross(off, a.round.axes.z);
    return dot(w, w) <= near * near && std::fabs(std::fabs(a.round.radius) - std::fabs(b.round.radius)) <= near;
  };
  for (const Member& a : members) {
    const geom::Frame& frame = model.solids[a.solid].placement;
    auto& list = out.through[a.face];
    const std::size_t before = list.size();
    for (const Member& b : members) {
      if (b.solid == a.solid || b.face == a.face || !same_cylinder(a, b)) continue;
      const geom::Frame& other = model.solids[b.solid].placement;
      if (other == frame) {
        list.insert(list.end(), b.corners.begin(), b.corners.end());
        continue;
      }
      // Parts placed along the model axes keep their seams on the grid, as they always
      // have, by whatever placements.
      if (model_axis(a.round.axes.z) >= 0 && model_axis(b.round.axes.z) >= 0) continue;
      for (const P3& c : b.corners) list.push_back(frame.to_local(other.apply(c)));
      out.placed[a.face] = 1;
    }
    // Its own corners too: the cylinder is opened for its triangulation along a line of
    // its own choosing, and its rims are cut at both rims' vertices, so that the lines
    // inside and the samples of both rims are cut at the same angles.
    if (list.size() > before) list.insert(list.end(), a.corners.begin(), a.corners.end());
  }
  for (auto& list : out.through) {
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
  }
  return out;
}

}  // namespace

namespace {

// Whether a spline runs straight between p0 and p1: its poles lie in order (either way)
// on the segment between them, within 1e-12 of its length, so the curve is that segment.
bool runs_straight(const geom::NurbsCurve<3>& curve, const P3& p0, const P3& p1) {
  using geom::vec::dot;
  using geom::vec::sub;
  const P3 d = sub(p1, p0);
  const double len2 = dot(d, d);
  if (!(len2 > 0.0) || !std::isfinite(len2)) return false;
  const double len = std::sqrt(len2);
  constexpr double kSlack = 1e-12;
  bool up = true, down = true;
  double prev = std::numeric_limits<double>::quiet_NaN();
  for (const P3& q : curve.controls()) {
    const P3 r = sub(q, p0);
    const double t = dot(r, d) / len2;
    if (!(t >= -kSlack && t <= 1.0 + kSlack)) return false;
    if (!(geom::vec::norm(sub(r, geom::vec::scale(d, t))) <= kSlack * len)) return false;
    if (!std::isnan(prev)) {
      up = up && t >= prev - kSlack;
      down = down && t <= prev + kSlack;
    }
    prev = t;
  }
  return up || down;
}

}  // namespace

Samples sample_edge(const Model& model, const Edge& edge, double chord, std::size_t segments, bool on_cylinder,
                    const Round* round, std::span<const P3> through, double apart, double finer,
                    const geom::Frame* frame) {
  const double fine = std::fmin(chord, finer);
  const P3& p0 = model.points.at(edge.start);
  const P3& p1 = model.points.at(edge.end);
  const Curve& c = model.curves.at(edge.curve);
  double t0 = c.param(p0);
  double t1 = c.param(p1);
  const std::optional<double> period = c.period();
  if (const auto* sp = std::get_if<Curve::Spline>(&c.kind); sp && !period && edge.start == edge.end) {
    // An edge from its vertex back to itself on a spline that is not closed within the
    // tolerance of its control points (its two ends a hair apart, both at the vertex, as
    // an intersection curve round a lens comes out) runs the whole domain: the vertex's
    // own parameter, at one end, would make it no span at all.
    const auto [lo, hi] = sp->curve->domain();
    if (dist(c.eval(lo), p0) <= chord && dist(c.eval(hi), p0) <= chord) {
      t0 = edge.same_sense ? lo : hi;
      t1 = edge.same_sense ? hi : lo;
    }
  }
  double shift = 0.0;
  if (period) {
    const double P = *period;
    const double s = edge.same_sense ? 1.0 : -1.0;
    double delta = s * (t1 - t0);
    delta -= P * std::floor(delta / P);
    const double span = (delta < 1e-12 || edge.start == edge.end) ? P : delta;
    t1 = t0 + s * span;
    // A closed spline's seam point lies at both ends of its domain, and its parameter
    // may come out as the far end although the edge runs on from there: its parameters
    // would then lie a turn outside the domain, where the curve repeats itself but the
    // edge's parameter curves (a line u = t, say) do not. The parameters handed to the
    // faces are moved a whole turn back into the domain, where both are written; the
    // points stay as the curve gives them.
    if (const auto* sp = std::get_if<Curve::Spline>(&c.kind)) {
      const auto [lo, hi] = sp->curve->domain();
      const double a = std::fmin(t0, t1), b = std::fmax(t0, t1);
      const double turns = std::round(((lo + hi) - (a + b)) / (2.0 * P));
      const double slack = 1e-9 * P;
      if (turns != 0.0 && a + turns * P >= lo - slack && b + turns * P <= hi + slack) shift = turns * P;
    }
  }

  std::vector<double> params;
  int plane_axis = -1;
  const Round* onto = nullptr;
  if (!std::isfinite(t0) || !std::isfinite(t1)) {
    // A curve that does not place its own vertices (a degenerate conic) has no span to
    // cut; its two vertices still bound the faces beside it.
    params = {t0, t1};
  } else if (std::holds_alternative<Curve::Line>(c.kind)) {
    params = {t0, t1};
  } else if (const auto* circle = std::get_if<Curve::Circle>(&c.kind)) {
    params = TurnGrid::about(circle->axes, circle->radius, chord, segments, through, apart, finer, frame).cut(t0, t1);
  } else if (const auto* e = std::get_if<Curve::Ellipse>(&c.kind)) {
    // No floor of its own: a radius of 0 asks per_turn for the fewest steps, as a tiny one does.
    const double r = std::fmax(std::fmin(e->a, e->b), 0.0);
    const double n = std::fmax(std::ceil(std::fabs(t1 - t0) * per_turn(r, fine, segments) / kTwoPi), 1.0);
    params = even(t0, t1, std::min(saturating_cast<std::size_t>(n), kMaxEdgeSamples));
  } else if (const auto* s = std::get_if<Curve::Spline>(&c.kind);
             s && round && model_axis(round->axes.z) >= 0 && runs_straight(*s->curve, p0, p1)) {
    // A straight edge of a cylinder along a model axis (a spline cylinder's seam) is cut
    // as a line is: points inside it let the cylinder's facets reach across the strips of
    // its turn grid, through the facets of a solid sharing the cylinder. (Off the model
    // axes a lattice takes the seam's points for its lines across the axis.)
    params = {t0, t1};
  } else if (const auto* s = std::get_if<Curve::Spline>(&c.kind)) {
    const std::size_t n = std::max<std::size_t>(2 * s->curve->controls().size(), 1);
    // A spline that a file writes for a circle is cut on the circle's turn grid, as a
    // circle is, so that it meets a circle (or such a spline) of a touching solid on the
    // same axis facet to facet.
    const auto f = [&c](double t) { return c.eval(t); };
    if (auto arc = on_cylinder ? Arc::of(f, t0, t1, 4 * n, round ? 1e-4 : 1e-6) : std::nullopt) {
      const bool fits = round && about_round(*arc, *round, f);
      plane_axis = model_axis(arc->axes.z);
      params = arc->params(
          f, TurnGrid::about(arc->axes, fits ? round->radius : arc->radius, chord, segments, through, apart, finer,
                             frame)
                 .cut(0.0, arc->sweep));
      if (fits) onto = round;
    } else {
      params = refine(c, even(t0, t1, std::min(n, kMaxEdgeSamples)), fine);
    }
  } else {
    params = refine(c, even(t0, t1, 8), fine);
  }

  Samples out;
  out.points.reserve(params.size());
  for (double t : params) out.points.push_back(c.eval(t));
  if (onto) {
    // Radially onto the cylinder: the angle stays, the approximation's error goes.
    using geom::vec::dot;
    const P3& z = onto->axes.z;
    for (P3& q : out.points) {
      const P3 rel = geom::vec::sub(q, onto->axes.origin);
      const P3 foot = geom::vec::add(onto->axes.origin, geom::vec::scale(z, dot(rel, z)));
      const P3 radial = geom::vec::sub(q, foot);
      const double len = geom::vec::norm(radial);
      if (len > 0.0) q = geom::vec::add(foot, geom::vec::scale(radial, onto->radius / len));
    }
  }
  // A spline circle about a model axis keeps its plane's coordinate in every sample, as a
  // circle does, rather than its own evaluation's last bits.
  if (plane_axis >= 0) {
    for (P3& q : out.points) q[static_cast<std::size_t>(plane_axis)] = p0[static_cast<std::size_t>(plane_axis)];
  }
  // So does a spline that runs straight along a model axis (the seam of a spline cylinder)
  // keep the line's two other coordinates.
  if (std::holds_alternative<Curve::Spline>(c.kind) && plane_axis < 0) {
    const double length = dist(p0, p1);
    const P3 d{(p1[0] - p0[0]) / length, (p1[1] - p0[1]) / length, (p1[2] - p0[2]) / length};
    const int along = length > 0.0 ? model_axis(d) : -1;
    const bool straight = along >= 0 && std::all_of(out.points.begin(), out.points.end(), [&](const P3& q) {
      for (std::size_t k = 0; k < 3; ++k) {
        if (static_cast<int>(k) != along && !(std::fabs(q[k] - p0[k]) <= 1e-12 * length)) return false;
      }
      return true;
    });
    if (straight) {
      for (P3& q : out.points) {
        for (std::size_t k = 0; k < 3; ++k) {
          if (static_cast<int>(k) != along) q[k] = p0[k];
        }
      }
    }
  }
  out.points.front() = p0;
  out.points.back() = p1;
  params.front() = t0;
  params.back() = t1;
  if (shift != 0.0) {
    for (double& t : params) t += shift;
  }
  out.params = std::move(params);
  return out;
}

Axes placed(const Axes& axes, const geom::Frame& frame) {
  if (frame == geom::Frame::identity()) return axes;
  Axes out;
  out.origin = frame.apply(axes.origin);
  out.x = turned(axes.x, frame);
  out.y = turned(axes.y, frame);
  out.z = turned(axes.z, frame);
  return out;
}

TurnGrid TurnGrid::about(const Axes& axes, double radius, double chord, std::size_t segments,
                         std::span<const P3> through, double apart, double finer, const geom::Frame* placement) {
  using geom::vec::cross;
  using geom::vec::dot;
  using geom::vec::scale;
  using geom::vec::sub;
  if (placement != nullptr && *placement == geom::Frame::identity()) placement = nullptr;
  // The axis line's direction, the way its largest component points (the first of equal
  // ones), and the reference direction from the model axis it leans on least; both where
  // the placement turns them, and turned back.
  P3 a = placement ? turned(axes.z, *placement) : axes.z;
  std::size_t big = 0, small = 0;
  for (std::size_t k = 1; k < 3; ++k) {
    if (std::fabs(a[k]) > std::fabs(a[big])) big = k;
    if (std::fabs(a[k]) < std::fabs(a[small])) small = k;
  }
  if (a[big] < 0.0) a = scale(a, -1.0);
  P3 e{0.0, 0.0, 0.0};
  e[small] = 1.0;
  P3 x = sub(e, scale(a, dot(e, a)));
  x = scale(x, 1.0 / geom::vec::norm(x));
  P3 y = cross(a, x);
  if (placement) {
    a = unturned(a, *placement);
    x = unturned(x, *placement);
    y = unturned(y, *placement);
  }
  // A direction at angle phi from x (about a) has the parameter s (phi - phi_x).
  const double phi_x = std::atan2(dot(axes.x, y), dot(axes.x, x));
  const double s = dot(axes.z, a) > 0.0 ? 1.0 : -1.0;
  double n = per_turn(std::fabs(radius), chord, segments);
  n = std::fmin(4.0 * std::ceil(n / 4.0), static_cast<double>(kMaxEdgeSamples));
  const double r = std::fabs(radius);
  while (2.0 * n <= static_cast<double>(kMaxEdgeSamples) && r * (1.0 - std::cos(std::numbers::pi / n)) > finer) {
    n *= 2.0;
  }
  TurnGrid g;
  g.step = kTwoPi / n;
  g.offset = std::fmod(-s * phi_x, g.step);
  if (g.offset < 0.0) g.offset += g.step;
  if (!through.empty() && std::fabs(radius) > 0.0) {
    g.same = apart / std::fabs(radius);
    for (const P3& p : through) {
      const P3 q = sub(p, axes.origin);
      double t = std::atan2(dot(q, axes.y), dot(q, axes.x));
      if (t < 0.0) t += kTwoPi;
      if (std::isfinite(t)) g.fixed.push_back(t);
    }
    std::sort(g.fixed.begin(), g.fixed.end());
  }
  return g;
}

std::vector<double> TurnGrid::cut(double t0, double t1) const {
  const double lo = std::fmin(t0, t1), hi = std::fmax(t0, t1);
  std::vector<double> out{t0};
  if (!(step > 0.0) || !std::isfinite(lo) || !std::isfinite(hi)) {
    out.push_back(t1);
    return out;
  }
  // The fixed angles between the ends, a whole number of turns on; one within `same` of
  // an end is that end.
  std::vector<double> pinned;
  for (const double f : fixed) {
    for (double k = std::ceil((lo - f) / kTwoPi); pinned.size() <= kMaxEdgeSamples; k += 1.0) {
      const double t = f + k * kTwoPi;
      if (!(t < hi)) break;
      if (t - lo > same && hi - t > same) pinned.push_back(t);
    }
  }
  std::sort(pinned.begin(), pinned.end());
  const double first = std::ceil((lo + 0.25 * step - offset) / step);
  const std::size_t at = out.size();
  std::vector<std::uint8_t> taken(pinned.size(), 0);
  for (double k = first;; k += 1.0) {
    const double t = offset + k * step;
    if (!(t < hi - 0.25 * step) || out.size() > kMaxEdgeSamples) break;
    // A grid parameter within `same` of a fixed angle stands for it; within a quarter
    // step of one it gives way.
    bool keep = true;
    const auto near = std::lower_bound(pinned.begin(), pinned.end(), t - 0.25 * step);
    for (auto it = near; it != pinned.end() && *it <= t + 0.25 * step; ++it) {
      if (std::fabs(*it - t) <= same) {
        taken[static_cast<std::size_t>(it - pinned.begin())] = 1;
      } else if (std::fabs(*it - t) < 0.25 * step) {
        keep = false;
      }
    }
    if (keep) out.push_back(t);
  }
  if (!pinned.empty()) {
    for (std::size_t i = 0; i < pinned.size(); ++i) {
      if (!taken[i] && (i == 0 || pinned[i] - pinned[i - 1] > same)) out.push_back(pinned[i]);
    }
    std::sort(out.begin() + static_cast<std::ptrdiff_t>(at), out.end());
  }
  if (t1 < t0) std::reverse(out.begin() + static_cast<std::ptrdiff_t>(at), out.end());
  out.push_back(t1);
  return out;
}

int model_axis(const P3& direction) {
  for (int k = 0; k < 3; ++k) {
    const auto i = static_cast<std::size_t>(k);
    if (std::fabs(direction[(i + 1) % 3]) <= 1e-12 && std::fabs(direction[(i + 2) % 3]) <= 1e-12) return k;
  }
  return -1;
}

std::optional<Arc> Arc::of(const std::function<P3(double)>& f, double t0, double t1, std::size_t samples,
                           double tolerance) {
  using geom::vec::cross;
  using geom::vec::dot;
  using geom::vec::norm;
  using geom::vec::scale;
  using geom::vec::sub;
  // Odd samples are only checked, so that the circle is tested between the ones that set
  // the angles too.
  const std::size_t n = 2 * std::max<std::size_t>(samples, 8);
  if (!std::isfinite(t0) || !std::isfinite(t1) || t0 == t1) return std::nullopt;
  std::vector<double> ts(n + 1);
  std::vector<P3> ps(n + 1);
  for (std::size_t i = 0; i <= n; ++i) {
    ts[i] = t0 + (t1 - t0) * static_cast<double>(i) / static_cast<double>(n);
    ps[i] = f(ts[i]);
  }
  ts.back() = t1;
  // The circle through three points a third of the way apart (a whole turn ends where it
  // starts).
  const P3& p0 = ps[0];
  const P3 a = sub(ps[n / 3], p0), b = sub(ps[2 * n / 3], p0);
  const P3 nrm = cross(a, b);
  const double nn = dot(nrm, nrm);
  // Three points in a line but for rounding fit a circle of no use. The rounding grows
  // with the coordinates: a file writes a dozen or so digits of each, so the points of a
  // straight spline placed 1e5 out wobble about 1e-8 off their line, however short it is,
  // and fit a circle some 1e9 across.
  constexpr double kBig = std::numeric_limits<double>::max();
  P3 lo{kBig, kBig, kBig}, hi{-kBig, -kBig, -kBig};
  for (const P3& p : ps) geom::vec::grow(lo, hi, p);
  const double wobble = 1e-12 * geom::vec::reach(lo, hi);
  if (!(std::sqrt(nn) > std::fmax(1e-9 * norm(a), wobble) * norm(b))) return std::nullopt;
  const P3 w = sub(scale(b, dot(a, a)), scale(a, dot(b, b)));
  const P3 centre = geom::vec::add(p0, scale(cross(w, nrm), 0.5 / nn));
  const double r = dist(p0, centre);
  if (!(r > 0.0) || !std::isfinite(r)) return std::nullopt;
  // Within a millionth of the radius, or of the arc's span where that is shorter (a
  // nearly straight spline fits a huge circle loosely), but never closer than its points
  // are written.
  double span = 0.0;
  for (const P3& p : ps) span = std::fmax(span, dist(p, p0));
  const double tol = std::fmax(tolerance * std::fmin(r, span), wobble);
  const P3 z = scale(nrm, 1.0 / std::sqrt(nn));
  double worst = 0.0;
  for (const P3& p : ps) {
    const P3 q = sub(p, centre);
    worst = std::fmax(worst, std::fmax(std::fabs(norm(q) - r), std::fabs(dot(q, z))));
  }
  if (!(worst <= tol)) return std::nullopt;
  Arc arc;
  arc.radius = r;
  arc.axes = Axes::make(centre, z, sub(p0, centre));
  arc.ts.reserve(n / 2 + 1);
  arc.angles.reserve(n / 2 + 1);
  double phi = 0.0;
  for (std::size_t i = 0; i <= n; i += 2) {
    if (i > 0) phi = arc.angle(ps[i], phi);
    arc.ts.push_back(ts[i]);
    arc.angles.push_back(phi);
  }
  // Counted the other way round the axis when the curve runs against it.
  if (arc.angles.back() < 0.0) {
    arc.axes = Axes::make(centre, scale(z, -1.0), sub(p0, centre));
    for (double& x : arc.angles) x = -x;
  }
  for (std::size_t i = 1; i < arc.angles.size(); ++i) {
    if (!(arc.angles[i] > arc.angles[i - 1])) return std::nullopt;
  }
  arc.sweep = arc.angles.back();
  if (!(arc.sweep <= kTwoPi * (1.0 + 1e-6))) return std::nullopt;
  // A whole turn closes on its start: the last angle is the turn, not the start again.
  return arc;
}

double Arc::angle(const P3& p, double near) const {
  const P3 q = geom::vec::sub(p, axes.origin);
  const double phi = std::atan2(geom::vec::dot(q, axes.y), geom::vec::dot(q, axes.x));
  return near + std::remainder(phi - near, kTwoPi);
}

std::vector<double> Arc::params(const std::function<P3(double)>& f, const std::vector<double>& at) const {
  std::vector<double> out;
  out.reserve(at.size());
  for (const double phi : at) {
    const auto it = std::upper_bound(angles.begin(), angles.end(), phi);
    const std::size_t i = it == angles.begin() ? 0 : std::min<std::size_t>(it - angles.begin() - 1, angles.size() - 2);
    // Bisection between the samples that hold the angle: the angle grows with the
    // parameter along the arc, whichever way the parameter runs.
    double lo = ts[i], hi = ts[i + 1];
    const double mid_angle = 0.5 * (angles[i] + angles[i + 1]);
    for (int k = 0; k < 200; ++k) {
      const double m = 0.5 * (lo + hi);
      if (m == lo || m == hi) break;
      if (angle(f(m), mid_angle) < phi) {
        lo = m;
      } else {
        hi = m;
      }
    }
    out.push_back(0.5 * (lo + hi));
  }
  return out;
}

namespace {

// The line of surf along parameter du where parameter ou is w, as a function of du.
auto iso_line(const Surface& surf, std::size_t du, std::size_t ou, double w) {
  return [&surf, du, ou, w](double t) {
    P2 p{};
    p[du] = t;
    p[ou] = w;
    return surf.eval(p);
  };
}

}  // namespace

std::optional<std::pair<int, Arc>> spline_cylinder(const Surface& surf, const P2& lo, const P2& hi) {
  using geom::vec::dot;
  if (!std::holds_alternative<Surface::Nurbs>(surf.kind)) return std::nullopt;
  for (int d = 0; d < 2; ++d) {
    const auto du = static_cast<std::size_t>(d), ou = static_cast<std::size_t>(1 - d);
    auto line = [&](double w) { return iso_line(surf, du, ou, w); };
    auto arc = Arc::of(line(lo[ou]), lo[du], hi[du], 32);
    if (!arc) continue;
    // Every line across it must be the same arc moved along the axis: its points at the
    // same parameters at the same angles and radius.
    const double tol = 1e-6 * arc->radius;
    const P3& z = arc->axes.z;
    bool cylinder = hi[ou] > lo[ou];
    for (int k = 1; k <= 4 && cylinder; ++k) {
      const auto across = line(lo[ou] + (hi[ou] - lo[ou]) * k / 4.0);
      for (std::size_t i = 0; i < arc->ts.size() && cylinder; ++i) {
        const P3 q = geom::vec::sub(across(arc->ts[i]), arc->axes.origin);
        const P3 radial = geom::vec::sub(q, geom::vec::scale(z, dot(q, z)));
        const double phi = std::atan2(dot(radial, arc->axes.y), dot(radial, arc->axes.x));
        cylinder = std::fabs(geom::vec::norm(radial) - arc->radius) <= tol &&
                   std::fabs(std::remainder(phi - arc->angles[i], kTwoPi)) <= 1e-6;
      }
    }
    if (cylinder) return std::pair{d, std::move(*arc)};
  }
  return std::nullopt;
}

std::optional<geom::SurfaceKind> spline_revolved(const Surface& surf, const P2& lo, const P2& hi) {
  using geom::vec::dot;
  using K = geom::SurfaceKind;
  if (!std::holds_alternative<Surface::Nurbs>(surf.kind)) return std::nullopt;
  // Lines across the turning direction: the first, the last and the middle one fit the
  // profile, the others only check it.
  constexpr int kAcross = 16;
  for (int d = 0; d < 2; ++d) {
    const auto du = static_cast<std::size_t>(d), ou = static_cast<std::size_t>(1 - d);
    if (!(hi[ou] > lo[ou])) continue;
    auto line = [&](double w) { return iso_line(surf, du, ou, w); };
    auto arc = Arc::of(line(lo[ou]), lo[du], hi[du], 32);
    if (!arc) continue;
    const P3& z = arc->axes.z;
    // The profile: where each line across lies, as its radius about the axis line and
    // its height along it. Every point of a line must lie at the first line's angles, at
    // one radius and one height.
    std::vector<std::pair<double, double>> profile;
    double reach = arc->radius;
    bool turned = true;
    for (int k = 0; k <= kAcross && turned; ++k) {
      const auto across = line(lo[ou] + (hi[ou] - lo[ou]) * k / kAcross);
      double r0 = 0.0, h0 = 0.0;
      for (std::size_t i = 0; i < arc->ts.size() && turned; ++i) {
        const P3 q = geom::vec::sub(across(arc->ts[i]), arc->axes.origin);
        const double h = dot(q, z);
        const P3 radial = geom::vec::sub(q, geom::vec::scale(z, h));
        const double r = geom::vec::norm(radial);
        if (i == 0) {
          r0 = r;
          h0 = h;
          reach = std::fmax(reach, std::fmax(r, std::fabs(h)));
        }
        const double phi = std::atan2(dot(radial, arc->axes.y), dot(radial, arc->axes.x));
        const double tol = 1e-6 * reach;
        turned = std::isfinite(r) && std::fabs(r - r0) <= tol && std::fabs(h - h0) <= tol &&
                 (r <= tol || std::fabs(std::remainder(phi - arc->angles[i], kTwoPi)) <= 1e-6);
      }
      profile.emplace_back(r0, h0);
    }
    if (!turned) continue;
    const double tol = 1e-6 * reach;
    const auto [ra, ha] = profile.front();
    const auto [rb, hb] = profile.back();
    // A straight profile that gains radius with height is a cone's (a cylinder's and a
    // plane's are told elsewhere). A profile that closes on itself (a whole tube turned
    // round the axis) is no line.
    const double dr = rb - ra, dh = hb - ha, len = std::hypot(dr, dh);
    bool straight = len > tol;
    for (const auto& [r, h] : profile) straight = straight && std::fabs((r - ra) * dh - (h - ha) * dr) <= tol * len;
    if (straight) {
      if (!(std::fabs(dr) > tol) || !(std::fabs(dh) > tol)) continue;
      const double slope = dr / dh;
      const double apex_h = ha - ra / slope;
      const P3 apex = geom::vec::add(arc->axes.origin, geom::vec::scale(z, apex_h));
      // From the apex into the face's nappe: the way the height runs as the radius grows.
      const P3 axis = slope > 0.0 ? z : geom::vec::scale(z, -1.0);
      return K::Cone{apex, axis, arc->axes.x, std::fabs(slope)};
    }
    // A round profile is a torus's: the circle through three of its points a third of the
    // way apart (the ends of a whole turn are one point), its centre off the axis by more
    // than its radius (a ring torus, no sphere or spindle).
    const auto [rm, hm] = profile[kAcross / 3];
    const auto [rn, hn] = profile[2 * kAcross / 3];
    const double ax = rm - ra, ay = hm - ha, bx = rn - ra, by = hn - ha;
    const double den = 2.0 * (ax * by - ay * bx);
    if (!(std::fabs(den) > tol * std::fmax(std::hypot(ax, ay), std::hypot(bx, by)))) continue;
    const double aa = ax * ax + ay * ay, bb = bx * bx + by * by;
    const double cr = ra + (by * aa - ay * bb) / den, ch = ha + (ax * bb - bx * aa) / den;
    const double minor = std::hypot(ra - cr, ha - ch);
    if (!std::isfinite(minor) || !(minor > tol) || !(cr > minor + tol)) continue;
    bool round = true;
    for (const auto& [r, h] : profile) round = round && std::fabs(std::hypot(r - cr, h - ch) - minor) <= tol;
    if (!round) continue;
    const P3 centre = geom::vec::add(arc->axes.origin, geom::vec::scale(z, ch));
    return K::Torus{centre, z, arc->axes.x, cr, minor};
  }
  return std::nullopt;
}

namespace {

// The point of ps that lies farthest away by `away` (the first on a tie): picked in turn
// farthest from a point, from the line through it and the first pick, and from their
// plane, a patch's points span it as widely as its shape allows.
P3 farthest(const std::vector<P3>& ps, const std::function<double(const P3&)>& away) {
  P3 best = ps.front();
  double far = -1.0;
  for (const P3& p : ps) {
    const double d = away(p);
    if (d > far) {
      far = d;
      best = p;
    }
  }
  return best;
}

}  // namespace

std::vector<P3> spline_samples(const Surface& surf, const P2& lo, const P2& hi, int n) {
  std::vector<P3> out;
  out.reserve(static_cast<std::size_t>((n + 1) * (n + 1)));
  for (int j = 0; j <= n; ++j) {
    const auto line = iso_line(surf, 0, 1, lo[1] + (hi[1] - lo[1]) * j / n);
    for (int i = 0; i <= n; ++i) out.push_back(line(lo[0] + (hi[0] - lo[0]) * i / n));
  }
  return out;
}

std::optional<geom::SurfaceKind> spline_plane(const Surface& surf, const P2& lo, const P2& hi) {
  using geom::vec::add, geom::vec::cross, geom::vec::dot, geom::vec::neg, geom::vec::norm, geom::vec::scale,
      geom::vec::sub;
  const auto* nurbs = std::get_if<Surface::Nurbs>(&surf.kind);
  if (nurbs == nullptr) return std::nullopt;
  // With positive weights every point of the surface is a weighted mean of its poles, so
  // poles on one plane put the whole surface on it, whatever its degrees and weights.
  const std::vector<P3>& poles = nurbs->surface->controls();
  if (poles.size() < 3) return std::nullopt;
  P3 c{0.0, 0.0, 0.0};
  for (const P3& p : poles) c = add(c, p);
  c = scale(c, 1.0 / static_cast<double>(poles.size()));
  const P3 a = sub(farthest(poles, [&](const P3& p) { return dist(p, c); }), c);
  const P3 b = sub(farthest(poles, [&](const P3& p) { return norm(cross(a, sub(p, c))); }), c);
  const double reach = norm(a);
  const P3 normal = cross(a, b);
  const double length = norm(normal);
  // Poles along one line span no plane.
  if (!std::isfinite(length) || !(length > 1e-9 * reach * norm(b))) return std::nullopt;
  const P3 n = scale(normal, 1.0 / length);
  const double tol = 1e-6 * reach;
  for (const P3& p : poles) {
    if (!(std::fabs(dot(sub(p, c), n)) <= tol)) return std::nullopt;
  }
  // The normal the spline's own parameters give it, as a plane written as one has.
  const P3 own = nurbs->surface->normal(0.5 * (lo[0] + hi[0]), 0.5 * (lo[1] + hi[1]));
  return geom::SurfaceKind::Plane{c, dot(own, n) < 0.0 ? neg(n) : n};
}

std::optional<geom::SurfaceKind> spline_sphere(const Surface& surf, const P2& lo, const P2& hi) {
  using geom::vec::add, geom::vec::cross, geom::vec::dot, geom::vec::neg, geom::vec::norm, geom::vec::scale,
      geom::vec::sub;
  if (!std::holds_alternative<Surface::Nurbs>(surf.kind)) return std::nullopt;
  if (!(hi[0] > lo[0]) || !(hi[1] > lo[1])) return std::nullopt;
  const std::vector<P3> ps = spline_samples(surf, lo, hi, 24);
  // The centre of the sphere through four samples spread as widely as the patch allows
  // (each the farthest from the span of those before it), then every sample within a
  // millionth of its radius of it: rational or not, a spline that close to a sphere is one.
  const P3& o = ps.front();
  const P3 a = sub(farthest(ps, [&](const P3& p) { return dist(p, o); }), o);
  const P3 b = sub(farthest(ps, [&](const P3& p) { return norm(cross(a, sub(p, o))); }), o);
  const P3 ab = cross(a, b);
  const P3 d = sub(farthest(ps, [&](const P3& p) { return std::fabs(dot(ab, sub(p, o))); }), o);
  const double volume = dot(ab, d);
  if (!std::isfinite(volume) || !(std::fabs(volume) > 1e-9 * norm(ab) * norm(d))) return std::nullopt;
  const P3 w = add(add(scale(cross(b, d), dot(a, a)), scale(cross(d, a), dot(b, b))), scale(ab, dot(d, d)));
  const P3 centre = add(o, scale(w, 0.5 / volume));
  const double r = dist(o, centre);
  if (!std::isfinite(r) || !(r > 0.0)) return std::nullopt;
  const double tol = 1e-6 * r;
  for (const P3& p : ps) {
    if (!(std::fabs(dist(p, centre) - r) <= tol)) return std::nullopt;
  }
  // A sphere's axis and reference are fixed world directions, as the builders give them.
  return geom::SurfaceKind::Sphere{centre, {0.0, 0.0, 1.0}, {0.0, 1.0, 0.0}, r};
}

bool split_samples(const Model& model, const Edge& edge, Samples& samples, std::vector<std::size_t> intervals,
                   double shortest) {
  const Curve& c = model.curves.at(edge.curve);
  std::sort(intervals.begin(), intervals.end());
  intervals.erase(std::unique(intervals.begin(), intervals.end()), intervals.end());
  const std::size_t n = samples.params.size();
  Samples out;
  std::size_t next = 0, room = kMaxEdgeSamples > n ? kMaxEdgeSamples - n : 0;
  for (std::size_t k = 0; k < n; ++k) {
    out.params.push_back(samples.params[k]);
    out.points.push_back(samples.points[k]);
    while (next < intervals.size() && intervals[next] < k) ++next;
    if (next == intervals.size() || intervals[next] != k || k + 1 == n || room == 0) continue;
    const double a = samples.params[k], b = samples.params[k + 1], m = (a + b) * 0.5;
    if (!std::isfinite(m) || m == a || m == b || !(dist(samples.points[k], samples.points[k + 1]) > shortest)) continue;
    out.params.push_back(m);
    out.points.push_back(c.eval(m));
    --room;
  }
  const bool split = out.params.size() > n;
  if (split) samples = std::move(out);
  return split;
}

double spline_chord(const geom::NurbsSurface& s, double chord) {
  // The non-empty knot spans of one direction, every k-th of them where there are more
  // than kBendSpans.
  auto spans = [&s](std::size_t d) {
    const std::vector<double>& knots = s.knots()[d];
    std::vector<std::pair<double, double>> out;
    for (std::size_t k = s.degrees()[d]; k < s.counts()[d]; ++k) {
      if (knots[k] < knots[k + 1]) out.emplace_back(knots[k], knots[k + 1]);
    }
    if (out.size() > kBendSpans) {
      std::vector<std::pair<double, double>> kept;
      const std::size_t stride = (out.size() + kBendSpans - 1) / kBendSpans;
      for (std::size_t k = 0; k < out.size(); k += stride) kept.push_back(out[k]);
      out = std::move(kept);
    }
    return out;
  };
  // Inside the spans only: a span's ends are where a pole or a degenerate corner lies.
  constexpr std::array<double, 3> kAt{1.0 / 6.0, 0.5, 5.0 / 6.0};
  double tube = 0.0, ring = 0.0;
  for (const auto& [u0, u1] : spans(0)) {
    for (const auto& [v0, v1] : spans(1)) {
      for (const double a : kAt) {
        for (const double b : kAt) {
          const auto k = s.principal_curvatures(u0 + (u1 - u0) * a, v0 + (v1 - v0) * b);
          // A point where it cannot be told, or a flat one, is no tube's.
          if (!k || !(k->first > 0.0) || !std::isfinite(k->first)) return chord;
          tube = std::fmax(tube, 1.0 / k->first);
          if (std::isfinite(k->second)) ring = std::fmax(ring, k->second);
        }
      }
    }
  }
  if (!(tube > 0.0)) return chord;
  // Along its gentler bend the facets of the surface sag by the chord at most, and by no
  // more than that bend allows over the surface's whole size (its controls' box bounds
  // it): a spline cylinder or cone does not sag along its length at all.
  P3 lo{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::infinity()};
  P3 hi{-lo[0], -lo[1], -lo[2]};
  for (const auto& c : s.controls()) {
    for (std::size_t k = 0; k < 3; ++k) {
      lo[k] = std::fmin(lo[k], c[k]);
      hi[k] = std::fmax(hi[k], c[k]);
    }
  }
  const double size = dist(lo, hi);
  const double sag = std::fmin(chord, ring * size * size / 8.0);
  const double fine = kTubeChord * tube;
  return sag > fine ? fine : chord;
}

namespace {

// Tori of one centre circle are the two skins of a tube's wall. Between its points a facet
// of either may stray from its surface by up to four chords (the face mesher adds a point
// only beyond that), so where the wall is thinner than eight chords the two skins' facets
// cross and the assembly joins them through the wall, leaving holes in it. Each skin is
// therefore faceted within a tenth of the wall.
void cap_tube_walls(const Model& model, double tol, std::vector<double>& chords) {
  std::vector<std::size_t> tori;
  for (std::size_t k = 0; k < model.surfaces.size(); ++k) {
    if (std::holds_alternative<Surface::Torus>(model.surfaces[k].kind)) tori.push_back(k);
  }
  for (std::size_t i = 0; i < tori.size(); ++i) {
    const auto& a = std::get<Surface::Torus>(model.surfaces[tori[i]].kind);
    for (std::size_t j = i + 1; j < tori.size(); ++j) {
      const auto& b = std::get<Surface::Torus>(model.surfaces[tori[j]].kind);
      const double along = geom::vec::dot(a.axes.z, b.axes.z);
      if (!(dist(a.axes.origin, b.axes.origin) <= tol) || !(std::fabs(std::fabs(along) - 1.0) <= 1e-8) ||
          !(std::fabs(std::fabs(a.major) - std::fabs(b.major)) <= tol)) {
        continue;
      }
      const double wall = std::fabs(std::fabs(a.minor) - std::fabs(b.minor));
      if (!(wall > tol)) continue;
      chords.at(tori[i]) = std::fmin(chords.at(tori[i]), 0.1 * wall);
      chords.at(tori[j]) = std::fmin(chords.at(tori[j]), 0.1 * wall);
    }
  }
}

// A face bounded by two short arcs between the same two vertices (an end cap cut by a
// slanted rod into a lens) has only those vertices when each arc falls between two
// angles of its turn grid, too few to bound anything. Each curved edge of such a loop
// gets a point halfway along its widest step; the faces on its other side share it.
void split_lens_loops(const Model& model, std::vector<Samples>& samples) {
  std::vector<bool> split(samples.size(), false);
  for (const Face& f : model.faces) {
    for (const Bound& b : f.bounds) {
      const auto* loop = std::get_if<Bound::EdgeLoop>(&b.kind);
      if (!loop || loop->edges.empty()) continue;
      std::size_t points = 0;
      for (const auto& [e, forward] : loop->edges) points += samples.at(e).points.size() - 1;
      if (points >= 3) continue;
      for (const auto& [e, forward] : loop->edges) {
        if (!std::holds_alternative<Curve::Line>(model.curves.at(model.edges.at(e).curve).kind)) split.at(e) = true;
      }
    }
  }
  for (std::size_t e = 0; e < samples.size(); ++e) {
    if (!split[e]) continue;
    Samples& s = samples[e];
    std::size_t widest = 0;
    for (std::size_t i = 1; i + 1 < s.params.size(); ++i) {
      if (std::fabs(s.params[i + 1] - s.params[i]) > std::fabs(s.params[widest + 1] - s.params[widest])) widest = i;
    }
    const double mid = 0.5 * (s.params[widest] + s.params[widest + 1]);
    const auto at = static_cast<std::ptrdiff_t>(widest + 1);
    s.params.insert(s.params.begin() + at, mid);
    s.points.insert(s.points.begin() + at, model.curves.at(model.edges.at(e).curve).eval(mid));
  }
}

}  // namespace

double surface_chord(const Surface& s, double chord) {
  if (const auto* t = std::get_if<Surface::Torus>(&s.kind)) {
    const double r = std::fabs(t->minor);
    if (r > 0.0 && std::isfinite(r)) return std::fmin(chord, kTubeChord * r);
  } else if (const auto* n = std::get_if<Surface::Nurbs>(&s.kind)) {
    return spline_chord(*n->surface, chord);
  }
  return chord;
}

Tess Tess::make(const Model& model, std::size_t segments, double chord) {
  Tess t;
  t.model = &model;
  t.segments = segments;
  const Extent extent = model_extent(model);
  const double d = scale_of(extent);
  const double reach = extent.reach;
  t.chord = chord * d;
  t.tol = 1e-4 * d;
  // The edges that bound a cylinder, true or written as a spline.
  std::vector<std::optional<Round>> cylindrical(model.surfaces.size());
  std::vector<std::optional<Round>> on_cylinder(model.edges.size());
  for (std::size_t k = 0; k < model.surfaces.size(); ++k) {
    const Surface& surf = model.surfaces[k];
    if (const auto* cyl = std::get_if<Surface::Cylinder>(&surf.kind)) {
      cylindrical[k] = Round{cyl->axes, std::fabs(cyl->radius)};
    } else if (const auto* n = std::get_if<Surface::Nurbs>(&surf.kind)) {
      const auto dom = n->surface->domain();
      if (auto found = spline_cylinder(surf, {dom[0][0], dom[1][0]}, {dom[0][1], dom[1][1]})) {
        cylindrical[k] = Round{found->second.axes, found->second.radius};
      }
    }
  }
  t.surface_chords =
      parallel_map(model.surfaces.size(), [&](std::size_t k) { return surface_chord(model.surfaces[k], t.chord); });
  cap_tube_walls(model, t.tol, t.surface_chords);
  // Each edge is cut as finely as the finest face beside it asks.
  std::vector<double> finer(model.edges.size(), std::numeric_limits<double>::infinity());
  for (const Face& f : model.faces) {
    const double c = t.surface_chords.at(f.surface);
    if (!(c < t.chord)) continue;
    for (const Bound& b : f.bounds) {
      if (const auto* loop = std::get_if<Bound::EdgeLoop>(&b.kind)) {
        for (const auto& [e, forward] : loop->edges) finer.at(e) = std::fmin(finer.at(e), c);
      }
    }
  }
  for (const Face& f : model.faces) {
    if (!cylindrical.at(f.surface)) continue;
    for (const Bound& b : f.bounds) {
      if (const auto* loop = std::get_if<Bound::EdgeLoop>(&b.kind)) {
        for (const auto& [e, forward] : loop->edges) {
          if (!on_cylinder.at(e)) on_cylinder.at(e) = cylindrical.at(f.surface);
        }
      }
    }
  }
  // Two solids' points at one angle of a cylinder they share (a rod's seam, the rim
  // vertices of the hole it passes through) lie as far apart as the two cylinders may and
  // still count as one, each point found against its own solid's axis: 4e5 out, a file's
  // 13 digits leave them some 5e-7 apart. Cut at both, each cylinder would keep a strip
  // that narrow, wider than the assembly's snap tolerance, whose slivers open the regions
  // there; the cut takes them as one angle within the rounding that same_cylinder allows.
  t.apart = kWritten * std::fmax(d, reach);
  Seams seams = cylinder_seams(model, cylindrical, d);
  t.through = std::move(seams.through);
  // A face that shares its cylinder with a solid placed otherwise lays out its turn grids
  // where its first solid is placed, and so do the edges that bound it.
  std::vector<std::size_t> first(model.faces.size(), model.solids.size());
  for (std::size_t s = model.solids.size(); s-- > 0;) {
    for (const Index f : model.solids[s].faces) first.at(f) = s;
  }
  t.face_frames.assign(model.faces.size(), geom::Frame::identity());
  std::vector<const geom::Frame*> edge_frames(model.edges.size(), nullptr);
  for (std::size_t f = 0; f < model.faces.size(); ++f) {
    if (!seams.placed[f]) continue;
    t.face_frames[f] = model.solids.at(first[f]).placement;
    for (const Bound& b : model.faces[f].bounds) {
      if (const auto* loop = std::get_if<Bound::EdgeLoop>(&b.kind)) {
        for (const auto& [e, forward] : loop->edges) edge_frames.at(e) = &t.face_frames[f];
      }
    }
  }
  // An edge's cut passes through the points of every cylinder it bounds.
  std::vector<std::vector<P3>> edge_through(model.edges.size());
  for (std::size_t f = 0; f < model.faces.size(); ++f) {
    if (t.through[f].empty()) continue;
    for (const Bound& b : model.faces[f].bounds) {
      if (const auto* loop = std::get_if<Bound::EdgeLoop>(&b.kind)) {
        for (const auto& [e, forward] : loop->edges) {
          auto& list = edge_through.at(e);
          list.insert(list.end(), t.through[f].begin(), t.through[f].end());
        }
      }
    }
  }
  t.samples = parallel_map(model.edges.size(), [&](std::size_t e) {
    const auto& round = on_cylinder[e];
    return sample_edge(model, model.edges[e], t.chord, segments, round.has_value(), round ? &*round : nullptr,
                       edge_through[e], t.apart, finer[e], edge_frames[e]);
  });
  split_lens_loops(model, t.samples);
  return t;
}

double Tess::chord_of(const Face& face) const {
  if (face.surface < surface_chords.size()) return surface_chords[face.surface];
  return surface_chord(model->surfaces.at(face.surface), chord);
}

const geom::Frame& Tess::frame_of(const Face& face) const {
  static constexpr geom::Frame kIdentity = geom::Frame::identity();
  if (model == nullptr || model->faces.empty()) return kIdentity;
  const Face* first = model->faces.data();
  if (&face < first || &face >= first + model->faces.size()) return kIdentity;
  const auto f = static_cast<std::size_t>(&face - first);
  return f < face_frames.size() ? face_frames[f] : kIdentity;
}

std::span<const P3> Tess::through_of(const Face& face) const {
  if (model == nullptr || model->faces.empty()) return {};
  const Face* first = model->faces.data();
  if (&face < first || &face >= first + model->faces.size()) return {};
  const auto f = static_cast<std::size_t>(&face - first);
  return f < through.size() ? std::span<const P3>(through[f]) : std::span<const P3>();
}

}  // namespace tolvex::step
