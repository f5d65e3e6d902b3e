"""The tolvex demo: meshes a small scene of two solids from Python, prints what the mesh
is like, and writes it for Gmsh and ParaView.

Run it with `make demo`; the files land in out/demo.msh and out/demo.vtu.
"""

import pathlib
import sys

import numpy as np

import tolvex

root = pathlib.Path(__file__).resolve().parent.parent
out = root / "out"
out.mkdir(exist_ok=True)

print("tolvex module:", tolvex._native.__file__)
print("exports:", ", ".join(tolvex._native.__all__))

tolvex.set_log_level("info")

# A slab with a cylinder standing on it: two solids, two regions, one shared disc.
g = tolvex.Geometry(maxh=0.2)
slab = g.add_solid("box", {"size": (2, 2, 0.5)})
cylinder = g.add_solid("cylinder", {"radius": 0.5, "height": 1, "position": (1, 1, 0.5)})
print("solids (region, index):", slab, cylinder)

try:
    mesh = g.mesh({})
except tolvex.MeshError as e:
    print("cannot mesh the demo scene:", e, file=sys.stderr)
    sys.exit(1)
tolvex.set_log_level(None)

print()
print(mesh)
for key, value in mesh.stats().items():
    print(f"  {key:18} {value}")
points, tets, regions = mesh.points(), mesh.tets(), mesh.tet_regions()
a, b, c, d = (points[tets[:, i].astype(np.int64)] for i in range(4))
volumes = np.abs(np.einsum("ij,ij->i", b - a, np.cross(c - a, d - a))) / 6
for region in mesh.quality()["regions"]:
    r = region["region"]
    print(f"  region {r}: {region['n_tets']} tets, volume {volumes[regions == r].sum():.4f}, "
          f"smallest dihedral {region['min_dihedral_deg']:.1f} deg")
for w in mesh.warnings():
    print(f"  warning [{w['stage']}] {w['message']}")

mesh.write_msh(str(out / "demo.msh"))
mesh.write_vtu(str(out / "demo.vtu"))
print("wrote", out / "demo.msh", "and", out / "demo.vtu")
