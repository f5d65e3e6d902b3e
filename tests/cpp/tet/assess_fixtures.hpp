#pragma once
// Meshed models for the assessment tests: a box, a cylinder, a sphere cap and two boxes
// sharing a face, each meshed once through the volume pipeline and kept for every test;
// and the mesh whose boundary faces are exactly a model's facets.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "brep/model.hpp"
#include "geom/build/prim.hpp"
#include "geom/scene/scene.hpp"
#include "tet/mesh.hpp"
#include "tet/mesher/pipeline.hpp"
#include "tet/surface/model_fixtures.hpp"

namespace tolvex::tet::testing {

struct Meshed {
  std::unique_ptr<const brep::Model> model;
  TetMesh mesh;
};

struct MeshedCase {
  std::string name;
  std::function<std::unique_ptr<const brep::Model>()> model;
  double h;
};

inline std::vector<MeshedCase> meshed_cases() {
  using surface::testing::model_of;
  return {
      {"box", [] { return surface::testing::box({0, 0, 0}, {1, 1, 1}); }, 0.3},
      {"cylinder", [] { return model_of({{geom::frustum({0, 0, 0}, {0, 0, 2}, 48, 1, 1).value(), 1}}); }, 0.3},
      {"sphere_cap",
       [] {
         return model_of({{geom::icosphere({0, 0, 0}, 3, 1).value(), 1},
                          {geom::solid_box({-2, -2, -2}, {2, 2, 0}).value(), 0}});
       },
       0.3},
      {"two_boxes",
       [] {
         return model_of({{geom::solid_box({0, 0, 0}, {1, 1, 1}).value(), 1},
                          {geom::solid_box({1, 0, 0}, {2, 1, 1}).value(), 2}});
       },
       0.3},
  };
}

// The case meshed through the volume pipeline, once per test program.
inline const Meshed& meshed(const MeshedCase& c) {
  static std::mutex lock;
  static std::map<std::string, Meshed> cache;
  std::lock_guard guard(lock);
  auto it = cache.find(c.name);
  if (it == cache.end()) {
    Meshed m{c.model(), {}};
    auto mesh = mesh_scene(geom::Scene{}, *m.model, surface::testing::sized(c.h));
    if (!mesh) throw std::runtime_error(c.name + ": " + mesh.error().display());
    m.mesh = std::move(*mesh);
    it = cache.emplace(c.name, std::move(m)).first;
  }
  return it->second;
}

// A mesh without tetrahedra whose boundary faces are the model's facets, each with its
// regions, its B-rep face and that face's surface index and tag.
inline TetMesh facets_as_mesh(const brep::Model& model) {
  TetMesh m;
  m.points = model.plc.vertices;
  m.surfaces = model.plc.surface_kinds;
  std::vector<std::uint32_t> owner(model.plc.triangles.size(), kNoId);
  for (std::size_t f = 0; f < model.brep.faces.size(); ++f) {
    for (std::uint32_t t : model.brep.faces[f].facets) owner[t] = static_cast<std::uint32_t>(f);
  }
  for (std::size_t t = 0; t < model.plc.triangles.size(); ++t) {
    SurfaceFace face;
    const auto& tri = model.plc.triangles[t];
    face.tri = {tri[0], tri[1], tri[2]};
    const auto& r = model.plc.regions[t];
    face.regions = {std::min(r[0], r[1]), std::max(r[0], r[1])};
    face.face = owner[t];
    face.surface = owner[t] == kNoId ? model.plc.surfaces[t] : model.brep.faces[owner[t]].surface;
    face.tag = owner[t] == kNoId ? 0 : model.brep.faces[owner[t]].tag;
    m.faces.push_back(face);
  }
  m.point_class.assign(m.points.size(), PointClass::interior());
  return m;
}

}  // namespace tolvex::tet::testing
