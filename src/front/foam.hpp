#pragma once
// The OpenFOAM form of a volume result: every face of its tetrahedral topology given a
// named boundary patch from the result's labels, and its finite-volume mesh, of the
// tetrahedra or of their polyhedral dual, with one cell zone per region group.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "front/mesh.hpp"
#include "platform/error.hpp"
#include "topo/foam.hpp"

namespace tolvex::front {

struct FoamPatches {
  std::vector<std::uint32_t> face_patch;  // per face of the result's topology view
  std::vector<std::string> names;         // patch i is named names[i], an OpenFOAM word
};

// Patches in this order: one per face name (the faces on its model faces), one per tag
// label in ascending tag order (the faces of that tag), and "boundary" (every face). A
// face keeps the first patch that claims it, so every face ends with one. Patches are
// named by distinct_words: equal names share one patch, different names never do. Builds
// the view when needed.
FoamPatches foam_patches(const Mesh& mesh);

// The finite-volume mesh of the result: the tetrahedra as cells, or with `polyhedral` the
// dual cells around the nodes. Cell zone k is region group k of the labels; tetrahedra in
// no group make one more zone after the last. Builds the view when needed.
topo::PolyMesh poly_mesh(const Mesh& mesh, bool polyhedral);

// The face zones of the finite-volume mesh of tetrahedra: one per face name (its internal
// faces on the name's model faces), then one per tag label in ascending tag order (its
// internal faces of that tag), named as the patches are, with ascending view face ids;
// equal names share one zone, and a name without such faces gives no zone. Boundary faces belong to patches instead.
std::vector<topo::FoamZone> face_zones(const Mesh& mesh);

// Writes the polyMesh directory `dir` (created with its missing parents) of poly_mesh(mesh,
// polyhedral) with the patches of foam_patches, a cell zone per region group that holds a
// cell, and, for tetrahedral cells only, the face zones above. Fails as
// topo::write_poly_mesh does.
std::expected<void, Error> write_foam(const Mesh& mesh, std::string_view dir, bool polyhedral);

}  // namespace tolvex::front
