#pragma once
// The two checks of every pass of the boundary rounds. The broken-face test makes sure
// each face mesh just made or edited is a proper piece of a closed boundary. The region
// keep-check asks every volume region next to those faces whether its Delaunay
// tetrahedralization, kept from one pass to the next, still has every boundary edge.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "tet/boundary.hpp"
#include "tet/surface/result.hpp"
#include "tet/surface/rounds.hpp"
#include "tet/volume/region.hpp"

namespace tolvex::brep {
class Model;
}

namespace tolvex::tet::surface {

// Fails with Broken, after a debug event "surface.broken" listing the faulty edges, for
// the first face (ascending) among the representatives (`rep`, per face; empty when
// every face represents itself) of `faces` and `edited` whose triangles leave an edge
// inside the face on one triangle only, put an edge on more than two triangles, or miss
// a segment of the chain of one of its model edges. A composite face is tested once,
// under its representative, with the model edges of all its members.
std::expected<void, BoundaryError> broken_face(const Boundary& boundary, std::span<const std::size_t> faces,
                                               std::span<const std::size_t> edited, const brep::Model& model,
                                               std::span<const std::size_t> rep = {});

// The check of one region: what it lacks and its tetrahedralization brought up to date.
using RegionCheck = std::function<std::pair<volume::Check, volume::Kept>(
    const Boundary&, const brep::Brep&, std::uint32_t region, std::optional<volume::Kept>)>;

// What the regions checked in one pass miss.
struct Missed {
  // Missing segments of all checked regions, in region order (repeats across regions).
  std::vector<std::array<std::uint32_t, 2>> segments;
  // Missing edges inside faces, sorted by (face, a, b, diagonal), each once.
  std::vector<volume::Check::FaceEdge> inside;
  // The sum of the last counts of every region checked so far.
  std::size_t total = 0;
};

// Checks, in parallel, every region other than 0 on either side of a face in `faces` or
// `edited`, each with the tetrahedralization its last check left (taken out of
// rounds.kept_regions and put back updated); records each region's count of missing
// pieces in rounds.region_missing and the stage "surface.segment_check".
Missed check_regions(Rounds& rounds, const Boundary& boundary, std::span<const std::size_t> faces,
                     std::span<const std::size_t> edited, const RegionCheck& check);

// At most four faces with the most missing inside edges (ties by face id), each with the
// first point of its smallest missing edge, its shortest curved model edge and the
// sizing field's size there. Where no edge inside a face is missing, the faces along the
// model edges of the missing `segments` (each segment once per face) stand in their place.
std::vector<Near> near_faces(const Rounds& rounds, const Boundary& boundary,
                             std::span<const volume::Check::FaceEdge> inside,
                             std::span<const std::array<std::uint32_t, 2>> segments = {});

}  // namespace tolvex::tet::surface
