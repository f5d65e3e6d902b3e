#pragma once
// The stages and passes of remeshing on the facets, one by one, for the tests to drive on
// hand-made meshes and to check after every pass.

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tet/surface/remesh/remesh.hpp"

namespace tolvex::tet::surface::remesh {

// Called with the mesh and the pass's name after every pass of every stage.
using Check = std::function<void(const Mesh&, std::string_view pass)>;

// The welded facets with their outline and seams, the model points embedded, the outline
// cleared of free points and the outline marks filled; or a reason or sample requests.
std::expected<Mesh, Failure> set_up(const Input& in, const Check& check = {});
// Inserts the inside points; appends each inserted point's position to `made`.
void insert_inside(Mesh& mesh, const Input& in, std::vector<Point>& made);

void split_pass(Mesh& mesh, const SizeFn& size);
void collapse_pass(Mesh& mesh, const SizeFn& size);
void valence_pass(Mesh& mesh, const SizeFn& size);
void relax_pass(Mesh& mesh);
// Whether the pass flipped or changed anything.
bool angle_flip_pass(Mesh& mesh, const SizeFn& size);
bool cap_pass(Mesh& mesh, const SizeFn& size);

// Every stage in order; the mesh at the end and the made list of the inside points.
struct Run {
  Mesh mesh;
  std::vector<Point> made;
};
std::expected<Run, Failure> run(const Input& in, const Check& check = {});

}  // namespace tolvex::tet::surface::remesh
