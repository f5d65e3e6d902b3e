// The volume-mesh result of a parsed MSH file: points in node-tag order, tetrahedra turned
// the mesher's way, the file's triangles and the exposed tetrahedron faces as boundary
// faces, volume entities as regions and physical groups as names.

#include <algorithm>
#include <cmath>
#include <numeric>
#include <set>
#include <unordered_map>

#include "front/msh.hpp"
#include "platform/fmt.hpp"
#include "platform/predicates.hpp"
#include "tet/quality.hpp"

namespace tolvex::front::msh {
namespace {

using Tri = std::array<std::uint64_t, 3>;
using Tet = std::array<std::uint64_t, 4>;

// The sign of orient3d(a, b, c, d): positive in the mesher's orientation, the negative of
// the usual triple product (b - a) . ((c - a) x (d - a)). Decided exactly (Shewchuk 1997)
// where every coordinate is finite, so that a flat sliver read from a file turns the same
// way as it would in the mesher; with an infinite or NaN coordinate the rounded product
// decides, NaN counting as zero.
int orientation(const tet::Point& a, const tet::Point& b, const tet::Point& c, const tet::Point& d) {
  bool finite = true;
  for (const tet::Point* p : {&a, &b, &c, &d}) {
    for (double x : *p) finite = finite && std::isfinite(x);
  }
  double det;
  if (finite) {
    det = orient3d(a.data(), b.data(), c.data(), d.data());
  } else {
    const double ux = b[0] - a[0], uy = b[1] - a[1], uz = b[2] - a[2];
    const double vx = c[0] - a[0], vy = c[1] - a[1], vz = c[2] - a[2];
    const double wx = d[0] - a[0], wy = d[1] - a[1], wz = d[2] - a[2];
    det = -(ux * (vy * wz - vz * wy) + uy * (vz * wx - vx * wz) + uz * (vx * wy - vy * wx));
  }
  return det > 0 ? 1 : det < 0 ? -1 : 0;
}

// One face of one tetrahedron, keyed by its sorted point triple. The tetrahedron and the
// local vertex opposite the face share one word (4 t + i) to keep the record at 32 bytes.
struct FaceRec {
  Tri key;
  std::uint64_t tet_local;
};

// The outward face of tetrahedron t opposite local vertex i: the other three vertices in
// local order, the last two exchanged where that order would face the opposite vertex.
// In a stored tetrahedron of positive orientation that is the case for i = 0 and 2; in a
// flat one no face is turned.
Tri outward_face(const Tet& v, bool positive, unsigned i) {
  Tri f{};
  unsigned k = 0;
  for (unsigned j = 0; j < 4; ++j) {
    if (j != i) f[k++] = v[j];
  }
  if (positive && (i == 0 || i == 2)) std::swap(f[1], f[2]);
  return f;
}

bool same_turn(const Tri& f, const Tri& g) {
  return f == g || f == Tri{g[1], g[2], g[0]} || f == Tri{g[2], g[0], g[1]};
}

Tri sorted(Tri t) {
  std::sort(t.begin(), t.end());
  return t;
}

}  // namespace

std::expected<Mesh, std::string> build(Parsed parsed) {
  tet::TetMesh m;

  // 1. Points in ascending tag order, equal tags in file order; a tag names the last of
  // its nodes.
  const std::size_t n_nodes = parsed.nodes.size();
  std::vector<std::size_t> order(n_nodes);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return parsed.nodes[a].tag < parsed.nodes[b].tag; });
  std::unordered_map<std::uint64_t, std::uint64_t> index_of;
  index_of.reserve(n_nodes);  // the nodes are read already: this is their real number
  m.points.reserve(n_nodes);
  m.point_class.reserve(n_nodes);
  for (std::size_t i = 0; i < n_nodes; ++i) {
    const Node& node = parsed.nodes[order[i]];
    index_of.insert_or_assign(node.tag, i);
    m.points.push_back(node.position);
    // 2. A node on a model vertex, edge or face keeps it; any other is interior.
    if (node.dim <= 2 && node.entity != 0) {
      m.point_class.push_back({static_cast<tet::PointClass::Kind>(node.dim), node.entity - 1});
    } else {
      m.point_class.push_back(tet::PointClass::interior());
    }
  }
  std::vector<std::size_t>().swap(order);
  std::vector<Node>().swap(parsed.nodes);

  // 3-4. Elements in file order.
  std::vector<std::pair<Tri, std::uint32_t>> triangles;  // with their entity tags
  std::vector<bool> positive;                           // per tetrahedron: not flat
  for (const Element& e : parsed.elements) {
    Tet v{};
    const auto tags = e.nodes();
    for (std::size_t k = 0; k < tags.size(); ++k) {
      const auto it = index_of.find(tags[k]);
      if (it == index_of.end()) return std::unexpected(format("element node {} is not in $Nodes", tags[k]));
      v[k] = it->second;
    }
    switch (e.type) {
      case kLine:
        m.edge_segments.push_back({v[0], v[1], e.entity == 0 ? 0 : e.entity - 1});
        break;
      case kTriangle:
        triangles.push_back({Tri{v[0], v[1], v[2]}, e.entity});
        break;
      case kTet: {
        if (e.entity == 0) return std::unexpected(std::string("a tet outside every volume entity"));
        // A tetrahedron on fewer than four points has no faces to speak of, and every
        // consumer of the mesh counts on four.
        for (std::size_t j = 1; j < 4; ++j) {
          for (std::size_t k = 0; k < j; ++k) {
            if (v[j] == v[k]) return std::unexpected(format("a tet names node {} twice", tags[j]));
          }
        }
        const int s = orientation(m.points[v[0]], m.points[v[1]], m.points[v[2]], m.points[v[3]]);
        if (s < 0) std::swap(v[2], v[3]);
        m.tets.push_back(v);
        m.tet_regions.push_back(e.entity);
        positive.push_back(s != 0);
        break;
      }
      default:
        break;
    }
  }
  if (m.tets.empty()) return std::unexpected(std::string("the file has no tets"));
  std::vector<Element>().swap(parsed.elements);

  // 5. Every tetrahedron face with its sorted triple; equal triples sorted together, in
  // tetrahedron order.
  std::vector<FaceRec> recs;
  recs.reserve(4 * m.tets.size());
  for (std::size_t t = 0; t < m.tets.size(); ++t) {
    for (unsigned i = 0; i < 4; ++i) {
      recs.push_back({sorted(outward_face(m.tets[t], false, i)), 4 * std::uint64_t{t} + i});
    }
  }
  std::sort(recs.begin(), recs.end(), [](const FaceRec& a, const FaceRec& b) {
    return a.key != b.key ? a.key < b.key : a.tet_local < b.tet_local;
  });
  auto face_of = [&](const FaceRec& r) {
    const std::size_t t = r.tet_local / 4;
    return outward_face(m.tets[t], positive[t], static_cast<unsigned>(r.tet_local % 4));
  };
  auto region_of = [&](const FaceRec& r) { return m.tet_regions[r.tet_local / 4]; };

  // The runs of equal triples, each with the regions on the two sides of its triple in
  // ascending order (k0, k1, k2): a tetrahedron whose outward face turns that way lies
  // behind it, any other in front, a later one on a side replacing an earlier one. The
  // other turn of the triple has the two sides exchanged. Worked out once per run, so a
  // face that many tetrahedra or triangles share costs no more than their number.
  struct Run {
    std::size_t begin = 0;
    std::array<std::uint32_t, 2> sides{0, 0};
  };
  std::vector<Run> runs;
  for (std::size_t k = 0; k < recs.size(); ++k) {
    if (k == 0 || recs[k].key != recs[k - 1].key) runs.push_back({k, {0, 0}});
    runs.back().sides[same_turn(face_of(recs[k]), recs[k].key) ? 1 : 0] = region_of(recs[k]);
  }
  auto run_end = [&](std::size_t r) { return r + 1 < runs.size() ? runs[r + 1].begin : recs.size(); };
  auto sides_of = [&](std::size_t r, const Tri& tri) {
    const auto s = runs[r].sides;
    return same_turn(tri, recs[runs[r].begin].key) ? s : std::array<std::uint32_t, 2>{s[1], s[0]};
  };

  // 6. The file's triangles, as they stand, each a boundary face.
  std::vector<bool> given(runs.size(), false);  // per run: a triangle of the file
  for (const auto& [tri, entity] : triangles) {
    std::uint32_t tag = 0;
    if (const auto it = parsed.entities.find(Key{2, entity}); it != parsed.entities.end() && !it->second.empty()) {
      tag = it->second.front();
    }
    const Tri key = sorted(tri);
    const auto at = std::lower_bound(runs.begin(), runs.end(), key,
                                     [&](const Run& r, const Tri& k) { return recs[r.begin].key < k; });
    std::array<std::uint32_t, 2> regions{0, 0};
    if (at != runs.end() && recs[at->begin].key == key) {
      const auto r = static_cast<std::size_t>(at - runs.begin());
      regions = sides_of(r, tri);
      given[r] = true;
    }
    m.faces.push_back({tri, regions, tag, entity == 0 ? 0 : entity - 1, 0});
  }
  std::vector<std::pair<Tri, std::uint32_t>>().swap(triangles);

  // 7. The faces of one tetrahedron, and those between two regions, that the file left out.
  std::vector<tet::SurfaceFace> generated;
  for (std::size_t r = 0; r < runs.size(); ++r) {
    const std::size_t begin = runs[r].begin;
    const bool one = run_end(r) - begin == 1;
    if (given[r] || !(one || region_of(recs[begin]) != region_of(recs[begin + 1]))) continue;
    const Tri face = face_of(recs[begin]);
    generated.push_back({face, sides_of(r, face), 0, tet::kNoId, 0});
  }
  std::vector<Run>().swap(runs);
  std::vector<FaceRec>().swap(recs);
  std::sort(generated.begin(), generated.end(),
            [](const tet::SurfaceFace& a, const tet::SurfaceFace& b) { return a.tri < b.tri; });
  m.faces.insert(m.faces.end(), generated.begin(), generated.end());

  m.surfaces.push_back(geom::SurfaceKind::Facets{});
  m.surface_owners.push_back(tet::kNoId);

  Labels labels;
  // 8. One solid per region, labelled by the name of its entity's first physical group.
  std::vector<std::uint32_t> regions = m.tet_regions;
  std::sort(regions.begin(), regions.end());
  regions.erase(std::unique(regions.begin(), regions.end()), regions.end());
  for (const std::uint32_t region : regions) {
    SolidInfo solid;
    solid.region = region;
    if (const auto it = parsed.entities.find(Key{3, region}); it != parsed.entities.end() && !it->second.empty()) {
      if (const auto name = parsed.names.find(Key{3, it->second.front()}); name != parsed.names.end()) {
        solid.label = name->second;
      }
    }
    labels.solids.push_back(std::move(solid));
  }

  // 9. Groups of curves and surfaces; a surface's first physical group is its faces' tag.
  std::map<Key, std::vector<std::uint32_t>> groups;
  std::set<std::pair<Key, std::uint32_t>> listed;  // each id once per group
  auto add = [&](const Key& group, std::uint32_t id) {
    if (listed.insert({group, id}).second) groups[group].push_back(id);
  };
  for (const auto& [key, phys] : parsed.entities) {
    const auto [dim, entity] = key;
    const std::uint32_t id = entity - 1;  // entity 0 gives "none"
    if (dim == 1) {
      for (const std::uint32_t p : phys) add({1, p}, id);
    } else if (dim == 2 && !phys.empty()) {
      if (const auto it = parsed.names.find(Key{2, phys.front()}); it != parsed.names.end()) {
        labels.tag_labels.insert_or_assign(phys.front(), it->second);
      }
      for (std::size_t k = 1; k < phys.size(); ++k) add({2, phys[k]}, id);
    }
  }
  // 10. Named lists in order of (dimension, physical tag).
  for (auto& [key, ids] : groups) {
    const auto it = parsed.names.find(key);
    std::string name = it != parsed.names.end() ? it->second : format("group_{}_{}", key.first, key.second);
    (key.first == 2 ? labels.face_names : labels.edge_names).push_back(NamedIds{std::move(name), std::move(ids)});
  }

  // 11. The result.
  Mesh out;
  out.quality = tet::quality_stats(m);
  out.mesh = std::move(m);
  out.labels = std::move(labels);
  return out;
}

}  // namespace tolvex::front::msh
