#include "tet/mesher/region_volumes.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "brep/model.hpp"
#include "geom/scene/scene.hpp"
#include "geom/vec.hpp"
#include "platform/checked.hpp"
#include "platform/parallel.hpp"
#include "tet/sizing/tree.hpp"

namespace tolvex::tet {

namespace {

namespace vec = geom::vec;

// How much more than its chords cut off a region may come out short by, and how much
// more than a round body with its walls would lose.
constexpr double kChordSlack = 1.5;
// The most facets of a face whose curvature and sizes are read for the sizes that keep a
// region's volume.
constexpr std::size_t kReadFacets = 256;
constexpr double kInf = std::numeric_limits<double>::infinity();

bool curved(const brep::Surface& s) { return s.tag() != brep::Surface::kPlane && s.tag() != brep::Surface::kDiscrete; }

Point facet_centroid(const brep::Model& model, std::uint32_t t) {
  const auto& tri = checked(model.plc.triangles, t);
  return vec::centroid(checked(model.plc.vertices, tri[0]), checked(model.plc.vertices, tri[1]),
                       checked(model.plc.vertices, tri[2]));
}

double tet_volume(const TetMesh& mesh, std::size_t t) {
  const auto& v = mesh.tets[t];
  const Point& a = checked(mesh.points, v[0]);
  const Point e1 = vec::sub(checked(mesh.points, v[1]), a);
  const Point e2 = vec::sub(checked(mesh.points, v[2]), a);
  const Point e3 = vec::sub(checked(mesh.points, v[3]), a);
  return std::fabs(vec::dot(e1, vec::cross(e2, e3))) / 6.0;
}

}  // namespace

double chord_gap(const brep::Surface& surface, const Point& a, const Point& b, const Point& c, const Point& out) {
  const double longest = std::fmax(vec::dist(a, b), std::fmax(vec::dist(b, c), vec::dist(c, a)));
  double gap = 0.0;
  for (const auto& [p, q] : {std::pair{&a, &b}, std::pair{&b, &c}, std::pair{&c, &a}}) {
    const Point m = vec::scale(vec::add(*p, *q), 0.5);
    const Point foot = surface.closest(m).first;
    if (!(vec::dist(foot, m) <= longest)) continue;
    gap += vec::dot(vec::sub(foot, m), out);
  }
  return gap / 3.0;
}

namespace {

// A boundary triangle of a region on a curved face, and which way is out of the region.
struct CurvedSide {
  std::uint32_t region = 0;
  std::uint32_t face = 0;  // the model face
  std::array<Point, 3> corners{};
  Point out{};  // unit, out of the region
};

using Sides = std::vector<CurvedSide>;

// What the chords of the triangles cut off, per region, added to `out`.
void add_cuts(const brep::Model& model, const Sides& sides, bool bent, std::map<std::uint32_t, MeshedRegion>& out) {
  const brep::Brep& brep = model.brep;
  struct Cut {
    double lacking = 0.0, bent = 0.0, area = 0.0;
  };
  const std::vector<Cut> cuts = parallel_map(sides.size(), [&](std::size_t k) {
    const CurvedSide& s = sides[k];
    const auto& [a, b, c] = s.corners;
    const double area = 0.5 * vec::norm(vec::cross(vec::sub(b, a), vec::sub(c, a)));
    if (!(area > 0.0)) return Cut{};
    const brep::Surface& surface = checked(brep.surfaces, brep.faces[s.face].carrier);
    double gap = chord_gap(surface, a, b, c, s.out);
    if (!bent || !(gap > 0.0)) return Cut{gap * area, 0.0, area};
    const auto k2 = surface.principal_curvatures(vec::centroid(a, b, c));
    const double bend = k2 ? std::fmax(std::fabs(k2->first), std::fabs(k2->second)) : 0.0;
    // No chord of the triangle's sides sags farther than its longest side's would.
    const double longest = std::fmax(vec::dist(a, b), std::fmax(vec::dist(b, c), vec::dist(c, a)));
    gap = std::fmin(gap, bend * longest * longest / 8.0);
    return Cut{gap * area, gap * area * bend, area};
  });
  for (std::size_t k = 0; k < sides.size(); ++k) {
    MeshedRegion& r = out[sides[k].region];
    const Cut& c = cuts[k];
    r.lacking += c.lacking;
    if (!(c.lacking > 0.0)) continue;
    r.cut += c.lacking;
    r.cut_bent += c.bent;
    r.cut_area += c.area;
    if (c.lacking > r.most) {
      r.most = c.lacking;
      const auto& v = sides[k].corners;
      r.at = vec::centroid(v[0], v[1], v[2]);
    }
  }
}

// The unit normal of (a, b, c), or none for a triangle of no area.
std::optional<Point> unit_normal(const Point& a, const Point& b, const Point& c) {
  const Point n = vec::cross(vec::sub(b, a), vec::sub(c, a));
  const double length = vec::norm(n);
  if (!(length > 0.0)) return std::nullopt;
  return vec::scale(n, 1.0 / length);
}

}  // namespace

std::map<std::uint32_t, MeshedRegion> meshed_regions(const brep::Model& model, const TetMesh& mesh,
                                                     const std::set<std::uint32_t>* only, bool bent) {
  const brep::Brep& brep = model.brep;
  const auto wanted = [&](std::uint32_t r) { return r != kNoId && (only == nullptr || only->contains(r)); };
  std::map<std::uint32_t, MeshedRegion> out;
  for (std::size_t t = 0; t < mesh.tets.size(); ++t) {
    const std::uint32_t r = checked(mesh.tet_regions, t);
    if (wanted(r)) out[r].volume += tet_volume(mesh, t);
  }
  // The boundary triangles on curved faces, found from the tetrahedron on their region's
  // side, which tells which way the region lies.
  using Key = std::array<std::uint64_t, 3>;
  const auto key_of = [](Key k) {
    std::sort(k.begin(), k.end());
    return k;
  };
  std::vector<std::pair<Key, std::size_t>> on_curved;
  for (std::size_t i = 0; i < mesh.faces.size(); ++i) {
    const SurfaceFace& f = mesh.faces[i];
    if (f.regions[0] == f.regions[1] || f.face >= brep.faces.size()) continue;
    if (!wanted(f.regions[0]) && !wanted(f.regions[1])) continue;
    if (!curved(checked(brep.surfaces, brep.faces[f.face].carrier))) continue;
    on_curved.emplace_back(key_of(f.tri), i);
  }
  if (on_curved.empty()) return out;
  std::sort(on_curved.begin(), on_curved.end());
  constexpr std::array<std::array<int, 4>, 4> kSides{{{1, 2, 3, 0}, {0, 2, 3, 1}, {0, 1, 3, 2}, {0, 1, 2, 3}}};
  Sides sides;
  for (std::size_t t = 0; t < mesh.tets.size(); ++t) {
    const std::uint32_t region = mesh.tet_regions[t];
    if (!wanted(region)) continue;
    const auto& v = mesh.tets[t];
    for (const auto& s : kSides) {
      const Key k = key_of({v[s[0]], v[s[1]], v[s[2]]});
      const auto hit = std::lower_bound(on_curved.begin(), on_curved.end(), std::pair{k, std::size_t{0}});
      if (hit == on_curved.end() || hit->first != k) continue;
      const Point& a = checked(mesh.points, v[s[0]]);
      const Point& b = checked(mesh.points, v[s[1]]);
      const Point& c = checked(mesh.points, v[s[2]]);
      const auto n = unit_normal(a, b, c);
      if (!n) continue;
      // Away from the region: from the fourth corner.
      const bool toward = vec::dot(*n, vec::sub(checked(mesh.points, v[s[3]]), a)) > 0.0;
      sides.push_back({region, mesh.faces[hit->second].face, {a, b, c}, vec::scale(*n, toward ? -1.0 : 1.0)});
    }
  }
  add_cuts(model, sides, bent, out);
  return out;
}

namespace {

// Per region, the volume a surface mesh's triangles enclose, each facing out of its second
// region and into its first; as tetrahedra towards the points' box centre, so that a model
// far from the origin does not lose a small region to cancellation.
std::map<std::uint32_t, double> enclosed_volumes(const SurfaceMesh& mesh) {
  Point lo{kInf, kInf, kInf};
  Point hi{-kInf, -kInf, -kInf};
  for (const Point& p : mesh.points) vec::grow(lo, hi, p);
  const Point o = vec::scale(vec::add(lo, hi), 0.5);
  std::map<std::uint32_t, double> out;
  for (const SurfaceFace& f : mesh.faces) {
    const auto [front, back] = f.regions;
    if (front == back) continue;
    const Point p = vec::sub(checked(mesh.points, f.tri[0]), o);
    const Point q = vec::sub(checked(mesh.points, f.tri[1]), o);
    const Point r = vec::sub(checked(mesh.points, f.tri[2]), o);
    const double v = vec::dot(p, vec::cross(q, r)) / 6.0;
    if (back != 0 && back != kNoId) out[back] += v;
    if (front != 0 && front != kNoId) out[front] -= v;
  }
  return out;
}

}  // namespace

std::map<std::uint32_t, MeshedRegion> meshed_regions(const brep::Model& model, const SurfaceMesh& mesh,
                                                     const std::set<std::uint32_t>* only, bool bent) {
  const brep::Brep& brep = model.brep;
  const auto wanted = [&](std::uint32_t r) {
    return r != 0 && r != kNoId && (only == nullptr || only->contains(r));
  };
  std::map<std::uint32_t, MeshedRegion> out;
  for (const auto& [region, volume] : enclosed_volumes(mesh)) {
    if (wanted(region)) out[region].volume = volume;
  }
  Sides sides;
  for (const SurfaceFace& f : mesh.faces) {
    const auto [front, back] = f.regions;
    if (front == back || (!wanted(front) && !wanted(back))) continue;
    const Point& a = checked(mesh.points, f.tri[0]);
    const Point& b = checked(mesh.points, f.tri[1]);
    const Point& c = checked(mesh.points, f.tri[2]);
    if (f.face >= brep.faces.size() || !curved(checked(brep.surfaces, brep.faces[f.face].carrier))) continue;
    const auto n = unit_normal(a, b, c);
    if (!n) continue;
    if (wanted(back)) sides.push_back({back, f.face, {a, b, c}, *n});
    if (wanted(front)) sides.push_back({front, f.face, {a, b, c}, vec::scale(*n, -1.0)});
  }
  add_cuts(model, sides, bent, out);
  return out;
}

namespace {

// The volume and area a solid's own facets enclose, about its box centre, and a corner of
// its facets.
struct Own {
  double facets = 0.0;
  double area = 0.0;
  Point at{};
};

Own own_facets(const geom::Faceted& solid) {
  Own out;
  if (solid.tris.empty()) return out;
  Point lo{kInf, kInf, kInf};
  Point hi{-kInf, -kInf, -kInf};
  for (const csg::Tri& t : solid.tris) {
    for (const Point* p : {&t.a, &t.b, &t.c}) vec::grow(lo, hi, *p);
  }
  const Point o = vec::scale(vec::add(lo, hi), 0.5);
  for (const csg::Tri& t : solid.tris) {
    const Point p = vec::sub(t.a, o), q = vec::sub(t.b, o), r = vec::sub(t.c, o);
    out.facets += vec::dot(p, vec::cross(q, r)) / 6.0;
    out.area += 0.5 * vec::norm(vec::cross(vec::sub(q, p), vec::sub(r, p)));
  }
  out.at = solid.tris.front().a;
  return out;
}

// What the chords of a solid's own facets cut off its curved surfaces (chord_gap on the
// carrier of each of its surface kinds; the facets of a solid face out of it).
double own_chords(const geom::Faceted& solid) {
  std::vector<std::optional<brep::Surface>> carriers(solid.surfaces.size());
  for (std::size_t t = 0; t < solid.tris.size(); ++t) {
    const std::uint32_t s = checked(solid.tri_surface, t);
    const geom::SurfaceKind& kind = checked(solid.surfaces, s);
    if (carriers[s] || kind.is_flat() || kind.tag() == geom::SurfaceKind::kDiscrete) continue;
    const csg::Tri& tri = solid.tris[t];
    const std::array<Point, 3> slice{tri.a, tri.b, tri.c};
    carriers[s] = brep::Surface::from_kind(kind, slice);
  }
  const std::vector<double> cut = parallel_map(solid.tris.size(), [&](std::size_t t) {
    const auto& carrier = carriers[solid.tri_surface[t]];
    if (!carrier || !curved(*carrier)) return 0.0;
    const csg::Tri& tri = solid.tris[t];
    const Point n = vec::cross(vec::sub(tri.b, tri.a), vec::sub(tri.c, tri.a));
    const double length = vec::norm(n);
    if (!(length > 0.0)) return 0.0;
    return chord_gap(*carrier, tri.a, tri.b, tri.c, vec::scale(n, 1.0 / length)) * 0.5 * length;
  });
  double sum = 0.0;
  for (const double v : cut) sum += v;
  return sum;
}

}  // namespace

std::vector<EnclosedRegion> enclosed_regions(const brep::Model& model, const geom::Scene* scene) {
  const auto& plc = model.plc;
  const brep::Brep& brep = model.brep;
  std::vector<EnclosedRegion> out;
  for (const auto& r : plc.region_volumes()) out.push_back({r.region, r.volume, r.area, r.volume, false, {}});
  const auto slot = [&](std::uint32_t region) -> EnclosedRegion* {
    const auto it = std::lower_bound(out.begin(), out.end(), region,
                                     [](const EnclosedRegion& e, std::uint32_t r) { return e.region < r; });
    return it != out.end() && it->region == region ? &*it : nullptr;
  };
  // Per face, what its triangles' chords cut off, for the region behind each (the region
  // on its normal's side gains the opposite), summed in face order.
  using Cuts = std::vector<std::pair<std::uint32_t, double>>;
  const std::vector<Cuts> cuts = parallel_map(brep.faces.size(), [&](std::size_t f) {
    const brep::Face& face = brep.faces[f];
    const brep::Surface& surface = checked(brep.surfaces, face.carrier);
    Cuts sums;
    if (!curved(surface)) return sums;
    const auto add = [&](std::uint32_t region, double v) {
      if (region == 0) return;
      for (auto& [r, sum] : sums) {
        if (r == region) {
          sum += v;
          return;
        }
      }
      sums.emplace_back(region, v);
    };
    for (const std::uint32_t t : face.facets) {
      const auto [front, back] = checked(plc.regions, t);
      if (front == back) continue;
      const auto& tri = checked(plc.triangles, t);
      const Point& a = checked(plc.vertices, tri[0]);
      const Point& b = checked(plc.vertices, tri[1]);
      const Point& c = checked(plc.vertices, tri[2]);
      const Point n = vec::cross(vec::sub(b, a), vec::sub(c, a));
      const double length = vec::norm(n);
      if (!(length > 0.0)) continue;
      // The normal points out of the region behind the triangle.
      const double v = chord_gap(surface, a, b, c, vec::scale(n, 1.0 / length)) * 0.5 * length;
      add(back, v);
      add(front, -v);
    }
    return sums;
  });
  for (const Cuts& c : cuts) {
    for (const auto& [region, v] : c) {
      if (EnclosedRegion* r = slot(region)) r->enclosed += v;
    }
  }
  if (scene == nullptr) return out;

  // What each region's solids' own facets enclose, against what the complex holds of it.
  std::map<std::uint32_t, Own> own;
  const std::size_t n = std::min(scene->solids.size(), scene->regions.size());
  std::vector<Own> of_solid(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (scene->regions[i] == 0) continue;
    of_solid[i] = own_facets(scene->solids[i]);
    Own& o = own[scene->regions[i]];
    if (o.facets == 0.0) o.at = of_solid[i].at;
    o.facets += of_solid[i].facets;
    o.area += of_solid[i].area;
  }
  const auto held = [&](std::uint32_t region) {
    const EnclosedRegion* r = slot(region);
    return r != nullptr ? r->facets : 0.0;
  };
  // Solids that cover part of an earlier one, or voids, take that from its region and give
  // it to no other; the assembly that gives a thin solid to its neighbours gives them what
  // it takes.
  double gained = 0.0;
  for (const auto& [region, o] : own) gained += std::fmax(0.0, held(region) - o.facets);
  std::vector<EnclosedRegion> given;
  for (const auto& [region, o] : own) {
    const double taken = o.facets - held(region);
    if (!(taken > kShortShare * o.facets) || !(gained >= 0.5 * taken)) continue;
    double chords = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      if (scene->regions[i] == region) chords += own_chords(scene->solids[i]);
    }
    given.push_back({region, held(region), o.area, o.facets + chords, true, o.at});
  }
  for (const EnclosedRegion& g : given) {
    if (EnclosedRegion* r = slot(g.region)) {
      *r = g;
    } else {
      out.insert(std::lower_bound(out.begin(), out.end(), g.region,
                                  [](const EnclosedRegion& e, std::uint32_t r) { return e.region < r; }),
                 g);
    }
  }
  return out;
}

IdList kept_sizes(const brep::Model& model, const DomainTree& tree, const EnclosedRegion& region) {
  const brep::Brep& brep = model.brep;
  // The region's mean thickness, which the chords of its curved faces must keep to.
  const double thickness = region.area > 0.0 ? 2.0 * region.enclosed / region.area : 0.0;
  IdList out;
  if (!(thickness > 0.0)) return out;
  for (std::size_t f = 0; f < brep.faces.size(); ++f) {
    const brep::Face& face = brep.faces[f];
    if (face.facets.empty() || (face.region_front != region.region && face.region_back != region.region)) continue;
    const brep::Surface& surface = checked(brep.surfaces, face.carrier);
    if (!curved(surface)) continue;
    double bend = 0.0;
    double size = 0.0;
    // A face of many facets is read at kReadFacets of them, spread over it.
    const std::size_t n = face.facets.size();
    const std::size_t stride = (n + kReadFacets - 1) / kReadFacets;
    for (std::size_t i = 0; i < n; i += stride) {
      const Point c = facet_centroid(model, face.facets[i]);
      if (const auto k = surface.principal_curvatures(c)) bend = std::fmax(bend, k->first);
      size = std::fmax(size, tree.floored_size_at(c));
    }
    if (!(bend > 0.0) || !(size > 0.0) || !std::isfinite(size)) continue;
    const double kept = std::sqrt(6.0 * kKeptShare * thickness / bend);
    if (kept < size) out.emplace_back(static_cast<std::uint32_t>(f), kept);
  }
  // The walls of a thin region face each other across it: meshed at sizes far apart (a rod's
  // side at a third of the size of the wall it dips into), they leave tetrahedra spanning the
  // region between a fine side and a coarse one, which the refinement mends only slowly.
  double least = std::numeric_limits<double>::infinity();
  for (const auto& [face, size] : out) least = std::fmin(least, size);
  for (auto& [face, size] : out) size = least;
  return out;
}

namespace {

// The regions short of what they enclose, judged on their meshes' volumes and chords.
template <class MeshOf>
std::vector<ShortRegion> judged(const brep::Model& model, const DomainTree& tree, const geom::Scene* scene,
                                MeshOf&& meshed_of) {
  const std::vector<EnclosedRegion> enclosed = enclosed_regions(model, scene);
  // Most regions come out within the share at once: only the others are looked at closely.
  const auto volumes = meshed_of(nullptr, false);
  std::set<std::uint32_t> suspect;
  for (const EnclosedRegion& e : enclosed) {
    const auto it = volumes.find(e.region);
    const double meshed = it == volumes.end() ? 0.0 : it->second.volume;
    if (e.enclosed > 0.0 && e.enclosed - meshed > kShortShare * e.enclosed) suspect.insert(e.region);
  }
  if (suspect.empty()) return {};
  const auto meshed = meshed_of(&suspect, true);
  const auto& plc = model.plc;
  const brep::Brep& brep = model.brep;
  std::vector<ShortRegion> out;
  for (const EnclosedRegion& e : enclosed) {
    if (!suspect.contains(e.region)) continue;
    const auto it = meshed.find(e.region);
    const MeshedRegion m = it == meshed.end() ? MeshedRegion{} : it->second;
    const double round = m.cut_area > 0.0 ? 3.0 * e.enclosed * m.cut_bent / m.cut_area : 0.0;
    const double chords = std::fmax(kShortShare * e.enclosed, kChordSlack * std::fmin(m.cut, round));
    const double lacks = e.enclosed - m.volume;
    if (!(lacks > kShortShare * e.enclosed)) continue;
    Shortfall why = Shortfall::Chords;
    if (e.given) {
      why = Shortfall::Given;
    } else if (lacks > std::fmax(kShortShare * e.enclosed, kChordSlack * m.cut)) {
      why = Shortfall::Lost;
    } else if (lacks > chords) {
      why = Shortfall::Thin;
    }
    ShortRegion s{e.region, e.enclosed, m.volume, why, m.at, {}};
    s.sizes = kept_sizes(model, tree, e);
    // Faces no thinner than their chords sag, where the region lacks more than they cut
    // off all the same, are halved.
    if (s.sizes.empty()) {
      for (std::size_t f = 0; f < brep.faces.size(); ++f) {
        const brep::Face& face = brep.faces[f];
        if (face.facets.empty() || (face.region_front != e.region && face.region_back != e.region)) continue;
        if (!curved(checked(brep.surfaces, face.carrier))) continue;
        double size = 0.0;
        for (const std::uint32_t t : face.facets) size = std::fmax(size, tree.floored_size_at(facet_centroid(model, t)));
        if (size > 0.0 && std::isfinite(size)) s.sizes.emplace_back(static_cast<std::uint32_t>(f), 0.5 * size);
      }
    }
    if (m.most <= 0.0) {
      s.at = e.at;
      for (const brep::Face& face : brep.faces) {
        if (e.given || face.facets.empty() || (face.region_front != e.region && face.region_back != e.region)) {
          continue;
        }
        s.at = checked(plc.vertices, checked(plc.triangles, face.facets.front())[0]);
        break;
      }
    }
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace

std::vector<ShortRegion> short_regions(const brep::Model& model, const TetMesh& mesh, const DomainTree& tree,
                                       const geom::Scene* scene) {
  return judged(model, tree, scene, [&](const std::set<std::uint32_t>* only, bool bent) {
    if (bent) return meshed_regions(model, mesh, only, true);
    // The volumes alone, without looking at the boundary.
    std::map<std::uint32_t, MeshedRegion> out;
    for (std::size_t t = 0; t < mesh.tets.size(); ++t) out[checked(mesh.tet_regions, t)].volume += tet_volume(mesh, t);
    return out;
  });
}

std::vector<ShortRegion> short_regions(const brep::Model& model, const SurfaceMesh& mesh, const DomainTree& tree,
                                       const geom::Scene* scene) {
  return judged(model, tree, scene, [&](const std::set<std::uint32_t>* only, bool bent) {
    if (bent) return meshed_regions(model, mesh, only, true);
    // The volumes alone, without the chords of every triangle on a curved face.
    std::map<std::uint32_t, MeshedRegion> out;
    for (const auto& [region, volume] : enclosed_volumes(mesh)) out[region].volume = volume;
    return out;
  });
}

}  // namespace tolvex::tet
