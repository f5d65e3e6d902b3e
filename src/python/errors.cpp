#include "python/errors.hpp"

#include <cstdio>
#include <new>
#include <sstream>
#include <thread>

#include "python/borrow.hpp"

namespace nb = nanobind;

namespace tolvex::python {
namespace {

constexpr const char* kMeshErrorDoc = "A geometry the mesher cannot mesh; the message says where and what to repair.";

PyObject* panic_type() {
  // Derived from BaseException so that `except Exception` does not swallow a broken
  // invariant; never set on the module.
  static PyObject* type = [] {
    PyObject* t = PyErr_NewExceptionWithDoc(
        "tolvex.PanicException",
        "An internal invariant of tolvex broke; the message names it. Please report it.",
        PyExc_BaseException, nullptr);
    if (!t) throw InternalError("Failed to initialize new exception type.");
    return t;
  }();
  return type;
}

void raise_panic(const char* message) {
  std::ostringstream id;
  id << std::this_thread::get_id();
  std::fprintf(stderr, "thread %s panicked in tolvex:\n%s\n", id.str().c_str(), message);
  PyErr_SetString(panic_type(), message);
}

}  // namespace

PyObject* mesh_error_type() {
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
      PyErr_SetString(PyExc_ValueError, error.message().c_str());
      break;
    case Error::Kind::Mesh:
      PyErr_SetString(mesh_error_type(), error.message().c_str());
      break;
    case Error::Kind::Io:
      // A single argument: the exception's errno and filename stay None.
      PyErr_SetString(PyExc_OSError, error.display().c_str());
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
    } catch (const BorrowError& e) {
      PyErr_SetString(PyExc_RuntimeError, e.what());
    } catch (const std::bad_alloc&) {
      PyErr_NoMemory();
    } catch (const std::exception& e) {
      raise_panic(e.what());
    } catch (...) {
      raise_panic("unknown C++ exception");
    }
  });
}

}  // namespace tolvex::python
