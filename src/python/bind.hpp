#pragma once
// The module's functions and methods as the interpreter's own built-ins. Each docstring
// begins with its text signature and a line of two hyphens ("mesh($self, opts)\n--\n\n"),
// from which the interpreter derives __text_signature__ and the docstring it shows, so
// that inspect.signature(), help() and editors see the parameters. A method is a method
// descriptor of its class (the interpreter checks the instance's type before the call), a
// function a built-in function of the module; both are called through the vectorcall
// protocol, the arguments matched to the parameters once, here, before the body converts
// each of them in order.
//
// A body takes one handle per parameter, after the instance's record for a method:
//   bind::method<&mesh>(cls, "mesh($self, opts)", "A volume mesh; ...");
//   bind::function<&load_msh>(m, "load_msh(path)", "The volume mesh in ...");
// The parameter list is read from the signature text itself, so the text shown to the
// user is the one the arguments are matched by.

#include <nanobind/nanobind.h>

#include <cstddef>
#include <exception>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/error.hpp"
#include "python/errors.hpp"

namespace tolvex::python::bind {

namespace nb = nanobind;

// The parameters of one signature text, kept for the process.
struct Signature {
  std::string qualname;             // "Geometry.mesh" or "load_msh", for the messages
  std::vector<PyObject*> names;     // interned parameter names, without $self
  std::vector<PyObject*> defaults;  // per parameter its default, or null when required
  std::size_t positional_only = 0;  // parameters before a "/"
};

// What one built-in keeps for the process: its parameters, and the name, docstring and
// method record that the interpreter's objects point into.
struct Entry {
  Signature signature;
  std::string name;
  std::string doc;
  PyMethodDef def{};
  bool ready = false;
};

using FastCall = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);

// Fills out[0 .. names.size()) from the arguments of a call: positional ones in order,
// keyword ones by name, defaults for the rest. Returns false with a TypeError set for a
// surplus, unknown, doubled or missing argument, in the interpreter's own wording.
bool match(const Signature& s, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out);
// The same for arguments given as a tuple and a dict (or null).
bool match(const Signature& s, PyObject* args, PyObject* kwargs, PyObject** out);

// Raises TypeError for a method called on an instance whose constructor did not run.
[[noreturn]] void raise_not_initialized(const Signature& s);

namespace detail {

template <class T>
struct Traits : Traits<decltype(&T::operator())> {};
template <class C, class R, class... A>
struct Traits<R (C::*)(A...) const> : Traits<R (*)(A...)> {};
template <class R, class... A>
struct Traits<R (*)(A...)> {
  using Result = R;
  using Args = std::tuple<A...>;
  static constexpr std::size_t arity = sizeof...(A);
};

// The class's __name__.
std::string name_of(nb::handle cls);
// Parses the text, checks that it lists `count` parameters, and fills `entry` once.
void prepare(Entry& entry, const char* scope, const char* text, const char* doc, std::size_t count, FastCall call);
void add_method(nb::handle cls, Entry& entry);
void add_function(nb::module_& m, Entry& entry);
// Fails the import unless the class's docstring gives it the text signature `text`.
void check_class_signature(nb::handle cls, const char* text);

template <class R, class Call>
PyObject* result_of(Call&& call) {
  if constexpr (std::is_void_v<R>) {
    call();
    return Py_NewRef(Py_None);
  } else if constexpr (std::is_base_of_v<nb::object, R>) {
    return call().release().ptr();
  } else {
    return nb::cast(call()).release().ptr();
  }
}

template <auto F, bool Method>
struct Bound {
  using T = Traits<std::remove_cvref_t<decltype(F)>>;
  static constexpr std::size_t kCount = Method ? T::arity - 1 : T::arity;
  static inline Entry entry;

  static PyObject* call(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
    PyObject* values[kCount == 0 ? 1 : kCount];
    if (!match(entry.signature, args, nargs, kwnames, values)) return nullptr;
    try {
      return invoke(self, values, std::make_index_sequence<kCount>());
    } catch (...) {
      set_python_error(std::current_exception());
      return nullptr;
    }
  }

  template <std::size_t... I>
  static PyObject* invoke(PyObject* self, PyObject** values, std::index_sequence<I...>) {
    using R = typename T::Result;
    if constexpr (Method) {
      using Self = std::remove_cvref_t<std::tuple_element_t<0, typename T::Args>>;
      if (!nb::inst_ready(self)) raise_not_initialized(entry.signature);
      Self& instance = *nb::inst_ptr<Self>(self);
      return result_of<R>([&] { return F(instance, nb::handle(values[I])...); });
    } else {
      (void)self;
      return result_of<R>([&] { return F(nb::handle(values[I])...); });
    }
  }
};

}  // namespace detail

// A method of the class `cls` (a nanobind class of the module).
template <auto F>
void method(nb::handle cls, const char* text, const char* doc = nullptr) {
  using B = detail::Bound<F, true>;
  detail::prepare(B::entry, detail::name_of(cls).c_str(), text, doc, B::kCount, &B::call);
  detail::add_method(cls, B::entry);
}

// A function of the module, appended to its __all__.
template <auto F>
void function(nb::module_& m, const char* text, const char* doc = nullptr) {
  using B = detail::Bound<F, false>;
  detail::prepare(B::entry, nullptr, text, doc, B::kCount, &B::call);
  detail::add_function(m, B::entry);
}

namespace detail {

// The object nanobind hands a constructor for a parameter the call left out.
PyObject* missing();
// Replaces each missing value by its parameter's default; a required one left out raises
// the interpreter's TypeError.
void complete(const Signature& s, PyObject** values);

template <class T, auto Make, class Indices>
struct Init;
template <class T, auto Make, std::size_t... I>
struct Init<T, Make, std::index_sequence<I...>> {
  template <std::size_t>
  using Handle = nb::handle;
  using B = Bound<Make, false>;

  static void run(T* self, Handle<I>... given) {
    PyObject* values[] = {given.ptr()..., nullptr};
    complete(B::entry.signature, values);
    new (self) T(Make(nb::handle(values[I])...));
  }

  static void define(nb::class_<T>& cls) {
    const Signature& s = B::entry.signature;
    // The names point into the interned strings of the signature, kept for the process.
    cls.def("__init__", &run,
            (nb::arg(PyUnicode_AsUTF8AndSize(s.names[I], nullptr)).none() = nb::handle(missing()))...);
  }
};

}  // namespace detail

// The constructor of the class: `Make` builds the record from one handle per parameter
// of `text` ("(maxh=None, grading=None)", the class's text signature, which the class's
// own docstring must begin with). Construction keeps nanobind's path from the type's call
// to the instance: a first overload takes every parameter by position or name, and a
// call it does not fit reaches a second one, which reports it as the interpreter would.
template <class T, auto Make>
void constructor(nb::class_<T>& cls, const char* text) {
  using B = detail::Bound<Make, false>;
  detail::prepare(B::entry, nullptr, (detail::name_of(cls) + text).c_str(), nullptr, B::kCount, nullptr);
  detail::Init<T, Make, std::make_index_sequence<B::kCount>>::define(cls);
  cls.def("__init__", [](T*, nb::args args, nb::kwargs kwargs) {
    PyObject* values[B::kCount + 1];
    if (!match(B::entry.signature, args.ptr(), kwargs.ptr(), values)) throw nb::python_error();
    // Unreachable: every call that matches the signature fits the first overload.
    throw_internal("a constructor call fits its signature but not its first overload");
  });
  detail::check_class_signature(cls, text);
}

// A class that Python code cannot instantiate: calling it raises TypeError "No
// constructor defined for {name}"; its instances come from the library.
template <class T>
void no_constructor(nb::class_<T>& cls, const char* name) {
  const std::string message = std::string("No constructor defined for ") + name;
  cls.def("__init__", [message](T*, nb::args, nb::kwargs) { throw nb::type_error(message.c_str()); });
}

// Takes the `__init__` that nanobind put in the class's dictionary out of it, keeping the
// object for the process (nanobind's construction calls it directly): the class then shows
// the text signature of its docstring, and a class without a constructor shows none.
void hide_constructor(nb::handle cls);

}  // namespace tolvex::python::bind
