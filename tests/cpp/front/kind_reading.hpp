#pragma once
// Reading a shape or sheet record from its kind name and fields, for the tests of both.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <variant>

#include "front/value.hpp"
#include "platform/error.hpp"

namespace tolvex::front::testing {

// A reading that must fail, and the text it fails with.
struct MessageCase {
  const char* name;
  std::string kind;
  Value fields;
  std::string message;
};

inline void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.name; }

// Reads c as a Record (Shape or Sheet): it must fail as invalid input with c's text.
template <class Record>
void expect_message(const MessageCase& c) {
  const auto read = Record::of_kind(c.kind, c.fields);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().kind(), Error::Kind::Invalid);
  EXPECT_EQ(read.error().message(), c.message);
}

// The kind K that a Record reads from `fields`; a failed reading or another kind fails the
// test and gives K{}. A record that names its kind must name the one it was read as.
template <class Record, class K>
K read_kind(std::string_view kind, const Value& fields) {
  auto read = Record::of_kind(kind, fields);
  if (!read) ADD_FAILURE() << read.error().message();
  if (!read || !std::holds_alternative<K>(read->kind)) return K{};
  if constexpr (requires { read->kind_name(); }) {
    EXPECT_EQ(read->kind_name(), kind);
  }
  return std::get<K>(read->kind);
}

}  // namespace tolvex::front::testing
