#!/usr/bin/env python3
"""The cost of the last check of a run beside the run: meshes each case with tolvex, writes the
finished mesh for bench_soundness (which times finished_fault and its geometric parts,
crossing_fault and covered_fault, on the pool and on one thread) and prints its figures beside
the meshing seconds.

Cases: "boxsphere:H", a 2 x 2 x 2 box holding a ball of radius 0.5 as a second region at the
global size H; or a STEP file with ":D", meshed at the longest side of its regions' box / D.

Usage: run_soundness.py [--bench build/py/bench/bench_soundness] [--repeats 3] CASE ...
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

import numpy as np
import tolvex


def geometry(case):
    what, _, value = case.rpartition(":")
    if what == "boxsphere":
        g = tolvex.Geometry(maxh=float(value))
        g.add_solid("box", {"size": (2, 2, 2), "position": (-1, -1, -1)})
        g.add_solid("sphere", {"radius": 0.5})
        return g
    g = tolvex.Geometry()
    g.import_step(what)
    boxes = g.topology().region_bbox()
    lo = np.min([b[0] for b in boxes], axis=0)
    hi = np.max([b[1] for b in boxes], axis=0)
    g.maxh = float(np.max(hi - lo)) / float(value)
    return g


def write(path, m):
    P = np.ascontiguousarray(m.points(), dtype="<f8")
    T = np.ascontiguousarray(m.tets(), dtype="<u4")
    R = np.ascontiguousarray(m.tet_regions(), dtype="<u4")
    F = np.ascontiguousarray(m.faces(), dtype="<u4")
    FR = np.ascontiguousarray(m.face_regions(), dtype="<u4")
    with open(path, "wb") as f:
        f.write(b"TVXMESH1")
        f.write(np.array([len(P), len(T), len(F)], dtype="<u8").tobytes())
        for a in (P, T, R, F, FR):
            f.write(a.tobytes())


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("cases", nargs="+")
    ap.add_argument("--bench", default=os.path.join(here, "..", "..", "build", "py", "bench", "bench_soundness"))
    ap.add_argument("--repeats", type=int, default=3)
    a = ap.parse_args()
    for case in a.cases:
        g = geometry(case)
        start = time.perf_counter()
        m = g.mesh({})
        seconds = time.perf_counter() - start
        with tempfile.NamedTemporaryFile(suffix=".mesh") as f:
            write(f.name, m)
            del m
            out = subprocess.run([a.bench, f.name, str(a.repeats)], capture_output=True, text=True)
        if out.returncode != 0:
            print("%s: bench_soundness failed: %s" % (case, out.stderr.strip()), file=sys.stderr)
            continue
        print("%s mesh %.3f %s" % (case, seconds, out.stdout.strip()), flush=True)


if __name__ == "__main__":
    main()
