#pragma once
// Library errors and broken invariants on their way to Python.

#include <nanobind/nanobind.h>

#include <exception>
#include <expected>
#include <utility>

#include "platform/error.hpp"

namespace tolvex::python {

// The MeshError class: created on first use (import or first raise) and kept for the
// life of the process.
PyObject* mesh_error_type();

// Sets the Python exception for a library error (ValueError, MeshError or OSError) and
// throws nanobind's marker so the binding returns to the interpreter.
[[noreturn]] void raise_error(const Error& error);

template <class T>
T unwrap(std::expected<T, Error>&& result) {
  if (!result) raise_error(result.error());
  return std::move(*result);
}

inline void unwrap(std::expected<void, Error>&& result) {
  if (!result) raise_error(result.error());
}

// Installs the translator that turns every C++ exception leaving an entry point into a
// Python exception: borrow conflicts into RuntimeError, exhausted memory into
// MemoryError, anything else into the panic exception (a BaseException).
void install_exception_translator();

// The same translation for code that runs outside nanobind's call machinery (the module
// entry points, the module's built-in functions and methods): sets the Python exception
// for the C++ exception `error`. A nanobind::python_error is restored as it stands, and
// nanobind's builtin exceptions become the Python exceptions they name.
void set_python_error(const std::exception_ptr& error) noexcept;

}  // namespace tolvex::python
