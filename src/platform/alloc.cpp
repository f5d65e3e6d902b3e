#include "platform/alloc.hpp"

#include <dlfcn.h>

#include <cstdlib>

namespace tolvex {
namespace {

// mimalloc is loaded privately (RTLD_LOCAL) and reached only through these pointers, so
// its exported malloc and operator new never take the place of the process's own.
struct Mimalloc {
  void* (*malloc)(std::size_t) = nullptr;
  void* (*malloc_aligned)(std::size_t, std::size_t) = nullptr;
  void (*free)(void*) = nullptr;

  Mimalloc() {
    void* lib = dlopen("libmimalloc.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!lib) lib = dlopen("libmimalloc.so", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return;
    auto m = reinterpret_cast<void* (*)(std::size_t, std::size_t)>(dlsym(lib, "mi_malloc_aligned"));
    auto f = reinterpret_cast<void (*)(void*)>(dlsym(lib, "mi_free"));
    auto plain = reinterpret_cast<void* (*)(std::size_t)>(dlsym(lib, "mi_malloc"));
    if (m && f && plain) {
      malloc = plain;
      malloc_aligned = m;
      free = f;
    }
  }
};

const Mimalloc& mimalloc() {
  static const Mimalloc instance;
  return instance;
}

// Loading the library brings the allocator up with the module rather than on the first
// allocation inside a parallel loop.
[[maybe_unused]] const bool kLoaded = (mimalloc(), true);

}  // namespace

void* mi_allocate(std::size_t bytes, std::size_t alignment) {
  if (bytes == 0) bytes = 1;
  const auto& m = mimalloc();
  void* p = nullptr;
  if (m.malloc) {
    // mi_malloc already aligns to 16 bytes; the aligned call costs more.
    p = alignment <= 16 ? m.malloc(bytes) : m.malloc_aligned(bytes, alignment);
  } else {
    p = std::aligned_alloc(alignment, (bytes + alignment - 1) / alignment * alignment);
  }
  if (!p) throw std::bad_alloc();
  return p;
}

void mi_deallocate(void* p) noexcept {
  const auto& m = mimalloc();
  if (m.free) {
    m.free(p);
  } else {
    std::free(p);
  }
}

const char* allocator_name() { return mimalloc().free ? "mimalloc" : "system"; }

}  // namespace tolvex
