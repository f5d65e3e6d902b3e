#pragma once
// The plain tree that every field and option dictionary of the front is read from. The
// Python layer converts a caller's dictionaries, sequences, numbers and strings into it
// (keeping the mapping's own key order and each value's type name for the messages), so
// that all reading by field name, with its defaults and its exact messages, happens here
// in one reader (front/fields.hpp) instead of in the binding.

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tolvex::front {

struct Value {
  // The order of the alternatives of `data` is the order of `Kind`.
  enum class Kind : std::uint8_t { None, Bool, Int, Float, Str, List, Set, Map, Object };

  // An integer of any size as the reader needs it: sign and magnitude while the magnitude
  // fits 64 bits; beyond that only the host's nearest double (±inf when even that
  // overflows), since such an integer is no count and only converts to a number.
  struct Int {
    bool negative = false;
    std::uint64_t magnitude = 0;
    bool wide = false;        // |x| >= 2^64: magnitude is unused
    double wide_value = 0.0;  // the host's float(x) for a wide integer
  };
  // A sequence in its own order: a list, a tuple or any other sequence type. Where the
  // host could not give the items (a memoryview of more than one dimension), `unread`
  // holds its exception written as "{type}: {message}" and there are no items.
  struct List {
    std::vector<Value> items;
    std::optional<std::string> unread;
  };
  // A set or frozenset, in its iteration order: accepted where a list of any length is.
  struct Set {
    std::vector<Value> items;
  };
  // A mapping in its own key order; keys[i] belongs to values[i]. Keys may be any value:
  // a key that is not a string is the reader's error to report. Where the host could not
  // give the entries, `unread` holds its exception as for a list, and there are none.
  struct Map {
    std::vector<Value> keys;
    std::vector<Value> values;
    std::optional<std::string> unread;
  };
  // Any other host object, carried by what the host's conversions make of it: a number,
  // an integer, a truth value, or for each the host's exception written as
  // "{type}: {message}".
  struct Object {
    std::expected<double, std::string> to_float;
    std::expected<Int, std::string> to_index;
    std::expected<bool, std::string> truth;
  };

  std::variant<std::monostate, bool, Int, double, std::string, List, Set, Map, std::shared_ptr<const Object>> data;
  // The host's name of the value's type where it is not the kind's own ("tuple",
  // "numpy.float64", "PosixPath"); empty for the kind's own name.
  std::string type_name;

  Kind kind() const { return static_cast<Kind>(data.index()); }
  // The type name the messages show: type_name, or "NoneType", "bool", "int", "float",
  // "str", "list", "set", "dict" or "object" by kind.
  std::string_view type() const;

  // Builders for the library's own use and for tests.
  static Value none() { return Value{}; }
  static Value boolean(bool b) { return make(b); }
  static Value integer(std::int64_t i);
  static Value unsigned_integer(std::uint64_t u) { return make(Int{false, u, false, 0.0}); }
  // An integer of 2^64 or more in magnitude, known by its nearest double.
  static Value wide_integer(double value) { return make(Int{value < 0.0, 0, true, value}); }
  static Value number(double x) { return make(x); }
  static Value text(std::string s) { return make(std::move(s)); }
  static Value list(std::vector<Value> items) { return make(List{std::move(items), std::nullopt}); }
  static Value set(std::vector<Value> items) { return make(Set{std::move(items)}); }
  static Value map(Map m) { return make(std::move(m)); }
  // A sequence or a mapping whose items or entries the host could not give, with the
  // host's exception as "{type}: {message}".
  static Value unread_list(std::string failure) { return make(List{{}, std::move(failure)}); }
  static Value unread_map(std::string failure) { return make(Map{{}, {}, std::move(failure)}); }
  // A mapping with string keys, in the given order.
  static Value dict(std::vector<std::pair<std::string, Value>> entries);
  static Value object(std::string type_name, Object conversions);
  // Convenience for points and rows: a list of numbers.
  static Value numbers(std::initializer_list<double> xs);

  // The same value under another type name (a tuple is a list named "tuple").
  Value named(std::string name) &&;

 private:
  template <class T>
  static Value make(T&& payload) {
    Value v;
    v.data = std::forward<T>(payload);
    return v;
  }
};

}  // namespace tolvex::front
