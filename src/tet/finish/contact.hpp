#pragma once
// Contact filling. Where two regions touch or nearly touch, a finished complex can hold a
// thin layer of a third region squeezed between them: tetrahedra whose corners all lie on
// model entities bordering other regions, between an interface towards a region l and one
// towards a region h that face each other. Such layers, when they are slivers rather than
// narrow parts the model has, are given to the smaller of l and h, so that the two meet
// directly, and the faces around them are rebuilt. No point moves and no tetrahedron is
// added or removed.

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "brep/brep.hpp"
#include "tet/finish/complex.hpp"
#include "tet/mesh.hpp"

namespace tolvex::tet::finish::contact {

// Moves the tetrahedra of every such layer to the smaller region and rebuilds the faces
// around them: faces between equal regions go, faces towards the outside or another
// region are made (a face that was there keeps its label; a new one takes the model face
// of its first corner classed on a model face bordering both of its regions, else none).
// `classes` are the point classes the complex was formed with (a point beyond the list
// is free). Answers the number of moved tetrahedra and the final indexes, ascending, of
// the faces made where none was before. A layer seeds only where its two interfaces face
// each other within 30 degrees at one corner, and grows through face neighbours of the
// same region between the same two regions. It moves only when it is truly thin, a sliver
// left where two bodies' facets do not coincide: no tetrahedron of it reaches further
// across, from its region's interface with one of the two regions to that with the other,
// than a fifth of its longest edge (or the assembly's snap); and a region gives up at most
// a hundredth of its own volume, else it keeps every tetrahedron. Each region that gives up tetrahedra is named, with
// their number and volume, in a warn event of stage "finish.contact". An id of the complex
// or of the model outside its list is a broken invariant.
std::pair<std::size_t, std::vector<std::uint64_t>> fill(Complex& complex, const brep::Brep& brep,
                                                        std::span<const PointClass> classes);

}  // namespace tolvex::tet::finish::contact
