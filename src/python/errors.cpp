#include "python/errors.hpp"

#include <cstdio>
#include <new>
#include <sstream>
#include <string_view>
#include <thread>

#include "platform/memory.hpp"
#include "python/borrow.hpp"

namespace nb = nanobind;

namespace tolvex::python {
namespace {

constexpr const char* kMeshErrorDoc = "A geometry the mesher cannot mesh; the message says where and what to repair.";

// Messages may quote bytes read from a user's file; a byte that is not UTF-8 becomes
// U+FFFD instead of costing the exception its whole text.
void set_error(PyObject* type, std::string_view message) {
  PyObject* text = PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace");
  if (!text) return;  // the interpreter's own exception (out of memory) stays set
  PyErr_SetObject(type, text);
  Py_DECREF(text);
}

// Derived from BaseException so that `except Exception` does not swallow a broken
// invariant; never set on the module. Made on the first panic and kept for the process;
// a failure to make it leaves the interpreter's exception set and is tried again on the
// next panic.
PyObject* panic_type() {
  static PyObject* type = nullptr;
  if (!type) {
    type = PyErr_NewExceptionWithDoc("tolvex.PanicException",
                                     "An internal invariant of tolvex broke; the message names it. Please report it.",
                                     PyExc_BaseException, nullptr);
  }
  return type;
}

void raise_panic(std::string_view message) noexcept {
  try {
    std::ostringstream id;
    id << std::this_thread::get_id();
    std::fprintf(stderr, "thread %s panicked in tolvex:\n%.*s\n", id.str().c_str(), static_cast<int>(message.size()),
                 message.data());
  } catch (...) {
    // The report is a courtesy; the exception below still carries the message.
  }
  if (PyObject* type = panic_type()) set_error(type, message);
}

PyObject* builtin_type(nb::exception_type type) {
  switch (type) {
    case nb::exception_type::stop_iteration: return PyExc_StopIteration;
    case nb::exception_type::index_error: return PyExc_IndexError;
    case nb::exception_type::key_error: return PyExc_KeyError;
    case nb::exception_type::value_error: return PyExc_ValueError;
    case nb::exception_type::type_error: return PyExc_TypeError;
    case nb::exception_type::buffer_error: return PyExc_BufferError;
    case nb::exception_type::import_error: return PyExc_ImportError;
    case nb::exception_type::attribute_error: return PyExc_AttributeError;
    default: return PyExc_RuntimeError;
  }
}

// Everything but nanobind's own exceptions, which its default translator knows.
void translate(const std::exception_ptr& error) noexcept {
  try {
    std::rethrow_exception(error);
  } catch (const BorrowError& e) {
    set_error(PyExc_RuntimeError, e.what());
  } catch (const OutOfMemory& e) {
    set_error(PyExc_MemoryError, e.what());
  } catch (const std::bad_alloc&) {
    // The stages of a request name themselves (OutOfMemory); elsewhere the text at least
    // says what happened.
    set_error(PyExc_MemoryError, "memory ran out; ask for fewer triangles or larger sizes");
  } catch (const std::exception& e) {
    raise_panic(e.what());
  } catch (...) {
    raise_panic("unknown C++ exception");
  }
}

}  // namespace

PyObject* mesh_error_type() {
  // A throwing initializer leaves the static unset, so the next use tries again.
  static PyObject* type = [] {
    PyObject* t = PyErr_NewExceptionWithDoc("tolvex.MeshError", kMeshErrorDoc, PyExc_ValueError, nullptr);
    if (!t) throw InternalError("Failed to initialize new exception type.");
    return t;
  }();
  return type;
}

void raise_error(const Error& error) {
  switch (error.kind()) {
    case Error::Kind::Invalid:
      set_error(PyExc_ValueError, error.message());
      break;
    case Error::Kind::Mesh:
      set_error(mesh_error_type(), error.message());
      break;
    case Error::Kind::Io:
      // A single argument: the exception's errno and filename stay None.
      set_error(PyExc_OSError, error.display());
      break;
  }
  throw nb::python_error();
}

void install_exception_translator() {
  nb::register_exception_translator([](const std::exception_ptr& p, void*) {
    try {
      std::rethrow_exception(p);
    } catch (const nb::python_error&) {
      throw;
    } catch (const nb::builtin_exception&) {
      throw;
    } catch (const nb::cast_error&) {
      throw;
    } catch (...) {
      translate(p);
    }
  });
}

void set_python_error(const std::exception_ptr& error) noexcept {
  try {
    std::rethrow_exception(error);
  } catch (nb::python_error& e) {
    e.restore();
  } catch (const nb::builtin_exception& e) {
    set_error(builtin_type(e.type()), e.what());
  } catch (...) {
    translate(error);
  }
}

}  // namespace tolvex::python
