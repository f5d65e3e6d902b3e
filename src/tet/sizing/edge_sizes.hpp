#pragma once
// Sizes along curved feature edges: where two surfaces meet along a curve (a cylinder
// and its cap, two crossing cylinders), the curve's own bend limits the element size, or
// the mesh would cut the corner. Each such edge of the complex becomes a segment with the
// chord length whose sagitta stays within the edge tolerance.

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace tolvex::geom {
struct TaggedPlc;
}

namespace tolvex::tet {

// A segment from a to b stored as the degenerate triangle (a, b, a), whose point-triangle
// distance is the distance to the segment, with its size.
using SizedSegment = std::pair<std::array<std::array<double, 3>, 3>, double>;

// The curved feature edges of the complex (edges whose triangles lie on at least two
// surfaces, one of them curved), ascending by vertex pair, those with a finite radius of
// curvature as segments of size sqrt(8 tol_edge) × radius. The radius at a vertex comes
// from the points `step` away along its chain, projected onto the meeting surfaces.
std::vector<SizedSegment> edge_sizing_segments(const geom::TaggedPlc& plc, double tol_edge, double step);

namespace detail {
// For every chain vertex on two feature edges of one surface set: the vertex and where the
// walks `step` along its chain through its first and second neighbour end, found by the
// summed lengths of the chain's runs, or `stepwise` edge by edge; the two must agree.
std::vector<std::array<std::uint32_t, 3>> chain_walks(const geom::TaggedPlc& plc, double step, bool stepwise);
}  // namespace detail

}  // namespace tolvex::tet
