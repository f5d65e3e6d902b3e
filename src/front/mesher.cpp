// The front's link to the mesher pipeline: a failure leaves here already explained against
// the model it came from, in the words that begin "cannot mesh".

#include "front/mesh.hpp"
#include "tet/mesher/error.hpp"
#include "tet/mesher/pipeline.hpp"
#include "tet/mesher/surface_only.hpp"
#include "tet/mesher/walls_apart.hpp"

namespace tolvex::front {

// Builds, once, the shared Mesher whose four callbacks wrap the tet pipeline: a volume mesh, a
// surface mesh given the scene, a volume mesh with mesh_scene's last argument false, and a check
// of a finished volume mesh with flat_at_hairs. Each failure is turned into text by explain
// against the model and from_file, so callers receive a finished message. Every callback
// dereferences the model pointer, so it must not be null.
const Mesher& Mesher::pipeline() {
  // A function-local static: built on the first call, the same object returned by every later
  // call.
  static const Mesher mesher{
      [](const geom::Scene& scene, const std::shared_ptr<const brep::Model>& model, const tet::MeshParams& params,
         const std::vector<bool>& from_file) -> std::expected<tet::TetMesh, std::string> {
        auto mesh = tet::mesh_scene(scene, *model, params, from_file);
        if (!mesh) return std::unexpected(mesh.error().explain(*model, from_file));
        // Moving out of the expected hands the mesh over without copying it.
        return std::move(*mesh);
      },
      [](const geom::Scene& scene, const std::shared_ptr<const brep::Model>& model, const tet::MeshParams& params,
         const std::vector<bool>& from_file) -> std::expected<tet::SurfaceMesh, std::string> {
        auto mesh = tet::sound_surface_mesh(*model, params, from_file, &scene);
        if (!mesh) return std::unexpected(mesh.error().explain(*model, from_file));
        return std::move(*mesh);
      },
      [](const geom::Scene& scene, const std::shared_ptr<const brep::Model>& model, const tet::MeshParams& params,
         const std::vector<bool>& from_file) -> std::expected<tet::TetMesh, std::string> {
        // Same as the first callback except for the explicit false passed to mesh_scene.
        auto mesh = tet::mesh_scene(scene, *model, params, from_file, false);
        if (!mesh) return std::unexpected(mesh.error().explain(*model, from_file));
        return std::move(*mesh);
      },
      [](const std::shared_ptr<const brep::Model>& model, const tet::MeshParams& params, const tet::TetMesh& mesh,
         const std::vector<bool>& from_file) -> std::optional<std::string> {
        // A found result becomes the explained message; std::nullopt means the mesh passed this
        // check.
        if (auto flat = tet::flat_at_hairs(*model, params, mesh)) return flat->explain(*model, from_file);
        return std::nullopt;
      }};
  return mesher;
}

}  // namespace tolvex::front
