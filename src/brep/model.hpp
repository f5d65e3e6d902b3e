#pragma once
// The B-rep model of a geometry: the tagged complex, the boundary representation rebuilt
// from it and the facet index over its triangles, built on first use. Shared read-only by
// reference count across threads; only the index cell is filled later, once.

#include <array>
#include <cstddef>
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

  // What a later stage finds on the model alone, kept for every run of it (the mesher's
  // hairs between walls and their rules, which each run and each rescale of one asks for):
  // in each of kKeptSlots slots, what the first caller's `make` returns (a T); later
  // callers, concurrent ones included, get the same. A slot holds one type.
  static constexpr std::size_t kKeptSlots = 2;
  template <class T, class Make>
  const T& kept(std::size_t slot, Make&& make) const {
    std::call_once(kept_once_[slot], [&] { kept_[slot] = std::make_shared<const T>(make()); });
    return *static_cast<const T*>(kept_[slot].get());
  }

 private:
  mutable std::once_flag index_once_;
  mutable std::shared_ptr<const FacetBvh> facet_index_;
  mutable std::array<std::once_flag, kKeptSlots> kept_once_;
  mutable std::array<std::shared_ptr<const void>, kKeptSlots> kept_;
};

}  // namespace tolvex::brep
