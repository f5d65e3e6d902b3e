/*
 * Gathers the mesh diagnosis and, for a result holding its model and at least one tetrahedron, the
 * fidelity measurement against that model.
 */
#include "front/diagnostics.hpp"

namespace tolvex::front {

std::vector<tet::Defect> Diagnostics::defects() const {
  std::vector<tet::Defect> out = diagnosis.defects;
  if (fidelity) out.insert(out.end(), fidelity->defects.begin(), fidelity->defects.end());
  return out;
}

Diagnostics diagnostics(const Mesh& mesh) {
  Diagnostics out;
  if (mesh.model && !mesh.mesh.tets.empty()) out.fidelity = tet::measure(mesh.mesh, *mesh.model);
  out.diagnosis = tet::diagnose(mesh.mesh);
  return out;
}

}  // namespace tolvex::front
