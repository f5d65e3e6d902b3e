#pragma once
// The B-rep model of a geometry: the tagged complex, the boundary representation rebuilt
// from it and the facet index over its triangles, built on first use. Shared read-only by
// reference count across threads; only the index cell is filled later, once.

#include <memory>
#include <mutex>

#include "brep/brep.hpp"
#include "geom/scene/plc.hpp"

namespace tolvex::brep {

class FacetBvh;

class Model {
 public:
  Model(geom::TaggedPlc plc_in, Brep brep_in) : plc(std::move(plc_in)), brep(std::move(brep_in)) {}
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;

  const geom::TaggedPlc plc;
  const Brep brep;

  // The facet index over every triangle of the complex, in triangle order (its facet ids
  // are triangle ids). The first caller builds it; concurrent first callers wait for it,
  // and all get the same pointer.
  std::shared_ptr<const FacetBvh> index() const;

 private:
  mutable std::once_flag index_once_;
  mutable std::shared_ptr<const FacetBvh> facet_index_;
};

}  // namespace tolvex::brep
