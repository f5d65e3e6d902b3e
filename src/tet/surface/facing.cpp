#include "tet/surface/facing_internal.hpp"

#include <array>
#include <cmath>

#include "brep/brep.hpp"
#include "geom/vec.hpp"
#include "platform/checked.hpp"

namespace tolvex::tet::surface {

namespace {

using geom::vec::cross;
using geom::vec::dot;
using geom::vec::norm;
using geom::vec::scale;
using geom::vec::sub;

// Two walls face each other when their normals turned to the region are within about 25
// degrees of opposite: near a tangent contact they are nearly opposite, while walls
// meeting at a corner of the void are far from it.
constexpr double kFacing = -0.9;

Point tri_normal(const Boundary& b, const std::array<std::uint32_t, 3>& t) {
  const Point& p = checked(b.points, t[0]);
  return cross(sub(checked(b.points, t[1]), p), sub(checked(b.points, t[2]), p));
}

// The unit normal of a triangle of the face (as the face orients it, its front on the
// side the normal points to) turned to region r; none when r is not on exactly one side
// of the face.
std::optional<Point> toward(const Point& normal, const brep::Face& face, std::uint32_t r) {
  if (r == 0 || face.region_front == face.region_back) return std::nullopt;
  if (r != face.region_front && r != face.region_back) return std::nullopt;
  const double n = norm(normal);
  if (!(n > 0.0)) return std::nullopt;
  return scale(normal, (r == face.region_front ? 1.0 : -1.0) / n);
}

}  // namespace

FacingWalls::FacingWalls(const Boundary& boundary, const brep::Brep& brep,
                         const std::vector<std::vector<std::uint32_t>>& face_vertices, bool inside)
    : boundary_(boundary), brep_(brep), face_vertices_(face_vertices), inside_(inside) {
  const std::size_t n = boundary.points.size();
  start_.assign(n + 1, 0);
  for (const auto& tris : boundary.face_tris) {
    for (const auto& t : tris) {
      for (const std::uint32_t v : t) ++checked(start_, static_cast<std::size_t>(v) + 1);
    }
  }
  for (std::size_t i = 0; i < n; ++i) start_[i + 1] += start_[i];
  uses_.resize(start_[n]);
  std::vector<std::size_t> next(start_.begin(), start_.end() - 1);
  chained_.assign(n, false);
  for (const auto& chain : boundary.chains) {
    for (const std::uint32_t v : chain) checked(chained_, v) = true;
  }
  for (std::size_t f = 0; f < boundary.face_tris.size(); ++f) {
    const auto& tris = boundary.face_tris[f];
    for (std::size_t t = 0; t < tris.size(); ++t) {
      for (const std::uint32_t v : tris[t]) uses_[next[v]++] = {static_cast<std::uint32_t>(f), static_cast<std::uint32_t>(t)};
    }
  }
}

std::optional<Point> FacingWalls::normal_on(std::size_t f, std::uint32_t a, std::uint32_t b) const {
  for (std::size_t i = checked(start_, a); i < start_[a + 1]; ++i) {
    const auto [g, t] = uses_[i];
    if (g != f) continue;
    const auto& tri = boundary_.face_tris[g][t];
    if (tri[0] == b || tri[1] == b || tri[2] == b) return tri_normal(boundary_, tri);
  }
  return std::nullopt;
}

bool FacingWalls::touch(std::size_t f, std::size_t g) const {
  const auto& a = checked(face_vertices_, f);
  const auto& b = checked(face_vertices_, g);
  // Both ascending: a merge walk.
  for (std::size_t i = 0, j = 0; i < a.size() && j < b.size();) {
    if (a[i] == b[j]) return true;
    if (a[i] < b[j]) ++i;
    else ++j;
  }
  return false;
}

std::optional<double> FacingWalls::facing(std::size_t f, const Point& normal, const Point& foot,
                                          std::uint32_t q) const {
  const brep::Face& face = checked(brep_.faces, f);
  const Point& Q = checked(boundary_.points, q);
  const Point gap = sub(Q, foot);
  std::optional<double> least;
  for (const std::uint32_t r : {face.region_front, face.region_back}) {
    const auto nf = toward(normal, face, r);
    if (!nf) continue;
    // q lies in the void beyond f, or (inside) in a thin part of r itself that f and g
    // close in on: either way the gap runs from one wall to the other on the same side of
    // both.
    const double side = dot(gap, *nf);
    if (!(side < 0.0) && !(inside_ && side > 0.0)) continue;
    for (std::size_t i = checked(start_, q); i < start_[static_cast<std::size_t>(q) + 1]; ++i) {
      const auto [g, t] = uses_[i];
      if (g == f || !touch(f, g)) continue;
      const auto ng = toward(tri_normal(boundary_, boundary_.face_tris[g][t]), checked(brep_.faces, g), r);
      if (!ng || !(dot(gap, *ng) * side < 0.0)) continue;
      const double c = dot(*nf, *ng);
      if (c < kFacing && !(least && *least <= c)) least = c;
    }
  }
  return least;
}

}  // namespace tolvex::tet::surface
