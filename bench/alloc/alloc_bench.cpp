// Container churn of the kind the meshers do per item (many short vectors built, grown
// and dropped on every worker), with std::allocator and with MiAllocator, on one thread
// and on the pool.

#include <chrono>
#include <cstdio>
#include <vector>

#include "platform/alloc.hpp"
#include "platform/parallel.hpp"

namespace {

template <template <class> class Alloc>
std::size_t churn(std::size_t items) {
  std::size_t total = 0;
  for (std::size_t i = 0; i < items; ++i) {
    std::vector<std::vector<int, Alloc<int>>, Alloc<std::vector<int, Alloc<int>>>> lists;
    for (std::size_t k = 0; k < 24; ++k) {
      lists.emplace_back();
      for (std::size_t j = 0; j < 3 + (i + k) % 29; ++j) lists.back().push_back(static_cast<int>(j));
    }
    total += lists.size() + lists.back().size();
  }
  return total;
}

template <template <class> class Alloc>
double run(std::size_t threads, std::size_t chunks) {
  tolvex::ThreadLimit limit(threads);
  auto t0 = std::chrono::steady_clock::now();
  auto sums = tolvex::parallel_map(chunks, [](std::size_t) { return churn<Alloc>(2000); });
  auto t1 = std::chrono::steady_clock::now();
  volatile std::size_t sink = sums.front();
  (void)sink;
  return std::chrono::duration<double>(t1 - t0).count();
}

template <class T>
using StdAlloc = std::allocator<T>;

}  // namespace

int main() {
  std::printf("allocator behind MiAllocator: %s\n", tolvex::allocator_name());
  const std::size_t chunks = 64;
  for (std::size_t threads : {std::size_t{1}, tolvex::pool_concurrency()}) {
    run<StdAlloc>(threads, 4);  // warm both
    run<tolvex::MiAllocator>(threads, 4);
    double s = run<StdAlloc>(threads, chunks);
    double m = run<tolvex::MiAllocator>(threads, chunks);
    std::printf("threads %2zu: std::allocator %.3f s, MiAllocator %.3f s, speed-up %.2fx\n", threads, s, m, s / m);
  }
  return 0;
}
