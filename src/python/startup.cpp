#include "python/startup.hpp"

#include <atomic>
#include <cstdint>
#include <exception>

#include "python/errors.hpp"

namespace nb = nanobind;

namespace tolvex::python {

bool enter_interpreter() {
  PyInterpreterState* state = PyInterpreterState_Get();
  const int64_t id = PyInterpreterState_GetID(state);
  if (id < 0) return false;
  static std::atomic<int64_t> owner{-1};  // -1: no interpreter yet
  int64_t expected = -1;
  if (owner.compare_exchange_strong(expected, id) || expected == id) return true;
  PyErr_SetString(PyExc_ImportError,
                  "tolvex._native does not support sub-interpreters: it belongs to the first interpreter "
                  "of the process that imported it");
  return false;
}

bool start_binding() {
  // nanobind keeps its state alive through an anchor object it stores in a module's
  // dictionary. A private module carries that anchor, so nothing of the binding layer
  // shows on _native, and it is kept for the process like the module itself.
  static PyObject* anchor = nullptr;
  if (anchor) return true;
  PyObject* holder = PyModule_New("tolvex._native.binding");
  if (!holder) return false;
  if (!nb::register_module(holder)) {
    Py_DECREF(holder);
    return false;
  }
  try {
    install_exception_translator();
  } catch (...) {
    set_python_error(std::current_exception());
    Py_DECREF(holder);
    return false;
  }
  anchor = holder;
  return true;
}

}  // namespace tolvex::python
