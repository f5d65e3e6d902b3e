#pragma once
// The sampling rules of the fidelity measure, apart for their tests.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace tolvex::tet {

// Pieces per facet side or feature segment of this length: ceil(length / spacing) held
// within [1, 32]; 1 when the spacing is not a positive finite number.
int subdivisions(double length, double spacing);

// Half the median of the positive longest edges of the mesh boundary triangles (+inf
// without one), widened until the model facets, each cut into subdivisions(its longest
// edge)² samples, need no more than 8 samples per mesh triangle in all.
double sampling_spacing(std::span<const double> mesh_longest, std::span<const double> facet_longest);

// The centroids of the k² triangles of the facet's uniform k-subdivision, appended.
void facet_samples(const std::array<double, 3>& p0, const std::array<double, 3>& p1, const std::array<double, 3>& p2,
                   int k, std::vector<std::array<double, 3>>& out);

}  // namespace tolvex::tet
