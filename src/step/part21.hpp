#pragma once

// The ISO 10303-21 exchange structure: a file's text read into instances of
// entity records. Only the header's schema name and the first data section are
// read; everything else a decoder needs is asked of the `Exchange`.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace tolvex::step {

struct Value;

struct Reference {
  std::uint32_t id = 0;
  friend bool operator==(const Reference&, const Reference&) = default;
};
struct String {
  std::string text;
  friend bool operator==(const String&, const String&) = default;
};
struct Enum {
  std::string name;
  friend bool operator==(const Enum&, const Enum&) = default;
};
struct List {
  std::vector<Value> items;
};
// A type name with one inner value: the single argument, or a List of all of them.
struct Typed {
  std::string name;
  std::shared_ptr<const Value> inner;
};
struct Omitted {
  friend bool operator==(Omitted, Omitted) = default;
};
struct Derived {
  friend bool operator==(Derived, Derived) = default;
};

// One parameter value; the alternatives keep the order in which the exchange
// format lists them.
struct Value {
  std::variant<Reference, std::int64_t, double, String, Enum, List, Typed, Omitted, Derived> v;

  // Integer and Real as a double, Typed by its inner value; nothing otherwise.
  std::optional<double> as_f64() const;

  std::optional<std::uint32_t> as_ref() const;
  std::optional<std::int64_t> as_int() const;
  const std::vector<Value>* as_list() const;
  const std::string* as_string() const;
  const std::string* as_enum() const;
};

bool operator==(const Value& a, const Value& b);

// One entity record: the keyword as written (case kept) and its parameters.
struct Record {
  std::string name;
  std::vector<Value> params;
};

struct Exchange {
  std::string schema;
  // A simple instance has one record, a complex one a record per partial entity.
  std::unordered_map<std::uint32_t, std::vector<Record>> instances;

  // Ids of the instances holding a record of exactly this name, ascending.
  std::vector<std::uint32_t> all(std::string_view name) const;
  // The first record of that name in instance id; null when there is none.
  const Record* record(std::uint32_t id, std::string_view name) const;
  // The records of instance id; null when the id is absent.
  const std::vector<Record>* find(std::uint32_t id) const;
};

struct ParseError {
  std::string message;
  std::size_t offset = 0;
  // "at byte {offset}: {message}"
  std::string display() const;
};

// Lists and typed values deeper than this end the read: recursion on hostile
// input must not exhaust the stack.
inline constexpr std::size_t kMaxNesting = 100;

std::expected<Exchange, ParseError> parse(std::string_view text);

}  // namespace tolvex::step
