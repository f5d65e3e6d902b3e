// Chamfers and fillets: picking the edges, building one cutting tool per edge, and the
// exact booleans that take the tools away.
//
// A tool is built at the middle of its edge from the two faces' outward normals N and the
// directions B that leave the edge into each face. Its cross-section reaches beyond both
// faces by the cut's size, and a prism reaches the size beyond both ends of its edge, so
// that each boundary the boolean meets is crossed, never touched.

#include "front/features.hpp"
#include "front/features_internal.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <utility>

#include "brep/brep.hpp"
#include "brep/surface.hpp"
#include "geom/vec.hpp"
#include "geom/build/profile.hpp"
#include "geom/build/revolve.hpp"
#include "platform/cast.hpp"
#include "platform/fmt.hpp"

namespace tolvex::front {

namespace {

using geom::Faceted;
using geom::Point2;
using geom::ProfileEdge;
using geom::Vec3;
using namespace geom::vec;

constexpr double kTwoPi = 2.0 * std::numbers::pi;
// The chord tolerance of a fillet's arc, relative to its radius.
constexpr double kChordTolerance = 0.01;
// How closely a face must be square to or about a circle's axis to take a cut along it.
constexpr double kAxisCosine = 0.999999999;
constexpr double kAxisDistance = 1e-9;

// The vector divided by its length; unchanged when it has no length.
Vec3 unit(const Vec3& v) {
  const double s = dot(v, v);
  return s > 0.0 ? scale(v, 1.0 / std::sqrt(s)) : v;
}

// The part of w square to the unit direction a.
Vec3 square_part(const Vec3& w, const Vec3& a) { return sub(w, scale(a, dot(w, a))); }

// x brought into [0, period).
double wrap(double x, double period) {
  const double r = std::fmod(x, period);
  return r < 0.0 ? r + period : r;
}

// One face of a picked edge seen from the solid: its carrier, the unit outward normal N
// of the carrier at the edge's middle and the unit direction B that leaves the edge into
// the face, square to the edge.
struct Side {
  const brep::Surface* surface = nullptr;
  Vec3 normal{};
  Vec3 into{};
};

// The tool's cross-section: corners in 3D and one profile edge per corner.
struct Profile {
  std::vector<Vec3> corners;
  std::vector<ProfileEdge> edges;
};

using ToolResult = std::expected<Faceted, std::string>;

// An entry of one of the model's lists; the model hands out ids in range only.
template <class T>
const T& item(const std::vector<T>& list, std::size_t i) {
  if (i >= list.size()) throw_internal("an id of the model lies outside its list");
  return list[i];
}

// Message of a failed edge, without the "{kind}: the {edge}: " in front.
std::unexpected<std::string> edge_error(std::string text) { return std::unexpected(std::move(text)); }

// The side record of face `f` at the edge segment a-b with middle point m and tangent t;
// none when the face has no facet on the segment or the solid is on neither or both sides
// of that facet.
std::optional<Side> side_of(const brep::Model& model, brep::FaceId f, std::uint32_t region, const Vec3& a,
                            const Vec3& b, const Vec3& m, const Vec3& t) {
  const geom::TaggedPlc& plc = model.plc;
  const brep::Face& face = item(model.brep.faces, f);
  for (const std::uint32_t tri : face.facets) {
    const auto& ids = item(plc.triangles, tri);
    const Vec3 v[3] = {item(plc.vertices, ids[0]), item(plc.vertices, ids[1]), item(plc.vertices, ids[2])};
    int at_a = -1, at_b = -1;
    for (int k = 0; k < 3; ++k) {
      if (v[k] == a) at_a = k;
      if (v[k] == b) at_b = k;
    }
    if (at_a < 0 || at_b < 0 || at_a == at_b) continue;
    const Vec3& x = v[3 - at_a - at_b];
    Vec3 n = unit(cross(sub(v[1], v[0]), sub(v[2], v[0])));
    const auto [front, back] = item(plc.regions, tri);
    // The front is the side the right-hand normal points to; the outward normal points
    // away from the solid.
    if (front == region) {
      if (back == region) return std::nullopt;
      n = neg(n);
    } else if (back != region) {
      return std::nullopt;
    }
    const brep::Surface& surface = item(model.brep.surfaces, face.carrier);
    Vec3 normal = unit(surface.closest(m).second);
    if (dot(normal, n) < 0.0) normal = neg(normal);
    Vec3 into = unit(cross(t, normal));
    if (dot(sub(x, m), into) < 0.0) into = neg(into);
    return Side{&surface, normal, into};
  }
  return std::nullopt;
}

// Whether a face can take a cut along the circle about the unit axis a through c of
// radius r: a plane square to the axis, or a cylinder or cone about it, its axis within
// 1e-9 of the circle's radius or of its centre's distance from the origin, whichever is
// larger (the centre's coordinates are rounded to that): a small circle near the origin
// is held to its own size, not to a fixed length.
bool fits_circle(const brep::Surface& s, const Vec3& c, const Vec3& a, double r) {
  const double reach = std::fmax(r, std::fmax(std::fabs(c[0]), std::fmax(std::fabs(c[1]), std::fabs(c[2]))));
  auto on_axis = [&](const Vec3& p) { return norm(square_part(sub(p, c), a)) <= reach * kAxisDistance; };
  if (const auto* p = s.as<brep::Surface::Plane>()) return std::fabs(dot(unit(p->normal), a)) >= kAxisCosine;
  if (const auto* y = s.as<brep::Surface::Cylinder>()) {
    return std::fabs(dot(unit(y->axis), a)) >= kAxisCosine && on_axis(y->origin);
  }
  if (const auto* k = s.as<brep::Surface::Cone>()) {
    return std::fabs(dot(unit(k->axis), a)) >= kAxisCosine && on_axis(k->apex);
  }
  return false;
}

// The chamfer triangle or the fillet profile at the edge's middle m, the outer corner q
// beyond both faces, and for a fillet the arc's centre.
struct Section {
  Profile profile;
  Vec3 centre{};  // of a fillet's arc
};

Section section(const Side& s0, const Side& s1, const Vec3& m, double s, bool fillet) {
  const Vec3 q = add(m, scale(add(s0.normal, s1.normal), s));
  Section out;
  if (!fillet) {
    const Vec3 c0 = add(m, scale(s0.into, s));
    const Vec3 c1 = add(m, scale(s1.into, s));
    const Vec3 e = unit(sub(c0, c1));
    // The chamfer's own edge runs the size beyond each face.
    out.profile.corners = {add(c0, scale(e, s)), sub(c1, scale(e, s)), q};
    out.profile.edges.assign(3, ProfileEdge{ProfileEdge::Line{}});
    return out;
  }
  // α is the angle between the faces inside the solid; the fillet circle touches both
  // faces at t from the edge, its centre on the bisector.
  const double alpha = std::acos(std::clamp(dot(s0.into, s1.into), -1.0, 1.0));
  const double t = s / std::tan(alpha / 2.0);
  const Vec3 t0 = add(m, scale(s0.into, t));
  const Vec3 t1 = add(m, scale(s1.into, t));
  out.centre = add(m, scale(unit(add(s0.into, s1.into)), s / std::sin(alpha / 2.0)));
  out.profile.corners = {t0, t1, add(t1, scale(s1.normal, s)), q, add(t0, scale(s0.normal, s))};
  out.profile.edges.assign(5, ProfileEdge{ProfileEdge::Line{}});
  return out;
}

// The bulge of the arc from a to b about c (plane coordinates): the tangent of a quarter
// of the signed angle, the arc between the tangent points.
double bulge(const Point2& a, const Point2& b, const Point2& c) {
  const double ax = a[0] - c[0], ay = a[1] - c[1], bx = b[0] - c[0], by = b[1] - c[1];
  return std::tan(std::atan2(ax * by - ay * bx, ax * bx + ay * by) / 4.0);
}

// The tool of one edge with two faces of the solid.
ToolResult edge_tool(const brep::Model& model, const brep::Edge& edge, std::span<const brep::FaceId> faces,
               std::uint32_t region, bool fillet, double s, std::optional<double> bound) {
  const std::vector<Vec3>& pts = edge.points;
  const std::size_t n = pts.size();
  if (n < 2) return edge_error("it has no length");
  const std::size_t mi = (n - 1) / 2;
  const Vec3& pm = pts[mi];
  const Vec3& pm1 = pts[mi + 1];

  const auto* line = edge.curve.as<brep::Curve::Line>();
  const auto* circle = edge.curve.as<brep::Curve::Circle>();
  Vec3 m{}, t{}, c{}, a{};
  double r = 0.0;
  if (line != nullptr) {
    const Vec3 d = unit(line->direction);
    const Vec3 mid = scale(add(pm, pm1), 0.5);
    m = add(line->origin, scale(d, dot(sub(mid, line->origin), d)));
    t = d;
  } else if (circle != nullptr) {
    c = circle->centre;
    a = unit(circle->normal);
    r = circle->radius;
    const Vec3 u = unit(square_part(sub(pm, c), a));
    m = add(c, scale(u, r));
    t = cross(a, u);
  } else {
    return edge_error("only straight and circular edges take one");
  }

  Side sides[2];
  for (int k = 0; k < 2; ++k) {
    const auto side = side_of(model, faces[k], region, pm, pm1, m, t);
    if (!side) return edge_error("the solid is not on one side of both faces");
    sides[k] = *side;
  }
  if (!(dot(sides[0].into, sides[1].normal) < 0.0 && dot(sides[1].into, sides[0].normal) < 0.0)) {
    return edge_error("it is not convex; the cut would add material");
  }
  if (line != nullptr) {
    for (const Side& side : sides) {
      if (side.surface->tag() != brep::Surface::kPlane) {
        return edge_error("a straight edge takes one between two planes");
      }
    }
  } else {
    for (const Side& side : sides) {
      if (!fits_circle(*side.surface, c, a, r)) {
        return edge_error("a circle takes one between a plane square to its axis, a cylinder or a cone about it");
      }
    }
  }

  Section sec = section(sides[0], sides[1], m, s, fillet);
  std::vector<Point2> plane;
  plane.reserve(sec.profile.corners.size());
  std::expected<Faceted, Error> tool;
  auto set_bulge = [&](const Point2& centre) {
    if (fillet) sec.profile.edges[0] = ProfileEdge{ProfileEdge::Arc{bulge(plane[0], plane[1], centre)}};
  };
  if (line != nullptr) {
    const Vec3 span = sub(pts[n - 1], pts[0]);
    const Vec3 along = dot(span, t) < 0.0 ? neg(t) : t;
    const Vec3 start = sub(pts[0], scale(along, s));
    const double length = dot(span, along) + 2.0 * s;
    const Vec3 u = sides[0].into;
    const Vec3 v = cross(along, u);
    auto to_plane = [&](const Vec3& p) {
      const Vec3 d = sub(p, start);
      return Point2{dot(d, u), dot(d, v)};
    };
    for (const Vec3& p : sec.profile.corners) plane.push_back(to_plane(p));
    set_bulge(to_plane(sec.centre));
    tool = geom::extrude_profile(plane, sec.profile.edges, start, u, v, scale(along, length), bound, kChordTolerance);
  } else {
    const Vec3 rho = unit(square_part(sub(m, c), a));
    const Vec3 u0 = unit(square_part(sub(pts[0], c), a));
    const Turn turn = ring_turn(pts, c, a, r, u0, s);
    auto to_plane = [&](const Vec3& p) {
      const Vec3 d = sub(p, c);
      return Point2{dot(d, rho), dot(d, turn.axis)};
    };
    for (const Vec3& p : sec.profile.corners) plane.push_back(to_plane(p));
    if (std::any_of(plane.begin(), plane.end(), [](const Point2& p) { return p[0] < 0.0; })) {
      return edge_error("the cut reaches past the axis");
    }
    set_bulge(to_plane(sec.centre));
    tool = geom::revolve_at(plane, sec.profile.edges, c, turn.axis, u0, turn.angles, turn.closed, bound,
                            kChordTolerance);
  }
  if (!tool) return edge_error(tool.error().message());
  return std::move(*tool);
}

}  // namespace

Turn ring_turn(std::span<const Vec3> pts, const Vec3& c, const Vec3& a, double r, const Vec3& u0, double s) {
  const Vec3 v0 = cross(a, u0);
  auto angle = [&](const Vec3& p) {
    const Vec3 w = unit(square_part(sub(p, c), a));
    return std::atan2(dot(w, v0), dot(w, u0));
  };
  Turn out;
  const std::size_t n = pts.size();
  if (n < 2) return out;
  if (pts[n - 1] == pts[0]) {
    for (std::size_t i = 0; i + 1 < n; ++i) out.angles.push_back(wrap(angle(pts[i]), kTwoPi));
    if (out.angles.size() >= 2) {
      std::sort(out.angles.begin(), out.angles.end(), total_less);
      out.angles.erase(std::unique(out.angles.begin(), out.angles.end()), out.angles.end());
    }
    out.axis = a;
    out.closed = true;
    return out;
  }
  // Follow the samples without jumps: each step is the turn in [-π, π) from the last.
  out.angles.push_back(0.0);
  double first_step = 0.0;
  for (std::size_t i = 1; i < n; ++i) {
    const double step = wrap(angle(pts[i]) - angle(pts[i - 1]) + std::numbers::pi, kTwoPi) - std::numbers::pi;
    if (i == 1) first_step = step;
    out.angles.push_back(out.angles.back() + step);
  }
  if (out.angles.back() < 0.0) {
    for (double& x : out.angles) x = -x;
  }
  // The ring reaches the size beyond each end of the arc.
  out.angles.insert(out.angles.begin(), out.angles.front() - s / r);
  out.angles.push_back(out.angles.back() + s / r);
  out.axis = first_step < 0.0 ? neg(a) : a;
  return out;
}

std::string_view kind_word(CutKind kind) { return kind == CutKind::Fillet ? "fillet" : "chamfer"; }

std::expected<CutKind, Error> parse_cut_kind(std::string_view word) {
  if (word == "chamfer") return CutKind::Chamfer;
  if (word == "fillet") return CutKind::Fillet;
  return invalid(format("unknown edge cut {:?}", word));
}

std::expected<EdgePick, Error> EdgePick::parse(std::string_view word, std::uint32_t a, std::uint32_t b,
                                               std::uint32_t c) {
  if (word == "all") return EdgePick{Kind::All, {a, b, c}};
  if (word == "of") return EdgePick{Kind::Of, {a, b, c}};
  if (word == "between") return EdgePick{Kind::Between, {a, b, c}};
  if (word == "with") return EdgePick{Kind::With, {a, b, c}};
  return invalid(format("unknown edge pick {:?}", word));
}

bool EdgePick::matches(std::uint32_t index,
                       std::span<const std::pair<std::uint32_t, std::uint32_t>> faces) const {
  auto has = [&](std::uint32_t solid, std::uint32_t role) {
    return std::find(faces.begin(), faces.end(), std::pair{solid, role}) != faces.end();
  };
  switch (kind) {
    case Kind::All:
      return std::any_of(faces.begin(), faces.end(), [&](const auto& f) { return f.first == index; });
    case Kind::Of:
      return has(index, values[0]);
    case Kind::Between:
      return values[0] != values[1] && has(index, values[0]) && has(index, values[1]);
    case Kind::With:
      return has(index, values[0]) && has(values[1], values[2]);
  }
  return false;
}

std::expected<EdgeCut, Error> cut_edges(const brep::Model& model, std::uint32_t index, std::uint32_t region,
                                        const Faceted& solid, std::span<const EdgePick> picks, CutKind kind,
                                        double size, std::optional<double> size_bound) {
  const std::string_view word = kind_word(kind);
  if (!(size > 0.0)) return invalid(format("{} size {} must be positive", word, size));
  // An infinite size would place every corner of the tool at infinity.
  if (!std::isfinite(size)) return invalid(format("{} size {} must be finite", word, size));
  const brep::Brep& brep = model.brep;
  std::vector<Faceted> tools;
  std::vector<brep::FaceId> faces;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> owners;
  for (const brep::Edge& edge : brep.edges) {
    faces.clear();
    for (const brep::CoEdgeId ce : edge.coedges) {
      const brep::FaceId f = item(brep.coedges, ce).face;
      const brep::Face& face = item(brep.faces, f);
      if (face.region_front == region || face.region_back == region) faces.push_back(f);
    }
    std::sort(faces.begin(), faces.end());
    faces.erase(std::unique(faces.begin(), faces.end()), faces.end());
    owners.clear();
    for (const brep::FaceId f : faces) owners.emplace_back(brep.faces[f].owner, brep.faces[f].role);
    if (std::none_of(picks.begin(), picks.end(), [&](const EdgePick& p) { return p.matches(index, owners); })) {
      continue;
    }
    const std::string what = format("edge between faces {:?} (solid, role)", owners);
    if (faces.size() != 2) return invalid(format("{}: the {} does not bound the solid on two faces", word, what));
    auto tool = edge_tool(model, edge, faces, region, kind == CutKind::Fillet, size, size_bound);
    if (!tool) return invalid(format("{}: the {}: {}", word, what, tool.error()));
    tools.push_back(std::move(*tool));
  }
  if (tools.empty()) return invalid(format("{}: no edge matches", word));

  EdgeCut out;
  // The boolean numbers the second operand's surface kinds after the first's, so each
  // tool's cutting face (its first kind) lands after everything cut before it.
  auto role = static_cast<std::uint32_t>(solid.surfaces.size());
  for (const Faceted& tool : tools) {
    out.roles.push_back(role);
    role += static_cast<std::uint32_t>(tool.surfaces.size());
  }
  auto failed = [&](const csg::ArrangeError& e) {
    return invalid(format("{}: the cut does not assemble: {}", word, e.display()));
  };
  out.cut = solid;
  for (const Faceted& tool : tools) {
    auto next = Faceted::boolean(out.cut, tool, 2);
    if (!next) return failed(next.error());
    out.cut = std::move(*next);
  }
  for (const Faceted& tool : tools) {
    auto piece = Faceted::boolean(solid, tool, 1);
    if (!piece) return failed(piece.error());
    out.removed.push_back(std::move(*piece));
  }
  return out;
}

}  // namespace tolvex::front
