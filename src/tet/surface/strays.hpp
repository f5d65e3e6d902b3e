#pragma once
// Points a face's carrier surface puts beyond another face. The facets of the model never
// cross, but the carriers over them can: where two faces touch tangentially, their facets
// part a little away from the contact (each sags by its chord tolerance) while their
// surfaces have already run through each other, so the assembly keeps both faces over a
// lens the exact surfaces no longer enclose. A point of one face lifted onto its carrier
// there lies inside the solid behind the other face, and the two faces' meshes cross
// however finely they are split. Such a point stays on its own facets instead, where the
// faces keep apart as the assembly left them.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "tet/surface/face_mesh.hpp"

namespace tolvex::brep {
class Model;
class FacetBvh;
}  // namespace tolvex::brep

namespace tolvex::tet::surface {

class Strays {
 public:
  explicit Strays(const brep::Model& model);

  // q, a point of face f on its carrier; or that point of f's facets nearest q, when the
  // way from there to q passes through a facet of another face g, or when q lies on the
  // other side of g's carrier than the facet point of g's facets, g being about as near
  // q as f's own facets are.
  Point settle(std::size_t f, const Point& q) const;

 private:
  // The normal of triangle t (not of unit length) turned to the front region of its face.
  Point front_normal(std::uint32_t t) const;

  const brep::Model& model_;
  std::shared_ptr<const brep::FacetBvh> index_;
  std::vector<std::uint32_t> face_of_;  // per triangle of the complex, its face
  double tol_ = 0.0;
};

}  // namespace tolvex::tet::surface
