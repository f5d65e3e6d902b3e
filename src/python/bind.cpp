/*
 * Turns text signatures into parameter lists and matches calls against them. parse splits "name(a,
 * b=1)" into interned names, defaults and a positional-only count. prepare stores these with the
 * PyMethodDef in an Entry kept for the process. match places positional arguments, place_keyword
 * places each keyword into its slot, and fill_defaults supplies defaults or raises for a required
 * one left out. Errors travel as nb::python_error and are restored as a set Python error, with
 * false returned, at match's boundary. missing and complete serve nanobind constructors, whose
 * left-out arguments arrive as a marker object.
 */
#include "python/bind.hpp"

#include <string_view>

#include "platform/error.hpp"

namespace tolvex::python::bind {
namespace {

// The error is set first so that nb::python_error captures it. match catches it and restores it
// for the caller.
[[noreturn]] void raise_type_error(const std::string& message) {
  PyErr_SetString(PyExc_TypeError, message.c_str());
  throw nb::python_error();
}

// Only ' ' is trimmed; tabs stay.
std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// A default as the signature writes it: None, True, False, an integer or a float. The
// object is kept for the process, like the signature.
PyObject* default_of(std::string_view text) {
  // The singletons are returned as they are, with no new reference taken.
  if (text == "None") return Py_None;
  if (text == "True") return Py_True;
  if (text == "False") return Py_False;
  const std::string s(text);
  // Text with '.', 'e' or 'E' skips the integer parse. "3" gives int 3 and "1e3" gives float
  // 1000.0. "inf" fails as an integer, its error is cleared, and it is parsed as a float.
  PyObject* value = s.find_first_of(".eE") == std::string::npos ? PyLong_FromString(s.c_str(), nullptr, 10) : nullptr;
  if (!value) {
    PyErr_Clear();
    nb::object str = nb::steal(PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
    if (!str.is_valid()) throw nb::python_error();
    value = PyFloat_FromString(str.ptr());
  }
  if (!value) throw_internal("a text signature has a default that is no literal: " + s);
  return value;
}

// "name($self, a, b=None)": the name, and the parameters after $self.
Signature parse(const char* scope, std::string_view text, std::string& name) {
  const std::size_t open = text.find('(');
  if (open == std::string_view::npos || text.back() != ')') throw_internal("malformed text signature");
  name = std::string(text.substr(0, open));
  Signature s;
  s.qualname = scope ? std::string(scope) + "." + name : name;
  // The parentheses are cut off: "f()" leaves rest empty and lists no parameters.
  std::string_view rest = text.substr(open + 1, text.size() - open - 2);
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    const std::string_view item = trim(rest.substr(0, comma));
    // For the last item, find gives npos, substr takes the whole remainder, and rest becomes
    // empty, ending the loop.
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (item == "$self") continue;
    if (item == "/") {
      // In "f(a, b, /, c)" this sets positional_only to 2.
      s.positional_only = s.names.size();
      continue;
    }
    const std::size_t eq = item.find('=');
    const std::string param(trim(item.substr(0, eq)));
    // Interned names let find match an identical key by pointer before any equality comparison.
    PyObject* interned = PyUnicode_InternFromString(param.c_str());
    if (!interned) throw nb::python_error();
    s.names.push_back(interned);
    s.defaults.push_back(eq == std::string_view::npos ? nullptr : default_of(trim(item.substr(eq + 1))));
  }
  return s;
}

std::string plural(std::size_t n, const char* what) {
  return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

// The parameter of that name, or names.size().
std::size_t find(const Signature& s, PyObject* key) {
  // The first pass compares pointers only. The second may run Python comparison code, which can
  // fail.
  for (std::size_t i = 0; i < s.names.size(); ++i) {
    if (s.names[i] == key) return i;
  }
  for (std::size_t i = 0; i < s.names.size(); ++i) {
    const int equal = PyObject_RichCompareBool(s.names[i], key, Py_EQ);
    if (equal < 0) throw nb::python_error();
    if (equal == 1) return i;
  }
  return s.names.size();
}

std::string text_of(PyObject* key) {
  // A key that is not a str is shown as "?", so the message is still built.
  const char* s = PyUnicode_AsUTF8AndSize(key, nullptr);
  if (!s) {
    PyErr_Clear();
    return "?";
  }
  return s;
}

void check_count(const Signature& s, std::size_t given) {
  const std::size_t n = s.names.size();
  // Only a surplus is caught here; arguments left out are reported by fill_defaults.
  if (given <= n) return;
  std::size_t required = 0;
  while (required < n && !s.defaults[required]) ++required;
  const std::string head = s.qualname + "() takes ";
  if (n == 0) raise_type_error(head + "no arguments (" + std::to_string(given) + " given)");
  raise_type_error(head + (required == n ? "exactly " : "at most ") + plural(n, "argument") + " (" +
                   std::to_string(given) + " given)");
}

void place_keyword(const Signature& s, PyObject* key, PyObject* value, std::size_t nargs, PyObject** out) {
  const std::size_t i = find(s, key);
  // This covers an unknown name and a positional-only parameter given by name.
  if (i == s.names.size() || i < s.positional_only) {
    raise_type_error("'" + text_of(key) + "' is an invalid keyword argument for " + s.qualname + "()");
  }
  // The slot was filled by position, or by an earlier keyword.
  if (i < nargs || out[i]) {
    raise_type_error("argument for " + s.qualname + "() given by name ('" + text_of(key) + "') and position (" +
                     std::to_string(i + 1) + ")");
  }
  out[i] = value;
}

void fill_defaults(const Signature& s, PyObject** out) {
  for (std::size_t i = 0; i < s.names.size(); ++i) {
    if (out[i]) continue;
    if (!s.defaults[i]) {
      raise_type_error(s.qualname + "() missing required argument '" + text_of(s.names[i]) + "' (pos " +
                       std::to_string(i + 1) + ")");
    }
    // Defaults go into out borrowed, like the arguments.
    out[i] = s.defaults[i];
  }
}

}  // namespace

bool match(const Signature& s, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out) {
  try {
    const auto given = static_cast<std::size_t>(nargs);
    check_count(s, given);
    // out must hold names.size() slots. The unfilled ones are nulled so that place_keyword and
    // fill_defaults can tell them apart.
    for (std::size_t i = 0; i < s.names.size(); ++i) out[i] = i < given ? args[i] : nullptr;
    if (kwnames) {
      const Py_ssize_t nkw = PyTuple_Size(kwnames);
      // Vectorcall places the keyword values after the nargs positional ones, in kwnames order.
      for (Py_ssize_t k = 0; k < nkw; ++k) place_keyword(s, PyTuple_GetItem(kwnames, k), args[nargs + k], given, out);
    }
    fill_defaults(s, out);
    return true;
  } catch (nb::python_error& e) {
    e.restore();
    return false;
  }
}

bool match(const Signature& s, PyObject* args, PyObject* kwargs, PyObject** out) {
  try {
    const auto given = static_cast<std::size_t>(PyTuple_Size(args));
    check_count(s, given);
    for (std::size_t i = 0; i < s.names.size(); ++i) {
      out[i] = i < given ? PyTuple_GetItem(args, static_cast<Py_ssize_t>(i)) : nullptr;
    }
    if (kwargs) {
      PyObject *key = nullptr, *value = nullptr;
      Py_ssize_t pos = 0;
      while (PyDict_Next(kwargs, &pos, &key, &value)) place_keyword(s, key, value, given, out);
    }
    fill_defaults(s, out);
    return true;
  } catch (nb::python_error& e) {
    e.restore();
    return false;
  }
}

void raise_not_initialized(const Signature& s) {
  raise_type_error(s.qualname + "() called on an object whose constructor did not run");
}

namespace detail {

void prepare(Entry& entry, const char* scope, const char* text, const char* doc, std::size_t count, FastCall call) {
  // An Entry is filled once: a later call keeps the first text.
  if (entry.ready) return;
  entry.signature = parse(scope, text, entry.name);
  // For "mesh($self, opts)", $self is skipped, leaving 1 name. The body (Self&, handle) has arity
  // 2, so kCount is 1 and they agree.
  if (entry.signature.names.size() != count) {
    throw_internal("the text signature " + std::string(text) + " does not list the body's parameters");
  }
  entry.doc = std::string(text) + "\n--\n\n" + (doc ? doc : "");
  // ml_name and ml_doc point into the Entry's strings, so these must not change after this.
  entry.def.ml_name = entry.name.c_str();
  // The interpreter calls it with the fast-call convention that METH_FASTCALL names.
  entry.def.ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(call));
  entry.def.ml_flags = METH_FASTCALL | METH_KEYWORDS;
  entry.def.ml_doc = entry.doc.c_str();
  entry.ready = true;
}

void add_method(nb::handle cls, Entry& entry) {
  nb::object descriptor = nb::steal(PyDescr_NewMethod(reinterpret_cast<PyTypeObject*>(cls.ptr()), &entry.def));
  if (!descriptor.is_valid()) throw nb::python_error();
  nb::setattr(cls, entry.name.c_str(), descriptor);
}

void add_function(nb::module_& m, Entry& entry) {
  nb::object module_name = nb::getattr(m, "__name__");
  // The module is passed as the function's self and its name as __module__.
  nb::object function = nb::steal(PyCFunction_NewEx(&entry.def, m.ptr(), module_name.ptr()));
  if (!function.is_valid()) throw nb::python_error();
  // nb::getattr throws when the module has no __all__, so the module needs one before any function
  // is added.
  nb::borrow<nb::list>(nb::getattr(m, "__all__")).append(nb::str(entry.name.c_str()));
  nb::setattr(m, entry.name.c_str(), function);
}

PyObject* missing() {
  // A plain object made once and kept for the process: no caller can pass it.
  static PyObject* marker = [] {
    PyObject* made = PyObject_CallNoArgs(reinterpret_cast<PyObject*>(&PyBaseObject_Type));
    if (!made) throw nb::python_error();  // tried again on the next use
    return made;
  }();
  return marker;
}

void complete(const Signature& s, PyObject** values) {
  for (std::size_t i = 0; i < s.names.size(); ++i) {
    // Values are compared by identity with the marker, never by equality.
    if (values[i] == missing()) values[i] = nullptr;
  }
  fill_defaults(s, values);
}

std::string name_of(nb::handle cls) { return text_of(nb::getattr(cls, "__name__").ptr()); }

void check_class_signature(nb::handle cls, const char* text) {
  nb::object shown = nb::getattr(cls, "__text_signature__");
  // The interpreter leaves the name out of __text_signature__, so text here is only the
  // parenthesised part. prepare gets the name prepended instead.
  if (shown.is_none() || text_of(shown.ptr()) != text) {
    throw_internal("the docstring of a class does not begin with its text signature " + std::string(text));
  }
}

}  // namespace detail

void hide_constructor(nb::handle cls) {
  nb::object init = nb::getattr(cls, "__init__");
  // nanobind's type call holds a plain pointer to this object: it must outlive the class,
  // which lives for the process.
  init.release();
  nb::delattr(cls, "__init__");
}

}  // namespace tolvex::python::bind
