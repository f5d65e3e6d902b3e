#pragma once
// The samples of the model edges: the arc lengths along each edge's polyline at which
// boundary points sit. Every face along an edge takes the same samples, so they decide how
// neighbouring faces meet. They follow the sizing field, the curvature of the edge and the
// grading, with a few topological minimums that keep closed edges and edges joining the
// same two vertices from collapsing.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "tet/curve/curve.hpp"

namespace tolvex::brep {
struct Brep;
}

namespace tolvex::tet {
struct MeshParams;
class DomainTree;
}  // namespace tolvex::tet

namespace tolvex::tet::surface {

// Sorts the samples by the total order of doubles and keeps, in order, each value more
// than tol above the last kept one (0 before the first) and more than tol below the
// length; NaN is never kept.
void clean_samples(std::vector<double>& samples, double length, double tol);

// Moves the samples of an edge that leaves a vertex tangent to another onto the other's
// distances from that vertex, as far as the two run closer than half a segment; see the
// definition for why. `samples` holds the cleaned samples of every edge; an edge it
// changes is cleaned again against tol.
void match_tangent_edges(const brep::Brep& brep, std::span<const std::optional<curve::PolylineCurve>> curves,
                         std::vector<std::vector<double>>& samples, double tol);

// How many model edges join each pair of vertices, keyed by (smaller id, larger id)
// packed as smaller << 32 | larger; a closed edge counts under (v, v).
using PairCounts = std::unordered_map<std::uint64_t, std::size_t>;
PairCounts edge_pair_counts(const brep::Brep& brep);

// The shared, unchanging inputs of the sampling of every edge; sample_edge may run for
// many edges at once.
struct EdgeSampler {
  const brep::Brep& brep;
  std::span<const std::optional<curve::PolylineCurve>> curves;  // per model edge
  const DomainTree& tree;
  const MeshParams& params;
  const PairCounts& pairs;
  double grading = 0.5;  // positive
  double h_floor = 0.0;  // the smallest size the rounds may use
  double extent = 1.0;   // the largest side of the model's box: no size goes below 1e-12 of it

  // The interior samples of one edge, ascending and strictly between 0 and the length
  // (not yet cleaned against a tolerance). Sizes come from the sizing field, capped by the
  // edge's size settings and lowered where the curvature radius asks for it (a chord of
  // length h on radius r keeps its sagitta below t r when h <= sqrt(8 t) r), then graded
  // both ways; the count is the integral of 1 / size, raised so that no segment turns by
  // more than 120 degrees. A closed edge gets at least two samples, and an edge sharing
  // both end vertices with another edge at least one. An edge without curve has none.
  std::vector<double> sample_edge(std::size_t edge) const;
};

}  // namespace tolvex::tet::surface
