/*
 * Turns Python objects into the library's C++ inputs, and library results back into Python
 * objects. Argument readers run a `bare::` converter under the argument's name;
 * `raise_argument_error`, `to_index` and `raise_type_error` prefix their TypeError or
 * OverflowError with "argument 'name': ". Numeric buffers are read in place by `NumericArray`
 * through `array_numbers` before any per-item sequence reading. `to_value` walks any object into a
 * `front::Value` tree, keeping failed conversions of unknown objects and mappings as error text
 * instead of raising. `labels_of`, `sets_dict` and `pairs` build result dicts whose text is
 * decoded with replacement and whose index lists become NumPy arrays.
 */
#include "python/convert.hpp"

#include <bit>
#include <cstring>
#include <limits>
#include <map>
#include <string_view>
#include <type_traits>

#include "python/numpy.hpp"

namespace tolvex::python {
namespace {

using front::Value;

// Owns a new reference from the C interface, or ends the call with the Python exception
// that a null result left set.
nb::object checked(PyObject* result) {
  // A null from the C interface means an exception is already set; `python_error` takes it so it
  // reaches Python unchanged.
  if (!result) throw nb::python_error();
  return nb::steal(result);
}

// The exception that is set, taken (and cleared) as "{type qualname}: {str(value)}": the
// form in which the field reader quotes the host's conversion errors.
std::string take_error_text() {
  PyObject *type = nullptr, *value = nullptr, *trace = nullptr;
  PyErr_Fetch(&type, &value, &trace);
  // Normalizing makes `value` an exception instance, so its str() is the message even when a bare
  // type or tuple was raised.
  PyErr_NormalizeException(&type, &value, &trace);
  std::string out = "Exception";
  if (type) {
    // The type's qualname, e.g. "ValueError"; a failed lookup leaves "Exception" in place.
    if (PyObject* name = PyObject_GetAttrString(type, "__qualname__")) {
      if (const char* s = PyUnicode_AsUTF8AndSize(name, nullptr)) out = s;
      Py_DECREF(name);
    }
    // Clears any error from the attribute lookup so that it cannot leak into the caller.
    PyErr_Clear();
  }
  out += ": ";
  PyObject* text = value ? PyObject_Str(value) : nullptr;
  const char* s = text ? PyUnicode_AsUTF8AndSize(text, nullptr) : nullptr;
  // str() of the exception may itself raise; that error is dropped and a fixed text stands in.
  out += s ? s : "<exception str() failed>";
  Py_XDECREF(text);
  PyErr_Clear();
  Py_XDECREF(type);
  Py_XDECREF(value);
  Py_XDECREF(trace);
  return out;
}

// An int object (of any size) as the reader's integer.
Value::Int int_of(PyObject* number) {
  // The result's first field is the sign, the second the magnitude, the third is true only beyond
  // 64 bits, and the fourth is the float used then.
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(number, &overflow);
  if (overflow == 0) {
    // -1 with an exception set means the read failed, not that the value is -1.
    if (v == -1 && PyErr_Occurred()) throw nb::python_error();
    const auto u = static_cast<unsigned long long>(v);
    // Two's complement negation gives the magnitude without signed overflow: -5 gives 5, and the
    // lowest long long gives 2^63.
    return Value::Int{v < 0, v < 0 ? ~u + 1 : u, false, 0.0};
  }
  // Past the signed range: the magnitude may still fit 64 bits.
  nb::object magnitude = overflow > 0 ? nb::borrow(number) : checked(PyNumber_Negative(number));
  const unsigned long long u = PyLong_AsUnsignedLongLong(magnitude.ptr());
  // All ones with no error is the real value 2^64 - 1; only the pair of all ones and a set error
  // means it did not fit.
  if (!(u == static_cast<unsigned long long>(-1) && PyErr_Occurred())) return Value::Int{overflow < 0, u, false, 0.0};
  PyErr_Clear();
  // Beyond 64 bits only the host's float of it matters; past the double range, ±inf.
  double d = PyLong_AsDouble(number);
  // PyLong_AsDouble raises OverflowError past the double range; that error is cleared and the sign
  // picks +inf or -inf.
  if (d == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();
    d = overflow > 0 ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
  }
  return Value::Int{d < 0.0, 0, true, d};
}

// Returns a new reference to the named `collections.abc` type; each caller here caches it, so it
// is never released.
PyObject* abc(const char* name) {
  // Kept for the process, like the module itself.
  static PyObject* module = nullptr;
  if (!module) {
    module = PyImport_ImportModule("collections.abc");
    if (!module) throw nb::python_error();
  }
  PyObject* type = PyObject_GetAttrString(module, name);
  if (!type) throw nb::python_error();
  return type;
}

bool is_instance(PyObject* value, const char* abc_name) {
  static PyObject* mapping = nullptr;
  static PyObject* sequence = nullptr;
  // Only "Mapping" and "Sequence" are passed in this file, so the first letter picks the cache
  // slot.
  PyObject*& type = abc_name[0] == 'M' ? mapping : sequence;
  if (!type) type = abc(abc_name);
  // The check may run a user `__instancecheck__`, which can raise; that error ends the call.
  const int r = PyObject_IsInstance(value, type);
  if (r < 0) throw nb::python_error();
  return r == 1;
}

// The subclass name where a value is not of the kind's own type.
std::string name_unless(PyObject* value, PyTypeObject* own) {
  // An exact type gives no name, so a Value is named only for a subclass, e.g. an IntEnum member
  // carries its enum's qualname.
  return Py_TYPE(value) == own ? std::string() : type_qualname(value);
}

std::string utf8_of(PyObject* s) {
  // Lone surrogates pass through as their bytes instead of failing the whole call.
  nb::object bytes = checked(PyUnicode_AsEncodedString(s, "utf-8", "surrogatepass"));
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(bytes.ptr(), &data, &size) != 0) throw nb::python_error();
  return std::string(data, static_cast<std::size_t>(size));
}

// A numeric array shared through the buffer protocol (a NumPy array of floats, integers
// or bools, a memoryview of numbers), read in place: no Python object is made per element.
class NumericArray {
 public:
  enum class Type : std::uint8_t { Float, Signed, Unsigned, Bool };

  // Holds the buffer of `value` when it is one of native-order numbers; otherwise
  // holds nothing and leaves no exception set.
  explicit NumericArray(PyObject* value) {
    if (!PyObject_CheckBuffer(value)) return;
    // PyBUF_RECORDS_RO asks for shape, strides and format, read-only; a refusal is cleared so the
    // caller falls back to reading a sequence.
    if (PyObject_GetBuffer(value, &view_, PyBUF_RECORDS_RO) != 0) {
      PyErr_Clear();
      return;
    }
    held_ = true;
    // Zero-dimensional buffers and unsupported formats are let go at once, so a held array is
    // always of a kind that `number` reads.
    if (!read_format() || view_.ndim < 1) release();
  }
  ~NumericArray() { release(); }
  NumericArray(const NumericArray&) = delete;
  NumericArray& operator=(const NumericArray&) = delete;

  explicit operator bool() const { return held_; }
  int ndim() const { return view_.ndim; }
  std::size_t extent(int axis) const { return static_cast<std::size_t>(view_.shape[axis]); }
  Py_ssize_t stride(int axis) const { return view_.strides[axis]; }
  const char* data() const { return static_cast<const char*>(view_.buf); }
  Type type() const { return type_; }

  // Reads one item at `at` as a double; a 4-byte float is float32 and an 8-byte one is double,
  // while 64-bit integers past 2^53 round.
  double number(const char* at) const {
    switch (type_) {
      case Type::Float: return view_.itemsize == 4 ? static_cast<double>(load<float>(at)) : load<double>(at);
      case Type::Signed: return static_cast<double>(signed_at(at));
      case Type::Unsigned: return static_cast<double>(unsigned_at(at));
      case Type::Bool: return load<std::uint8_t>(at) != 0 ? 1.0 : 0.0;
    }
    // Reached only if `type_` holds none of the listed values.
    return 0.0;
  }
  std::int64_t signed_at(const char* at) const {
    // `read_format` accepts only widths 1, 2, 4 and 8 for integers, so the default case is the
    // 8-byte one.
    switch (view_.itemsize) {
      case 1: return load<std::int8_t>(at);
      case 2: return load<std::int16_t>(at);
      case 4: return load<std::int32_t>(at);
      default: return load<std::int64_t>(at);
    }
  }
  std::uint64_t unsigned_at(const char* at) const {
    switch (view_.itemsize) {
      case 1: return load<std::uint8_t>(at);
      case 2: return load<std::uint16_t>(at);
      case 4: return load<std::uint32_t>(at);
      default: return load<std::uint64_t>(at);
    }
  }

 private:
  template <class T>
  static T load(const char* at) {
    T x;
    std::memcpy(&x, at, sizeof x);  // an array may be unaligned
    return x;
  }

  // One item code, after an optional byte-order mark that names this machine's order; the
  // width is the item size the exporter gives.
  bool read_format() {
    // A buffer without a format is unsigned bytes, as the buffer protocol defines.
    std::string_view f = view_.format ? view_.format : "B";
    const bool little = std::endian::native == std::endian::little;
    // A mark is stripped only when it means this machine's order: on a little-endian machine "<d"
    // becomes "d", while ">d" keeps two characters and is refused.
    if (!f.empty() && (f[0] == '@' || f[0] == '=' || f[0] == (little ? '<' : '>') || (!little && f[0] == '!'))) {
      f.remove_prefix(1);
    }
    // Exactly one item code remains, so structured items, repeat counts like "2d" and complex
    // codes are refused.
    if (f.size() != 1) return false;
    const Py_ssize_t size = view_.itemsize;
    // The width comes from the item size, not the code, so 'l' works whether the exporter makes it
    // 4 or 8 bytes.
    const bool integer = size == 1 || size == 2 || size == 4 || size == 8;
    switch (f[0]) {
      case 'f':
      case 'd':
        type_ = Type::Float;
        // Only 'f' and 'd' at 4 or 8 bytes are floats; any other code, such as half precision 'e',
        // falls to the default and is refused.
        return size == 4 || size == 8;
      case 'b': case 'h': case 'i': case 'l': case 'q': case 'n':
        type_ = Type::Signed;
        return integer;
      case 'B': case 'H': case 'I': case 'L': case 'Q': case 'N':
        type_ = Type::Unsigned;
        return integer;
      case '?':
        type_ = Type::Bool;
        return size == 1;
      default: return false;
    }
  }

  // Safe to call more than once; the destructor relies on this after the constructor may already
  // have released.
  void release() {
    if (held_) PyBuffer_Release(&view_);
    held_ = false;
  }

  Py_buffer view_{};
  bool held_ = false;
  Type type_ = Type::Float;
};

// Declared ahead because mapping values and sequence items recurse through `to_value` back into
// `convert`.
std::vector<Value> items_of(PyObject* iterable);

// The keys as one list, and for a dict its values as another taken at the same moment;
// another mapping gives each key's value by lookup, and where its keys or a lookup fail,
// the exception is the reader's message for the field.
Value mapping_of(PyObject* v, bool dict) {
  // `PyMapping_Keys` can fail on a user mapping, and that failure is kept as text below; dict keys
  // cannot fail that way, so `checked` raises instead.
  nb::object keys = dict ? checked(PyDict_Keys(v)) : nb::steal(PyMapping_Keys(v));
  // A tuple snapshot fixes the key order and count before any key or value is converted.
  if (keys) keys = nb::steal(PySequence_Tuple(keys.ptr()));
  // A failure of keys() or of the snapshot makes the whole map unread with "Type: message" rather
  // than ending the call.
  if (!keys) return Value::unread_map(take_error_text());
  nb::object values = dict ? checked(PyDict_Values(v)) : nb::object();
  Value::Map map;
  map.keys = items_of(keys.ptr());
  for (std::size_t i = 0; i < map.keys.size(); ++i) {
    const auto at = static_cast<Py_ssize_t>(i);
    // A dict's values are taken by position from their own snapshot; another mapping is asked
    // `v[key]` with the original Python key, borrowed from the tuple.
    nb::object item = dict ? checked(PySequence_GetItem(values.ptr(), at))
                           : nb::steal(PyObject_GetItem(v, PyTuple_GetItem(keys.ptr(), at)));
    // One failed lookup makes the whole map unread; values already converted are dropped.
    if (!item) return Value::unread_map(take_error_text());
    map.values.push_back(to_value(item));
  }
  return Value::map(std::move(map));
}

Value convert(PyObject* v) {
  if (v == Py_None) return Value::none();
  // Bool is tested before int because bool is a subclass of int.
  if (PyBool_Check(v)) return Value::boolean(v == Py_True);
  if (PyLong_Check(v)) {
    // The integer starts at 0 and then gets the full form from `int_of`, which keeps magnitudes
    // beyond the signed 64-bit range.
    Value out = Value::integer(0);
    out.data = int_of(v);
    out.type_name = name_unless(v, &PyLong_Type);
    return out;
  }
  if (PyFloat_Check(v)) {
    const double x = PyFloat_AsDouble(v);
    if (x == -1.0 && PyErr_Occurred()) throw nb::python_error();
    return Value::number(x).named(name_unless(v, &PyFloat_Type));
  }
  if (PyUnicode_Check(v)) return Value::text(utf8_of(v)).named(name_unless(v, &PyUnicode_Type));
  const bool dict = PyDict_Check(v);
  // Dicts and any registered Mapping; it is named against dict, so a dict subclass or another
  // mapping carries its qualname.
  if (dict || is_instance(v, "Mapping")) return mapping_of(v, dict).named(name_unless(v, &PyDict_Type));
  if (PyList_Check(v)) return Value::list(items_of(v)).named(name_unless(v, &PyList_Type));
  // A tuple is always named, even an exact one as "tuple", which keeps it distinct from a list of
  // the same items.
  if (PyTuple_Check(v)) return Value::list(items_of(v)).named(type_qualname(v));
  // Sets and frozensets; a frozenset is not the exact set type, so it is named "frozenset".
  if (PyAnySet_Check(v)) return Value::set(items_of(v)).named(name_unless(v, &PySet_Type));
  // Any other registered Sequence, such as bytes, whose items come out as ints.
  if (is_instance(v, "Sequence")) {
    // Another sequence type may refuse to give its items (a memoryview of more than one
    // dimension): its exception is the reader's message for the field, as a number's is.
    nb::object tuple = nb::steal(PySequence_Tuple(v));
    if (!tuple) return Value::unread_list(take_error_text()).named(type_qualname(v));
    return Value::list(items_of(tuple.ptr())).named(type_qualname(v));
  }

  // Any other object: what the host's conversions make of it.
  Value::Object conversions;
  // PyFloat_AsDouble tries `__float__` and then `__index__`; each failure is stored as text on the
  // result rather than raised.
  const double x = PyFloat_AsDouble(v);
  if (x == -1.0 && PyErr_Occurred()) {
    conversions.to_float = std::unexpected(take_error_text());
  } else {
    conversions.to_float = x;
  }
  // The index conversion accepts only objects with `__index__`; `owned` drops the new reference
  // even when `int_of` throws.
  if (PyObject* index = PyNumber_Index(v)) {
    nb::object owned = nb::steal(index);
    conversions.to_index = int_of(index);
  } else {
    conversions.to_index = std::unexpected(take_error_text());
  }
  // Truth uses `__bool__` or `__len__`, and is true for objects defining neither.
  const int truth = PyObject_IsTrue(v);
  if (truth < 0) {
    conversions.truth = std::unexpected(take_error_text());
  } else {
    conversions.truth = truth == 1;
  }
  return Value::object(type_qualname(v), std::move(conversions));
}

// The items of any iterable, taken as one tuple first so that conversions of the items
// cannot change what is walked.
std::vector<Value> items_of(PyObject* iterable) {
  // Unlike a mapping, an iterable that cannot give its items ends the call with its exception.
  nb::object tuple = checked(PySequence_Tuple(iterable));
  const Py_ssize_t n = PyTuple_Size(tuple.ptr());
  std::vector<Value> out;
  out.reserve(static_cast<std::size_t>(n));
  // PyTuple_GetItem borrows; the items stay alive because `tuple` holds them for the whole loop.
  for (Py_ssize_t i = 0; i < n; ++i) out.push_back(to_value(PyTuple_GetItem(tuple.ptr(), i)));
  return out;
}

[[noreturn]] void raise_type_error(const char* name, const std::string& message) {
  // The message takes the form "argument 'name': message".
  PyErr_SetString(PyExc_TypeError, ("argument '" + std::string(name) + "': " + message).c_str());
  throw nb::python_error();
}

std::string cannot_convert(nb::handle value, const char* target) {
  // E.g. a list given where a dict is needed gives "'list' object cannot be converted to 'dict'".
  return "'" + type_qualname(value) + "' object cannot be converted to '" + target + "'";
}

// Ends the call with a TypeError of the binding layer's form, without an argument name.
[[noreturn]] void raise_bare_type_error(const std::string& message) {
  PyErr_SetString(PyExc_TypeError, message.c_str());
  throw nb::python_error();
}

[[noreturn]] void raise_value_error(const std::string& message) {
  PyErr_SetString(PyExc_ValueError, message.c_str());
  throw nb::python_error();
}

}  // namespace

std::string type_qualname(nb::handle value) {
  // The qualname of the value's type, or "object" when the lookup or its UTF-8 fails.
  PyObject* name = PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(value.ptr())), "__qualname__");
  std::string out = "object";
  if (name) {
    if (const char* s = PyUnicode_AsUTF8AndSize(name, nullptr)) out = s;
    Py_DECREF(name);
  }
  // Always clears, so this never leaves an exception set for its caller.
  PyErr_Clear();
  return out;
}

// Requires an exception to be set; any kind but TypeError is rethrown unchanged.
void raise_argument_error(const char* name) {
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw nb::python_error();
  PyObject *type = nullptr, *value = nullptr, *trace = nullptr;
  PyErr_Fetch(&type, &value, &trace);
  PyErr_NormalizeException(&type, &value, &trace);
  std::string message;
  if (PyObject* text = value ? PyObject_Str(value) : nullptr) {
    if (const char* s = PyUnicode_AsUTF8AndSize(text, nullptr)) message = s;
    Py_DECREF(text);
  }
  PyErr_Clear();
  Py_XDECREF(type);
  Py_XDECREF(value);
  Py_XDECREF(trace);
  // A TypeError "bad" for argument "x" becomes TypeError "argument 'x': bad", with the original
  // type and traceback dropped.
  raise_type_error(name, message);
}

std::optional<double> optional_double(nb::handle value, const char* name) {
  // None means the argument was left out, which is distinct from any number.
  if (value.is_none()) return std::nullopt;
  return to_double(value, name);
}

double to_double(nb::handle value, const char* name) {
  return as_argument(name, [&] { return bare::number(value); });
}

std::string to_text(nb::handle value, const char* name) {
  return as_argument(name, [&] { return bare::str(value); });
}

bool to_bool(nb::handle value, const char* name) {
  return as_argument(name, [&] { return bare::flag(value); });
}

std::uint32_t to_u32(nb::handle value, const char* name) {
  return as_argument(name, [&] { return bare::u32(value); });
}

std::uint64_t to_index(nb::handle value, const char* name, std::uint64_t max) {
  // Accepts ints and objects with `__index__`, such as NumPy integers, but never floats.
  PyObject* index = PyNumber_Index(value.ptr());
  if (!index) raise_argument_error(name);
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(index, &overflow);
  std::uint64_t u = 0;
  // Negative values never fit; `overflow` below zero also leaves `fits` false.
  bool fits = overflow == 0 && v >= 0;
  if (v == -1 && overflow == 0 && PyErr_Occurred()) {
    Py_DECREF(index);
    throw nb::python_error();
  }
  if (fits) {
    u = static_cast<std::uint64_t>(v);
  } else if (overflow > 0) {
    u = PyLong_AsUnsignedLongLong(index);
    fits = !(u == static_cast<unsigned long long>(-1) && PyErr_Occurred());
    PyErr_Clear();
  }
  // The reference goes before the range check, so raising below leaks nothing.
  Py_DECREF(index);
  // The caller's `max` also bounds the result: with max 10, 11 raises OverflowError "argument 'n':
  // out of range integral type conversion attempted".
  if (!fits || u > max) {
    PyErr_SetString(PyExc_OverflowError,
                    ("argument '" + std::string(name) + "': out of range integral type conversion attempted").c_str());
    throw nb::python_error();
  }
  return u;
}

void require_dict(nb::handle value, const char* name) {
  // PyDict_Check accepts dict subclasses too.
  if (!PyDict_Check(value.ptr())) raise_type_error(name, cannot_convert(value, "dict"));
}

namespace bare {

double number(nb::handle value) {
  // Accepts float, int and anything with `__float__` or `__index__`.
  const double x = PyFloat_AsDouble(value.ptr());
  if (x == -1.0 && PyErr_Occurred()) throw nb::python_error();
  return x;
}

std::uint32_t u32(nb::handle value) {
  PyObject* index = PyNumber_Index(value.ptr());
  if (!index) throw nb::python_error();
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(index, &overflow);
  Py_DECREF(index);
  if (v == -1 && overflow == 0 && PyErr_Occurred()) throw nb::python_error();
  // Only 0 through 4294967295 pass; 2**32 and -1 both raise OverflowError.
  if (overflow != 0 || v < 0 || v > static_cast<long long>(std::numeric_limits<std::uint32_t>::max())) {
    PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
    throw nb::python_error();
  }
  return static_cast<std::uint32_t>(v);
}

bool flag(nb::handle value) {
  // Only True and False pass here; plain ints such as 1 are refused below.
  if (PyBool_Check(value.ptr())) return value.ptr() == Py_True;
  // NumPy's bool is no subclass of bool; it is taken by its truth value.
  const std::string type = type_qualname(value);
  // NumPy's scalar bool is matched by its type name together with a `__module__` of exactly
  // "numpy"; a look-alike type from another module is refused.
  if (type == "bool_" || type == "bool") {
    nb::object module = nb::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(value.ptr())), "__module__"));
    // A missing `__module__` is not an error; it just fails the match.
    PyErr_Clear();
    if (module.is_valid() && PyUnicode_Check(module.ptr()) &&
        std::string_view(PyUnicode_AsUTF8AndSize(module.ptr(), nullptr)) == "numpy") {
      const int truth = PyObject_IsTrue(value.ptr());
      if (truth < 0) throw nb::python_error();
      return truth == 1;
    }
  }
  raise_bare_type_error(cannot_convert(value, "bool"));
}

std::string str(nb::handle value) {
  // Accepts str and its subclasses; a lone surrogate makes the UTF-8 read fail and raise, unlike
  // `utf8_of`.
  if (!PyUnicode_Check(value.ptr())) raise_bare_type_error(cannot_convert(value, "str"));
  Py_ssize_t size = 0;
  const char* s = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
  if (!s) throw nb::python_error();
  return std::string(s, static_cast<std::size_t>(size));
}

std::array<double, 3> point(nb::handle value) {
  // A 1-D numeric array of exactly three items is read in place; any other array falls through to
  // the sequence path and its length check.
  if (std::optional<std::vector<double>> xs = array_numbers(value, 0); xs && xs->size() == 3) {
    return {(*xs)[0], (*xs)[1], (*xs)[2]};
  }
  if (!PySequence_Check(value.ptr())) raise_bare_type_error(cannot_convert(value, "Sequence"));
  const Py_ssize_t n = PySequence_Size(value.ptr());
  if (n < 0) throw nb::python_error();
  // E.g. a list of two numbers gives "expected a sequence of length 3 (got 2)".
  if (n != 3) raise_value_error("expected a sequence of length 3 (got " + std::to_string(n) + ")");
  std::array<double, 3> out{};
  for (Py_ssize_t i = 0; i < 3; ++i) out[static_cast<std::size_t>(i)] = number(checked(PySequence_GetItem(value.ptr(), i)));
  return out;
}

nb::tuple tuple(nb::handle value, std::size_t n) {
  // Tuples and their subclasses only; a list of the right length is refused.
  if (!PyTuple_Check(value.ptr())) raise_bare_type_error(cannot_convert(value, "PyTuple"));
  const auto got = static_cast<std::size_t>(PyTuple_Size(value.ptr()));
  if (got != n) {
    raise_value_error("expected tuple of length " + std::to_string(n) + ", but got tuple of length " +
                      std::to_string(got));
  }
  return nb::borrow<nb::tuple>(value);
}

std::vector<nb::object> items(nb::handle value) {
  // str is refused first, because it is a Sequence whose items would be characters.
  if (PyUnicode_Check(value.ptr())) raise_bare_type_error("Can't extract `str` to `Vec`");
  if (!PySequence_Check(value.ptr())) raise_bare_type_error(cannot_convert(value, "Sequence"));
  // Items come by iteration, not by index, so the sequence is walked once.
  nb::object iterator = checked(PyObject_GetIter(value.ptr()));
  std::vector<nb::object> out;
  while (PyObject* item = PyIter_Next(iterator.ptr())) out.push_back(nb::steal(item));
  // PyIter_Next returns null both at the end and on error; only a set exception means the walk
  // failed.
  if (PyErr_Occurred()) throw nb::python_error();
  return out;
}

std::pair<std::uint32_t, std::uint32_t> u32_pair(nb::handle value) {
  nb::tuple t = tuple(value, 2);
  const std::uint32_t a = u32(t[0]);
  // E.g. (3, 4) gives {3, 4}; a tuple of any other length raises ValueError.
  return {a, u32(t[1])};
}

}  // namespace bare

std::optional<std::vector<double>> array_numbers(nb::handle value, std::size_t columns) {
  // Lists and tuples never take the buffer path, so they skip the buffer probe.
  if (PyList_Check(value.ptr()) || PyTuple_Check(value.ptr())) return std::nullopt;
  const NumericArray a(value.ptr());
  // `columns` 0 asks for a 1-D array; otherwise a 2-D array with exactly that many columns.
  // Anything else is nullopt, and the caller reads it as a sequence.
  if (!a || a.ndim() != (columns == 0 ? 1 : 2) || (columns != 0 && a.extent(1) != columns)) return std::nullopt;
  const std::size_t rows = a.extent(0), width = columns == 0 ? 1 : columns;
  std::vector<double> out;
  out.reserve(rows * width);
  for (std::size_t i = 0; i < rows; ++i) {
    // Offsets follow the strides, so sliced, transposed or reversed views read correctly; shape
    // (5, 3) with columns 3 gives 15 numbers, row by row.
    const char* row = a.data() + static_cast<Py_ssize_t>(i) * a.stride(0);
    for (std::size_t j = 0; j < width; ++j) {
      out.push_back(a.number(columns == 0 ? row : row + static_cast<Py_ssize_t>(j) * a.stride(1)));
    }
  }
  return out;
}

std::array<double, 3> to_point(nb::handle value, const char* name) {
  return as_argument(name, [&] { return bare::point(value); });
}

std::optional<std::array<double, 3>> optional_point(nb::handle value, const char* name) {
  if (value.is_none()) return std::nullopt;
  return to_point(value, name);
}

std::vector<double> to_doubles(nb::handle value, const char* name) {
  if (std::optional<std::vector<double>> xs = array_numbers(value, 0)) return std::move(*xs);
  return as_argument(name, [&] { return bare::list(value, bare::number); });
}

std::vector<std::array<double, 3>> to_points(nb::handle value, const char* name) {
  // An (n, 3) numeric array is read in place; anything else is read as a list of points.
  if (std::optional<std::vector<double>> xs = array_numbers(value, 3)) return rows_of<3>(*xs);
  return as_argument(name, [&] { return bare::list(value, bare::point); });
}

std::pair<std::uint32_t, std::uint32_t> to_u32_pair(nb::handle value, const char* name) {
  return as_argument(name, [&] { return bare::u32_pair(value); });
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> to_u32_pairs(nb::handle value, const char* name) {
  return as_argument(name, [&] { return bare::list(value, bare::u32_pair); });
}

std::string to_path(nb::handle value, const char* name) {
  return as_argument(name, [&] {
    // PyOS_FSPath accepts str, bytes and os.PathLike; a bytes path is refused on the next line.
    nb::object path = checked(PyOS_FSPath(value.ptr()));
    if (!PyUnicode_Check(path.ptr())) raise_bare_type_error(cannot_convert(path, "str"));
    return bare::str(path);
  });
}

front::Value to_value(nb::handle value) {
  // A container that holds itself would otherwise recurse without end.
  if (Py_EnterRecursiveCall(" while reading a dictionary of fields") != 0) throw nb::python_error();
  // The guard leaves the recursion count on every exit, including a throw from `convert`.
  struct Leave {
    ~Leave() { Py_LeaveRecursiveCall(); }
  } leave;
  return convert(value.ptr());
}

nb::str text(std::string_view s) {
  // Invalid UTF-8 becomes U+FFFD rather than raising, so library text always reaches Python.
  PyObject* str = PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace");
  if (!str) throw nb::python_error();
  return nb::steal<nb::str>(str);
}

nb::dict labels_of(const front::Labels& labels) {
  nb::list solids;
  for (const front::SolidInfo& solid : labels.solids) {
    nb::dict entry;
    entry["region"] = nb::int_(solid.region);
    // A solid without a label gets None.
    entry["label"] = solid.label ? nb::object(text(*solid.label)) : nb::none();
    solids.append(entry);
  }
  nb::dict tag_labels;
  for (const auto& [tag, name] : labels.tag_labels) tag_labels[nb::int_(tag)] = text(name);
  auto names = [](const std::vector<front::NamedIds>& list) {
    nb::dict out;
    for (const front::NamedIds& named : list) {
      nb::list ids;
      for (const std::uint32_t id : named.ids) ids.append(nb::int_(id));
      // Each name maps to its list of ids; of two entries with the same name, the later one
      // replaces the earlier.
      out[text(named.name)] = ids;
    }
    return out;
  };
  nb::dict out;
  out["solids"] = solids;
  out["tag_labels"] = tag_labels;
  out["face_names"] = names(labels.face_names);
  out["edge_names"] = names(labels.edge_names);
  return out;
}

namespace {

template <class Key>
nb::dict index_dict(const std::map<Key, std::vector<std::uint32_t>>& map) {
  nb::dict out;
  for (const auto& [key, ids] : map) {
    // Each id list becomes an int64 NumPy array; `std::map` order makes the dict's keys come in
    // sorted order.
    nb::object values = numpy::owned_as<std::int64_t>(ids);
    if constexpr (std::is_same_v<Key, std::string>) {
      out[text(key)] = values;
    } else {
      out[nb::int_(key)] = values;
    }
  }
  return out;
}

}  // namespace

nb::dict sets_dict(const front::Sets& sets, bool with_cells) {
  nb::dict out;
  // Without cells the "cells" key is left out, not set to an empty dict.
  if (with_cells) out["cells"] = index_dict(sets.cells);
  out["faces"] = index_dict(sets.faces);
  out["edges"] = index_dict(sets.edges);
  out["patches"] = index_dict(sets.patches);
  out["curves"] = index_dict(sets.curves);
  return out;
}

nb::dict pairs(const std::vector<std::pair<std::string, double>>& list) {
  nb::dict out;
  // Of two entries with the same name, the later value wins.
  for (const auto& [name, value] : list) out[text(name)] = nb::float_(value);
  return out;
}

}  // namespace tolvex::python
