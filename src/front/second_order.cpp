// Ten-node tetrahedra: midside nodes made once per edge in element order, boundary nodes
// projected onto the surfaces around their edge, then a distortion check on the curved
// elements' quadratic Jacobians that straightens what it must.

#include "front/second_order.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <unordered_map>
#include <utility>

#include "brep/surface.hpp"
#include "front/vec_internal.hpp"
#include "geom/vec.hpp"
#include "platform/error.hpp"
#include "platform/fmt.hpp"
#include "platform/parallel.hpp"

namespace tolvex::front {
namespace {

using tet::Point;
using namespace geom::vec;

// The corner pairs of the midside nodes, in the element's node order (C3D10's).
constexpr std::array<std::array<int, 2>, 6> kElementEdges = {{{0, 1}, {1, 2}, {2, 0}, {0, 3}, {1, 3}, {2, 3}}};
// Alternating projections onto the surfaces of an edge: a fixed count, so that the node
// does not depend on a convergence test; where a plane meets a cylinder this lands close
// to their intersection.
constexpr int kSweeps = 8;
// A curved element fails where its quadratic Jacobian falls below this share of the
// straight element's.
constexpr double kJacobianFloor = 0.2;
constexpr int kStraightenPasses = 4;

// The barycentric coordinates of the samples of the distortion check: the corners, the
// edge midpoints, the face centroids and the centroid.
constexpr double kThird = 1.0 / 3.0;
constexpr std::array<std::array<double, 4>, 15> kSamples = {{
    {1, 0, 0, 0},
    {0, 1, 0, 0},
    {0, 0, 1, 0},
    {0, 0, 0, 1},
    {0.5, 0.5, 0, 0},
    {0.5, 0, 0.5, 0},
    {0.5, 0, 0, 0.5},
    {0, 0.5, 0.5, 0},
    {0, 0.5, 0, 0.5},
    {0, 0, 0.5, 0.5},
    {0, kThird, kThird, kThird},
    {kThird, 0, kThird, kThird},
    {kThird, kThird, 0, kThird},
    {kThird, kThird, kThird, 0},
    {0.25, 0.25, 0.25, 0.25},
}};

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

std::uint64_t edge_key(std::uint32_t a, std::uint32_t b) {
  if (b < a) std::swap(a, b);
  return (std::uint64_t{a} << 32) | b;
}

Point midpoint(const Point& p, const Point& q) {
  return {0.5 * (p[0] + q[0]), 0.5 * (p[1] + q[1]), 0.5 * (p[2] + q[2])};
}

double straight_jacobian(const Point& c0, const Point& c1, const Point& c2, const Point& c3) {
  return dot(sub(c1, c0), cross(sub(c2, c0), sub(c3, c0)));
}

// One surface a boundary midside node is projected onto: the plane through a face, or
// the exact carrier of a curved face.
struct OnSurface {
  Point origin{};
  Point normal{};  // unit
  const brep::Surface* carrier = nullptr;

  Point project(const Point& x) const {
    if (carrier != nullptr) return carrier->closest(x).first;
    return sub(x, scale(normal, dot(sub(x, origin), normal)));
  }
};

class Builder {
 public:
  explicit Builder(const tet::TetMesh& mesh) : mesh_(mesh) {
    if (mesh.points.size() > kNone) throw_internal("second order: point ids do not fit 32 bits");
    n_points_ = static_cast<std::uint32_t>(mesh.points.size());
  }

  SecondOrder run() {
    SecondOrder out;
    out.points = mesh_.points;
    index_boundary_edges();
    make_nodes(out);
    place_nodes(out);
    straighten(out);
    make_faces(out);
    return out;
  }

 private:
  std::uint32_t point_id(std::uint64_t v) const {
    if (v >= n_points_) throw_internal(format("index out of range: point {} of {} points", v, n_points_));
    return static_cast<std::uint32_t>(v);
  }

  // (edge key, face index) of every boundary face edge, sorted: the faces of one edge in
  // face order.
  void index_boundary_edges() {
    boundary_.reserve(3 * mesh_.faces.size());
    for (std::size_t f = 0; f < mesh_.faces.size(); ++f) {
      const auto& t = mesh_.faces[f].tri;
      const std::uint32_t a = point_id(t[0]), b = point_id(t[1]), c = point_id(t[2]);
      for (const auto& [p, q] : {std::pair{a, b}, std::pair{b, c}, std::pair{c, a}}) {
        boundary_.emplace_back(edge_key(p, q), static_cast<std::uint32_t>(f));
      }
    }
    std::sort(boundary_.begin(), boundary_.end());
    // The carriers of the curved surfaces that boundary faces lie on, made once each.
    carriers_.resize(mesh_.surfaces.size());
    for (const tet::SurfaceFace& f : mesh_.faces) {
      const std::uint32_t s = surface_of(f);
      if (s == kNone || carriers_[s]) continue;
      const geom::SurfaceKind& kind = mesh_.surfaces[s];
      if (kind.is_flat() || kind.tag() == geom::SurfaceKind::kDiscrete) continue;
      carriers_[s] = brep::Surface::from_kind(kind, {});
    }
  }

  // The surface index of a face on a model face; none for a face on no model face, whose
  // index 0 is only a placeholder, and for an index past the surface list.
  std::uint32_t surface_of(const tet::SurfaceFace& f) const {
    if (f.face == tet::kNoId || f.surface >= mesh_.surfaces.size()) return kNone;
    return f.surface;
  }

  // A new midside node for the edge a-b, or the one it already has.
  std::uint32_t node_of(std::uint32_t a, std::uint32_t b) {
    const auto [it, fresh] = nodes_.try_emplace(edge_key(a, b), 0);
    if (fresh) {
      if (std::uint64_t{n_points_} + ends_.size() >= kNone) throw_internal("second order: node ids do not fit 32 bits");
      it->second = n_points_ + static_cast<std::uint32_t>(ends_.size());
      ends_.push_back({a, b});
    }
    return it->second;
  }

  // Midside nodes in element order, each edge once; corners reordered to positive
  // orientation. Then the edges of boundary faces that no tetrahedron has, in face order:
  // a sheet that sticks out of a solid, or a model of sheets alone, keeps faces on no
  // tetrahedron, and their six-node triangles need middle nodes too.
  void make_nodes(SecondOrder& out) {
    nodes_.reserve(mesh_.tets.size() * 2);
    out.tets.reserve(mesh_.tets.size());
    for (const auto& tet : mesh_.tets) {
      std::array<std::uint32_t, 4> c = {point_id(tet[0]), point_id(tet[1]), point_id(tet[2]), point_id(tet[3])};
      const auto& p = mesh_.points;
      if (straight_jacobian(p[c[0]], p[c[1]], p[c[2]], p[c[3]]) < 0.0) std::swap(c[1], c[2]);
      std::array<std::uint32_t, 10> element{c[0], c[1], c[2], c[3]};
      for (std::size_t k = 0; k < kElementEdges.size(); ++k) {
        element[4 + k] = node_of(c[kElementEdges[k][0]], c[kElementEdges[k][1]]);
      }
      out.tets.push_back(element);
    }
    for (const tet::SurfaceFace& f : mesh_.faces) {
      const std::uint32_t a = point_id(f.tri[0]), b = point_id(f.tri[1]), c = point_id(f.tri[2]);
      node_of(a, b);
      node_of(b, c);
      node_of(c, a);
    }
  }

  // The surfaces of the faces around a boundary edge, in face order.
  std::vector<OnSurface> surfaces_of(std::uint64_t key) const {
    std::vector<OnSurface> out;
    const auto first = std::lower_bound(boundary_.begin(), boundary_.end(), std::pair{key, std::uint32_t{0}});
    for (auto it = first; it != boundary_.end() && it->first == key; ++it) {
      const tet::SurfaceFace& f = mesh_.faces[it->second];
      const std::uint32_t s = surface_of(f);
      if (s == kNone) continue;
      const geom::SurfaceKind& kind = mesh_.surfaces[s];
      if (kind.tag() == geom::SurfaceKind::kPlane) {
        const Point& a = mesh_.points[f.tri[0]];
        const auto n = unit_vector(cross(sub(mesh_.points[f.tri[1]], a), sub(mesh_.points[f.tri[2]], a)));
        if (n) out.push_back(OnSurface{a, *n, nullptr});
      } else if (carriers_[s]) {
        out.push_back(OnSurface{{}, {}, &*carriers_[s]});
      }
    }
    return out;
  }

  // Every midside node at its midpoint, or projected where its edge lies on a curved
  // surface. The projections read only the mesh and run in parallel.
  void place_nodes(SecondOrder& out) {
    const std::size_t n = ends_.size();
    out.points.resize(std::size_t{n_points_} + n);
    moved_.assign(n, false);
    const std::vector<std::optional<Point>> projected = parallel_map(n, [&](std::size_t i) -> std::optional<Point> {
      const Point m = midpoint(mesh_.points[ends_[i][0]], mesh_.points[ends_[i][1]]);
      const std::vector<OnSurface> surfaces = surfaces_of(edge_key(ends_[i][0], ends_[i][1]));
      // Planes alone keep the node on its edge, which already lies in them.
      if (std::none_of(surfaces.begin(), surfaces.end(), [](const OnSurface& s) { return s.carrier != nullptr; })) {
        return std::nullopt;
      }
      Point x = m;
      for (int sweep = 0; sweep < kSweeps; ++sweep) {
        for (const OnSurface& s : surfaces) x = s.project(x);
      }
      return x;
    });
    for (std::size_t i = 0; i < n; ++i) {
      const Point m = midpoint(mesh_.points[ends_[i][0]], mesh_.points[ends_[i][1]]);
      const Point x = projected[i].value_or(m);
      out.points[n_points_ + i] = x;
      if (x != m) {
        moved_[i] = true;
        ++out.curved;
      }
    }
  }

  Point node_midpoint(std::uint32_t node) const {
    const auto& e = ends_[node - n_points_];
    return midpoint(mesh_.points[e[0]], mesh_.points[e[1]]);
  }

  // Whether the node was moved by the projection and is still off its midpoint.
  bool off_midpoint(const SecondOrder& out, std::uint32_t node) const {
    return moved_[node - n_points_] && out.points[node] != node_midpoint(node);
  }

  // Whether the element's quadratic Jacobian falls below the floor share of the straight
  // one at some sample (a NaN falls below everything).
  static bool distorted(const SecondOrder& out, const std::array<std::uint32_t, 10>& element) {
    std::array<Point, 10> x;
    for (int i = 0; i < 10; ++i) x[i] = out.points[element[i]];
    const double floor = kJacobianFloor * straight_jacobian(x[0], x[1], x[2], x[3]);
    for (const auto& l : kSamples) {
      if (!(tet10_jacobian(x, l) >= floor)) return true;
    }
    return false;
  }

  // Puts the moved nodes of failing elements back on their midpoints, pass by pass, until
  // a pass finds none or the passes run out. An element with every node at its midpoint
  // has the straight element's Jacobian and lists nothing, so only elements with a node
  // off its midpoint are checked.
  void straighten(SecondOrder& out) {
    if (out.tets.empty() || out.curved == 0) return;
    for (int pass = 0; pass < kStraightenPasses; ++pass) {
      const std::vector<char> failing = parallel_map(out.tets.size(), [&](std::size_t t) -> char {
        const auto& element = out.tets[t];
        bool curved = false;
        for (int k = 4; k < 10; ++k) curved = curved || off_midpoint(out, element[k]);
        return curved && distorted(out, element);
      });
      std::vector<std::uint32_t> listed;
      for (std::size_t t = 0; t < out.tets.size(); ++t) {
        if (!failing[t]) continue;
        for (int k = 4; k < 10; ++k) {
          if (off_midpoint(out, out.tets[t][k])) listed.push_back(out.tets[t][k]);
        }
      }
      std::sort(listed.begin(), listed.end());
      listed.erase(std::unique(listed.begin(), listed.end()), listed.end());
      if (listed.empty()) break;
      out.straightened += listed.size();
      for (const std::uint32_t node : listed) out.points[node] = node_midpoint(node);
    }
  }

  void make_faces(SecondOrder& out) const {
    out.faces.reserve(mesh_.faces.size());
    for (const tet::SurfaceFace& f : mesh_.faces) {
      const std::uint32_t a = point_id(f.tri[0]), b = point_id(f.tri[1]), c = point_id(f.tri[2]);
      std::array<std::uint32_t, 6> face{a, b, c};
      int k = 3;
      for (const auto& [p, q] : {std::pair{a, b}, std::pair{b, c}, std::pair{c, a}}) {
        const auto it = nodes_.find(edge_key(p, q));
        if (it == nodes_.end()) {
          throw_internal(format("second order: boundary edge ({}, {}) has no midside node", p, q));
        }
        face[k++] = it->second;
      }
      out.faces.push_back(face);
    }
  }

  const tet::TetMesh& mesh_;
  std::uint32_t n_points_ = 0;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> boundary_;
  std::vector<std::optional<brep::Surface>> carriers_;
  std::unordered_map<std::uint64_t, std::uint32_t> nodes_;  // edge key -> midside node
  std::vector<std::array<std::uint32_t, 2>> ends_;           // per midside node, its edge
  std::vector<bool> moved_;                                  // per midside node
};

}  // namespace

SecondOrder second_order(const tet::TetMesh& mesh) { return Builder(mesh).run(); }

}  // namespace tolvex::front
