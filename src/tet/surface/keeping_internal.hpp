#pragma once
// The steps of one pass of the boundary rounds that the round loop calls through, so
// that the loop's own rules (extra samples, growth, the round limit) can be exercised
// with steps that behave as a test needs.

#include <cstddef>
#include <functional>
#include <vector>

#include "tet/surface/checks.hpp"
#include "tet/surface/faces_on.hpp"
#include "tet/surface/keeping.hpp"

namespace tolvex::tet::surface {

// The faces to mesh at the next pass and the faces whose meshes were edited in place.
struct Edited {
  std::vector<std::size_t> faces;
  std::vector<std::size_t> edited;
};
// Edits the boundary where the regions miss edges.
using RoundEdits = std::function<Edited(const Boundary&, const Missed&, Rounds&)>;

struct RoundSteps {
  FaceMesher mesh_face;
  RegionCheck check_region;
  RoundEdits edit;
  CompositeMesher mesh_composite;
};

// mesh_face, the mesher core's region check, the round edits, and the composite mesher.
RoundSteps default_steps();

std::expected<std::pair<Boundary, KeptRegions>, BoundaryError> boundary_keeping(
    const brep::Model& model, const DomainTree& tree, const MeshParams& params, const RoundSteps& steps,
    std::optional<Unmended>* unmended = nullptr, bool past_growth = false, bool inside_walls = false,
    bool horn_pairs = false, bool flip_splits = false);

// The faces to mesh, each once, ascending: the originals of periodic copy faces join
// the list, and every face is replaced by its composite's representative
// (Rounds::with_originals).
void with_originals(const Rounds& rounds, std::vector<std::size_t>& faces);

}  // namespace tolvex::tet::surface
