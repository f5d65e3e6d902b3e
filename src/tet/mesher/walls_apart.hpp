#pragma once
// Whether a mesh of the sizes asked can follow the hairs the assembly found between the
// walls of two bodies (TaggedPlc::apart): walls on one surface a hair apart, where a face
// ends in the hair, a region fills it or two curved walls both bound regions across it, and
// corners reaching a hair through a wall. A hair a mesh cannot follow ends the run before
// any mesh is made, with what would mesh it; one it can follow is meshed.

#include <optional>

#include "tet/mesher/error.hpp"

namespace tolvex::brep {
class Model;
}

namespace tolvex::tet {

struct MeshParams;

// How many times the hair's width a size may be and still follow a face that ends in the
// hair, a layer that fills it or a tip that reaches through a wall: its elements stand
// across the hair, slivers a thousandth as thick as they are long, which the volume fill
// still places. A tenth of that, kAcrossHair, is the size advised: elements a tenth as thick
// as they are long, as the slivers at the ends of a sensible mesh are.
inline constexpr double kFollowHair = 1000.0;
inline constexpr double kAcrossHair = 10.0;

// How many times the size whose chords sag a quarter of a gap between two curved walls the
// asked size may be: up to it, the run meshes the walls at the finer size the gap fits
// where their meshes first cross (see mesh_across_gaps); further, no run of a sensible
// length keeps the two apart.
inline constexpr double kGapRefine = 8.0;

// The first of the model's hairs that a mesh of `params` (the sizes asked, before any cap
// the run derives) cannot follow, as WallsApart: by the size asked at its middle on the
// two walls' faces (asked_size), against the size that follows it: for a gap between two
// curved walls kGapRefine times the size whose chords sag a quarter of it, otherwise
// kFollowHair times its width (and for curved walls no more than the former). Past 1e-6 of
// the model's size only gaps and layers are judged. Where the facets of one curved wall
// stray across a gap, or a hair within 1e-6 of the size, or the walls bend more sharply than
// the hair is wide, no size follows it. None where every hair can be followed.
std::optional<MeshError> walls_apart_fault(const brep::Model& model, const MeshParams& params);

}  // namespace tolvex::tet
