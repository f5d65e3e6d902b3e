#pragma once
// Whole models for the surface mesher's tests: solids built by the geometry kernel,
// assembled into a tagged complex and rebuilt as B-rep models, with their sizing field.

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <utility>
#include <vector>

#include "brep/build.hpp"
#include "brep/model.hpp"
#include "geom/build/prim.hpp"
#include "geom/build/profile.hpp"
#include "geom/scene/scene.hpp"
#include "geom/scene_fixtures.hpp"
#include "tet/params.hpp"
#include "tet/sizing/domain.hpp"

namespace tolvex::tet::surface::testing {

// The model of solids (each with its region; 0 makes a void that empties what it covers).
inline std::unique_ptr<const brep::Model> model_of(std::vector<std::pair<geom::Faceted, std::uint32_t>> solids) {
  auto plc = geom::testing::scene_of(std::move(solids)).try_assemble();
  EXPECT_TRUE(plc.has_value()) << (plc ? "" : plc.error().display());
  if (!plc) return nullptr;
  brep::Brep b = brep::build::from_plc(*plc);
  return std::make_unique<const brep::Model>(std::move(*plc), std::move(b));
}

inline std::unique_ptr<const brep::Model> box(const geom::Vec3& lo, const geom::Vec3& hi) {
  return model_of({{geom::solid_box(lo, hi).value(), 1}});
}

// The prism over a polygon with holes in the z = 0 plane, of height h.
inline std::unique_ptr<const brep::Model> prism(const std::vector<geom::Point2>& outer,
                                                const std::vector<geom::Ring>& holes, double h) {
  auto solid = geom::extrude_polygon(outer, holes, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, h});
  EXPECT_TRUE(solid.has_value());
  return model_of({{std::move(*solid), 1}});
}

// The L of two unit squares on a third, [0, 2] x [0, 2] without [1, 2] x [1, 2].
inline std::unique_ptr<const brep::Model> l_prism() { return prism({{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}}, {}, 1); }

// The box [0, 3] x [0, 3] x [0, 1] with the square hole [1, 2] x [1, 2] through it.
inline std::unique_ptr<const brep::Model> holed_box() {
  return prism({{0, 0}, {3, 0}, {3, 3}, {0, 3}}, {{{1, 1}, {2, 1}, {2, 2}, {1, 2}}}, 1);
}

// A prism over a pentagon with a notch, turned out of every axis plane: no face is
// axis-aligned.
inline std::unique_ptr<const brep::Model> tilted_prism() {
  const std::vector<geom::Point2> outer{{0, 0}, {2, 0}, {2.5, 1.2}, {1.2, 0.7}, {0.9, 2.1}, {-0.4, 1.1}};
  auto solid = geom::extrude_polygon(outer, {}, {0.1, 0.2, 0.3}, {0.36, 0.48, 0.8}, {0.8, -0.6, 0.0},
                                     {0.48, 0.64, -0.6});
  EXPECT_TRUE(solid.has_value()) << (solid ? "" : solid.error().message());
  return model_of({{std::move(*solid), 1}});
}

inline MeshParams sized(double h) {
  MeshParams p;
  p.maxh = h;
  return p;
}

}  // namespace tolvex::tet::surface::testing
