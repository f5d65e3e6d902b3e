#pragma once
// The OpenFOAM form of a volume result: every face of its tetrahedral topology given a
// named boundary patch from the result's labels, and its finite-volume mesh, of the
// tetrahedra or of their polyhedral dual, with one cell zone per region group.

#include <cstdint>
#include <string>
#include <vector>

#include "front/mesh.hpp"
#include "topo/foam.hpp"

namespace tolvex::front {

struct FoamPatches {
  std::vector<std::uint32_t> face_patch;  // per face of the result's topology view
  std::vector<std::string> names;         // patch i is named names[i], an OpenFOAM word
};

// Patches in this order: one per face name (the faces on its model faces), one per tag
// label in ascending tag order (the faces of that tag), and "boundary" (every face). A
// face keeps the first patch that claims it, so every face ends with one; names that
// clean to the same word still make separate patches. Builds the view when needed.
FoamPatches foam_patches(const Mesh& mesh);

// The finite-volume mesh of the result: the tetrahedra as cells, or with `polyhedral` the
// dual cells around the nodes. Cell zone k is region group k of the labels; tetrahedra in
// no group make one more zone after the last. Builds the view when needed.
topo::PolyMesh poly_mesh(const Mesh& mesh, bool polyhedral);

}  // namespace tolvex::front
