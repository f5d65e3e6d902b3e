/*
 * Classifies each boundary-mesh point by the model feature it lies on, and turns a finished
 * complex into the mesher's TetMesh. The classifier works in passes, and each later pass
 * overwrites the one before: first an atomic maximum over faces, then edge chains in order, then
 * the first `n_vertices` points as vertices. The converter moves the complex's arrays into the
 * mesh. It then widens tetrahedra and builds surface faces at the same time before copying the
 * model's surface data.
 */
#include "tet/mesher/classes.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <span>

#include "platform/checked.hpp"
#include "platform/parallel.hpp"

namespace tolvex::tet {

namespace {
constexpr std::size_t kGrain = 1 << 14;
}  // namespace

PointClasses classes(const Boundary& boundary, std::uint32_t n_vertices, std::size_t n_points) {
  PointClasses out;
  const std::size_t n_boundary = boundary.points.size();
  out.classes.reserve(std::max(n_points, n_boundary));
  prefault_on_pool(out.classes.data(), out.classes.capacity() * sizeof(PointClass));
  // The list gets at least one entry per boundary point, so every boundary index written below
  // exists. For example, with n_points 0 and 500 boundary points it holds 500 entries.
  out.classes.assign(std::max(n_points, n_boundary), PointClass::interior());
  // A point on several faces takes the last: the faces are read side by side, each point
  // keeping the greatest face that holds it.
  std::vector<std::uint32_t> last_face(n_boundary, 0);  // face + 1, or 0 for none
  parallel_for_each(boundary.face_tris.size(), [&](std::size_t f) {
    const auto& tris = boundary.face_tris[f];
    const auto mark = static_cast<std::uint32_t>(f + 1);
    parallel_for(
        tris.size(),
        [&](std::size_t b, std::size_t e) {
          for (std::size_t t = b; t < e; ++t) {
            for (std::uint32_t v : tris[t]) {
              // This is an atomic maximum: a failed compare-exchange reloads `seen`, and the loop
              // stops once the slot is at least `mark`. If faces 3 and 7 race on one point, the
              // slot ends at 8 in either order. Relaxed order is enough because the slots are read
              // only after the parallel loops finish.
              std::atomic_ref<std::uint32_t> at(checked(last_face, v));
              std::uint32_t seen = at.load(std::memory_order_relaxed);
              while (seen < mark && !at.compare_exchange_weak(seen, mark, std::memory_order_relaxed)) {
              }
            }
          }
        },
        kGrain);
  });
  parallel_for(
      n_boundary,
      [&](std::size_t b, std::size_t e) {
        for (std::size_t v = b; v < e; ++v) {
          // A zero slot means no face triangle holds the point, so it stays interior.
          if (last_face[v] != 0) out.classes[v] = PointClass::face(last_face[v] - 1);
        }
      },
      kGrain);
  // Only boundary points are named, whatever room the list leaves after them.
  std::span<PointClass> named(out.classes.data(), n_boundary);
  for (std::size_t e = 0; e < boundary.chains.size(); ++e) {
    const auto& chain = boundary.chains[e];
    const auto edge = static_cast<std::uint32_t>(e);
    // This runs after the face pass, so edge classes replace face classes. A point on two chains
    // takes the later edge.
    for (std::uint32_t v : chain) checked(named, v) = PointClass::edge(edge);
    // A chain of k points gives k − 1 segments, so a one-point chain gives none.
    for (std::size_t i = 1; i < chain.size(); ++i) out.segments.push_back({chain[i - 1], chain[i], edge});
  }
  // Vertices go last and replace any edge or face class. The first n_vertices points must be
  // boundary points.
  for (std::uint32_t i = 0; i < n_vertices; ++i) checked(named, i) = PointClass::vertex(i);
  return out;
}

TetMesh to_tet_mesh(finish::Complex complex, const brep::Model& model,
                    std::vector<std::array<std::uint64_t, 2>> periodic_points,
                    std::vector<std::uint64_t> exempt_faces) {
  TetMesh mesh;
  mesh.points = std::move(complex.points);
  mesh.tet_regions = std::move(complex.tet_regions);
  mesh.point_class = std::move(complex.point_class);
  // Millions of tetrahedra are widened to 64-bit ids on the pool, each on its own, beside
  // the faces: the zero-fill of the wide list and the release of the narrow one take a
  // thread each.
  auto widen = [&] {
    const std::size_t n_tets = complex.tets.size();
    resize_prefaulted(mesh.tets, n_tets);
    parallel_for(
        n_tets,
        [&](std::size_t b, std::size_t e) {
          for (std::size_t i = b; i < e; ++i) {
            const auto& t = complex.tets[i];
            mesh.tets[i] = {t[0], t[1], t[2], t[3]};
          }
        },
        kGrain);
    // Swapping with an empty vector frees the narrow tetrahedra inside the task rather than when
    // the function returns.
    std::vector<std::array<std::uint32_t, 4>>().swap(complex.tets);
  };
  const auto& faces = model.brep.faces;
  auto surface = [&] {
    resize_prefaulted(mesh.faces, complex.faces.size());
    parallel_for(
        complex.faces.size(),
        [&](std::size_t b, std::size_t e) {
          for (std::size_t i = b; i < e; ++i) {
            const finish::Face& f = complex.faces[i];
            SurfaceFace& out = mesh.faces[i];
            auto v = f.vertices;
            // Sorting makes the triangle and region pair independent of orientation: vertices (9,
            // 2, 5) become (2, 5, 9).
            std::sort(v.begin(), v.end());
            out.tri = {v[0], v[1], v[2]};
            out.regions = {std::min(f.regions[0], f.regions[1]), std::max(f.regions[0], f.regions[1])};
            out.face = f.label;
            // A label past the model's faces leaves tag and surface as the resize left them.
            if (f.label < faces.size()) {
              out.tag = faces[f.label].tag;
              out.surface = faces[f.label].surface;
            }
          }
        },
        kGrain);
  };
  // Both tasks write different fields of the mesh, and they touch different members of the
  // complex, so they can run together.
  parallel_invoke(widen, surface);
  mesh.surfaces = model.plc.surface_kinds;
  mesh.surface_owners = model.plc.surface_solids;
  mesh.edge_segments.reserve(complex.edge_segments.size());
  for (const auto& s : complex.edge_segments) mesh.edge_segments.push_back({s[0], s[1], s[2]});
  mesh.periodic_points = std::move(periodic_points);
  mesh.exempt_faces = std::move(exempt_faces);
  mesh.plc_points = model.brep.vertices.size();
  return mesh;
}

}  // namespace tolvex::tet
