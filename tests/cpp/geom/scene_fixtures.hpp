#pragma once
// Scenes of solids and their assembly, for the tests of the assembly and of every layer
// that starts from an assembled complex.

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "geom/faceted.hpp"
#include "geom/scene/scene.hpp"

namespace tolvex::geom::testing {

// The scene of solids, each with its region (0 makes a void that empties what it covers).
inline Scene scene_of(std::vector<std::pair<Faceted, RegionTag>> solids) {
  Scene s;
  for (auto& [f, r] : solids) {
    s.solids.push_back(std::move(f));
    s.regions.push_back(r);
  }
  return s;
}

// The scene assembled; a failure fails the test and gives an empty complex.
inline TaggedPlc assembled(const Scene& s) {
  auto plc = s.try_assemble();
  EXPECT_TRUE(plc.has_value()) << (plc ? "" : plc.error().display());
  return plc ? std::move(*plc) : TaggedPlc{};
}

}  // namespace tolvex::geom::testing
