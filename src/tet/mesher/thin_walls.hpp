#pragma once
// Curved walls thinner than their chords sag. A face meshed at a size whose chords stand
// further off a curved face than the region behind it is thick cannot follow the wall:
// its triangles reach through to the other side or far out of it, the two sides' meshes
// come to cross or stand apart, and the region's volume comes out wrong by about the sag
// over the thickness (a tube of radius 20 with a wall 0.4 thick meshed at size 10 held a
// third more volume than it has). No edit of the surface mends that at the size asked,
// so the run says where and what size would do.

#include <cstdint>
#include <span>
#include <vector>

namespace tolvex::brep {
struct Model;
}

namespace tolvex::tet {

class DomainTree;
struct TetMesh;

struct ThinWall {
  std::uint32_t face = 0;
  double thickness = 0.0;  // of the region behind the face, from the face's surface
  double size = 0.0;       // the sizing field's size there
  double sag = 0.0;        // of a chord of that size on the face's sharper curvature there
  double fitting = 0.0;    // the size whose chords sag a quarter of the thickness
  std::uint32_t region = 0;  // the region behind the face at that spot
  std::uint32_t far = 0;     // the face across that region there
  // Whether neither face bounds the region as a face of its own solid: the region fills a
  // narrow gap between two other solids (a ball beside its contact in a bore) rather than
  // being a thin wall itself.
  bool gap = false;
  // Whether the chords sag past the wall over a quarter of the face; otherwise they sag
  // at least half of it there, and only the volume the mesh comes out with tells.
  bool through = false;
  friend bool operator==(const ThinWall&, const ThinWall&) = default;
};

// The curved faces (neither planes nor discrete) where a chord of the sizing field's size
// sags at least half as far off the face as the region behind it is thick, over at least
// a quarter of the face's area, one entry per face at its spot of the largest sag over
// thickness, ascending by face; `through` where it sags further than the wall is thick
// over a quarter of the area. The wall behind a facet of the face is the first facet of another
// face that the ray from the facet's centroid along its normal into a region it bounds
// meets within four times the sag, where that facet faces it across the region (its normal into
// the region within 60 degrees of opposite); the thickness is measured between the two
// faces' surfaces. The sag is that of the surface's larger curvature at the centroid.
std::vector<ThinWall> thin_curved_walls(const brep::Model& model, const DomainTree& tree);

// Records a warning (stage "mesher.walls") for each wall of thin_curved_walls whose chords
// sag through it, naming the face, its thickness, the size and its sag, and the size that
// fits; the others are for the finished mesh's volume to judge.
void warn_thin_curved_walls(const brep::Model& model, std::span<const ThinWall> walls);

// A wall whose chords sag half of it and more costs the region volume where the two sides
// are meshed unlike (one side cut up by the features on it, the other plain). The volume
// the finished mesh's boundary triangles stand off their curved faces is summed per region
// (each triangle's gap to its surface at its edge midpoints, exact for a gap quadratic
// over the triangle) and set against the region's tetrahedra: a warning (stage
// "mesher.walls") for each wall whose region's volume came out more than 1 % off.
void warn_walls_off_volume(const brep::Model& model, std::span<const ThinWall> walls, const TetMesh& mesh);

// Two solids apart by a gap of the outside narrower than the sag of their chords are meshed
// as two boundaries that cross the gap and each other: a wall bent towards the other (a
// ball in a groove a hair wider than it) stands off its surface by the sag, into the gap,
// and the last check of the run refuses the mesh. Cut so that their chords sag by a
// quarter of the gap at most, the two stay half of it apart.
struct GapWall {
  std::uint32_t face = 0;
  std::uint32_t facet = 0;  // the facet of the complex the gap was found from
  double gap = 0.0;         // between the two faces' surfaces
  double size = 0.0;        // the sizing field's size there
  double fitting = 0.0;     // the size whose chords sag a quarter of the gap (see narrow_gaps)
};

// The facets of curved faces (neither planes nor discrete) that bound the outside and face
// a face of another region across it nearer than four times the sag of a chord of the
// sizing field's size on the face's sharper curvature, in facet order. The far wall is the
// first facet of a face bounding the outside that the ray from the facet's centroid along
// its normal into the outside meets within eight times the sag, where that facet faces it
// (its normal into the outside within 60 degrees of opposite) and bounds another region
// (with `own_region`, the facet's own region instead: a pin touching the wall of its pocket);
// the gap is measured between the two faces' surfaces, along the ray. Left out are surfaces
// that cross each other where their facets keep apart: chords that follow them more
// closely only cross more. The fitting size is never below a sixteenth of the size there,
// which bounds the mesh that a gap closing towards a contact asks for.
std::vector<GapWall> narrow_gaps(const brep::Model& model, const DomainTree& tree, bool own_region = false);

}  // namespace tolvex::tet
