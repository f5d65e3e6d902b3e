#pragma once
// The models of the volume meshing benchmarks, built from the builder's primitives.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "brep/build.hpp"
#include "brep/model.hpp"
#include "geom/build/prim.hpp"
#include "geom/build/profile.hpp"
#include "geom/scene/scene.hpp"

namespace tolvex::bench {

// box (the unit cube), lprism (an L of three unit squares, height 1), two (two unit cubes
// sharing a face, one region each), cylinder (radius 0.5, height 1, 48 facets round) and
// cylbox (that cylinder standing on a 2 x 2 x 0.5 slab, one region each); none for any
// other name.
inline std::optional<geom::Scene> scene_of(const std::string& name) {
  geom::Scene scene;
  auto add = [&](std::expected<geom::Faceted, Error> solid, std::uint32_t region) {
    scene.solids.push_back(std::move(solid.value()));
    scene.regions.push_back(region);
  };
  if (name == "box") {
    add(geom::solid_box({0, 0, 0}, {1, 1, 1}), 1);
  } else if (name == "lprism") {
    const std::vector<geom::Point2> outer{{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}};
    add(geom::extrude_polygon(outer, {}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}), 1);
  } else if (name == "two") {
    add(geom::solid_box({0, 0, 0}, {1, 1, 1}), 1);
    add(geom::solid_box({1, 0, 0}, {2, 1, 1}), 2);
  } else if (name == "cylinder") {
    add(geom::frustum({0, 0, 0}, {0, 0, 1}, 48, 0.5, 0.5), 1);
  } else if (name == "cylbox") {
    add(geom::solid_box({-1, -1, -0.5}, {1, 1, 0}), 1);
    add(geom::frustum({0, 0, 0}, {0, 0, 1}, 48, 0.5, 0.5), 2);
  } else {
    return std::nullopt;
  }
  return scene;
}

// The scene assembled into the model the mesher reads (the model is neither copied nor
// moved, so it comes on the heap), or the assembly's error.
inline std::expected<std::unique_ptr<const brep::Model>, geom::AssembleError> model_of(const geom::Scene& scene) {
  auto plc = scene.try_assemble();
  if (!plc) return std::unexpected(std::move(plc.error()));
  brep::Brep b = brep::build::from_plc(*plc);
  return std::make_unique<const brep::Model>(std::move(*plc), std::move(b));
}

}  // namespace tolvex::bench
