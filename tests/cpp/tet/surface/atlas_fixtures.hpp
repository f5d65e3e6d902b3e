#pragma once
// Faces for the atlas tests. A grid face is one face over a grid of facets, its four
// sides model edges, with the global points of the surface mesher taken to be the
// grid's own points (so global and model point ids coincide, and every edge chain runs
// along the grid); extra global points can follow them. A captured face is one face of a
// whole model as the surface mesher hands it to the face mesher in its first pass.

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "brep/model.hpp"
#include "tet/params.hpp"
#include "tet/sizing/domain.hpp"
#include "tet/surface/atlas/atlas.hpp"
#include "tet/surface/face_ctx.hpp"
#include "tet/surface/keeping_internal.hpp"
#include "tet/surface/mesh_face.hpp"

namespace tolvex::tet::surface::testing {

struct GridFace {
  std::unique_ptr<const brep::Model> model;
  std::size_t nx = 0;
  std::size_t ny = 0;
  std::vector<Point> points;                       // global points: the grid's, then extras
  std::vector<std::vector<std::uint32_t>> loops;   // the one loop, counter-clockwise
  std::vector<std::vector<std::uint32_t>> chains;  // per model edge: bottom, right, top, left
  std::vector<std::vector<std::uint32_t>> inner;
  std::vector<std::uint32_t> inner_edges;
  std::vector<std::uint32_t> vertices;
  std::vector<Point> inside;

  std::uint32_t id(std::size_t i, std::size_t j) const { return static_cast<std::uint32_t>(j * nx + i); }
  // The two facets of cell (i, j).
  std::array<std::size_t, 2> cell(std::size_t i, std::size_t j) const {
    const std::size_t c = j * (nx - 1) + i;
    return {2 * c, 2 * c + 1};
  }
  AtlasFace face(SizeAt size) const {
    return AtlasFace{*model, 0, points, loops, inner, inner_edges, chains, vertices, inside, std::move(size)};
  }
  // The loop rebuilt from the chains of the four sides (each without its last point).
  void reloop() {
    loops.assign(1, {});
    for (std::size_t e = 0; e < 4; ++e) loops[0].insert(loops[0].end(), chains[e].begin(), chains[e].end() - 1);
  }
};

// The model edges of a loop along `sides` (each a chain of point ids from `corners[e]` to
// the next corner), their coedges and the corners' vertices, added to the face 0 of `b`.
inline brep::Loop add_outline(brep::Brep& b, const geom::TaggedPlc& plc,
                              const std::vector<std::vector<std::uint32_t>>& sides,
                              std::span<const std::uint32_t> corners) {
  brep::Loop loop;
  for (std::uint32_t e = 0; e < sides.size(); ++e) {
    brep::Edge edge;
    for (const std::uint32_t v : sides[e]) edge.points.push_back(plc.vertices[v]);
    edge.coedges = {e};
    edge.start = e;
    edge.end = static_cast<std::uint32_t>((e + 1) % sides.size());
    b.edges.push_back(edge);
    b.coedges.push_back({e, 0, true});
    loop.coedges.push_back(e);
    brep::Vertex vx;
    vx.point = plc.vertices[corners[e]];
    vx.faces = {0};
    b.vertices.push_back(vx);
  }
  return loop;
}

// The grid over xs × ys at heights z(x, y), every cell split along its diagonal from
// (i, j) to (i + 1, j + 1), facets counter-clockwise seen from +z; one face (regions 0 in
// front, 1 behind) on `carrier`, its loop along the four sides (model edges 0 to 3), and
// every line of `inner` (grid point ids) a model edge lying inside the face.
inline GridFace grid_face(const std::vector<double>& xs, const std::vector<double>& ys,
                          const std::function<double(double, double)>& z, brep::Surface carrier,
                          const std::vector<std::vector<std::uint32_t>>& inner = {}) {
  GridFace g;
  g.nx = xs.size();
  g.ny = ys.size();
  geom::TaggedPlc plc;
  for (const double y : ys) {
    for (const double x : xs) plc.vertices.push_back({x, y, z(x, y)});
  }
  brep::Brep b;
  brep::Face face;
  for (std::size_t j = 0; j + 1 < g.ny; ++j) {
    for (std::size_t i = 0; i + 1 < g.nx; ++i) {
      const std::uint32_t v00 = g.id(i, j), v10 = g.id(i + 1, j), v11 = g.id(i + 1, j + 1), v01 = g.id(i, j + 1);
      for (const auto& t : {std::array<std::uint32_t, 3>{v00, v10, v11}, std::array<std::uint32_t, 3>{v00, v11, v01}}) {
        face.facets.push_back(static_cast<std::uint32_t>(plc.triangles.size()));
        plc.triangles.push_back(t);
        plc.regions.push_back({0, 1});
      }
    }
  }
  face.region_front = 0;
  face.region_back = 1;
  face.carrier = 0;
  // The sides, counter-clockwise from (0, 0).
  std::vector<std::vector<std::uint32_t>> sides(4);
  for (std::size_t i = 0; i < g.nx; ++i) sides[0].push_back(g.id(i, 0));
  for (std::size_t j = 0; j < g.ny; ++j) sides[1].push_back(g.id(g.nx - 1, j));
  for (std::size_t i = g.nx; i-- > 0;) sides[2].push_back(g.id(i, g.ny - 1));
  for (std::size_t j = g.ny; j-- > 0;) sides[3].push_back(g.id(0, j));
  const std::array<std::uint32_t, 4> corners{g.id(0, 0), g.id(g.nx - 1, 0), g.id(g.nx - 1, g.ny - 1),
                                              g.id(0, g.ny - 1)};
  const brep::Loop loop = add_outline(b, plc, sides, corners);
  for (const auto& line : inner) {
    const auto e = static_cast<std::uint32_t>(b.edges.size());
    brep::Edge edge;
    for (const std::uint32_t v : line) edge.points.push_back(plc.vertices[v]);
    edge.coedges = {static_cast<std::uint32_t>(b.coedges.size())};
    b.edges.push_back(edge);
    b.coedges.push_back({e, 0, true});
    g.inner.push_back(line);
    g.inner_edges.push_back(e);
  }
  face.loops = {loop};
  b.faces = {face};
  b.surfaces = {std::move(carrier)};
  g.points = plc.vertices;
  g.chains = sides;
  g.chains.insert(g.chains.end(), inner.begin(), inner.end());
  g.reloop();
  g.model = std::make_unique<const brep::Model>(std::move(plc), std::move(b));
  return g;
}

inline std::vector<double> steps_of(double from, double to, std::size_t n) {
  std::vector<double> out;
  for (std::size_t k = 0; k <= n; ++k) out.push_back(from + (to - from) * static_cast<double>(k) / static_cast<double>(n));
  return out;
}

inline SizeAt constant_size(double h) {
  return [h](const Point&) { return h; };
}

// Runs the surface mesher on the model with the face mesher wrapped: the first time face
// `face` is meshed, `look` sees its inputs (on the worker thread that meshes it) before
// it is meshed as usual. Returns the mesher's result.
inline std::expected<std::pair<Boundary, KeptRegions>, BoundaryError> look_at_face(
    const brep::Model& model, double h, std::uint32_t face, const std::function<void(const FaceInputs&)>& look) {
  MeshParams params;
  params.maxh = h;
  const DomainTree tree = build_sizing_domain(model, params);
  RoundSteps steps = default_steps();
  auto once = std::make_shared<std::once_flag>();
  steps.mesh_face = [&, once](const FaceInputs& in) {
    if (in.face == face) std::call_once(*once, [&] { look(in); });
    return mesh_face(in);
  };
  return boundary_keeping(model, tree, params, steps);
}

}  // namespace tolvex::tet::surface::testing
