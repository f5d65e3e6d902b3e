// The front's link to the mesher pipeline.
//
// This is where the mesher plugs in. `volume` is to call
// tet::mesher::mesh_scene(scene, model, params) and turn a MeshError into its text with
// MeshError::explain(model); `surface` is to call tet::mesher::surface_mesh(model, params)
// and wrap a BoundaryError as MeshError SurfaceFailed before explaining it the same way.
// Until the pipeline is part of the library, both report a meshing failure saying so.

#include "front/mesh.hpp"

namespace tolvex::front {

const Mesher& Mesher::pipeline() {
  static const Mesher mesher{
      [](const geom::Scene&, const std::shared_ptr<const brep::Model>&,
         const tet::MeshParams&) -> std::expected<tet::TetMesh, std::string> {
        return std::unexpected("cannot mesh: this build of the library has no volume mesher");
      },
      [](const std::shared_ptr<const brep::Model>&, const tet::MeshParams&)
          -> std::expected<tet::SurfaceMesh, std::string> {
        return std::unexpected("cannot mesh: this build of the library has no surface mesher");
      }};
  return mesher;
}

}  // namespace tolvex::front
