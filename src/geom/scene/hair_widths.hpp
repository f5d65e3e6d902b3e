#pragma once
// The widths of the rule of walls a hair apart, as fractions of the model's size wherever it
// stands: the assembly measures the walls of one surface kind with them, and the mesher the
// walls of the complex that face each other whatever their surfaces.

#include <array>

namespace tolvex::geom {

// Fractions of the model's size: walls this close are one wall, as the shared contacts take
// two round walls for one; walls a hair apart ask for elements a millionth of the model
// across where a mesh follows them, which no mesh of a sensible size has; further apart, a
// gap between two curved walls that both bound regions needs chords that sag less than it,
// and a gap with a face in it or a layer filling it elements a thousandth as long, which a
// ten-thousandth of the model already rules out at most sizes.
inline constexpr double kOneWall = 1e-9;
inline constexpr double kHair = 1e-6;
inline constexpr double kMeasured = 1e-4;

// The widths for a model whose triangle corners span [lo, hi]: fractions of its size, the
// box's diagonal; and never below the snap's tolerance, which is what the rounding of the
// coordinates asks far from the origin: walls that agree to it are the snap's and the
// shared contacts'.
struct HairWidths {
  double tol = 0.0;
  double size = 0.0;      // the diagonal of the corners' box
  double one = 0.0;       // within it, one wall
  double hair = 0.0;      // within it, a hair a mesh may have to follow
  double bound = 0.0;     // within it, walls and corners are measured and their hairs told
  // Within it too, the bound and one wall's width past it, so that two walls written at
  // the bound (a rod 1e-4 of the size off its tube's wall) are told whichever way the
  // rounding of their coordinates puts them. An edge or corners written there are told
  // for the mesh to meet as they stand: a cube's edge at the bound over a plate meshes
  // standing at some poses and sizes, and the rule would refuse them all.
  double measured = 0.0;
  bool rounding = false;  // whether `one` is the snap's, above kOneWall of the size
};

HairWidths hair_widths(const std::array<double, 3>& lo, const std::array<double, 3>& hi);

}  // namespace tolvex::geom
