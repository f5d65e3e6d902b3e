#!/usr/bin/env python3
"""Writes the mesh-import fixtures of this folder.

Two kinds of files:

* small hand-made files (a unit cube in binary STL with a header that starts with
  "solid", the same cube in ASCII STL, a quad cube in OBJ with slashed and negative
  indices, a binary STL with no facets);
* files written by independent programs: surfaces meshed by Gmsh and exported by Gmsh
  itself as binary and ASCII STL, and one converted to OBJ by meshio.

For every closed surface, expected.txt lists one line
    <file> <triangles> <signed volume> <volume of the exact shape>
where the signed volume is computed here with numpy from the file's own numbers
(float32 for binary STL), independently of the reader under test.

Needs: numpy, gmsh, meshio (pip install gmsh meshio). Run from anywhere:
    python3 tests/data/import/make_fixtures.py
"""

import math
import os
import struct

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))

CUBE_V = [(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0), (0, 0, 1), (1, 0, 1), (1, 1, 1), (0, 1, 1)]
# Outward quads, counter-clockwise seen from outside.
CUBE_Q = [(0, 3, 2, 1), (4, 5, 6, 7), (0, 1, 5, 4), (1, 2, 6, 5), (2, 3, 7, 6), (3, 0, 4, 7)]


def cube_tris():
    out = []
    for a, b, c, d in CUBE_Q:
        out.append((CUBE_V[a], CUBE_V[b], CUBE_V[c]))
        out.append((CUBE_V[a], CUBE_V[c], CUBE_V[d]))
    return out


def write_binary_stl(path, tris, header=b""):
    with open(path, "wb") as f:
        f.write(header.ljust(80, b"\0")[:80])
        f.write(struct.pack("<I", len(tris)))
        for t in tris:
            f.write(struct.pack("<3f", 0, 0, 0))
            for p in t:
                f.write(struct.pack("<3f", *p))
            f.write(b"\0\0")


def write_ascii_stl(path, tris):
    with open(path, "w", newline="\n") as f:
        f.write("solid cube\n")
        for t in tris:
            f.write("  facet normal 0 0 0\n    outer loop\n")
            for p in t:
                f.write("      vertex %r %r %r\n" % tuple(float(x) for x in p))
            f.write("    endloop\n  endfacet\n")
        f.write("endsolid cube\n")


def write_quad_cube_obj(path):
    # CRLF line ends, comments, texture and normal lines, slashed corner words and
    # negative (relative) indices on the last face, which follows its own vertices.
    lines = ["# quad cube", "o cube", "mtllib none.mtl"]
    lines += ["v %g %g %g" % p for p in CUBE_V[:4]]
    lines += ["vt 0 0", "vn 0 0 1", "g bottom", "s off"]
    lines.append("f 1/1/1 4//1 3/1 2")
    lines += ["v %g %g %g 1.0" % p for p in CUBE_V[4:]]
    for q in CUBE_Q[1:5]:
        lines.append("f " + " ".join(str(i + 1) for i in q))
    # face (3, 0, 4, 7) as negative indices after all eight vertices
    lines.append("f " + " ".join(str(i - 8) for i in CUBE_Q[5]))
    with open(path, "w", newline="") as f:
        f.write("\r\n".join(lines) + "\r\n")


def signed_volume(tris):
    t = np.asarray(tris, dtype=np.float64)
    return float(np.einsum("ij,ij->i", t[:, 0], np.cross(t[:, 1], t[:, 2])).sum() / 6.0)


def read_binary_stl(path):
    data = open(path, "rb").read()
    (n,) = struct.unpack_from("<I", data, 80)
    assert len(data) == 84 + 50 * n
    rec = np.frombuffer(data, dtype=np.dtype([("n", "<f4", 3), ("v", "<f4", (3, 3)), ("a", "<u2")]), offset=84)
    return rec["v"].astype(np.float64)


def read_ascii_stl(path):
    pts = [[float(w) for w in line.split()[1:4]] for line in open(path) if line.split()[:1] == ["vertex"]]
    return np.asarray(pts, dtype=np.float64).reshape(-1, 3, 3)


def read_obj(path):
    v, tris = [], []
    for line in open(path):
        w = line.split()
        if w[:1] == ["v"]:
            v.append([float(x) for x in w[1:4]])
        elif w[:1] == ["f"]:
            idx = [int(x.split("/")[0]) for x in w[1:]]
            idx = [i - 1 if i > 0 else len(v) + i for i in idx]
            for j in range(1, len(idx) - 1):
                tris.append([v[idx[0]], v[idx[j]], v[idx[j + 1]]])
    return np.asarray(tris, dtype=np.float64)


def gmsh_surface(build, size):
    """Meshes the boundary of the OCC solid made by build(), every triangle wound outward."""
    import gmsh

    gmsh.model.add("m")
    vol = build(gmsh.model.occ)
    gmsh.model.occ.synchronize()
    gmsh.option.setNumber("Mesh.MeshSizeMax", size)
    gmsh.option.setNumber("Mesh.MeshSizeMin", size / 4)
    gmsh.model.mesh.setOutwardOrientation(vol)
    gmsh.model.mesh.generate(2)


def main():
    expected = []

    # -- hand-made ---------------------------------------------------------------
    cube = cube_tris()
    write_binary_stl(os.path.join(HERE, "cube_binary.stl"), cube, b"solid cube written as binary")
    write_ascii_stl(os.path.join(HERE, "cube_ascii.stl"), cube)
    write_quad_cube_obj(os.path.join(HERE, "quad_cube.obj"))
    write_binary_stl(os.path.join(HERE, "no_facets_binary.stl"), [])
    expected.append(("cube_binary.stl", 12, 1.0, 1.0))
    expected.append(("cube_ascii.stl", 12, 1.0, 1.0))
    expected.append(("quad_cube.obj", 12, 1.0, 1.0))

    # -- written by Gmsh and meshio ----------------------------------------------
    import gmsh
    import meshio

    gmsh.initialize()
    gmsh.option.setNumber("General.Terminal", 0)

    shapes = [
        # name, builder, mesh size, exact volume, binary
        ("gmsh_sphere_binary.stl", lambda occ: occ.addSphere(0, 0, 0, 1.0), 0.2, 4 / 3 * math.pi, True),
        ("gmsh_box_ascii.stl", lambda occ: occ.addBox(-1, -0.5, 0, 2, 1, 0.5), 0.4, 1.0, False),
        ("gmsh_cylinder_ascii.stl", lambda occ: occ.addCylinder(0, 0, 0, 0, 0, 2, 0.5), 0.35, math.pi * 0.25 * 2, False),
    ]
    for name, build, size, exact, binary in shapes:
        gmsh.clear()
        gmsh_surface(build, size)
        gmsh.option.setNumber("Mesh.Binary", 1 if binary else 0)
        path = os.path.join(HERE, name)
        gmsh.write(path)
        tris = read_binary_stl(path) if binary else read_ascii_stl(path)
        expected.append((name, len(tris), signed_volume(tris), exact))

    # A torus with a hole through it, handed from Gmsh's arrays to meshio for the OBJ.
    gmsh.clear()
    gmsh_surface(lambda occ: occ.addTorus(0, 0, 0, 1.0, 0.35), 0.2)
    tags, coords, _ = gmsh.model.mesh.getNodes()
    coords = coords.reshape(-1, 3)
    index = {int(t): i for i, t in enumerate(tags)}
    cells = []
    for e_type, _, nodes in zip(*gmsh.model.mesh.getElements(2)):
        assert e_type == 2  # 3-node triangles
        cells += [[index[int(n)] for n in tri] for tri in nodes.reshape(-1, 3)]
    used = sorted({i for c in cells for i in c})
    remap = {old: new for new, old in enumerate(used)}
    mesh = meshio.Mesh(coords[used], [("triangle", np.array([[remap[i] for i in c] for c in cells]))])
    name = "meshio_torus.obj"
    meshio.write(os.path.join(HERE, name), mesh)
    tris = read_obj(os.path.join(HERE, name))
    expected.append((name, len(tris), signed_volume(tris), 2 * math.pi**2 * 1.0 * 0.35**2))
    gmsh.finalize()

    with open(os.path.join(HERE, "expected.txt"), "w") as f:
        f.write("# file triangles signed_volume exact_volume (written by make_fixtures.py)\n")
        for name, n, vol, exact in expected:
            f.write("%s %d %r %r\n" % (name, n, vol, exact))
    for name, n, vol, exact in expected:
        size = os.path.getsize(os.path.join(HERE, name))
        print("%-26s %6d tris %8d bytes  volume %.6f  exact %.6f" % (name, n, size, vol, exact))


if __name__ == "__main__":
    main()
