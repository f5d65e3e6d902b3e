#pragma once
// NumPy arrays made through NumPy's own C interface, reached at run time through the
// array API capsule of the host's NumPy installation (no NumPy headers at build time).
// Two forms leave the module: owned arrays, whose buffer a private capsule frees with
// the array, and read-only views onto a result's storage, whose base is the Python
// object that owns that storage, so the storage lives as long as any view.

#include <nanobind/nanobind.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <type_traits>
#include <vector>

namespace tolvex::python::numpy {

namespace nb = nanobind;

enum class Dtype : std::uint8_t { F64, U8, I8, U32, I64, U64 };

template <class T>
constexpr Dtype dtype_of() {
  if constexpr (std::is_same_v<T, double>) return Dtype::F64;
  if constexpr (std::is_same_v<T, std::uint8_t>) return Dtype::U8;
  if constexpr (std::is_same_v<T, std::int8_t>) return Dtype::I8;
  if constexpr (std::is_same_v<T, std::uint32_t>) return Dtype::U32;
  if constexpr (std::is_same_v<T, std::int64_t>) return Dtype::I64;
  if constexpr (std::is_same_v<T, std::uint64_t>) return Dtype::U64;
}

namespace detail {

// A C-ordered array of `shape` over `data`, whose base becomes `base` (a reference the
// array takes over). Without `writeable` the array is read-only.
nb::object make_array(Dtype dtype, std::initializer_list<std::size_t> shape, const void* data, nb::object base,
                      bool writeable);

// The private base object of an owned array: a capsule that deletes the buffer.
template <class T>
nb::object buffer_capsule(std::unique_ptr<std::vector<T>> buffer) {
  nb::object capsule = nb::steal(PyCapsule_New(buffer.get(), "tolvex.array_buffer", [](PyObject* c) {
    delete static_cast<std::vector<T>*>(PyCapsule_GetPointer(c, "tolvex.array_buffer"));
  }));
  if (!capsule.is_valid()) throw nb::python_error();
  buffer.release();
  return capsule;
}

}  // namespace detail

// An owned array of `values`, reshaped to `shape` (whose product must be values.size()).
template <class T>
nb::object owned(std::vector<T> values, std::initializer_list<std::size_t> shape) {
  auto buffer = std::make_unique<std::vector<T>>(std::move(values));
  const T* data = buffer->data();
  return detail::make_array(dtype_of<T>(), shape, data, detail::buffer_capsule(std::move(buffer)), true);
}

// An owned array of rows of N values: shape (n, N).
template <class T, std::size_t N>
nb::object owned_rows(const std::vector<std::array<T, N>>& rows) {
  std::vector<T> flat;
  flat.reserve(rows.size() * N);
  for (const auto& row : rows) flat.insert(flat.end(), row.begin(), row.end());
  return owned(std::move(flat), {rows.size(), N});
}

// A read-only view of `count` rows of N values at `data`, kept alive by `owner`; N == 1
// gives a one-dimensional array.
template <class T, std::size_t N>
nb::object view(nb::handle owner, const T* data, std::size_t count) {
  if constexpr (N == 1) {
    return detail::make_array(dtype_of<T>(), {count}, data, nb::borrow(owner), false);
  } else {
    return detail::make_array(dtype_of<T>(), {count, N}, data, nb::borrow(owner), false);
  }
}

}  // namespace tolvex::python::numpy
