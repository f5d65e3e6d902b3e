#pragma once
// The region check between surface rounds: each region's boundary points are kept
// tetrahedralized from one round to the next (updated locally when few points changed,
// built afresh otherwise), and the boundary edges that the tetrahedralization lacks are
// listed for the next round to repair.

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "tet/boundary.hpp"
#include "tet/volume/delaunay.hpp"

namespace tolvex::brep {
struct Brep;
}

namespace tolvex::tet::volume {

// The Delaunay tetrahedralization of a region's boundary points as the last region check
// left it; the vertex of points[i] is i + 4.
struct Kept {
  std::vector<std::array<double, 3>> points;
  delaunay::Delaunay delaunay{std::span<const std::array<double, 3>>{}};
};

// What a round still has to repair in one region.
struct Check {
  // An edge of a curved face's triangles that the tetrahedralization lacks, or one to split
  // because the boundary passes through itself there (a side of a triangle that a boundary
  // edge pierces, or that piercing edge); `diagonal` when exactly two of the face's
  // triangles share a lacking edge and the segment between their opposite vertices is an
  // edge of the tetrahedralization (so that a flip would mend it).
  struct FaceEdge {
    std::uint32_t a = 0;  // a < b, boundary point ids
    std::uint32_t b = 0;
    std::uint32_t face = 0;
    bool diagonal = false;
    friend bool operator==(const FaceEdge&, const FaceEdge&) = default;
  };
  // Boundary segments (consecutive points of a model edge's chain, in chain order) that
  // are not edges of the tetrahedralization, or that pierce or bound a pierced triangle;
  // each pair once, ascending.
  std::vector<std::array<std::uint32_t, 2>> missing;
  // Grouped by face in ascending id, each group ascending by (a, b).
  std::vector<FaceEdge> face_edges;
};

// Brings the region's tetrahedralization up to date with the round's boundary (from
// `previous` when at most an eighth of its points are gone and the new ones lie in its
// box, afresh otherwise) and lists what the region still lacks, including where its
// boundary passes through itself though every edge is kept. Records the debug events
// "volume.check" "region {}: {} of {} points gone, made afresh" and "region {}: {} points
// gone, {} new, kept".
std::pair<Check, Kept> check_keeping(const Boundary& boundary, const brep::Brep& brep, std::uint32_t region,
                                     std::optional<Kept> previous);

}  // namespace tolvex::tet::volume
