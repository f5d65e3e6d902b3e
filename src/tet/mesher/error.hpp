#pragma once
// Why a model cannot be meshed: its surface could not be meshed, one of its regions is
// not closed, one of its regions cannot be filled with tetrahedra, its finished mesh is
// no mesh to hand out (a flat or inverted tetrahedron, tetrahedra that overlap, faces
// that cross or lie inside tetrahedra), the walls of two of its solids lie a hair apart
// with their facets crossing, the walls of two solids of one region meet more grazing than
// their facets can follow, or the walls of two solids on one surface lie a hair apart. The
// short display text is what the run log shows; the explanation is what the user reads,
// naming the face or region, where it is and what to repair. Both texts are fixed word for
// word.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "geom/scene/plc.hpp"
#include "platform/fmt.hpp"
#include "tet/mesher/facets_across_gap.hpp"
#include "tet/mesher/thin_walls.hpp"
#include "tet/surface/result.hpp"
#include "tet/volume/cdt.hpp"

namespace tolvex::brep {
class Model;
}

namespace tolvex::tet {

struct MeshError {
  struct SurfaceFailed {
    surface::BoundaryError error;
    friend bool operator==(const SurfaceFailed&, const SurfaceFailed&) = default;
  };
  // A region whose boundary triangles leave edges open; `at` is the smaller point of the
  // first open edge.
  struct NotClosed {
    std::uint32_t region = 0;
    std::size_t open_edges = 0;
    std::array<double, 3> at{};
    friend bool operator==(const NotClosed&, const NotClosed&) = default;
  };
  // A region whose constrained tetrahedralization found no apex for an open face.
  struct NotFilled {
    std::uint32_t region = 0;
    volume::CdtError cause;
    friend bool operator==(const NotFilled& a, const NotFilled& b) {
      return a.region == b.region && a.cause.face == b.cause.face && a.cause.at == b.cause.at;
    }
  };

  // A region whose finished mesh is no mesh to hand out: it holds flat or inverted
  // tetrahedra (`at` the centroid of the first), triangles on more than two tetrahedra,
  // tetrahedra on one side of the triangle they share, boundary triangles its tetrahedra
  // do not match, triangles towards the outside that cross faces of another region or
  // faces towards the outside of their own, or that lie inside other tetrahedra (`at` the
  // triangle's centroid), or, in a surface-only mesh, boundary edges on more than two
  // of its triangles (`at` the edge's smaller point). `count` is the region's number of
  // such elements. When the first flat or inverted tetrahedron is flat, not inverted: its
  // shortest edge and the mesh size at `at` (else 0), which tell geometry finer than the
  // mesh can follow from a fault of the mesher.
  struct NotFinished {
    enum class Fault : std::uint8_t { Flat, SharedTriangle, Overlap, SharedEdge, Unmatched, Crossing, Folded, Covered };
    std::uint32_t region = 0;
    std::size_t count = 0;
    std::array<double, 3> at{};
    Fault fault = Fault::Flat;
    double shortest = 0.0;
    double size = 0.0;
    // Of a flat tetrahedron that is not inverted: how thin it is (its least height), which
    // tells faces nearly touching across it where no edge of it is short.
    double thickness = 0.0;
    friend bool operator==(const NotFinished&, const NotFinished&) = default;
  };

  // Walls of two solids on nearly one surface whose facets stray across the hair between
  // them (`cause`): found before any mesh is made where the sizing field would follow that
  // hair, or where a first run failed. The faces' meshes lie on the two surfaces and stand
  // in the wrong order there at every size.
  struct WallsCross {
    FacetsAcrossGap cause;
    friend bool operator==(const WallsCross&, const WallsCross&) = default;
  };

  // Walls of two solids of one region that touch, or cross at so small an angle, that their
  // facets were left crossing other than their surfaces do (`contact`, one of the
  // assembly's grazing contacts), where a run failed: no run of the surface rounds, finer
  // sizes or a hold on folds gives their meshes the crossing the facets lack.
  struct GrazingWalls {
    geom::GrazingContact contact;
    friend bool operator==(const GrazingWalls&, const GrazingWalls&) = default;
  };

  // Walls of two bodies on one plane, cylinder, cone, sphere or torus, or a corner of one on
  // the wall of another, that lie a hair apart (`walls`, one of the assembly's): too far
  // apart to be taken for one wall, too close for a mesh of the sizes asked there to follow
  // the hair between them. Told before any mesh is made, with the size asked there
  // (`size`), the size that follows the hair (`fitting`, 0 where none does: the facets of
  // one wall stray across the hair, or the walls bend more sharply than it is wide) and how
  // far apart the asked size would follow them (`enough`).
  struct WallsApart {
    geom::WallsApart walls;
    double size = 0.0;     // the size asked where the two face each other
    double fitting = 0.0;  // the size advised on the faces there; 0 where none is
    double enough = 0.0;   // how far apart the two would have to lie for the asked size
    double follows = 0.0;  // the largest size asked there that follows the hair; 0 where none does
    friend bool operator==(const WallsApart&, const WallsApart&) = default;
  };

  // A region whose mesh holds less than its solids enclose, by more than the chords of its
  // curved walls cut off at the sizes of the run (short_regions): the first solid of the
  // scene in it, how much it encloses and holds, where, why, and the size on a curved face
  // of it (`face`) that keeps it (0 where none is known), with what became of a run at that
  // size: not made, its sizes asking for more than a run again may make; made, and it did
  // not keep the region; or refused, `refusal` the refusal's short text.
  struct VolumeShort {
    enum class Cause : std::uint8_t {
      Thin,   // its curved walls lie closer together than the chords of the sizes sag
      Lost,   // it lacks more than its chords cut off
      Given,  // the assembly gave it to the solids beside it
    };
    enum class Run : std::uint8_t { NotMade, Made, Refused };
    std::uint32_t region = 0;
    std::uint32_t solid = 0;
    double enclosed = 0.0;
    double meshed = 0.0;
    std::array<double, 3> at{};
    Cause cause = Cause::Thin;
    std::uint32_t face = 0;
    double size = 0.0;
    Run run = Run::Made;
    std::string refusal;
    friend bool operator==(const VolumeShort&, const VolumeShort&) = default;
  };

  // Curved walls of a region closer together than the chords of the sizes asked there sag
  // (`walls`, those of thin_curved_walls that sag through, on the faces where a run failed),
  // and that run's own refusal (`failure`, its short text, `at` where it failed): the
  // faces' triangles reach through the layer, no edit of the surface at those sizes mends
  // them, and the text of the failure names neither the far wall nor the size that would
  // follow it. Where the run made a mesh whose tetrahedra across the layer lie flat, `flat`
  // is the least dihedral angle among them in degrees and `at` that tetrahedron's centroid.
  struct ThinWalls {
    std::vector<ThinWall> walls;
    std::string failure;
    std::array<double, 3> at{};
    std::optional<double> flat;
    friend bool operator==(const ThinWalls&, const ThinWalls&) = default;
  };

  // The order of the alternatives is data: the index of `kind` is the error's tag.
  using Kind = std::variant<SurfaceFailed, NotClosed, NotFilled, NotFinished, WallsCross, GrazingWalls, WallsApart,
                            VolumeShort, ThinWalls>;
  enum Tag : std::uint8_t {
    kSurfaceFailed = 0,
    kNotClosed,
    kNotFilled,
    kNotFinished,
    kWallsCross,
    kGrazingWalls,
    kWallsApart,
    kVolumeShort,
    kThinWalls
  };
  static_assert(std::variant_size_v<Kind> == kThinWalls + 1);

  Kind kind;

  template <class K>
    requires std::is_constructible_v<Kind, K&&>
  MeshError(K&& k) : kind(std::forward<K>(k)) {}  // NOLINT: a variant converts implicitly

  Tag tag() const { return static_cast<Tag>(kind.index()); }
  template <class K>
  const K* as() const {
    return std::get_if<K>(&kind);
  }

  // The short text:
  //   SurfaceFailed  the surface error's own text
  //   NotClosed      "region {} is not closed ({} open edges, one at {:?})"
  //   NotFilled      "region {}: no apex for the open face {:?} at {:?}"
  //   NotFinished    "region {}: {} flat or inverted tetrahedra left by finishing, one at {:?}",
  //                  and for its other faults "region {}: {} triangles on more than two
  //                  tetrahedra, one at {:?}", "region {}: {} triangles with both
  //                  tetrahedra on one side, one at {:?}", "region {}: {} edges on more than
  //                  two boundary triangles, one at {:?}", "region {}: {} boundary
  //                  triangles its tetrahedra do not match, one at {:?}", "region {}: {}
  //                  triangles towards the outside that cross faces of another region, one
  //                  at {:?}", "region {}: {} triangles towards the outside that cross its
  //                  own walls, one at {:?}", "region {}: {} triangles towards the outside
  //                  that lie inside other tetrahedra, one at {:?}"
  //   WallsCross     "faces {} and {} of two solids lie {:.3e} apart, closer than the facets of
  //                  face {} stray from its surface, at {:?}"
  //   GrazingWalls   "solids {} and {} of region {} cross at {:.3} degrees at {:?}, too
  //                  grazing for their facets", or where they touch or were found crossing
  //                  at no angle of 0.01 degrees or more, "solids {} and {} of region {} touch
  //                  or nearly touch at {:?}, too close for their facets"
  //   WallsApart     "walls of solid {} and solid {} on one {} lie {:.3e} apart at {:?}, a
  //                  gap", or where the bodies overlap there "..., an overlap", where they
  //                  meet side by side "..., a step", where a layer fills the hair "..., a
  //                  thin layer"; a sheet is "sheet {}"; a corner's "a corner of solid {} lies
  //                  {:.3e} into the {} of solid {} at {:?}"
  //   VolumeShort    "region {} (solid {}) holds {:.3e} of the {:.3e} its solids enclose, {:.1} % less, near
  //                  {:?}"
  //   ThinWalls      "faces {} and {} lie {:.3e} apart across region {}, where chords of the size {:.3e}
  //                  sag {:.3e}: {}", the last the failure's text; of the first wall
  std::string display() const;

  // The user-facing explanation against the model the error came from; every text begins
  // "cannot mesh". Faces are described by id, carrier kind and the centroid of their first
  // facet; an id the model does not have is described as "face {} (?)". `from_file` tells,
  // by solid index, the solids read from a STEP, STL or OBJ file: a face of such a solid
  // that is degenerate or crosses itself is to be checked in the CAD that drew it, while a
  // face of a solid built from the library's shapes, or of a sheet, is to be changed
  // through its dimensions or its size.
  std::string explain(const brep::Model& model, const std::vector<bool>& from_file = {}) const;

  friend bool operator==(const MeshError&, const MeshError&) = default;
};

// The display text, for use inside other messages.
void format_value(std::string& out, const MeshError& error, const FormatSpec& spec);

}  // namespace tolvex::tet
