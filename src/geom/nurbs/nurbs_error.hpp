#pragma once
// The refusal of a NURBS constructor: one short sentence that reaches the user unchanged.

#include <string>
#include <string_view>

namespace tolvex::geom {

struct NurbsError {
  std::string message;

  std::string_view text() const { return message; }
};

}  // namespace tolvex::geom
