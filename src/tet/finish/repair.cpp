#include "tet/finish/improve.hpp"

namespace tolvex::tet::finish {

// Not built yet: repair by 2-3, 3-2 and 4-4 flips, peels and vertex moves. Until it is,
// the pass leaves every tetrahedron as snapping left it.
void Improver::repair(bool first) { (void)first; }

}  // namespace tolvex::tet::finish
