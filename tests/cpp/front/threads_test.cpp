// The files a mesh run writes do not depend on the number of threads it ran on.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "builder.hpp"
#include "front/geometry.hpp"
#include "geom/build/prim.hpp"
#include "platform/parallel.hpp"
#include "read_all.hpp"
#include "topo/export.hpp"

namespace tolvex::front {
namespace {

using testing::add_box;
using testing::ok;
using tolvex::testing::read_all;

// The MSH and VTU files of one run of the model on `threads` threads.
std::pair<std::string, std::string> files(std::size_t threads) {
  // The limit lives until the function returns, so the meshing and both file writes run on
  // `threads` threads.
  ThreadLimit limit(threads);
  // Two unit boxes that share the face x = 1, with a 32-segment frustum set inside the first one
  // (x and y 0.2 to 0.8, z 0.2 to 0.8), so the model has a shared face, curved sides and a
  // labelled solid.
  Geometry g = ok(Geometry::make(0.12, std::nullopt));
  add_box(g, {0, 0, 0}, {1, 1, 1});
  add_box(g, {1, 0, 0}, {2, 1, 1});
  ok(g.add_faceted(ok(geom::frustum({0.5, 0.5, 0.2}, {0, 0, 0.6}, 32, 0.3, 0.3)), {"side", "bottom", "top"},
                   std::nullopt, false));
  g.label_solid(2, "core");
  const Mesh m = ok(g.mesh(MeshOptions{}));
  const topo::Parts parts = topo::Parts::of(m.mesh);
  // The pid and the thread count make each name distinct, so parallel test processes and the three
  // runs of one process never write the same files.
  const auto base = std::filesystem::temp_directory_path() /
                    ("tolvex_threads_" + std::to_string(::getpid()) + "_" + std::to_string(threads));
  ok(topo::write_msh_file((base.string() + ".msh"), parts, ok(m.labels.msh_names(true, m.mesh.faces))));
  ok(topo::write_vtu_file((base.string() + ".vtu"), parts));
  // Both files are read into memory before they are removed, and these copies are what gets
  // compared.
  std::pair<std::string, std::string> out{read_all(base.string() + ".msh"), read_all(base.string() + ".vtu")};
  std::filesystem::remove(base.string() + ".msh");
  std::filesystem::remove(base.string() + ".vtu");
  return out;
}

TEST(MeshRunFiles, MshAndVtuAreByteIdenticalOnOneTwoAndEightThreads) {
  const auto one = files(1);
  // A run that wrote almost nothing would make the equality trivial, so each one-thread file must
  // pass 1000 bytes first.
  ASSERT_GT(one.first.size(), 1000u);
  ASSERT_GT(one.second.size(), 1000u);
  for (std::size_t threads : {2, 8}) {
    const auto many = files(threads);
    // Uses == inside EXPECT_TRUE rather than EXPECT_EQ, so a mismatch prints only the short
    // message and not two whole files.
    EXPECT_TRUE(many.first == one.first) << threads << " threads: the MSH file differs";
    EXPECT_TRUE(many.second == one.second) << threads << " threads: the VTU file differs";
  }
}

}  // namespace
}  // namespace tolvex::front
