// The solids of the shape records, each through one builder of the geometry kernel.

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "front/fields.hpp"
#include "front/shapes.hpp"
#include "front/shapes_internal.hpp"
#include "front/vec_internal.hpp"
#include "geom/build/prim.hpp"
#include "geom/build/profile.hpp"
#include "geom/build/sweep.hpp"
#include "geom/io/import.hpp"
#include "geom/vec.hpp"
#include "platform/cast.hpp"
#include "platform/fmt.hpp"

namespace tolvex::front {

namespace {

using geom::Faceted;
using namespace geom::vec;

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;

// The axis divided by its length; only the zero axis is refused.
std::expected<Vec3, Error> unit(const Vec3& a) {
  auto u = unit_vector(a);
  if (!u) return invalid("axis must be nonzero");
  return *u;
}

// The axis vector of a cylinder, cone or wing: the unit axis times the length.
std::expected<Vec3, Error> axis_vector(const Vec3& axis, double length) {
  auto u = unit(axis);
  if (!u) return std::unexpected(u.error());
  return scale(*u, length);
}

std::expected<Faceted, Error> build(const Shape::Box& s) {
  return geom::solid_box(s.position, add(s.position, s.size));
}

std::expected<Faceted, Error> build(const Shape::Cylinder& s) {
  const auto axis = axis_vector(s.axis, s.height);
  if (!axis) return std::unexpected(axis.error());
  if (!s.uniform) return geom::frustum(s.position, *axis, s.segments, s.radius, s.radius);
  const std::uint64_t rows = uniform_rows(s.rows, s.radius, s.height, s.segments);
  // The grid's counts are the builder's to refuse first; its radius check only asserts.
  if (auto ok = geom::check_iso_counts(s.segments, rows); !ok) return std::unexpected(ok.error());
  if (auto ok = Rules("cylinder").positive("radius", s.radius); !ok) return std::unexpected(ok.error());
  return geom::cylinder_iso(s.position, *axis, s.segments, rows, s.radius);
}

// The icosphere builder only asserts on its radius.
std::expected<Faceted, Error> build(const Shape::Sphere& s, std::optional<double> maxh) {
  if (auto ok = Rules("sphere").positive("radius", s.radius); !ok) return std::unexpected(ok.error());
  return geom::icosphere(s.position, sphere_level(s.segments, s.radius, maxh), s.radius);
}

std::expected<Faceted, Error> build(const Shape::Icosphere& s) {
  if (auto ok = Rules("icosphere").positive("radius", s.radius); !ok) return std::unexpected(ok.error());
  return geom::icosphere(s.position, s.subdivisions, s.radius);
}

std::expected<Faceted, Error> build(const Shape::Naca0012& s) {
  const auto h = axis_vector(s.span_axis, s.span);
  if (!h) return std::unexpected(h.error());
  // The section builder only asserts on its count.
  if (auto ok = Rules("naca0012").at_least("n_per_side", s.n_per_side, 4); !ok) return std::unexpected(ok.error());
  auto curve = geom::naca0012_profile(s.n_per_side, s.chord);
  if (!curve) return std::unexpected(curve.error());
  return geom::extrude_spline_profile(*curve, s.n_seg, s.position, {1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, *h);
}

std::expected<Faceted, Error> build(const Shape::Cone& s) {
  const auto axis = axis_vector(s.axis, s.height);
  if (!axis) return std::unexpected(axis.error());
  if (!s.uniform) return geom::frustum(s.position, *axis, s.segments, s.r1, s.r2);
  const double r = (s.r1 + s.r2) / 2.0;
  return geom::frustum_iso(s.position, *axis, s.segments, uniform_rows(s.rows, r, s.height, s.segments), s.r1, s.r2);
}

std::expected<Faceted, Error> build(const Shape::Prism& s) {
  const Vec3 x{1.0, 0.0, 0.0}, y{0.0, 1.0, 0.0}, h{0.0, 0.0, s.height};
  // The builder's own refusals (a sweep that is not upward, a ring of no area) come
  // first, in its words; the rings' simplicity is checked on rings it would take.
  if (auto ok = geom::check_extrusion(s.points, s.holes, x, y, h); !ok) return std::unexpected(ok.error());
  const auto rings = prism_rings(s);
  if (!rings) return std::unexpected(rings.error());
  return geom::extrude_polygon(rings->outer, rings->holes, s.position, x, y, h);
}

std::expected<Faceted, Error> build(const Shape::Torus& s) {
  const auto axis = unit(s.axis);
  if (!axis) return std::unexpected(axis.error());
  return geom::torus(s.position, *axis, s.segments, s.tube_segments, s.major_radius, s.minor_radius);
}

std::expected<Faceted, Error> build(const Shape::Wedge& s) {
  return geom::wedge(s.position, s.size[0], s.size[1], s.size[2], s.top_x);
}

// The pipe builder refuses a short path in its words, then only asserts on its radius and
// segments.
std::expected<Faceted, Error> build(const Shape::Sweep& s) {
  if (s.path.size() >= 2) {
    const Rules r("sweep");
    if (auto ok = r.positive("radius", s.radius); !ok) return std::unexpected(ok.error());
    if (auto ok = r.at_least("segments", s.segments, 3); !ok) return std::unexpected(ok.error());
  }
  return geom::pipe(s.path, s.segments, s.radius);
}

// The helix builder only asserts on its turns and points per turn, and its pipe on the
// wire's radius and segments, in that order.
std::expected<Faceted, Error> build(const Shape::Helix& s) {
  const Rules r("helix");
  if (auto ok = r.positive("turns", s.turns); !ok) return std::unexpected(ok.error());
  if (auto ok = r.at_least("points_per_turn", s.points_per_turn, 8); !ok) return std::unexpected(ok.error());
  if (auto ok = r.positive("wire_radius", s.wire_radius); !ok) return std::unexpected(ok.error());
  if (auto ok = r.at_least("segments", s.segments, 3); !ok) return std::unexpected(ok.error());
  return geom::helix(s.position, s.points_per_turn, s.segments, s.radius, s.pitch, s.turns, s.wire_radius);
}

std::expected<Faceted, Error> build(const Shape::Loft& s) { return geom::loft(s.profile_a, s.profile_b); }

std::expected<Faceted, Error> build(const Shape::Revolve& s, std::optional<double> maxh) {
  std::vector<geom::ProfileEdge> edges;
  if (s.edges.empty()) {
    edges.resize(s.points.size());
  } else {
    edges.reserve(s.edges.size());
    for (const profile_edges::Edge& e : s.edges) edges.push_back(e.to_kernel());
  }
  auto solid = geom::revolve(s.points, edges, s.position, s.axis, maxh, s.segments, s.angle * kPi / 180.0, 0.01);
  if (!solid) return invalid("revolve: " + solid.error().message());
  return solid;
}

// The builder refuses no triangles and no volume in its own words, and drops the
// triangles without area; the others must then close as an imported file must: a
// triangle listed twice or an open edge is refused with the file check's own text, the
// triangles numbered as in `tris`.
std::expected<Faceted, Error> build(const Shape::Triangles& s) {
  if (auto ok = check_indices(s); !ok) return std::unexpected(ok.error());
  auto solid = geom::mesh_solid(s.verts, s.tris);
  if (!solid) return solid;
  std::vector<csg::Tri> soup;
  soup.reserve(s.tris.size());
  for (const auto& t : s.tris) soup.push_back({s.verts[t[0]], s.verts[t[1]], s.verts[t[2]]});
  if (auto closed = geom::validate_closed_soup(soup); !closed) {
    return invalid("triangles: " + closed.error().display());
  }
  return solid;
}

std::expected<Faceted, Error> build(const Shape::Import& s) {
  auto solid = is_stl_path(s.path) ? geom::import_stl(s.path, s.crease_deg) : geom::import_obj(s.path, s.crease_deg);
  // A file that cannot be read is the caller's bad input here, not a file error.
  if (!solid) return invalid(s.path + ": " + solid.error().display());
  if (s.up == Up::Y) {
    // (x, y, z) -> (x, -z, y): the file's y axis becomes the up (z) axis.
    const geom::Mat3 m{{{1.0, 0.0, 0.0}, {0.0, 0.0, -1.0}, {0.0, 1.0, 0.0}}};
    *solid = solid->transformed(m, {0.0, 0.0, 0.0});
  }
  if (auto closed = geom::validate_closed(*solid); !closed) return invalid(s.path + ": " + closed.error().display());
  // A closed file wound inward throughout encloses a negative volume, which the assembly
  // would take as nothing at all: turn every facet round, as the triangle-soup solid does,
  // and weld the faces again so that their surfaces face the new way.
  if (geom::signed_volume(solid->tris) < 0.0) {
    std::vector<csg::Tri> tris = solid->tris;
    for (csg::Tri& t : tris) std::swap(t.b, t.c);
    Faceted turned = geom::faceted_from_tris(std::move(tris), s.crease_deg);
    turned.frame = solid->frame;
    *solid = std::move(turned);
  }
  return std::move(*solid);
}

}  // namespace

std::uint64_t sphere_level(std::uint64_t segments, double radius, std::optional<double> maxh) {
  // In doubles: a tiny maxh asks for more points than any integer holds, and the level
  // is clamped anyway.
  double n = std::max(static_cast<double>(segments), 23.0);
  if (maxh && *maxh > 0.0 && std::isfinite(*maxh)) n = std::max(n, std::ceil(3.0 * kPi * radius / *maxh));
  const double level = std::ceil(std::log2(n * 1.0515 / kTwoPi));
  return static_cast<std::uint64_t>(std::clamp(level, 1.0, 6.0));
}

std::uint64_t uniform_rows(std::optional<std::uint64_t> rows, double r, double height, std::uint64_t segments) {
  if (rows) return *rows;
  const double c = kTwoPi * r / static_cast<double>(std::max<std::uint64_t>(segments, 1));
  if (!(c > 0.0)) return 1;
  // nearbyint rounds half to even in the default rounding mode; a negative or NaN
  // quotient counts as 0, and a huge one saturates for the builder's budget to refuse.
  const double q = std::nearbyint(height / c);
  return std::max<std::uint64_t>(1, saturating_cast<std::uint64_t>(q));
}

bool is_stl_path(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "." || name == "..") return false;
  const std::size_t dot = name.rfind('.');
  // A name that starts with its only dot (".stl") has no extension.
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view ext = name.substr(dot + 1);
  if (ext.size() != 3) return false;
  auto lower = [](char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; };
  return lower(ext[0]) == 's' && lower(ext[1]) == 't' && lower(ext[2]) == 'l';
}

std::expected<geom::Faceted, Error> Shape::faceted(std::optional<double> maxh) const {
  if (maxh) {
    if (auto ok = check_size("maxh", *maxh); !ok) return std::unexpected(ok.error());
  }
  return std::visit(
      [&](const auto& s) -> std::expected<Faceted, Error> {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, Sphere> || std::is_same_v<S, Revolve>) {
          return build(s, maxh);
        } else {
          return build(s);
        }
      },
      kind);
}

}  // namespace tolvex::front
