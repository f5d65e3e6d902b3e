#include "tet/surface/faces_on.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <limits>
#include <unordered_map>

#include "brep/model.hpp"
#include "exact/log.hpp"
#include "geom/vec.hpp"
#include "platform/checked.hpp"
#include "platform/error.hpp"
#include "platform/fmt.hpp"
#include "platform/parallel.hpp"
#include "tet/sizing/tree.hpp"
#include "tet/surface/strays.hpp"

namespace tolvex::tet::surface {

namespace {

// Pins the coordinate that an axis-aligned plane fixes: the plane's dominant normal axis
// (ties go to the later axis) when the other two components are within 1e-12 of it.
void pin_to_plane(Point& p, const brep::Surface& surface) {
  const auto* plane = surface.as<brep::Surface::Plane>();
  if (plane == nullptr) return;
  const Point& n = plane->normal;
  std::size_t k = std::fabs(n[0]) <= std::fabs(n[1]) ? 1 : 0;
  if (!(std::fabs(n[k]) > std::fabs(n[2]))) k = 2;
  const double rest = std::fabs(n[(k + 1) % 3]) + std::fabs(n[(k + 2) % 3]);
  if (rest <= 1e-12 * std::fabs(n[k])) p[k] = plane->origin[k];
}

void pin_to_faces(Point& p, const brep::Brep& brep, std::span<const std::size_t> faces) {
  for (const std::size_t f : faces) pin_to_plane(p, checked(brep.surfaces, checked(brep.faces, f).carrier));
}

std::uint32_t as_id(std::size_t n) {
  if (n > std::numeric_limits<std::uint32_t>::max()) throw InternalError("boundary point ids fit 32 bits");
  return static_cast<std::uint32_t>(n);
}

// Gives every periodic copy the mesh of its original moved by the pair's shift, its
// shared points found again among the vertices and samples at their moved places. A copy
// of a copy waits for its original; copies whose originals never get a mesh (a cycle of
// copies) fail, as does a point without counterpart.
std::optional<BoundaryError> copy_periodic(Rounds& rounds, std::span<const Point> points,
                                           std::span<const Fixed> point_keys,
                                           const std::unordered_map<Fixed, std::uint32_t>& sample_index) {
  const brep::Model& model = rounds.model;
  const std::size_t n_faces = rounds.meshes.size();
  // Relative to the points alone: a floor of a fixed length would let every point of a small
  // model match every other.
  const double extent = geom::vec::longest_side(points, std::numeric_limits<double>::min());
  const double tol = 1e-7 * extent;
  const PointIndex index = PointIndex::over(points, 4.0 * tol);

  std::vector<bool> done(n_faces, false);
  for (std::size_t f = 0; f < n_faces; ++f) done[f] = !rounds.classes.faces[f].has_value();
  for (bool progress = true; progress;) {
    progress = false;
    for (std::size_t s = 0; s < n_faces; ++s) {
      if (done[s]) continue;
      const FaceClass& copy = *rounds.classes.faces[s];
      const std::size_t m = copy.original;
      if (!checked(done, m)) continue;
      done[s] = true;
      progress = true;
      if (!rounds.meshes[m]) continue;
      const FaceMesh& original = *rounds.meshes[m];
      FaceMesh mesh;
      mesh.kept.reserve(original.kept.size());
      for (const Kept& k : original.kept) {
        if (k.tag == Kept::Free) {
          mesh.kept.push_back(k);
          continue;
        }
        std::uint32_t g = k.id;
        if (k.tag == Kept::Edge) {
          const auto it = sample_index.find(*k.fixed());
          if (it == sample_index.end()) throw InternalError("no entry found for key");
          g = it->second;
        }
        const auto j = index.find(geom::vec::add(checked(points, g), copy.shift), points, tol);
        if (!j) return BoundaryError::Periodic{as_id(s)};
        mesh.kept.push_back(Kept(point_keys[*j]));
      }
      mesh.free.reserve(original.free.size());
      for (const Point& p : original.free) mesh.free.push_back(geom::vec::add(p, copy.shift));
      mesh.tris = original.tris;
      // A copy facing the other way (a reflected original) turns its triangles over.
      if (geom::vec::dot(face_front(model, as_id(m)), face_front(model, as_id(s))) < 0.0) {
        for (auto& t : mesh.tris) std::swap(t[1], t[2]);
      }
      rounds.meshes[s] = std::move(mesh);
    }
  }
  for (std::size_t s = 0; s < n_faces; ++s) {
    if (!done[s]) return BoundaryError::Periodic{as_id(s)};
  }
  return std::nullopt;
}

// About how many triangles the faces will get: their facets' areas over the square of
// the size at each facet's centroid. Only the order of the face meshing depends on it.
double expected_triangles(const brep::Model& model, const DomainTree& tree, std::span<const std::size_t> faces) {
  const auto& plc = model.plc;
  double n = 0.0;
  for (const std::size_t f : faces) {
    for (const std::uint32_t t : checked(model.brep.faces, f).facets) {
      const auto& tri = checked(plc.triangles, t);
      const Point& a = checked(plc.vertices, tri[0]);
      const Point& b = checked(plc.vertices, tri[1]);
      const Point& c = checked(plc.vertices, tri[2]);
      const Point centroid = geom::vec::centroid(a, b, c);
      const double area = 0.5 * geom::vec::norm(geom::vec::cross(geom::vec::sub(b, a), geom::vec::sub(c, a)));
      const double h = tree.floored_size_at(centroid);
      const double k = area / (h * h);
      if (k > 0.0 && std::isfinite(k)) n += k;
    }
  }
  return std::isfinite(n) ? n : std::numeric_limits<double>::max();
}

// What the faces' heartbeat says: how many faces are meshed, and the first few at work.
std::string at_work(const brep::Model& model, std::span<const std::size_t> todo,
                    std::span<const std::atomic<bool>> busy, std::size_t done) {
  std::string text = format("meshing faces: {} of {} done", done, todo.size());
  std::size_t shown = 0;
  std::size_t more = 0;
  for (std::size_t i = 0; i < todo.size(); ++i) {
    if (!busy[i].load()) continue;
    if (shown == 3) {
      ++more;
      continue;
    }
    const brep::Face& face = model.brep.faces[todo[i]];
    text += format("{} {} ({}, {} facets)", shown == 0 ? "; at work on face" : ",", todo[i],
                   model.brep.surfaces[face.carrier].name(), face.facets.size());
    ++shown;
  }
  if (more > 0) text += format(" and {} more", more);
  return text;
}

}  // namespace

std::expected<FaceOut, BoundaryError> refuse_composite(const CompositeInputs& in) {
  return std::unexpected(BoundaryError::Curved{in.face, std::string(kCompositeKind), std::string(kCompositeReason)});
}

FaceMesh face_mesh_of(const FaceOut& out, std::span<const Fixed> point_keys) {
  FaceMesh mesh;
  std::unordered_map<Kept, std::size_t> local;
  std::vector<std::size_t> vertex_of(out.slots.size());
  for (std::size_t i = 0; i < out.slots.size(); ++i) {
    const Slot& s = out.slots[i];
    if (s.kind == Slot::Kind::Made && s.id >= out.made.size()) index_out_of_range(out.made.size(), s.id);
    const Kept key = s.kind == Slot::Kind::Model ? Kept(checked(point_keys, s.id)) : Kept::free_point(s.id);
    const auto [it, fresh] = local.try_emplace(key, mesh.kept.size());
    if (fresh) mesh.kept.push_back(key);
    vertex_of[i] = it->second;
  }
  mesh.free = out.made;
  mesh.tris.reserve(out.tris.size());
  for (const auto& t : out.tris) {
    mesh.tris.push_back({checked(vertex_of, t[0]), checked(vertex_of, t[1]), checked(vertex_of, t[2])});
  }
  return mesh;
}

std::expected<Boundary, BoundaryError> faces_on(Rounds& rounds, std::span<const std::size_t> faces,
                                                const FaceMesher& mesher, const CompositeMesher& composite) {
  const brep::Model& model = rounds.model;
  const brep::Brep& brep = model.brep;
  const std::size_t n_edges = brep.edges.size();
  const std::size_t n_faces = brep.faces.size();

  // Global points: the model vertices, then every edge's samples in order.
  Boundary boundary;
  std::vector<Point>& points = boundary.points;
  std::vector<Fixed> point_keys;
  for (std::size_t v = 0; v < brep.vertices.size(); ++v) {
    Point p = brep.vertices[v].point;
    for (const brep::FaceId f : brep.vertices[v].faces) {
      pin_to_plane(p, checked(brep.surfaces, checked(brep.faces, f).carrier));
    }
    points.push_back(p);
    point_keys.push_back(Fixed::vertex(as_id(v)));
  }
  std::unordered_map<Fixed, std::uint32_t> sample_index;
  boundary.chains.resize(n_edges);
  for (std::size_t e = 0; e < n_edges; ++e) {
    const brep::Edge& edge = brep.edges[e];
    auto& chain = boundary.chains[e];
    chain.push_back(edge.start);
    if (const auto& curve = checked(rounds.curves, e)) {
      for (const double t : checked(rounds.samples, e)) {
        const std::uint32_t id = as_id(points.size());
        sample_index.insert_or_assign(Fixed::edge(as_id(e), t), id);
        chain.push_back(id);
        Point p = curve->point_at(t);
        pin_to_faces(p, brep, checked(rounds.edge_faces, e));
        points.push_back(p);
        point_keys.push_back(Fixed::edge(as_id(e), t));
      }
    }
    chain.push_back(edge.end);
  }

  // Every gap of an edge chain, with the arc length of its middle.
  SegmentEdges segment_edges;
  for (std::size_t e = 0; e < n_edges; ++e) {
    const auto& curve = rounds.curves[e];
    if (!curve) continue;
    const auto& chain = boundary.chains[e];
    const auto& s = rounds.samples[e];
    auto arc = [&](std::size_t i) { return i == 0 ? 0.0 : i + 1 == chain.size() ? curve->length() : s[i - 1]; };
    for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
      segment_edges.insert_or_assign(id_pair(chain[i], chain[i + 1]),
                                     std::pair<std::uint32_t, double>{as_id(e), (arc(i) + arc(i + 1)) / 2});
    }
  }

  // The faces to mesh now: periodic copies are made from their originals below, and
  // members of composites are meshed with their representative.
  std::vector<std::size_t> todo;
  for (const std::size_t f : faces) {
    checked(rounds.meshes, f);
    if (!rounds.classes.faces[f] && rounds.composites.rep[f] == f) todo.push_back(f);
  }
  const std::vector<std::vector<std::size_t>> groups = rounds.composites.groups();
  // The faces differ in cost by orders of magnitude; started dearest first, a large one
  // never starts last and ends the loop alone (Graham's rule, 1969). Results land in list
  // order whatever the order of work.
  std::vector<double> cost(todo.size());
  parallel_for_each(todo.size(), [&](std::size_t i) {
    const std::size_t f = todo[i];
    const std::vector<std::size_t>& members = groups[f];
    cost[i] = members.size() >= 2 ? expected_triangles(model, rounds.tree, members)
                                  : expected_triangles(model, rounds.tree, std::span<const std::size_t>(&todo[i], 1));
  });
  const std::vector<std::size_t> order = dearest_first(cost);
  // A face can take long on its own: the live log tells how many are done and which
  // are still at work.
  std::vector<std::atomic<bool>> busy(todo.size());
  std::atomic<std::size_t> done{0};
  const exact::log::Heartbeat heartbeat("surface.faces", [&] { return at_work(model, todo, busy, done.load()); });
  const Strays strays(model);
  auto results = parallel_map_in_order(order, [&](std::size_t i) -> std::expected<FaceMesh, BoundaryError> {
    busy[i].store(true);
    struct Done {
      std::atomic<bool>& busy;
      std::atomic<std::size_t>& done;
      ~Done() {
        busy.store(false);
        ++done;
      }
    } finish{busy[i], done};
    const std::size_t f = todo[i];
    const std::vector<std::size_t>& members = groups[f];
    std::expected<FaceOut, BoundaryError> out = [&] {
      if (members.size() >= 2) {
        return composite(CompositeInputs{model, rounds.composites, as_id(f), members, points, boundary.chains,
                                         segment_edges, rounds.face_coedges, rounds.face_vertices, rounds.inside,
                                         rounds.tree, rounds.params});
      }
      return mesher(FaceInputs{model, as_id(f), points, boundary.chains, segment_edges, rounds.face_coedges[f],
                               rounds.face_vertices[f], rounds.inside[f], rounds.tree, rounds.params,
                               rounds.on_facets[f]});
    }();
    if (!out) return std::unexpected(std::move(out.error()));
    if (members.size() < 2) {
      for (Point& p : out->made) p = strays.settle(f, p);
    }
    return face_mesh_of(*out, point_keys);
  });

  // Sample requests of every face come back together, so that the rounds can add them
  // all before meshing again.
  BoundaryError::Samples requests;
  bool asked = false;
  for (std::size_t i = 0; i < todo.size(); ++i) {
    const auto& r = results[i];
    if (r) continue;
    if (const auto* s = r.error().as<BoundaryError::Samples>()) {
      asked = true;
      requests.samples.insert(requests.samples.end(), s->samples.begin(), s->samples.end());
      requests.faces.push_back(as_id(todo[i]));
    }
  }
  if (asked) return std::unexpected(BoundaryError(std::move(requests)));
  for (std::size_t i = 0; i < todo.size(); ++i) {
    if (!results[i]) return std::unexpected(std::move(results[i].error()));
    rounds.meshes[todo[i]] = std::move(*results[i]);
  }

  if (rounds.classes.any_copy()) {
    if (auto failed = copy_periodic(rounds, points, point_keys, sample_index)) return std::unexpected(std::move(*failed));
  }

  // The boundary: each face's free points, its vertices' global ids, its triangles. The
  // free points are numbered face after face, then each face is assembled on its own; a
  // broken face is reported as the first one in face order would be.
  boundary.face_tris.resize(n_faces);
  std::vector<std::uint32_t> bases(n_faces);
  std::size_t total = points.size();
  for (std::size_t f = 0; f < n_faces; ++f) {
    const auto& slot = rounds.meshes[f];
    if (!slot) throw InternalError("every face meshed");
    bases[f] = as_id(total);
    total += slot->free.size();
    as_id(total);  // every free point gets an id too
  }
  points.resize(total);
  const std::vector<std::exception_ptr> failed = parallel_map(n_faces, [&](std::size_t f) -> std::exception_ptr {
    try {
      FaceMesh& mesh = *rounds.meshes[f];
      const std::uint32_t base = bases[f];
      std::copy(mesh.free.begin(), mesh.free.end(), points.begin() + base);
      mesh.ids.resize(mesh.kept.size());
      for (std::size_t i = 0; i < mesh.kept.size(); ++i) {
        const Kept& k = mesh.kept[i];
        switch (k.tag) {
          case Kept::Free:
            if (k.id >= mesh.free.size()) index_out_of_range(mesh.free.size(), k.id);
            mesh.ids[i] = base + k.id;
            break;
          case Kept::Vertex:
            mesh.ids[i] = k.id;
            break;
          case Kept::Edge: {
            const auto it = sample_index.find(*k.fixed());
            if (it == sample_index.end()) throw InternalError("no entry found for key");
            mesh.ids[i] = it->second;
            break;
          }
        }
      }
      auto& tris = boundary.face_tris[f];
      tris.reserve(mesh.tris.size());
      for (const auto& t : mesh.tris) {
        tris.push_back({checked(mesh.ids, t[0]), checked(mesh.ids, t[1]), checked(mesh.ids, t[2])});
      }
      mesh.local.clear();
      for (std::size_t i = 0; i < mesh.ids.size(); ++i) mesh.local.insert_or_assign(mesh.ids[i], i);
      mesh.pending.clear();
      mesh.around.assign(mesh.kept.size(), {});
      for (std::size_t t = 0; t < mesh.tris.size(); ++t) {
        for (const std::size_t v : mesh.tris[t]) mesh.around[v].push_back(t);
      }
      return nullptr;
    } catch (...) {
      return std::current_exception();
    }
  });
  for (const std::exception_ptr& e : failed) {
    if (e) std::rethrow_exception(e);
  }
  // An edge inside a composite face is no boundary edge.
  for (std::size_t e = 0; e < n_edges; ++e) {
    if (checked(rounds.composites.inner, e)) boundary.chains[e].clear();
  }
  return boundary;
}

}  // namespace tolvex::tet::surface
