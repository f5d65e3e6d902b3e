#pragma once
// What every entry point of the shared object does before it builds a module: refuse a
// second interpreter, and start the binding layer once per process.

#include <nanobind/nanobind.h>

#include <cstddef>

namespace tolvex::python {

// Records the interpreter of the first import for the life of the process. Returns
// false, with ImportError set, when called from any other interpreter: the exception
// classes and the class objects are made once per process and belong to that
// interpreter.
bool enter_interpreter();

// Registers the binding layer and the exception translator on first call; later calls
// do nothing. Returns false with a Python exception set when that fails.
bool start_binding();

}  // namespace tolvex::python

#if defined(TOLVEX_PYTHON_TESTING)
namespace tolvex::python::testing {
// Makes the next run of _native's initializer stop with a broken invariant carrying
// `message` after its first `after` registrations, so the tests can watch a failed import.
void break_next_initializer(const char* message, std::size_t after);
}  // namespace tolvex::python::testing
#endif
