#pragma once
// The complex's invariants over its live tetrahedra and faces, shared by the complex's own
// check and the Improver's, which keeps dead slots and faces until it compacts.

#include <optional>
#include <string>
#include <vector>

#include "tet/finish/complex.hpp"

namespace tolvex::tet::finish {

// Null masks count every slot and face as live.
std::optional<std::string> validate_live(const Complex& complex, const std::vector<bool>* tet_alive,
                                         const std::vector<bool>* face_alive);

}  // namespace tolvex::tet::finish
