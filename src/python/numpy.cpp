#include "python/numpy.hpp"

#include <iterator>
#include <string>

#include "platform/error.hpp"

namespace tolvex::python::numpy {
namespace {

// Positions in NumPy's array API table and the numbers of its C types: both are part of
// NumPy's binary interface and the same in NumPy 1 and 2.
constexpr int kArrayType = 2;    // PyArray_Type
constexpr int kArrayNew = 93;    // PyArray_New
constexpr int kSetBase = 282;    // PyArray_SetBaseObject
constexpr int kByte = 1, kUByte = 2, kUInt = 6, kLong = 7, kULong = 8, kLongLong = 9, kULongLong = 10, kDouble = 12;
constexpr int kCContiguous = 0x0001, kAligned = 0x0100, kWriteable = 0x0400;

using ArrayNew = PyObject* (*)(PyTypeObject*, int, const Py_intptr_t*, int, const Py_intptr_t*, void*, int, int,
                               PyObject*);
using SetBase = int (*)(PyObject*, PyObject*);

// The API table, loaded on the first array and kept for the process (under the
// interpreter lock). On failure the Python exception is set and null returned.
void** api() {
  static void** table = nullptr;
  if (table) return table;
  auto fail = [](const char* why) -> void** {
    std::string text = "Failed to access NumPy array API capsule";
    if (why) text += std::string(": ") + why;
    PyErr_SetString(PyExc_ImportError, text.c_str());
    return nullptr;
  };
  // NumPy 2 keeps its core under numpy._core; NumPy 1 under numpy.core.
  PyObject* module = PyImport_ImportModule("numpy._core._multiarray_umath");
  if (!module) {
    PyErr_Clear();
    module = PyImport_ImportModule("numpy.core._multiarray_umath");
  }
  if (!module) {
    PyErr_Clear();
    return fail("numpy cannot be imported");
  }
  PyObject* capsule = PyObject_GetAttrString(module, "_ARRAY_API");
  Py_DECREF(module);
  if (!capsule) {
    PyErr_Clear();
    return fail("numpy has no _ARRAY_API");
  }
  void* pointer = PyCapsule_GetPointer(capsule, nullptr);
  Py_DECREF(capsule);  // the module keeps the capsule, and the table, for the process
  if (!pointer) {
    PyErr_Clear();
    return fail(nullptr);
  }
  table = static_cast<void**>(pointer);
  return table;
}

int type_number(Dtype dtype) {
  // int64 and uint64 are C long where long has 64 bits, long long elsewhere.
  constexpr bool long64 = sizeof(long) == 8;
  switch (dtype) {
    case Dtype::F64: return kDouble;
    case Dtype::U8: return kUByte;
    case Dtype::I8: return kByte;
    case Dtype::U32: return kUInt;
    case Dtype::I64: return long64 ? kLong : kLongLong;
    case Dtype::U64: return long64 ? kULong : kULongLong;
  }
  return kDouble;
}

std::size_t item_size(Dtype dtype) {
  switch (dtype) {
    case Dtype::F64:
    case Dtype::I64:
    case Dtype::U64: return 8;
    case Dtype::U32: return 4;
    case Dtype::U8:
    case Dtype::I8: return 1;
  }
  return 8;
}

}  // namespace

namespace detail {

nb::object make_array(Dtype dtype, std::initializer_list<std::size_t> shape, const void* data, nb::object base,
                      bool writeable) {
  void** table = api();
  if (!table) throw nb::python_error();
  Py_intptr_t dims[3] = {0, 0, 0};
  if (shape.size() > std::size(dims)) throw_internal("an array of more than three dimensions");
  int nd = 0;
  for (const std::size_t n : shape) dims[nd++] = static_cast<Py_intptr_t>(n);
  // An empty list may have no storage at all; NumPy still wants a non-null pointer to
  // take the buffer as given instead of allocating one.
  alignas(8) static const unsigned char empty[8] = {};
  void* pointer = const_cast<void*>(data ? data : empty);
  const int flags = kCContiguous | kAligned | (writeable ? kWriteable : 0);
  auto make = reinterpret_cast<ArrayNew>(table[kArrayNew]);
  PyObject* array = make(static_cast<PyTypeObject*>(table[kArrayType]), nd, dims, type_number(dtype), nullptr, pointer,
                         static_cast<int>(item_size(dtype)), flags, nullptr);
  if (!array) throw nb::python_error();
  // The array takes over the reference to its base, also when this fails.
  if (reinterpret_cast<SetBase>(table[kSetBase])(array, base.release().ptr()) != 0) {
    Py_DECREF(array);
    throw nb::python_error();
  }
  return nb::steal(array);
}

}  // namespace detail
}  // namespace tolvex::python::numpy
