#pragma once
// The regions on the two sides of one piece of the assembled arrangement. The piece is
// stood for by one exact point strictly inside it, and the solids are asked from the
// last to the first: the first solid that claims a side keeps it, so a solid listed
// later owns what it overlaps and a void listed later empties it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "csg/arrange.hpp"
#include "csg/classify.hpp"
#include "csg/tri.hpp"
#include "exact/proj.hpp"
#include "geom/scene/plc.hpp"

namespace tolvex::geom {

struct Scene;

// Where one arrangement input came from.
struct Src {
  std::optional<std::uint64_t> solid;  // none for a sheet
  FaceTag tag = 0;                     // 0 for a solid
  SurfaceRef surface = 0;              // already shifted into the complex's surface_kinds
};

// The solids' padded boxes in a uniform grid (at most 64 cells per axis), so that a
// piece asks only the solids whose box holds its point instead of testing every box: a
// scene of many small solids tests each piece against a handful. Immutable once built.
class SolidBoxes {
 public:
  static SolidBoxes build(const std::vector<csg::Box6>& boxes);
  // The indices of the boxes that hold p (boundary included), descending, into out.
  void holding(const Vec3& p, std::vector<std::uint32_t>& out) const;
  // The indices of the boxes that meet the box [lo, hi] (touching included), descending
  // and distinct, into out: every box that holds a point of [lo, hi] among them.
  void meeting(const Vec3& lo, const Vec3& hi, std::vector<std::uint32_t>& out) const;

 private:
  std::size_t cell(const Vec3& p) const;
  std::vector<csg::Box6> boxes_;
  std::vector<std::vector<std::uint32_t>> cells_;  // each ascending
  Vec3 origin_{0.0, 0.0, 0.0};
  Vec3 size_{1.0, 1.0, 1.0};
  std::size_t k_ = 1;
};

// One facet's points in its representative triangle's projection, made by the first of
// its pieces that asks and then copied by every piece (each copy fills its own exact form).
struct FacetForms {
  std::once_flag once;
  std::vector<exact::Projected> forms;
};

// The shared, read-only inputs of every classification of one assembly.
struct SideInputs {
  const csg::Arrangement* arrangement = nullptr;
  const std::vector<Src>* srcs = nullptr;
  // Per input: a triangle of the facet with its orientation, standing for its plane.
  const std::vector<csg::Tri>* reps = nullptr;
  const Scene* scene = nullptr;
  const std::vector<csg::TriBoxes>* tri_boxes = nullptr;  // per solid
  csg::Box6 bounds{};                                    // all input triangles
  const std::vector<csg::Box6>* padded = nullptr;        // per solid
  // The grid of the padded boxes; without it, each piece tests every solid's box.
  const SolidBoxes* solid_boxes = nullptr;
  // Per input, the nearest doubles of each point of its triangulation (none for a point
  // without position), computed once for all the pieces that share the point; without
  // it, each piece rounds its own corners.
  const std::vector<std::vector<std::optional<Vec3>>>* approx = nullptr;
  // Per input, when known beforehand, the pair of winding_beside of its own solid for
  // every piece of it; none where each piece asks for itself.
  const std::vector<std::optional<std::pair<std::int64_t, std::int64_t>>>* own_winding = nullptr;
  // Per input, its points' projected forms, made on first use; without it, each piece
  // projects its own corners.
  std::vector<FacetForms>* forms = nullptr;
};

// The pair of winding_beside of input f's own solid at triangle t of its triangulation;
// f comes from a solid.
std::pair<std::int64_t, std::int64_t> own_winding(std::size_t f, std::size_t t, const SideInputs& in);

// (region on side 0, region on side 1) of triangle t of input f's triangulation. Side 0
// is the one (b - a) × (c - a) of the facet's triangle points to; an unclaimed side is 0.
// When given, heard receives the winding numbers of f's own solid if the piece worked
// them out (own_winding's pair).
std::array<RegionTag, 2> classify_sides(std::size_t f, std::size_t t, const SideInputs& in,
                                        std::optional<std::pair<std::int64_t, std::int64_t>>* heard = nullptr);

}  // namespace tolvex::geom
