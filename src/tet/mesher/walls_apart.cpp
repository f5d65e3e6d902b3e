#include "tet/mesher/walls_apart.hpp"

#include <array>
#include <cmath>

#include "brep/model.hpp"
#include "tet/params.hpp"
#include "tet/sizing/domain.hpp"

namespace tolvex::tet {

std::optional<MeshError> walls_apart_fault(const brep::Model& model, const MeshParams& params) {
  using Between = geom::WallsApart::Between;
  for (const geom::WallsApart& w : model.plc.apart) {
    const bool bent = !w.corner && std::isfinite(w.radius);
    const bool gap = bent && w.between == Between::Gap;
    // Past the hair of walls of every kind, only a gap (between two curved walls, or with a
    // face in it) and a layer are judged here: an overlap or a step that far apart the mesher
    // meets as it stands.
    if (!w.hair && w.between != Between::Gap && w.between != Between::Thin) continue;
    const std::array<std::uint32_t, 2> surfaces{w.surface, w.other_surface};
    const double h = asked_size(model, params, w.at, surfaces);
    MeshError::WallsApart error{w, h, 0.0, 0.0};
    // The facets of one wall stray across the hair: the complex holds the two in the other
    // order there, and no size mends that.
    if (w.across > 0.0) {
      error.enough = 2.0 * w.across;
      return MeshError(std::move(error));
    }
    // Where the walls bend more sharply than the hair is wide (at the apex of a cone), no
    // chord keeps two meshes of them apart.
    if (bent && !(w.radius > w.apart)) {
      error.enough = h;
      return MeshError(std::move(error));
    }
    // The size whose chords sag a quarter of the hair, where the walls are curved: two meshes
    // of the walls then keep half of it between them.
    const double sagging = bent ? std::sqrt(2.0 * w.radius * w.apart) : kUnbounded;
    const double bent_enough = bent ? h * h / (2.0 * w.radius) : 0.0;
    bool follows = false;
    if (gap) {
      error.fitting = sagging;
      error.enough = bent_enough;
      follows = h <= kGapRefine * sagging;
    } else {
      error.fitting = std::fmin(kAcrossHair * w.apart, sagging);
      error.enough = std::fmax(h / kAcrossHair, bent_enough);
      // A hair written as a round number (a rod 1e-4 off its floor) is measured to its
      // rounding either side of it: a millionth more keeps it on the side it was written.
      follows = h <= std::fmin(kFollowHair * w.apart * (1.0 + 1e-6), kGapRefine * sagging);
    }
    if (!follows) return MeshError(std::move(error));
  }
  return std::nullopt;
}

}  // namespace tolvex::tet
