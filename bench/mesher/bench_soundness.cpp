// Speed of the last check of a run on finished meshes: the whole of finished_fault, and
// its two geometric parts alone, crossing_fault (faces towards the outside that cross) and
// covered_fault (faces towards the outside that lie inside tetrahedra), on the whole pool
// and on one thread, the best of a few repeats each. The meshes come from files that
// run_soundness.py writes from tolvex results, so that any mesh a user can make, a STEP
// part's too, can be timed.
//
// Usage: bench_soundness FILE [REPEATS = 3]
// FILE: "TVXMESH1", then the counts of points, tetrahedra and faces as u64, then the points
// (f64 x 3), the tetrahedra (u32 x 4), their regions (u32), the faces (u32 x 3) and their
// regions (u32 x 2), little-endian.
// Prints one line of "key value" pairs: tets, faces, then "NAME seconds" for each check and
// thread count, and the fault each check found ("none" for a sound mesh).

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/fmt.hpp"
#include "platform/parallel.hpp"
#include "tet/finish/complex.hpp"
#include "tet/mesher/soundness.hpp"

namespace {

using namespace tolvex;
using Clock = std::chrono::steady_clock;

template <class T>
bool read(std::ifstream& in, std::vector<T>& v, std::uint64_t n) {
  v.resize(n);
  in.read(reinterpret_cast<char*>(v.data()), static_cast<std::streamsize>(n * sizeof(T)));
  return static_cast<bool>(in);
}

std::optional<tet::finish::Complex> load(const char* path) {
  std::ifstream in(path, std::ios::binary);
  char magic[8];
  std::array<std::uint64_t, 3> n{};
  in.read(magic, 8);
  in.read(reinterpret_cast<char*>(n.data()), sizeof(n));
  if (!in || std::memcmp(magic, "TVXMESH1", 8) != 0) return std::nullopt;
  tet::finish::Complex c;
  std::vector<std::uint32_t> face_corners, face_regions;
  if (!read(in, c.points, n[0]) || !read(in, c.tets, n[1]) || !read(in, c.tet_regions, n[1]) ||
      !read(in, face_corners, 3 * n[2]) || !read(in, face_regions, 2 * n[2])) {
    return std::nullopt;
  }
  c.point_class.assign(c.points.size(), tet::PointClass::interior());
  for (std::uint64_t f = 0; f < n[2]; ++f) {
    c.faces.push_back({{face_regions[2 * f], face_regions[2 * f + 1]},
                       {face_corners[3 * f], face_corners[3 * f + 1], face_corners[3 * f + 2]},
                       0});
  }
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: bench_soundness FILE [REPEATS]\n");
    return 2;
  }
  const int repeats = argc == 3 ? std::max(1, std::atoi(argv[2])) : 3;
  const auto c = load(argv[1]);
  if (!c) {
    std::fprintf(stderr, "bench_soundness: cannot read %s\n", argv[1]);
    return 1;
  }
  std::string line = format("tets {} faces {}", c->tets.size(), c->faces.size());
  using Check = std::function<std::optional<tet::MeshError>(const tet::finish::Complex&)>;
  const std::array<std::pair<const char*, Check>, 3> checks{{{"finished", tet::finished_fault},
                                                             {"crossing", tet::crossing_fault},
                                                             {"covered", tet::covered_fault}}};
  for (const auto& [name, check] : checks) {
    std::optional<tet::MeshError> found;
    for (const std::size_t threads : {std::size_t{0}, std::size_t{1}}) {
      std::optional<ThreadLimit> limit;
      if (threads > 0) limit.emplace(threads);
      double best = std::numeric_limits<double>::infinity();
      for (int r = 0; r < repeats; ++r) {
        const auto start = Clock::now();
        found = check(*c);
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
      }
      line += format(" {}{} {:.4}", name, threads == 0 ? "" : ".1", best);
    }
    line += format(" {}.fault {:?}", name, found ? found->display() : std::string("none"));
  }
  std::printf("%s\n", line.c_str());
  return 0;
}
