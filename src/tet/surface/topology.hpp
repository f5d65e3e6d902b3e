#pragma once
// Composite faces. A B-rep rebuilt from facets often has slivers of plane or facet patches
// far smaller than the mesh size around them; meshing each on its own would force points
// much closer than the sizing field asks. Such a face is joined with a neighbour into a
// composite face that is meshed as one piece, and the edges inside it lose their samples.
// Composites says, for every face, which face represents its composite, and for every
// edge whether it lies inside one.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tet/boundary.hpp"
#include "tet/surface/face_mesh.hpp"

namespace tolvex::brep {
class Model;
}

namespace tolvex::tet::surface {

struct Composites {
  std::vector<std::size_t> rep;  // per face, the face representing its composite (itself when alone)
  std::vector<bool> inner;       // per edge, whether it lies inside one composite

  // Every face on its own, no edge inner.
  static Composites none(std::size_t n_faces, std::size_t n_edges);

  // Joins small faces with a neighbour. A candidate has facets, a plane or discrete
  // carrier, no size or tolerance of its own (`own_setting`) and a facet bounding box
  // whose diagonal is below `size_at` its centre; candidates go smallest first, each
  // joining the neighbour with which it shares the longest edge length among those with
  // the same regions and tag, facets, a plane or discrete carrier, no own setting and
  // another composite, provided one of the two composites holds a discrete face. The face
  // with the larger diagonal represents the joined composite. An edge is inner when all
  // its faces (two or more) lie in one composite that is not just one face of them.
  static Composites make(const brep::Model& model, const std::function<bool(std::size_t)>& own_setting,
                         const std::function<double(const Point&)>& size_at);

  // [f] followed by every other face g with rep[g] == f, ascending.
  static std::vector<std::size_t> members(std::span<const std::size_t> rep, std::size_t f);
  std::vector<std::size_t> members(std::size_t f) const { return members(rep, f); }

  // Per face: its members as `members` lists them when it represents two or more faces,
  // else empty. One pass over the faces.
  std::vector<std::vector<std::size_t>> groups() const;

  // Whether some face belongs to a composite of two or more faces.
  bool any() const;

  struct Outline {
    // Co-edge ids chained head to tail; a loop that cannot be closed comes back open.
    std::vector<std::vector<std::uint32_t>> loops;
    // Co-edges of members in no loop of any member whose edge is not inner, in id order.
    std::vector<std::uint32_t> extra;
  };
  // The boundary loops of the composite of `members`: the members' loop co-edges whose
  // edges are not inner, chained from the last one left by start and end vertex.
  Outline outline(const brep::Model& model, std::span<const std::size_t> members) const;

  // The first broken invariant, or none: one entry per face and edge, every
  // representative in range and its own representative.
  std::optional<std::string> validate(std::size_t n_faces, std::size_t n_edges) const;
};

// Hands every triangle of a composite, all kept under its representative while the rounds
// run, to the member owning the model facet whose centroid is nearest the triangle's
// centroid (the first met in a ring search of a grid over the centroids on ties).
void hand_back(Boundary& boundary, const Composites& composites, const brep::Model& model);

}  // namespace tolvex::tet::surface
