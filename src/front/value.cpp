/*
 * Builds Value trees and gives each value the type name that messages show.
 */
#include "front/value.hpp"

namespace tolvex::front {

std::string_view Value::type() const {
  // A host type name, such as "tuple", takes precedence over the kind's own name.
  if (!type_name.empty()) return type_name;
  switch (kind()) {
    case Kind::None: return "NoneType";
    case Kind::Bool: return "bool";
    case Kind::Int: return "int";
    case Kind::Float: return "float";
    case Kind::Str: return "str";
    case Kind::List: return "list";
    case Kind::Set: return "set";
    case Kind::Map: return "dict";
    case Kind::Object: return "object";
  }
  return "object";
}

Value Value::integer(std::int64_t i) {
  // The magnitude of INT64_MIN does not fit int64: negate in unsigned arithmetic.
  const auto u = static_cast<std::uint64_t>(i);
  // Example: -5 gives u = 2^64 - 5, and ~u + 1 = 5. INT64_MIN gives 2^63, which still fits uint64.
  return make(Int{i < 0, i < 0 ? ~u + 1 : u, false, 0.0});
}

Value Value::dict(std::vector<std::pair<std::string, Value>> entries) {
  Map m;
  m.keys.reserve(entries.size());
  m.values.reserve(entries.size());
  for (auto& [k, v] : entries) {
    // Each key is stored as a string Value, and keys[i] stays paired with values[i].
    m.keys.push_back(text(std::move(k)));
    m.values.push_back(std::move(v));
  }
  return make(std::move(m));
}

Value Value::object(std::string name, Object conversions) {
  Value v = make(std::make_shared<const Object>(std::move(conversions)));
  // The name is set after `make`, which leaves type_name empty.
  v.type_name = std::move(name);
  return v;
}

Value Value::numbers(std::initializer_list<double> xs) {
  std::vector<Value> items;
  items.reserve(xs.size());
  for (const double x : xs) items.push_back(number(x));
  return list(std::move(items));
}

// Only callable on an rvalue, so it moves the value out with its new name.
Value Value::named(std::string name) && {
  type_name = std::move(name);
  return std::move(*this);
}

}  // namespace tolvex::front
