#!/usr/bin/env bash
# Runs every benchmark, each beside its peer where it has one. `make bench` builds the
# programs and installs the peers (TetGen, CGAL, manifold3d, triangle) first.
set -euo pipefail
cd "$(dirname "$0")/.."
b=build/py/bench
py=.venv/bin/python

section() { printf '\n== %s\n' "$1"; }

section "allocator"; "$b/bench_alloc"
section "exact predicates"; "$b/bench_exact" 2000000
section "plane CDT and triangle pairs"
"$b/bench_cdt" tritri
"$py" bench/cdt/run_cdt.py --bench "$b/bench_cdt"
section "planar surface meshing"; "$py" bench/surface2d/run_surface2d.py --bench "$b/bench_surface2d"
section "Delaunay tetrahedralization"; "$b/bench_delaunay"
section "constrained tetrahedralization and refinement"; "$b/bench_volume"
section "sizing field"; "$b/bench_sizing"
section "mesh booleans"; "$py" bench/boolean/peer_manifold.py "$b/bench_boolean"
section "spatial indexes and NURBS"; "$b/bench_geom"
section "STL import"; "$b/bench_import"
section "scene assembly"; "$b/bench_assemble"
section "topology view of a result (first sets() or topology() call)"; "$b/bench_topo"
section "B-rep carriers and construction"; "$b/bench_brep"
section "edge curves"; "$b/bench_curve"
section "assessment of a model with many curved faces"; "$b/bench_assess"
section "volume meshing beside Gmsh"; "$py" bench/mesher/run_mesher.py --bench "$b/bench_mesher"
section "large models in blocks beside Gmsh HXT"; "$py" bench/blocks/run_blocks.py --bench "$b/bench_blocks"
section "finishing of a large complex on 1, 2 and 8 threads"; "$b/bench_finish_hash" box 0.0125 8 1 2 8
section "one mesh() call on STEP parts, without the interpreter"
for f in occ_degree6 occ_drilled_block occ_filleted_box; do "$b/bench_front" tests/data/step/$f.step 0 1; done
section "STEP reading beside Gmsh"; "$py" bench/step/run_step.py --bench "$b/bench_step"
section "meshing from Python beside Gmsh (box, cylinder, sphere, torus, STL, STEP)"; "$py" bench/compare/run_compare.py

# Not run by default (minutes per file, and the real parts are not in the repository): every
# STEP file of a folder beside Gmsh HXT, one process per run under a timeout, each mesh checked
# by its geometry alone (bench/common/meshcheck.py: inverted and flat tets, triangles on three
# tets or on two on one side, crossing boundary triangles; a mesh with any is counted unsound), e.g.
#   .venv/bin/python bench/step_real/run_step_real.py ../shared/data/step --divs 10 15 25 40 --json runs.jsonl
# and a corpus of generated CAD-like parts for it:
#   .venv/bin/python bench/step_real/make_corpus.py /tmp/corpus && .venv/bin/python bench/step_real/run_step_real.py /tmp/corpus
# STL files beside Gmsh, with the same check and the volume the STL encloses:
#   .venv/bin/python bench/stl_real/run_stl_real.py ../shared/data/stl
# and the same check of meshes saved as .npz files (arrays P and T):
#   .venv/bin/python bench/common/check_npz.py DIR --json checks.jsonl
#
# Nor (a quarter of a minute each on one core): the assembly of two parts of about a million facets,
# with the CPU seconds of each stage and the hashes of the complex and of the B-rep:
#   build/py/bench/bench_assemble --large --topology
