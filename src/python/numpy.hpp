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

// An owned array of rows of N values, each converted to To while copying: shape (n, N),
// or (n,) for N == 1.
template <class To, class From, std::size_t N>
nb::object owned_rows_as(const std::vector<std::array<From, N>>& rows) {
  std::vector<To> flat;
  flat.reserve(rows.size() * N);
  for (const auto& row : rows) {
    for (const From v : row) flat.push_back(static_cast<To>(v));
  }
  if constexpr (N == 1) {
    return owned(std::move(flat), {rows.size()});
  } else {
    return owned(std::move(flat), {rows.size(), N});
  }
}

// An owned one-dimensional array of `values`, each converted to To while copying.
template <class To, class From>
nb::object owned_as(const std::vector<From>& values) {
  return owned(std::vector<To>(values.begin(), values.end()), {values.size()});
}

// An owned array of rows of N points of three doubles: shape (n, N, 3).
template <std::size_t N>
nb::object owned_points(const std::vector<std::array<std::array<double, 3>, N>>& items) {
  std::vector<double> flat;
  flat.reserve(items.size() * N * 3);
  for (const auto& item : items) {
    for (const auto& p : item) flat.insert(flat.end(), p.begin(), p.end());
  }
  return owned(std::move(flat), {items.size(), N, 3});
}

// Ids of 32 bits as int64, "none" (all bits set) becoming -1.
inline std::int64_t signed_id(std::uint32_t id) { return id == 0xFFFFFFFFu ? -1 : static_cast<std::int64_t>(id); }

// An owned int64 array of the ids, "none" as -1: shape (n,) of a list, (n, N) of rows.
inline nb::object signed_ids(const std::vector<std::uint32_t>& ids) {
  std::vector<std::int64_t> out;
  out.reserve(ids.size());
  for (const std::uint32_t id : ids) out.push_back(signed_id(id));
  return owned(std::move(out), {ids.size()});
}
template <std::size_t N>
nb::object signed_id_rows(const std::vector<std::array<std::uint32_t, N>>& rows) {
  std::vector<std::int64_t> out;
  out.reserve(rows.size() * N);
  for (const auto& row : rows) {
    for (const std::uint32_t id : row) out.push_back(signed_id(id));
  }
  return owned(std::move(out), {rows.size(), N});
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
