#pragma once
// The scene of one model: closed solids with their region numbers and tagged open sheets,
// and its assembly into one exact tagged complex. Every face is cut against every other
// face exactly, every piece learns the regions on its two sides (a solid listed later
// owns what it overlaps, a void listed later empties it), and only then are the vertices
// rounded and welded.

#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "geom/faceted.hpp"
#include "geom/scene/plc.hpp"

namespace tolvex::geom {

// Why a scene does not assemble: the arrangement failure of one facet, naming the solid
// (by its index in the scene) or the sheet (by its tag) the facet came from.
struct AssembleError {
  enum class Kind : std::uint8_t { Sheet, Solid };
  Kind kind = Kind::Solid;
  // The sheet's tag or the solid's index.
  std::uint64_t id = 0;
  std::string message;

  static AssembleError sheet(FaceTag tag, std::string message) {
    return {Kind::Sheet, tag, std::move(message)};
  }
  static AssembleError solid(std::uint64_t index, std::string message) {
    return {Kind::Solid, index, std::move(message)};
  }
  // "sheet {tag} does not assemble: {message}" or "solid {index} does not assemble: {message}".
  std::string display() const;
};

struct Scene {
  std::vector<Faceted> solids;  // closed, outward oriented
  std::vector<RegionTag> regions;  // one per solid; 0 for a void
  std::vector<std::pair<Faceted, FaceTag>> sheets;
  // The last region number handed out; carried along, never read by the assembly.
  std::uint32_t last_region = 0;

  // Snaps nearly equal coordinates, assembles exactly and warns (run-log event in stage
  // "assemble") when triangles of the complex meet improperly. With
  // `grazing_across_regions`, the curved facets of solids of two regions that pass each
  // other at a grazing angle are refined towards their surfaces as those of one region are.
  std::expected<TaggedPlc, AssembleError> try_assemble(bool grazing_across_regions = false) const;

  // A copy in which coordinate values that lie within 1e-12 of the scene's diagonal (or of
  // its largest coordinate, when that is larger) of each other, and that at least three
  // distinct points share, move to one common value per axis; where such nearly equal
  // values come from two solids or sheets, a value that one or two points hold joins the
  // most shared one within that tolerance.
  Scene snapped() const;

  // The exact assembly of a (snapped) scene. Faces that the rounding to doubles lays onto
  // each other are stacked into one by the regions the exact arrangement gave them, and
  // the pockets it flattens to within the weld tolerance go; a region whose boundary the
  // rounding still leaves open is the error of the solid (or sheet) of a triangle on the
  // opening.
  std::expected<TaggedPlc, AssembleError> assemble_exact() const;
};

}  // namespace tolvex::geom
