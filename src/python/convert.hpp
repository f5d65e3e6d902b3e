#pragma once
// Python values in and out: the arguments of the module's methods, converted with the
// binding layer's messages ("argument 'maxh': must be real number, not str"); field and
// option dictionaries, taken whole into the front's value tree for its one field reader;
// and texts and name records handed back.

#include <nanobind/nanobind.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "front/labels.hpp"
#include "front/naming.hpp"
#include "front/value.hpp"

namespace tolvex::python {

namespace nb = nanobind;

// The name a message gives the type of `value`: its type's __qualname__ ("list", "ndarray").
std::string type_qualname(nb::handle value);

// Ends the call with the Python exception that is set, after naming the argument in a
// TypeError: "argument '{name}': {message}". Other exceptions pass unchanged.
[[noreturn]] void raise_argument_error(const char* name);

// Arguments. Each raises the binding layer's TypeError naming the argument when the value
// does not convert.
//
// None or a number: the interpreter's float conversion (an int is accepted).
std::optional<double> optional_double(nb::handle value, const char* name);
double to_double(nb::handle value, const char* name);
// A str only.
std::string to_text(nb::handle value, const char* name);
// A bool (or NumPy's bool); integers are refused.
bool to_bool(nb::handle value, const char* name);
// An integer from 0 to 4294967295; out of range is OverflowError "out of range integral
// type conversion attempted", without the argument's name.
std::uint32_t to_u32(nb::handle value, const char* name);
// An integer from 0 to `max`; out of range is OverflowError "argument '{name}': out of
// range integral type conversion attempted".
std::uint64_t to_index(nb::handle value, const char* name, std::uint64_t max);
// A dict or an instance of a subclass of dict.
void require_dict(nb::handle value, const char* name);

// The value tree of a Python object: dicts and other mappings in their key order,
// sequences (lists, tuples and other collections.abc sequences, which a NumPy array is
// not) and sets in their order, numbers, strings, None, and any other object (a NumPy
// array, a path-like object) by what its float, index and truth conversions give. Nesting too deep raises RecursionError.
front::Value to_value(nb::handle value);

// A str of library text; a byte sequence that is not UTF-8 reads as U+FFFD.
nb::str text(std::string_view s);

// {"solids": [{"region", "label"}], "tag_labels": {tag: name}, "face_names": {name:
// [ids]}, "edge_names": {...}}.
nb::dict labels_of(const front::Labels& labels);

// {"cells" (only with `with_cells`), "faces", "edges": {name: int64 ids}, "patches",
// "curves": {number: int64 ids}}, each dict in ascending key order.
nb::dict sets_dict(const front::Sets& sets, bool with_cells);

// A dict from name to float in list order; a repeated name keeps its first place and
// takes its last value.
nb::dict pairs(const std::vector<std::pair<std::string, double>>& list);

// Values inside arguments, converted as the binding layer converts them. The bare readers
// raise the binding layer's own exception unchanged (a filter dict's values reach the user
// so); `as_argument` then names the argument in a TypeError, as for every method argument.
namespace bare {

double number(nb::handle value);
// An integer from 0 to 4294967295 (OverflowError outside).
std::uint32_t u32(nb::handle value);
bool flag(nb::handle value);
std::string str(nb::handle value);
// A sequence of exactly three numbers: "expected a sequence of length 3 (got {})".
std::array<double, 3> point(nb::handle value);
// A tuple of exactly n items: "expected tuple of length {}, but got tuple of length {}".
nb::tuple tuple(nb::handle value, std::size_t n);
// The items of a sequence other than a str ("Can't extract `str` to `Vec`"), in
// iteration order.
std::vector<nb::object> items(nb::handle value);

template <class Item>
auto list(nb::handle value, Item&& item) {
  std::vector<decltype(item(nb::handle()))> out;
  for (const nb::object& x : items(value)) out.push_back(item(x));
  return out;
}

// (u32, u32) as a tuple of two.
std::pair<std::uint32_t, std::uint32_t> u32_pair(nb::handle value);

}  // namespace bare

// Runs `convert`; a TypeError it raises names the argument: "argument '{name}': {message}".
template <class Convert>
auto as_argument(const char* name, Convert&& convert) {
  try {
    return convert();
  } catch (nb::python_error& e) {
    e.restore();
    raise_argument_error(name);
  }
}

// An instance of the module's class T (Python name `class_name`), which must be bound.
template <class T>
T& to_instance(nb::handle value, const char* name, const char* class_name) {
  if (!nb::isinstance<T>(value)) {
    PyErr_SetString(PyExc_TypeError,
                    ("'" + type_qualname(value) + "' object cannot be converted to '" + class_name + "'").c_str());
    raise_argument_error(name);
  }
  return *nb::inst_ptr<T>(value);
}

// The numbers of an array shared through the buffer protocol (a NumPy array of floats,
// integers or bools), read in place without a Python object per element: of shape (n,)
// for `columns` 0, of shape (n, columns) otherwise, row by row. Nothing for a list, a
// tuple, any other object or any other shape, which the element-wise readers then take.
std::optional<std::vector<double>> array_numbers(nb::handle value, std::size_t columns);

// Rows of N numbers from their flat list.
template <std::size_t N>
std::vector<std::array<double, N>> rows_of(const std::vector<double>& flat) {
  std::vector<std::array<double, N>> out(flat.size() / N);
  for (std::size_t i = 0; i < out.size(); ++i) {
    for (std::size_t j = 0; j < N; ++j) out[i][j] = flat[i * N + j];
  }
  return out;
}

std::array<double, 3> to_point(nb::handle value, const char* name);
// None or a point.
std::optional<std::array<double, 3>> optional_point(nb::handle value, const char* name);
std::vector<double> to_doubles(nb::handle value, const char* name);
std::vector<std::array<double, 3>> to_points(nb::handle value, const char* name);
std::pair<std::uint32_t, std::uint32_t> to_u32_pair(nb::handle value, const char* name);
std::vector<std::pair<std::uint32_t, std::uint32_t>> to_u32_pairs(nb::handle value, const char* name);
// A str, or a path-like object whose file-system path is a str.
std::string to_path(nb::handle value, const char* name);

}  // namespace tolvex::python
