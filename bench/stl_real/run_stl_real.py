#!/usr/bin/env python3
"""STL parts as a new user meshes them: tolvex beside Gmsh (the PyPI package `gmsh`) on STL
files, at the same global size and crease angle, each run checked against the volume the
STL itself encloses.

For each file, crease angle c and divisor D the size is h = longest side of the regions' box
/ D (tolvex's box after add_solid("import"); Gmsh's box of the STL's nodes when tolvex stops
before it has one, marked "~").
  tolvex: add_solid("import", {"path": FILE, "crease_deg": c}); maxh = h; Geometry.mesh({}).
  Gmsh:   merge FILE; with --gmsh-surface remesh (default) classifySurfaces(c, boundary,
          parametrizable patches, pi) and createGeometry, so that Gmsh remeshes the
          surface to h; with --gmsh-surface keep the STL's own triangles stay the boundary
          (no crease angle); one volume inside the surface loop; Mesh.MeshSizeMin =
          MeshSizeMax = h; generate(3) with Mesh.Algorithm3D 10 (HXT, default) or 1
          (Delaunay).
The enclosed volume is computed here from the file's own numbers (float32 corners taken as
doubles, divergence theorem); "vol %" is the mesh's volume against it. Each mesh is checked as
a user would, by its geometry alone, with bench/common/meshcheck.py (code that owes nothing to
tolvex's, every sign exact): tets inverted against the mesher's orientation or of zero volume
("inv"), flat tets ("flat"), triangles on three or more tets ("tri3"), triangles on two tets on
one side of it ("same"), pairs of boundary triangles crossing each other ("cross") and boundary
points or triangle centroids strictly inside a tet ("over"), with the check's seconds apart from
the meshing seconds. A run whose mesh has any of these is unsound
("unsound: 3 crossing"), not meshed; the end gives per mesher the runs, those meshed sound,
those unsound and those refused or failed. "sha" is the first 12 hex digits of the SHA-256 of
the output points and tets (tolvex), to show that a change leaves a mesh bit-identical.

Every run is a process of its own on one core (`taskset`), under a timeout and an
address-space limit; Gmsh gets General.NumThreads 1.

Usage: run_stl_real.py [FILE|FOLDER ...] [--creases 40 10 20] [--divs 10 15 25 40]
                       [--timeout 300] [--memory-gb 8] [--core N] [--only tolvex gmsh]
                       [--gmsh-algo 10] [--gmsh-surface remesh|keep] [--write DIR]
                       [--json runs.jsonl]
FOLDER (default ../shared/data/stl beside the repository, when it exists) is searched for
*.stl; --write DIR keeps every mesh as DIR/NAME_cC_dD_MESHER.msh for a look.
"""
import argparse
import os
import signal
import struct
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
SHARED = os.path.normpath(os.path.join(ROOT, "..", "shared", "data", "stl"))
sys.path.insert(0, os.path.join(ROOT, "bench", "common"))
import runs  # noqa: E402  (the shared child runner, meshcheck and quality)
from runs import FAULTS  # noqa: E402

CHILD_HEAD = runs.CHILD_HEAD + r'''
import hashlib

def check(P, T, seconds, sign):
    low, under10, _ = summary(P, T)
    a, b, c, d = (P[T[:, i]] for i in range(4))
    vol = np.einsum("ij,ij->i", b - a, np.cross(c - a, d - a)) / 6
    say("mesh_s", "%.4f" % seconds)
    say("tets", len(T))
    say("min_dihedral", "%.4f" % low)
    say("under10", "%.6f" % under10)
    say("volume", repr(float(sign * vol.sum())))
    del a, b, c, d, vol
    meshcheck_say(P, T, sign, say)
'''

TOLVEX = CHILD_HEAD + r'''
import tolvex
path, crease, div, out = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
g = tolvex.Geometry()
try:
    g.add_solid("import", {"path": path, "crease_deg": crease})
    boxes = g.topology().region_bbox()
except Exception as e:
    fail("import", e)
lo = np.min([b[0] for b in boxes], axis=0)
hi = np.max([b[1] for b in boxes], axis=0)
h = float(np.max(hi - lo)) / div
say("h", repr(h))
g.maxh = h
t = time.perf_counter()
try:
    m = g.mesh({})
except Exception as e:
    say("mesh_s", "%.4f" % (time.perf_counter() - t))
    fail("mesh", e)
seconds = time.perf_counter() - t
P = np.ascontiguousarray(m.points(), dtype=np.float64)
T = np.ascontiguousarray(m.tets(), dtype=np.int64)
say("sha", hashlib.sha256(P.tobytes() + T.tobytes()).hexdigest()[:12])
say("warnings", len([w for w in m.warnings() if w.get("stage") != "metrics"]))
if out != "-":
    m.write_msh(out)
del m
check(P, T, seconds, -1)
'''

GMSH = CHILD_HEAD + r'''
import gmsh
path, crease, div, h, algo, out, surface = (sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4]),
                                            int(sys.argv[5]), sys.argv[6], sys.argv[7])
gmsh.initialize()
gmsh.option.setNumber("General.Terminal", 0)
gmsh.option.setNumber("General.NumThreads", 1)
try:
    gmsh.merge(path)
    if surface == "remesh":
        gmsh.model.mesh.classifySurfaces(crease * np.pi / 180, True, True, np.pi)
        gmsh.model.mesh.createGeometry()
    loop = gmsh.model.geo.addSurfaceLoop([s for _, s in gmsh.model.getEntities(2)])
    gmsh.model.geo.addVolume([loop])
    gmsh.model.geo.synchronize()
except Exception as e:
    fail("import", e)
if h <= 0:
    x0, y0, z0, x1, y1, z1 = gmsh.model.getBoundingBox(-1, -1)
    h = max(x1 - x0, y1 - y0, z1 - z0) / div
    say("h", repr(h))
gmsh.option.setNumber("Mesh.MeshSizeMin", h)
gmsh.option.setNumber("Mesh.MeshSizeMax", h)
gmsh.option.setNumber("Mesh.Algorithm3D", algo)
t = time.perf_counter()
try:
    gmsh.model.mesh.generate(3)
except Exception as e:
    say("mesh_s", "%.4f" % (time.perf_counter() - t))
    fail("mesh", e)
seconds = time.perf_counter() - t
if out != "-":
    gmsh.write(out)
tags, xyz, _ = gmsh.model.mesh.getNodes()
P = np.zeros((int(tags.max()) + 1, 3))
P[tags.astype(np.int64)] = xyz.reshape(-1, 3)
T = [n.reshape(-1, 4).astype(np.int64) for ty, _, n in zip(*gmsh.model.mesh.getElements(3)) if ty == 4]
gmsh.finalize()
T = np.concatenate(T) if T else np.zeros((0, 4), np.int64)
if len(T) == 0:
    fail("mesh", ValueError("no tets"))
check(P, T, seconds, 1)
'''


def read_stl(path):
    """The facets of an STL file as an (n, 3, 3) array of doubles (binary or ASCII)."""
    raw = open(path, "rb").read()
    if len(raw) >= 84:
        n = struct.unpack("<I", raw[80:84])[0]
        if len(raw) == 84 + 50 * n:
            rec = np.frombuffer(raw[84:], dtype=np.dtype([("n", "<f4", 3), ("v", "<f4", (3, 3)), ("a", "<u2")]))
            return rec["v"].astype(np.float64)
    words = raw.decode("ascii", "replace").split()
    pts = [[float(w) for w in words[i + 1:i + 4]] for i, w in enumerate(words) if w.lower() == "vertex"]
    return np.array(pts, dtype=np.float64).reshape(-1, 3, 3)


def enclosed_volume(V):
    return float(np.einsum("ij,ij->i", V[:, 0], np.cross(V[:, 1], V[:, 2])).sum() / 6)


# The children's stages with the key of their seconds, for the stage a run timed out in.
TOLVEX_STAGES = [("import", "h"), ("mesh", "mesh_s"), ("check", "check_s")]
GMSH_STAGES = [("mesh", "mesh_s"), ("check", "check_s")]


def files_of(targets):
    found = []
    for t in targets:
        if os.path.isdir(t):
            found += sorted(os.path.join(t, f) for f in os.listdir(t) if f.lower().endswith(".stl"))
        else:
            found.append(t)
    return found


def main():
    signal.signal(signal.SIGTERM, runs.stop)
    signal.signal(signal.SIGINT, runs.stop)
    ap = argparse.ArgumentParser()
    ap.add_argument("targets", nargs="*")
    ap.add_argument("--creases", nargs="+", type=float, default=[40.0, 10.0, 20.0])
    ap.add_argument("--divs", nargs="+", type=float, default=[10.0, 15.0, 25.0, 40.0])
    ap.add_argument("--timeout", type=float, default=300.0)
    ap.add_argument("--memory-gb", type=float, default=8.0)
    ap.add_argument("--core", type=int, default=None, help="the core to bind to (default: the first allowed)")
    ap.add_argument("--only", nargs="+", choices=["tolvex", "gmsh"], default=["tolvex", "gmsh"])
    ap.add_argument("--gmsh-algo", type=int, default=10, help="Mesh.Algorithm3D: 10 HXT, 1 Delaunay")
    ap.add_argument("--gmsh-surface", choices=["remesh", "keep"], default="remesh",
                    help="Gmsh remeshes the classified surface, or keeps the STL's triangles")
    ap.add_argument("--write", help="folder for the meshes (MSH)")
    ap.add_argument("--json", help="append every run to this file as JSON lines")
    a = ap.parse_args()
    files = files_of(a.targets or ([SHARED] if os.path.isdir(SHARED) else []))
    if not files:
        ap.error("no STL file given (and %s does not exist)" % SHARED)
    core = a.core if a.core is not None else sorted(os.sched_getaffinity(0))[0]
    memory = int(a.memory_gb * 1e9)
    if a.write:
        os.makedirs(a.write, exist_ok=True)
    print("core %d, timeout %g s; h = longest side / D; vol %% against the STL's enclosed volume" % (core, a.timeout))
    head = "%-18s %5s %3s %9s %-6s %8s %8s %8s %8s %4s %4s %4s %4s %5s %4s %7s %12s %s"
    print(head % ("file", "crease", "D", "h", "mesher", "mesh s", "tets", "min dih", "vol %", "inv", "flat", "tri3", "same",
                  "cross", "over", "check s", "sha", "outcome"))
    tally = {}
    for f in files:
        name = os.path.basename(f)
        encl = enclosed_volume(read_stl(f))
        print("-- %s: enclosed volume %.6g, load %.1f" % (name, encl, os.getloadavg()[0]), flush=True)
        for c in a.creases:
            for d in a.divs:
                h = 0.0
                for mesher in a.only:
                    stem = os.path.splitext(name)[0]
                    out = os.path.join(a.write, "%s_c%g_d%g_%s.msh" % (stem, c, d, mesher)) if a.write else "-"
                    if mesher == "tolvex":
                        rec = runs.run(TOLVEX, [f, c, d, out], core, a.timeout, memory, TOLVEX_STAGES)
                        h = rec.get("h", 0.0)
                    else:
                        rec = runs.run(GMSH, [f, c, d, h, a.gmsh_algo, out, a.gmsh_surface], core, a.timeout, memory,
                                       GMSH_STAGES)
                        if not h and "h" in rec:
                            h = -rec["h"]
                    h_text = ("~%.4g" % -h if h < 0 else "%.4g" % h) if h else "-"
                    label = mesher if mesher == "tolvex" else (("hxt" if a.gmsh_algo == 10 else "gmsh%d" % a.gmsh_algo)
                                                               + ("" if a.gmsh_surface == "remesh" else "k"))
                    vol = "%+.2f" % (100 * (rec["volume"] - encl) / encl) if "volume" in rec else "-"
                    get = lambda k, fmt: fmt % rec[k] if k in rec else "-"
                    print(head % (name[:18], "%g" % c, "%g" % d, h_text, label, get("mesh_s", "%.2f"), get("tets", "%d"),
                                  get("min_dihedral", "%.2f"), vol, *(get(k, "%d") for k in FAULTS), get("check_s", "%.2f"),
                                  rec.get("sha", "-"), rec["outcome"].replace("\n", " ")[:140]), flush=True)
                    counts = tally.setdefault(label, {"runs": 0, "sound": 0, "unsound": 0, "refused/failed": 0})
                    counts["runs"] += 1
                    outcome = rec["outcome"]
                    counts["sound" if outcome == "ok" else "unsound" if outcome.startswith("unsound")
                           else "refused/failed"] += 1
                    runs.append_json(a.json, dict(rec, file=f, crease=c, div=d, mesher=label, enclosed=encl))
    for label, n in tally.items():
        print("%-6s runs %d, meshed sound %d, unsound %d, refused/failed %d"
              % (label, n["runs"], n["sound"], n["unsound"], n["refused/failed"]))


if __name__ == "__main__":
    main()
