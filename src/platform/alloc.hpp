#pragma once
// mimalloc for the system's own containers. The process's malloc and the global operator
// new stay untouched: an extension module that replaced them would mix allocators with
// the interpreter and libstdc++. Containers that allocate many small blocks in hot loops
// opt in through MiAllocator.

#include <cstddef>
#include <new>
#include <vector>

namespace tolvex {

void* mi_allocate(std::size_t bytes, std::size_t alignment);
void mi_deallocate(void* p) noexcept;
// "mimalloc", or "system" when the mimalloc library could not be loaded.
const char* allocator_name();

template <class T>
struct MiAllocator {
  using value_type = T;
  MiAllocator() noexcept = default;
  template <class U>
  MiAllocator(const MiAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(mi_allocate(n * sizeof(T), alignof(T)));
  }
  void deallocate(T* p, std::size_t) noexcept { mi_deallocate(p); }
  template <class U>
  bool operator==(const MiAllocator<U>&) const noexcept {
    return true;
  }
};

template <class T>
using MiVector = std::vector<T, MiAllocator<T>>;

}  // namespace tolvex
