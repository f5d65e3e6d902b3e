#pragma once
// Walls of two solids that face each other a hair apart, found on the complex itself,
// whatever surfaces they came from: the assembly measures the walls of one plane, cylinder,
// cone, sphere or torus and the corners on them, and a spline seat, a polygon rod in its
// polygon hole, two rods crossing or a tip through a ball reach the mesher past that list.
// Each is told as the assembly tells its own (geom::WallsApart), for the mesher to judge
// alike (walls_apart_fault).

#include <vector>

#include "geom/scene/plc.hpp"

namespace tolvex::brep {
class Model;
}

namespace tolvex::tet {

// The hairs between the faces of the model of two different solids, each measured on the
// faces' own surfaces, beside those the assembly told (model.plc.apart), which they leave
// alone:
// - two faces whose every point facing the other lies within 1e-4 of the model's size of
//   the other's surface, further than 1e-9 of it (one wall): a gap between them where they
//   bend, and a layer of the region between them, as the walls of one surface kind are;
// - a face of one solid that reaches into another solid's own region no deeper than that,
//   where their surfaces cross and a region fills the wedge outside both: at a grazing
//   angle (two rods crossing, two tubes side by side, sunk a hair into each other) a lens
//   the two overlap by, within 1e-6 of the size; at a steeper one a corner reaching into a
//   curved wall (a cone's tip sunk into a ball), or a tip, where the reaching surface has
//   no bend of its own (a cone's apex), into any wall.
// In the order of the faces. The corners where a lens met as it stands ends, which are met
// with it and left out, go to `stood` when given.
std::vector<geom::WallsApart> facing_walls(const brep::Model& model, std::vector<geom::WallsApart>* stood = nullptr);

}  // namespace tolvex::tet
