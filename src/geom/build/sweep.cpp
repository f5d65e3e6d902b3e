#include "geom/build/sweep.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "geom/build/prim.hpp"
#include "geom/build/revolve.hpp"
#include "geom/index/tube.hpp"
#include "geom/vec.hpp"
#include "platform/cast.hpp"
#include "platform/fmt.hpp"

namespace tolvex::geom {

using csg::PlanarFacet;
using csg::Tri;
using namespace vec;

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;

bool finite3(const Vec3& p) { return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]); }

Vec3 centroid(std::span<const Vec3> ring) {
  Vec3 s{0.0, 0.0, 0.0};
  for (const Vec3& p : ring) s = add(s, p);
  return scale(s, 1.0 / static_cast<double>(ring.size()));
}

// The unit chord from a to b, or none for a chord whose squared length is not above 0.
std::optional<Vec3> unit_chord(const Vec3& a, const Vec3& b) {
  const Vec3 d = sub(b, a);
  const double l2 = dot(d, d);
  if (!(l2 > 0.0)) return std::nullopt;
  return scale(d, 1.0 / std::sqrt(l2));
}

// w turned about the unit axis k by the angle whose cosine and sine are c and s
// (Rodrigues 1840).
Vec3 rotate(const Vec3& w, const Vec3& k, double c, double s) {
  return add(add(scale(w, c), scale(cross(k, w), s)), scale(k, dot(k, w) * (1.0 - c)));
}

}  // namespace

std::expected<Faceted, Error> loft(std::span<const Vec3> a, std::span<const Vec3> b) {
  std::vector<Vec3> both(a.begin(), a.end());
  both.insert(both.end(), b.begin(), b.end());
  if (auto ok = check_builder_range(both, {}); !ok) return std::unexpected(ok.error());
  const std::size_t n = a.size();
  if (!(n > 2 && b.size() == n)) return invalid("loft profiles need the same vertex count (>= 3)");
  const Vec3 ca = centroid(a), cb = centroid(b);

  Faceted f;
  const std::vector<Vec3> a_reversed(a.rbegin(), a.rend());
  f.push_surface(SurfaceKind::plane_or_facets(a_reversed));
  f.push_surface(SurfaceKind::plane_or_facets(b));
  f.push_surface(SurfaceKind::Facets{});
  f.tris.reserve(4 * n);
  f.tri_surface.reserve(4 * n);
  for (std::size_t i = 0; i < n; ++i) f.push_tri({ca, a[(i + 1) % n], a[i]}, 0);
  for (std::size_t i = 0; i < n; ++i) f.push_tri({cb, b[i], b[(i + 1) % n]}, 1);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t t = (i + 1) % n;
    f.push_tri({a[i], a[t], b[t]}, 2);
    f.push_tri({a[i], b[t], b[i]}, 2);
  }
  const double v = signed_volume(f.tris);
  if (!(v < 0.0 || v > 0.0)) return invalid("degenerate loft");
  if (v < 0.0) {
    for (Tri& t : f.tris) std::swap(t.b, t.c);
  }
  return f;
}

std::expected<Faceted, Error> pipe(std::span<const Vec3> path, std::uint64_t segments, double radius) {
  if (auto ok = check_builder_range(path, {radius}); !ok) return std::unexpected(ok.error());
  const std::size_t n = path.size();
  if (n < 2) return invalid("pipe path needs at least 2 points");
  if (!(radius > 0.0 && segments >= 3)) return invalid("assertion failed: radius > 0.0 && segments >= 3");
  if (!std::isfinite(radius)) return invalid("pipe radius must be finite");
  if (!std::all_of(path.begin(), path.end(), finite3)) return invalid("pipe path points must be finite");
  if (!unit_chord(path[0], path[1])) return invalid("pipe path points must be distinct");
  const double m_d = static_cast<double>(segments);
  if (auto ok = check_triangle_budget("a pipe", 2.0 * m_d * static_cast<double>(n - 1) + 2.0 * m_d, "segments",
                                      fans_of(m_d, 2, false));
      !ok)
    return std::unexpected(ok.error());
  const std::size_t m = segments;

  // The unit chord of every segment; a path that turns straight back has no mitre.
  std::vector<Vec3> d(n - 1);
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const auto c = unit_chord(path[i], path[i + 1]);
    if (!c) return invalid("pipe path points must be distinct");
    d[i] = *c;
    if (i > 0 && !(norm(add(d[i - 1], d[i])) > 1e-9)) return invalid("pipe path doubles back on itself");
  }

  // Rotation-minimising frames, one per segment and square to it: each is the previous
  // one turned by the smallest rotation that takes the previous chord to the next, a
  // discrete parallel transport (Bishop 1975), so the cross-sections do not twist about
  // the path.
  std::vector<Vec3> u(n - 1), v(n - 1);
  std::tie(u[0], v[0]) = orthonormal_basis(d[0]).value();
  for (std::size_t i = 1; i + 1 < n; ++i) {
    const Vec3 c = cross(d[i - 1], d[i]);
    const double s = norm(c);
    if (s < 1e-12) {
      u[i] = u[i - 1];
      v[i] = v[i - 1];
      continue;
    }
    const Vec3 k = scale(c, 1.0 / s);
    const double cs = std::clamp(dot(d[i - 1], d[i]), -1.0, 1.0);
    u[i] = rotate(u[i - 1], k, cs, s);
    v[i] = rotate(v[i - 1], k, cs, s);
  }

  std::vector<double> cs(m), sn(m);
  for (std::size_t k = 0; k < m; ++k) {
    const double a = kTwoPi * static_cast<double>(k) / m_d;
    cs[k] = std::cos(a);
    sn[k] = std::sin(a);
  }
  // The ring at a corner is the mitre: the circle of the segment before it slid along that
  // segment into the plane square to the bisector of the two chords. The transported
  // frame makes it the same ellipse seen from the segment after, so every wall quad has
  // two sides along its segment, lies on that segment's cylinder, and the walls of two
  // segments meet exactly on the mitre. A ring square to the bisector instead would pinch
  // the pipe, off both cylinders.
  std::vector<Vec3> rings(n * m);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t seg = i == 0 ? 0 : i - 1;
    const bool corner = i > 0 && i + 1 < n;
    const Vec3 bisector = corner ? scale(add(d[i - 1], d[i]), 1.0 / norm(add(d[i - 1], d[i]))) : d[seg];
    const double along = dot(d[seg], bisector);
    for (std::size_t k = 0; k < m; ++k) {
      Vec3 w = add(scale(u[seg], cs[k]), scale(v[seg], sn[k]));
      if (corner) w = sub(w, scale(d[seg], dot(w, bisector) / along));
      rings[i * m + k] = add(path[i], scale(w, radius));
    }
  }
  // Mitres at both ends of a short segment cross where the radius is large against it:
  // some wall would run backwards and the solid would pass through itself.
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const double l = norm(sub(path[i + 1], path[i]));
    for (std::size_t k = 0; k < m; ++k) {
      const double from = dot(sub(rings[i * m + k], path[i]), d[i]);
      const double to = l + dot(sub(rings[(i + 1) * m + k], path[i + 1]), d[i]);
      if (!(to > from)) return invalid("pipe radius is too large for the bends of its path");
    }
  }
  auto ring = [&](std::size_t i) {
    return std::vector<Vec3>(rings.begin() + static_cast<std::ptrdiff_t>(i * m),
                             rings.begin() + static_cast<std::ptrdiff_t>((i + 1) * m));
  };

  // One tube per segment: a bent centre line would carry a wall whose closest points
  // fold over at the inside of every corner. Each segment's line reaches past a corner
  // by the mitre's reach, r tan(half the turn), and a radius more, so that every point of
  // its wall and near it projects onto its own cylinder.
  auto reach = [&](std::size_t node) {
    if (node == 0 || node + 1 == n) return 0.0;
    const Vec3 c = cross(d[node - 1], d[node]);
    return radius * (1.0 + norm(c) / (1.0 + dot(d[node - 1], d[node])));
  };
  Faceted f;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    std::vector<Vec3> line{sub(path[i], scale(d[i], reach(i))), add(path[i + 1], scale(d[i], reach(i + 1)))};
    f.push_surface(SurfaceKind::Tube{radius, std::make_shared<const TubePath>(std::move(line))});
  }
  f.tris.reserve(2 * m * n);
  f.tri_surface.reserve(2 * m * n);
  for (std::size_t i = 0; i + 1 < n; ++i) {
    for (std::size_t k = 0; k < m; ++k) {
      const std::size_t kn = (k + 1) % m;
      const Vec3 &pa = rings[i * m + k], &pb = rings[i * m + kn];
      const Vec3 &pc = rings[(i + 1) * m + k], &pd = rings[(i + 1) * m + kn];
      const auto s = static_cast<std::uint32_t>(i);
      f.push_tri({pa, pb, pd}, s);
      f.push_tri({pa, pd, pc}, s);
    }
  }

  std::vector<Vec3> start = ring(0);
  std::reverse(start.begin(), start.end());
  const std::uint32_t start_s = f.push_surface(SurfaceKind::plane_of(start));
  std::vector<Tri> tris;
  tris.reserve(m);
  const Vec3& p0 = path[0];
  for (std::size_t k = 0; k < m; ++k) tris.push_back({p0, rings[(k + 1) % m], rings[k]});
  f.push_flat(PlanarFacet(std::move(start)), tris, start_s);

  std::vector<Vec3> end = ring(n - 1);
  const std::uint32_t end_s = f.push_surface(SurfaceKind::plane_of(end));
  tris.clear();
  const Vec3& pn = path[n - 1];
  for (std::size_t k = 0; k < m; ++k) tris.push_back({pn, end[k], end[(k + 1) % m]});
  f.push_flat(PlanarFacet(std::move(end)), tris, end_s);
  return f;
}

std::expected<Faceted, Error> helix(const Vec3& centre, std::uint64_t points_per_turn, std::uint64_t tube_segments,
                                    double radius, double pitch, double turns, double wire_radius) {
  if (auto ok = check_builder_range({&centre, 1}, {radius, pitch * turns, wire_radius}); !ok) return std::unexpected(ok.error());
  if (!(turns > 0.0 && points_per_turn >= 8)) return invalid("assertion failed: turns > 0.0 && points_per_turn >= 8");
  // The pipe's own check, taken before the path exists so that its size can be judged.
  if (!(wire_radius > 0.0 && tube_segments >= 3))
    return invalid("assertion failed: radius > 0.0 && segments >= 3");
  const double steps_d = std::max(std::ceil(turns * static_cast<double>(points_per_turn)), 2.0);
  const double m_d = static_cast<double>(tube_segments);
  if (auto ok = check_triangle_budget("a helix", 2.0 * m_d * steps_d + 2.0 * m_d, "segments", fans_of(m_d, 2, false));
      !ok)
    return std::unexpected(ok.error());
  const auto steps = saturating_cast<std::size_t>(steps_d);

  std::vector<Vec3> path;
  path.reserve(steps + 1);
  for (std::size_t i = 0; i <= steps; ++i) {
    const double f = turns * static_cast<double>(i) / steps_d;
    const double a = kTwoPi * f;
    path.push_back(add(centre, {radius * std::cos(a), radius * std::sin(a), pitch * f}));
  }
  return pipe(path, tube_segments, wire_radius);
}

std::expected<Faceted, Error> revolve(std::span<const Point2> vertices, std::span<const ProfileEdge> edges,
                                      const Vec3& axis_point, const Vec3& axis_dir, std::optional<double> target_size,
                                      std::uint64_t min_segments, double angle, double tolerance) {
  if (auto ok = check_builder_range(in_plane(vertices), {}); !ok) return std::unexpected(ok.error());
  if (auto ok = check_builder_range({&axis_point, 1}, {}); !ok) return std::unexpected(ok.error());
  const std::size_t n = vertices.size();
  if (n < 2 || edges.size() != n) return invalid("a revolve profile needs at least 2 vertices, one edge each");
  for (const Point2& p : vertices) {
    // An infinite radius is no more in the half-plane than a negative one.
    if (!(p[0] >= 0.0) || !std::isfinite(p[0]) || !std::isfinite(p[1]))
      return invalid("a revolve profile must stay in r >= 0");
  }
  if (!(0.0 < angle && angle <= kTwoPi)) return invalid(tolvex::format("revolve angle {} is not in (0, 2 pi]", angle));
  const double l2 = dot(axis_dir, axis_dir);
  if (!(l2 > 0.0)) return invalid("revolve axis must be nonzero");
  if (!finite3(axis_dir) || !finite3(axis_point)) return invalid("revolve axis must be finite");
  Vec3 unit = scale(axis_dir, 1.0 / std::sqrt(l2));
  if (!std::isfinite(l2)) {
    // The squared length overflowed: scale the axis down before normalising it.
    const double big = std::max({std::fabs(axis_dir[0]), std::fabs(axis_dir[1]), std::fabs(axis_dir[2])});
    const Vec3 a = scale(axis_dir, 1.0 / big);
    unit = scale(a, 1.0 / norm(a));
  }
  const Vec3 reference = reference_direction(unit);

  auto cut = profile_pieces(vertices, edges, target_size, tolerance);
  if (!cut) return std::unexpected(cut.error());
  double r_max = 0.0;
  std::size_t samples = 0;
  for (const auto& s : cut->samples) {
    samples += s.size();
    for (const Point2& p : s) r_max = std::fmax(r_max, p[0]);
  }
  const double length = 3.0 * kPi * r_max;

  // Steps per full turn: enough for the target size along the widest circle and for the
  // chord tolerance, never fewer than the user's minimum or 12.
  const double t = std::clamp(std::isnan(tolerance) ? 1e-9 : tolerance, 1e-9, 0.5);
  double per_turn = std::max(std::ceil(kPi / std::acos(1.0 - t)), 12.0);
  per_turn = std::max(per_turn, static_cast<double>(min_segments));
  if (target_size && *target_size > 0.0 && std::isfinite(*target_size))
    per_turn = std::max(per_turn, std::ceil(length / *target_size));
  const bool full = angle >= kTwoPi;
  double k = std::ceil(angle * per_turn / kTwoPi);
  k = std::max(k, full ? 3.0 : 1.0);
  const double s_d = static_cast<double>(samples);
  if (auto ok = check_triangle_budget("a revolve", 2.0 * s_d * k + 2.0 * s_d); !ok)
    return std::unexpected(ok.error());

  const auto steps = saturating_cast<std::size_t>(k);
  std::vector<double> angles;
  angles.reserve(steps + 1);
  const std::size_t count = full ? steps : steps + 1;
  for (std::size_t i = 0; i < count; ++i) angles.push_back(angle * static_cast<double>(i) / k);
  return revolve_at(vertices, edges, axis_point, unit, reference, angles, full, target_size, tolerance);
}

}  // namespace tolvex::geom
