#pragma once
// Walls of one region that face each other across a thin void. Where two faces of a
// region touch tangentially with the void between them (a pin standing against the wall
// of its pocket, the two horns of a crescent), the void narrows as the square of the
// distance from the contact, faster than any mesh of the two walls can follow: a triangle
// of one wall near the contact holds points of the other wall inside its circumsphere at
// every size, and splitting it only moves the conflict closer to the contact, while rows
// spaced unequally on the two walls come to cross through the void. What the region's
// tetrahedralization can keep there is two walls whose points face each other in pairs:
// the void between them is then a thin layer of tetrahedra outside the region, and each
// wall's triangles have empty spheres on their own side. The round edits give each point
// of one wall that conflicts with the other wall its partner, the other wall's point
// facing it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "tet/boundary.hpp"
#include "tet/surface/face_mesh.hpp"

namespace tolvex::brep {
struct Brep;
}

namespace tolvex::tet::surface {

class FacingWalls {
 public:
  // `face_vertices`: per face, the model vertices touching it, ascending. With `inside`
  // the walls of a thin part of a region itself face each other too: two faces that touch
  // tangentially with the region between them (the horn of a crescent that is meshed),
  // whose points the region's own tetrahedralization must keep apart.
  FacingWalls(const Boundary& boundary, const brep::Brep& brep,
              const std::vector<std::vector<std::uint32_t>>& face_vertices, bool inside = false);

  // The normal (as the face orients it, not of unit length) of a triangle of face f on
  // the boundary points a and b; none when the face has no such triangle.
  std::optional<Point> normal_on(std::size_t f, std::uint32_t a, std::uint32_t b) const;

  // Whether boundary point q lies across a thin void from face f at `foot`, the point of
  // f facing it; `normal` is that of f's triangle there, as the face orients it. So it is
  // when another face g at q touches f at a model vertex (the walls of a void that closes
  // in to a contact, not those of a slot, however narrow) and bounds a region r that f
  // bounds on one side only, the two faces turn their r sides away from each other (the
  // normals of f's triangle and of a triangle of g at q, each turned to r, within about
  // 25 degrees of opposite), and q lies on the side of f away from r and foot on the side
  // of g away from r (with `inside`, also: q lies on the side of f toward r and foot on
  // the side of g toward r).
  bool across(std::size_t f, const Point& normal, const Point& foot, std::uint32_t q) const {
    return facing(f, normal, foot, q).has_value();
  }

  // As across, the cosine of the angle between the two walls' normals turned to r (the
  // least of those of g's triangles at q that qualify): near -1 where the walls run
  // parallel, as they do beside a tangent contact; none where q is not across.
  std::optional<double> facing(std::size_t f, const Point& normal, const Point& foot, std::uint32_t q) const;

  // Whether boundary point q lies on a model edge (a model vertex or a sample of an
  // edge's chain).
  bool chained(std::uint32_t q) const { return q < chained_.size() && chained_[q]; }

 private:
  bool touch(std::size_t f, std::size_t g) const;

  const Boundary& boundary_;
  const brep::Brep& brep_;
  const std::vector<std::vector<std::uint32_t>>& face_vertices_;
  // Per boundary point, the (face, triangle) pairs that use it: those of point p are
  // uses_[start_[p] .. start_[p + 1]).
  std::vector<std::size_t> start_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> uses_;
  std::vector<bool> chained_;
  bool inside_ = false;
};

}  // namespace tolvex::tet::surface
