#pragma once
// Why the walls of two regions cross where a run is refused, when the cause lies in the
// input itself: a solid built from the library's shapes stands in for its curved faces by
// facets (as many to the turn as its `segments`), and where another face keeps a gap to
// such a face narrower than those facets stray from it, the facets of one cross the
// other's though the surfaces keep apart. The assembly joins the two along the crossing,
// the mesh of each face lies on its exact surface, and so the meshes cross whatever size
// the faces are given: only finer facets mend it.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace tolvex::brep {
class Model;
}

namespace tolvex::tet {

struct MeshParams;

struct FacetsAcrossGap {
  // What the two surfaces hold between them there: the outside (a gap), both solids (the
  // walls overlap), or the two faces disagree.
  enum class Between : std::uint8_t { Gap, Overlap, Unknown };
  std::uint32_t face = 0;   // the face whose points lie beyond the other's facets
  std::uint32_t other = 0;  // the face of a solid of the library's shapes whose facets they are
  double gap = 0.0;         // how far the point lies from the other's surface
  Between between = Between::Gap;
  std::array<double, 3> at{};    // the point of `face`
  std::array<double, 3> foot{};  // its foot on the surface of `other`
  // Whether the two surfaces cross there, the facets keeping apart (surfaces_across),
  // rather than the facets of `other` straying across the space between them.
  bool surfaces_cross = false;
  friend bool operator==(const FacetsAcrossGap&, const FacetsAcrossGap&) = default;
};

// Near `at` (within the longest side of the model's facet nearest it, and that facet's
// distance): a point of a face that lies on that face's curved surface (a
// corner of its facets, or the point nearest `at` on a side of them that runs along the
// surface, as a cylinder's sides do) and lies on the other side of the nearest facets of a
// curved face of another solid, one of the library's shapes (from_file false by solid),
// than of that face's surface, both beyond the rounding; where the points of the first
// face beside the second all lie on one side of the second's surface, so that the two
// surfaces do not cross there. None when no such pair of faces is found.
std::optional<FacetsAcrossGap> facets_across_gap(const brep::Model& model, const std::vector<bool>& from_file,
                                                 const std::array<double, 3>& at);

// Near `at`, as facets_across_gap reads it: a point of a face on its curved surface that lies
// on the other side of the nearest facets of a curved face of another solid, one of the
// library's shapes, than of that face's surface, where points of the first face lie on
// both sides of the second's surface and the two faces share no edge: the surfaces cross
// there and the facets keep apart (a helix's tube, each segment a cylinder round its chord,
// whose chords dip into a rod the coil winds round, its facets short of the rod's). The
// complex holds the two walls apart, their meshes lie on the two surfaces, and so they
// cross whatever size the faces are given. Of the first such pair, the point of the first
// face farthest from the other's surface so, near `at` or anywhere else on it (the corners
// of its facets and the middles of their sides). None when no such pair of faces is found.
std::optional<FacetsAcrossGap> surfaces_across(const brep::Model& model, const std::vector<bool>& from_file,
                                               const std::array<double, 3>& at);

// Whether the walls of the two faces' solids lie on nearly one surface: every corner of
// the facets of the faces of each solid on its face's carrier, that lies on that carrier,
// lies no farther from the other carrier than the facets of the two stray from their own
// carriers (the largest distance of a facet's centroid from its carrier). A rod a hair
// wider than its bore is so; a cylinder touching another along a line, whose walls part
// as the square of the distance from it, is not.
bool on_one_surface(const brep::Model& model, std::uint32_t face, std::uint32_t other);

// facets_across_gap where the two faces of its cause lie on nearly one surface
// (on_one_surface): walls of two solids that cross each other's facets all along, as
// opposed to walls that touch along a line and cross beside it only.
std::optional<FacetsAcrossGap> walls_across(const brep::Model& model, const std::vector<bool>& from_file,
                                            const std::array<double, 3>& at);

// Walls of two solids that the sizing field follows across a thin layer between them
// (thin_layers, with the run's parameters) where walls_across finds, at the layer facet's
// centroid, the facets of one straying across the other's surface, the two faces of its
// cause being of the layer's two solids: the first such cause in facet order. Each pair of
// faces is asked about once. None when the model has no two solids with curved faces, one
// of them of the library's shapes.
std::optional<FacetsAcrossGap> facets_across_layer(const brep::Model& model, const std::vector<bool>& from_file,
                                                   const MeshParams& params);

// The face of each facet of the model's complex (brep::kNone for a facet of no face).
std::vector<std::uint32_t> facet_faces(const brep::Model& model);

}  // namespace tolvex::tet
