#!/usr/bin/env python3
"""Writes the faceted parts of this folder that show how curved STL faces are meshed.

* coarse_shaft.stl (numpy): a round shaft of radius 1 and length 8 faceted as a 12-gon
  in rows of length 0.5, with flat ends; its side bends 30 degrees from facet to facet,
  so that it is one smooth (discrete) face at the default crease angle. At a size of a
  few facets a mesh that cuts across the facets' bend loses a good share of the volume.
* nosed_plate.stl (Gmsh, coarse): a plate with a half-round nose, its back peaked, and a
  small boss near the back; at a size of half the plate the composite face of the nose
  has an outline corner that no merge can clear until its edge has a sample there.

* lip_band.stl (Gmsh, coarse; kept as written, not made here): a block with a pocket and a
  round boss in it, the boss's side a ten-sided band 0.5 high between a fillet above and a
  chamfered foot below. At a crease angle of 40 degrees the boss's top, fillet and band
  are one smooth face, and at a fortieth of the block's width the band is far lower than
  the size: a split of an edge whose nearest facet point lay across the band spanned the
  boss with triangles facing against the face.

All are closed, every edge on two facets, wound outward (binary STL). Needs numpy and,
for the plate, gmsh (pip install gmsh). Run from anywhere:
    python3 tests/data/import/make_faceted_parts.py
"""

import math
import os
import struct

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))


def write_binary_stl(path, tris):
    with open(path, "wb") as f:
        f.write(b"faceted part".ljust(80, b"\0"))
        f.write(struct.pack("<I", len(tris)))
        for t in tris:
            f.write(struct.pack("<3f", 0, 0, 0))
            for p in t:
                f.write(struct.pack("<3f", *p))
            f.write(b"\0\0")


def coarse_shaft(radius=1.0, length=8.0, around=12, rows=16):
    ring = [(radius * math.cos(2 * math.pi * i / around), radius * math.sin(2 * math.pi * i / around))
            for i in range(around)]
    at = lambda i, j: (ring[i % around][0], ring[i % around][1], length * j / rows)
    tris = []
    for j in range(rows):
        for i in range(around):
            tris.append((at(i, j), at(i + 1, j), at(i + 1, j + 1)))
            tris.append((at(i, j), at(i + 1, j + 1), at(i, j + 1)))
    for i in range(around):
        tris.append(((0.0, 0.0, 0.0), at(i + 1, 0), at(i, 0)))
        tris.append(((0.0, 0.0, length), at(i, rows), at(i + 1, rows)))
    return tris


def nosed_plate(path):
    import gmsh

    gmsh.initialize()
    gmsh.option.setNumber("General.Terminal", 0)
    occ = gmsh.model.occ
    slope = 0.1
    outline = [(-5, 0), (5, 0), (5, 10 - 5 * slope), (0, 10), (-5, 10 - 5 * slope)]
    pts = [occ.addPoint(x, y, 0) for x, y in outline]
    lines = [occ.addLine(pts[i], pts[(i + 1) % len(pts)]) for i in range(len(pts))]
    face = occ.addPlaneSurface([occ.addCurveLoop(lines)])
    vol = [e for e in occ.extrude([(2, face)], 0, 0, -2) if e[0] == 3]
    occ.synchronize()

    def front(c):
        x0, y0, _, x1, y1, _ = gmsh.model.getBoundingBox(1, c)
        return abs(y0) < 1e-4 and abs(y1) < 1e-4 and x1 - x0 > 9

    vol = occ.fillet([v for _, v in vol], [c for _, c in gmsh.model.getEntities(1) if front(c)], [0.999])
    boss = occ.addBox(-0.3, 10 - 0.3 * slope - 0.07 - 0.3, 0, 0.6, 0.3, 1.0)
    occ.fuse(vol, [(3, boss)])
    occ.synchronize()
    gmsh.option.setNumber("Mesh.MeshSizeMin", 1.5)
    gmsh.option.setNumber("Mesh.MeshSizeMax", 1.5)
    gmsh.model.mesh.generate(2)
    gmsh.option.setNumber("Mesh.Binary", 1)
    gmsh.write(path)
    gmsh.finalize()


def main():
    write_binary_stl(os.path.join(HERE, "coarse_shaft.stl"), coarse_shaft())
    nosed_plate(os.path.join(HERE, "nosed_plate.stl"))
    for name in ("coarse_shaft.stl", "nosed_plate.stl"):
        print("%-18s %8d bytes" % (name, os.path.getsize(os.path.join(HERE, name))))


if __name__ == "__main__":
    main()
