#pragma once
// The face table of the tetrahedralization, the refinement and the finishing.

#include "platform/face_table.hpp"

namespace tolvex::tet::volume {

using tolvex::FaceIds;
using tolvex::FaceTable;

}  // namespace tolvex::tet::volume
