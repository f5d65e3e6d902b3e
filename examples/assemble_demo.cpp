// The capabilities of the C++ core that Python does not reach yet: a box crossed by a
// cylinder, with a spherical void inside the box, assembled exactly into one tagged
// complex. The run log prints live from the level TOLVEX_LOG names.

#include <cstdio>

#include "exact/log.hpp"
#include "geom/build/prim.hpp"
#include "geom/scene/scene.hpp"
#include "platform/fmt.hpp"

int main() {
  namespace log = tolvex::exact::log;
  using namespace tolvex::geom;
  log::clear();

  auto box = solid_box({0, 0, 0}, {2, 1, 1});
  auto cylinder = frustum({1, 0.5, -0.5}, {0, 0, 2}, 48, 0.3, 0.3);
  auto ball = icosphere({0.4, 0.5, 0.5}, 2, 0.2);
  if (!box || !cylinder || !ball) {
    std::fprintf(stderr, "a builder failed\n");
    return 1;
  }
  Scene scene;
  scene.solids = {*box, *cylinder, *ball};
  scene.regions = {1, 2, 0};  // the ball is a void: it empties what it overlaps
  scene.last_region = 2;

  log::StageTimer total("assemble.total");
  auto plc = scene.try_assemble();
  if (!plc) {
    std::fprintf(stderr, "%s\n", plc.error().display().c_str());
    return 1;
  }
  std::printf("complex: %zu vertices, %zu triangles, %zu feature edges, %zu corners, %zu surface kinds\n",
              plc->vertices.size(), plc->triangles.size(), plc->features.size(), plc->corners.size(),
              plc->surface_kinds.size());
  for (const auto& [region, thickness] : plc->region_thickness()) {
    std::printf("region %u: thickness %s\n", region, tolvex::show_fixed(thickness, 4).c_str());
  }
  return 0;
}
