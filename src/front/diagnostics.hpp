#pragma once
// The checks of a finished volume result taken together: the diagnosis of its mesh and,
// when it holds the model it was made from, how closely its boundary follows that model.

#include <optional>
#include <vector>

#include "front/mesh.hpp"
#include "tet/diagnostics.hpp"
#include "tet/fidelity.hpp"

namespace tolvex::front {

struct Diagnostics {
  tet::Diagnosis diagnosis;
  // Measured only for a result that holds its model and has a tetrahedron: a mesh read
  // from a file has nothing to be measured against.
  std::optional<tet::Fidelity> fidelity;

  // The diagnosis's defects in their order, then the fidelity's in theirs.
  std::vector<tet::Defect> defects() const;
};

// Spreads its work over the worker pool and takes no Python state, so callers may run it
// without the interpreter lock. Never fails on a result the mesher or the MSH reader made.
Diagnostics diagnostics(const Mesh& mesh);

}  // namespace tolvex::front
