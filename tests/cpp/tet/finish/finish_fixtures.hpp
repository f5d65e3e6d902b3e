#pragma once
// Tetrahedral complexes over real models for the finishing tests, made without the volume
// pipeline: the Delaunay tetrahedralization of a convex faceted solid's vertices, the
// midpoints of its facet edges and interior points. Boundary triangles (those of one
// tetrahedron, or between two regions) are labelled with the model face they lie in; the
// points take the classes the surface mesher would give them. Facet-edge midpoints lie on
// the facets, off the exact surfaces: that is what snapping has to mend.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "brep/build.hpp"
#include "brep/model.hpp"
#include "geom/build/prim.hpp"
#include "geom/scene/scene.hpp"
#include "geom/vec.hpp"
#include "platform/predicates.hpp"
#include "tet/finish/complex.hpp"
#include "tet/measures.hpp"
#include "tet/volume/delaunay.hpp"

namespace tolvex::tet::finish::testing {

using V3 = std::array<double, 3>;
using geom::vec::add;
using geom::vec::cross;
using geom::vec::dot;
using geom::vec::norm;
using geom::vec::scale;
using geom::vec::sub;

struct Meshed {
  std::unique_ptr<brep::Model> model;
  Complex complex;
};

// A small deterministic generator (a 64-bit LCG, Knuth's MMIX constants): the fixtures
// must be the same on every run and platform.
class Lcg {
 public:
  explicit Lcg(std::uint64_t seed) : state_(seed) {}
  // Uniform in [0, 1).
  double next() {
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(state_ >> 11) * 0x1p-53;
  }

 private:
  std::uint64_t state_;
};

inline std::unique_ptr<brep::Model> model_of(std::vector<std::pair<geom::Faceted, std::uint32_t>> solids) {
  geom::Scene scene;
  for (auto& [f, r] : solids) {
    scene.solids.push_back(std::move(f));
    scene.regions.push_back(r);
  }
  auto plc = scene.try_assemble();
  if (!plc) throw std::runtime_error(plc.error().display());
  brep::Brep brep = brep::build::from_plc(*plc);
  return std::make_unique<brep::Model>(std::move(*plc), std::move(brep));
}

inline double point_triangle_distance(const V3& p, const V3& a, const V3& b, const V3& c) {
  // Ericson's closest point on a triangle (Real-Time Collision Detection, 2005).
  const V3 ab = sub(b, a), ac = sub(c, a), ap = sub(p, a);
  const double d1 = dot(ab, ap), d2 = dot(ac, ap);
  if (d1 <= 0 && d2 <= 0) return norm(ap);
  const V3 bp = sub(p, b);
  const double d3 = dot(ab, bp), d4 = dot(ac, bp);
  if (d3 >= 0 && d4 <= d3) return norm(bp);
  const double vc = d1 * d4 - d3 * d2;
  if (vc <= 0 && d1 >= 0 && d3 <= 0) return norm(sub(p, add(a, scale(ab, d1 / (d1 - d3)))));
  const V3 cp = sub(p, c);
  const double d5 = dot(ab, cp), d6 = dot(ac, cp);
  if (d6 >= 0 && d5 <= d6) return norm(cp);
  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0 && d2 >= 0 && d6 <= 0) return norm(sub(p, add(a, scale(ac, d2 / (d2 - d6)))));
  const double va = d3 * d6 - d5 * d4;
  if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0)
    return norm(sub(p, add(b, scale(sub(c, b), (d4 - d3) / ((d4 - d3) + (d5 - d6))))));
  const double denom = 1.0 / (va + vb + vc);
  return norm(sub(p, add(a, add(scale(ab, vb * denom), scale(ac, vc * denom)))));
}

// The complex of `points` (the model's vertices first, surface points, then interior
// points) tetrahedralized by Delaunay; `region_of` gives each tetrahedron's region from
// its centroid. Boundary triangles are labelled by the nearest model facet and wound as
// that facet.
template <class RegionOf>
Complex complex_over(const brep::Model& model, const std::vector<V3>& points, std::size_t n_surface,
                     RegionOf region_of) {
  const geom::TaggedPlc& plc = model.plc;
  const brep::Brep& brep = model.brep;
  Complex c;
  c.points = points;
  c.point_class.assign(points.size(), PointClass::interior());
  const volume::delaunay::Delaunay del(points);
  for (const auto& t : del.tets()) {
    std::array<std::uint32_t, 4> k = t;
    const double o = orient3d(points[k[0]].data(), points[k[1]].data(), points[k[2]].data(), points[k[3]].data());
    if (!(o > 0)) throw std::runtime_error("the Delaunay tetrahedralization holds a tetrahedron that is not positive");
    c.tets.push_back(k);
    const V3 m = scale(add(add(points[k[0]], points[k[1]]), add(points[k[2]], points[k[3]])), 0.25);
    c.tet_regions.push_back(region_of(m));
  }
  // Triangle -> (uses, region of the first use, region of the second).
  std::map<std::array<std::uint32_t, 3>, std::array<std::uint32_t, 3>> uses;
  for (std::size_t t = 0; t < c.tets.size(); ++t) {
    const auto& k = c.tets[t];
    for (int j = 0; j < 4; ++j) {
      std::array<std::uint32_t, 3> tri{k[(j + 1) % 4], k[(j + 2) % 4], k[(j + 3) % 4]};
      std::sort(tri.begin(), tri.end());
      auto& u = uses[tri];
      u[1 + std::min<std::uint32_t>(u[0], 1)] = c.tet_regions[t];
      ++u[0];
    }
  }
  std::vector<std::uint32_t> face_of_facet(plc.triangles.size(), kNoId);
  for (std::size_t f = 0; f < brep.faces.size(); ++f) {
    for (std::uint32_t t : brep.faces[f].facets) face_of_facet[t] = static_cast<std::uint32_t>(f);
  }
  for (const auto& [tri, u] : uses) {
    if (u[0] == 2 && u[1] == u[2]) continue;
    const V3 m = scale(add(add(points[tri[0]], points[tri[1]]), points[tri[2]]), 1.0 / 3.0);
    std::size_t best = 0;
    double best_d = std::numeric_limits<double>::infinity();
    for (std::size_t t = 0; t < plc.triangles.size(); ++t) {
      const auto& pt = plc.triangles[t];
      const double d = point_triangle_distance(m, plc.vertices[pt[0]], plc.vertices[pt[1]], plc.vertices[pt[2]]);
      if (d < best_d) {
        best_d = d;
        best = t;
      }
    }
    const auto& pt = plc.triangles[best];
    const V3& f0 = plc.vertices[pt[0]];
    const V3 facet_n = cross(sub(plc.vertices[pt[1]], f0), sub(plc.vertices[pt[2]], f0));
    std::array<std::uint32_t, 3> v = tri;
    const V3 n = cross(sub(points[v[1]], points[v[0]]), sub(points[v[2]], points[v[0]]));
    if (dot(n, facet_n) < 0) std::swap(v[1], v[2]);
    const std::uint32_t label = face_of_facet[best];
    const brep::Face& bf = brep.faces.at(label);
    c.faces.push_back({{bf.region_front, bf.region_back}, v, label});
  }
  // Edge chains through every surface point on the edge's polyline, in order along it.
  std::map<V3, std::uint32_t> id_of;
  for (std::size_t i = 0; i < n_surface; ++i) id_of.emplace(points[i], static_cast<std::uint32_t>(i));
  for (std::size_t e = 0; e < brep.edges.size(); ++e) {
    const auto& chain = brep.edges[e].points;
    std::vector<std::uint32_t> ids{id_of.at(chain.front())};
    for (std::size_t i = 1; i < chain.size(); ++i) {
      const V3 d = sub(chain[i], chain[i - 1]);
      const double len2 = dot(d, d);
      std::vector<std::pair<double, std::uint32_t>> inner;
      for (std::uint32_t q = 0; q < n_surface; ++q) {
        const double t = dot(sub(points[q], chain[i - 1]), d) / len2;
        if (!(t > 1e-9 && t < 1 - 1e-9)) continue;
        if (norm(sub(points[q], add(chain[i - 1], scale(d, t)))) < 1e-12 * std::sqrt(len2)) inner.push_back({t, q});
      }
      std::sort(inner.begin(), inner.end());
      for (const auto& [t, q] : inner) ids.push_back(q);
      ids.push_back(id_of.at(chain[i]));
    }
    for (std::uint32_t id : ids) c.point_class[id] = PointClass::edge(static_cast<std::uint32_t>(e));
    for (std::size_t i = 1; i < ids.size(); ++i)
      c.edge_segments.push_back({ids[i - 1], ids[i], static_cast<std::uint32_t>(e)});
  }
  for (std::size_t v = 0; v < brep.vertices.size(); ++v)
    c.point_class[id_of.at(brep.vertices[v].point)] = PointClass::vertex(static_cast<std::uint32_t>(v));
  return c;
}

// A convex solid's model and complex: its vertices, one midpoint per facet edge and
// jittered grid points at spacing h farther than h/2 inside every facet plane.
inline Meshed convex_solid(geom::Faceted solid, double h, std::uint64_t seed = 7) {
  Meshed out;
  out.model = model_of({{std::move(solid), 1}});
  const geom::TaggedPlc& plc = out.model->plc;
  std::vector<V3> points;
  std::map<V3, std::uint32_t> seen;
  auto add_point = [&](const V3& p) {
    if (seen.emplace(p, static_cast<std::uint32_t>(points.size())).second) points.push_back(p);
  };
  for (const auto& v : out.model->brep.vertices) add_point(v.point);
  for (const auto& p : plc.vertices) add_point(p);
  for (const auto& t : plc.triangles) {
    for (int i = 0; i < 3; ++i) add_point(scale(add(plc.vertices[t[i]], plc.vertices[t[(i + 1) % 3]]), 0.5));
  }
  const std::size_t n_surface = points.size();
  V3 lo = plc.vertices.front(), hi = lo;
  for (const auto& p : plc.vertices) {
    for (int d = 0; d < 3; ++d) {
      lo[d] = std::min(lo[d], p[d]);
      hi[d] = std::max(hi[d], p[d]);
    }
  }
  Lcg rng(seed);
  for (double x = lo[0] + h / 2; x < hi[0]; x += h) {
    for (double y = lo[1] + h / 2; y < hi[1]; y += h) {
      for (double z = lo[2] + h / 2; z < hi[2]; z += h) {
        const double jitter = 0.3 * h;
        const V3 p{x + (rng.next() - 0.5) * jitter, y + (rng.next() - 0.5) * jitter, z + (rng.next() - 0.5) * jitter};
        bool inside = true;
        for (const auto& t : plc.triangles) {
          const V3 n = cross(sub(plc.vertices[t[1]], plc.vertices[t[0]]), sub(plc.vertices[t[2]], plc.vertices[t[0]]));
          if (dot(sub(p, plc.vertices[t[0]]), n) > -0.5 * h * norm(n)) inside = false;
        }
        if (inside) add_point(p);
      }
    }
  }
  out.complex = complex_over(*out.model, points, n_surface, [](const V3&) { return 1u; });
  return out;
}

// The box [0, n] x [0, n] x [0, n] as two solids split at x = n / 2 (regions 1 and 2),
// tetrahedralized over the integer lattice, so that every tetrahedron lies in one cube
// and the split plane is made of faces.
inline Meshed lattice_boxes(int n) {
  Meshed out;
  const double half = n / 2;
  out.model = model_of({{geom::solid_box({0, 0, 0}, {half, double(n), double(n)}).value(), 1},
                        {geom::solid_box({half, 0, 0}, {double(n), double(n), double(n)}).value(), 2}});
  std::vector<V3> points;
  std::map<V3, std::uint32_t> seen;
  auto add_point = [&](const V3& p) {
    if (seen.emplace(p, static_cast<std::uint32_t>(points.size())).second) points.push_back(p);
  };
  for (const auto& v : out.model->brep.vertices) add_point(v.point);
  for (int x = 0; x <= n; ++x) {
    for (int y = 0; y <= n; ++y) {
      for (int z = 0; z <= n; ++z) add_point({double(x), double(y), double(z)});
    }
  }
  out.complex = complex_over(*out.model, points, points.size(), [&](const V3& m) { return m[0] < half ? 1u : 2u; });
  return out;
}

// Pulls interior points towards the plane of one of their tetrahedra's opposite faces,
// as far as every tetrahedron around them stays positive, to plant bad tetrahedra.
// Answers how many points were moved.
inline std::size_t plant_slivers(Complex& c, std::size_t every, double pull = 0.9) {
  std::vector<std::vector<std::uint32_t>> tets_of(c.points.size());
  std::vector<bool> on_surface(c.points.size(), false);
  for (std::size_t t = 0; t < c.tets.size(); ++t) {
    for (std::uint32_t v : c.tets[t]) tets_of[v].push_back(static_cast<std::uint32_t>(t));
  }
  for (const Face& f : c.faces) {
    for (std::uint32_t v : f.vertices) on_surface[v] = true;
  }
  std::size_t moved = 0;
  std::size_t seen = 0;
  for (std::uint32_t v = 0; v < c.points.size(); ++v) {
    if (on_surface[v] || c.point_class[v].kind != PointClass::Interior || tets_of[v].empty()) continue;
    if (seen++ % every != 0) continue;
    // The opposite face of the first tetrahedron; the point moves towards its centroid.
    const auto& k = c.tets[tets_of[v].front()];
    V3 m{};
    for (std::uint32_t w : k) {
      if (w != v) m = add(m, scale(c.points[w], 1.0 / 3.0));
    }
    const V3 p = c.points[v];
    for (double s = pull; s > 0.01; s *= 0.5) {
      const V3 q = add(p, scale(sub(m, p), s));
      c.points[v] = q;
      bool ok = true;
      for (std::uint32_t t : tets_of[v]) {
        const auto& kk = c.tets[t];
        ok = ok && orient3d(c.points[kk[0]].data(), c.points[kk[1]].data(), c.points[kk[2]].data(),
                            c.points[kk[3]].data()) > 0;
      }
      if (ok) {
        ++moved;
        break;
      }
      c.points[v] = p;
    }
  }
  return moved;
}

inline std::string describe(PointClass e) {
  return "class " + std::to_string(static_cast<int>(e.kind)) + " id " + std::to_string(e.id);
}

// The smallest dihedral angle over the complex's tetrahedra.
inline double min_dihedral(const Complex& c) {
  double m = 180.0;
  for (const auto& k : c.tets) {
    m = std::min(m, tet_min_dihedral(c.points[k[0]], c.points[k[1]], c.points[k[2]], c.points[k[3]]));
  }
  return m;
}

}  // namespace tolvex::tet::finish::testing
