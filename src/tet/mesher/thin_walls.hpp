#pragma once
// Curved walls thinner than their chords sag. A face meshed at a size whose chords stand
// further off a curved face than the region behind it is thick cannot follow the wall:
// its triangles reach through to the other side or far out of it, the two sides' meshes
// come to cross or stand apart, and the region's volume comes out wrong by about the sag
// over the thickness (a tube of radius 20 with a wall 0.4 thick meshed at size 10 held a
// third more volume than it has). No edit of the surface mends that at the size asked,
// so the run says where and what size would do.

#include <cstdint>
#include <vector>

namespace tolvex::brep {
struct Model;
}

namespace tolvex::tet {

class DomainTree;

struct ThinWall {
  std::uint32_t face = 0;
  double thickness = 0.0;  // of the region behind the face, from the face's surface
  double size = 0.0;       // the sizing field's size there
  double sag = 0.0;        // of a chord of that size on the face's sharper curvature there
  double fitting = 0.0;    // the size whose chords sag half the thickness
};

// The curved faces (neither planes nor discrete) where a chord of the sizing field's size
// sags further off the face than the region behind it is thick, over at least a quarter
// of the face's area, one entry per face at its spot of the largest sag over thickness,
// ascending by face. The wall behind a facet of the face is the first facet of another
// face that the ray from the facet's centroid along its normal into a region it bounds
// meets within twice the sag, where that facet faces it across the region (its normal into
// the region within 60 degrees of opposite); the thickness is measured between the two
// faces' surfaces. The sag is that of the surface's larger curvature at the centroid.
std::vector<ThinWall> thin_curved_walls(const brep::Model& model, const DomainTree& tree);

// Records a warning (stage "mesher.walls") for each face of thin_curved_walls, naming the
// face, its thickness, the size and its sag, and the size that fits.
void warn_thin_curved_walls(const brep::Model& model, const DomainTree& tree);

}  // namespace tolvex::tet
