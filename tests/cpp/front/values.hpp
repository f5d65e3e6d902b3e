#pragma once
// Short builders of Value trees for the front's tests, shaped like the Python literals
// they stand for.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "front/value.hpp"

namespace tolvex::front::testing {

inline Value I(std::int64_t i) { return Value::integer(i); }
inline Value F(double x) { return Value::number(x); }
inline Value S(std::string s) { return Value::text(std::move(s)); }
inline Value B(bool b) { return Value::boolean(b); }
inline Value None() { return Value::none(); }
inline Value L(std::initializer_list<Value> items) { return Value::list(std::vector<Value>(items)); }
inline Value T(std::initializer_list<Value> items) { return Value::list(std::vector<Value>(items)).named("tuple"); }
inline Value Set(std::initializer_list<Value> items) { return Value::set(std::vector<Value>(items)); }
inline Value P(double x, double y, double z) { return Value::numbers({x, y, z}); }
inline Value P2(double x, double y) { return Value::numbers({x, y}); }
inline Value D(std::initializer_list<std::pair<std::string, Value>> entries) {
  return Value::dict(std::vector<std::pair<std::string, Value>>(entries));
}
// A host object with no float, index or truth conversion of its own beyond `truth`.
inline Value Obj(const std::string& type, bool truth = true) {
  return Value::object(type, Value::Object{std::unexpected("TypeError: must be real number, not " + type),
                                           std::unexpected("TypeError: '" + type +
                                                           "' object cannot be interpreted as an integer"),
                                           truth});
}

}  // namespace tolvex::front::testing
