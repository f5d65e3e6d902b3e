// tolvex._native_testing: a second module in _native's shared object, built only with
// the tests. Its functions fail the way the library's entry points fail, so the tests
// can watch every kind of failure reach Python through the very translation _native
// uses (the same MeshError object, the same translator), while _native itself carries
// nothing beyond its registered items. The tests load it from _native's file under this
// name.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <expected>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/string_view.h>

#include "platform/error.hpp"
#include "python/borrow.hpp"
#include "python/errors.hpp"
#include "python/startup.hpp"

namespace nb = nanobind;

namespace tolvex::python {
namespace {

std::expected<void, Error> library_error(std::string_view kind, std::string message) {
  if (kind == "invalid") return std::unexpected(Error::invalid(std::move(message)));
  if (kind == "mesh") return std::unexpected(Error::mesh(std::move(message)));
  if (kind == "io") return std::unexpected(Error::io(std::move(message)));
  throw nb::value_error("kind must be \"invalid\", \"mesh\" or \"io\"");
}

// Opens and closes a file the way the library's readers do.
std::expected<void, Error> open_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(Error::io_errno(errno));
  ::close(fd);
  return {};
}

// Takes a borrow of one object for the first use, then tries the second while the first
// is still held.
void borrow_twice(std::string_view held, std::string_view wanted) {
  BorrowFlag flag;
  auto take = [&flag](std::string_view use, auto&& then) {
    if (use == "shared") {
      BorrowFlag::Shared s(flag);
      then();
    } else if (use == "exclusive") {
      BorrowFlag::Exclusive e(flag);
      then();
    } else {
      throw nb::value_error("use must be \"shared\" or \"exclusive\"");
    }
  };
  take(held, [&] { take(wanted, [] {}); });
}

void fill(nb::module_& m) {
  m.def(
      "fail",
      [](const std::string& kind, nb::bytes message) {
        unwrap(library_error(kind, std::string(message.c_str(), message.size())));
      },
      nb::arg("kind"), nb::arg("message"));
  m.def("open_file", [](const std::string& path) { unwrap(open_file(path)); }, nb::arg("path"));
  m.def("exhaust_memory", [] { throw std::bad_alloc(); });
  m.def("panic", [](const std::string& message) { throw_internal(message); }, nb::arg("message"));
  m.def("borrow_twice", &borrow_twice, nb::arg("held"), nb::arg("wanted"));
  m.def(
      "break_next_initializer", [](const std::string& message) { testing::break_next_initializer(message.c_str()); },
      nb::arg("message"));
}

PyModuleDef definition = {
    PyModuleDef_HEAD_INIT, "_native_testing", "", 0, nullptr, nullptr, nullptr, nullptr, nullptr,
};

}  // namespace
}  // namespace tolvex::python

PyMODINIT_FUNC PyInit__native_testing() {
  using namespace tolvex::python;
  if (!enter_interpreter() || !start_binding()) return nullptr;
  PyObject* m = PyModule_Create(&definition);
  if (!m) return nullptr;
  try {
    nb::module_ module = nb::borrow<nb::module_>(m);
    fill(module);
  } catch (...) {
    set_python_error(std::current_exception());
    Py_DECREF(m);
    return nullptr;
  }
  return m;
}
