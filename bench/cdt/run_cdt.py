#!/usr/bin/env python3
"""Cdt (tolvex) side by side with Shewchuk's Triangle (the PyPI package `triangle`) on
the same points, in the same run, both single-threaded, plus the triangle-pair
intersection rate.

Usage: run_cdt.py [--bench build/bench/bench_cdt] [--sizes 100000 1000000]
                  [--kinds random grid grid-shuffled] [--repeats 1] [--timeout 600]
                  [--pairs 1000000]
The peer is only a peer: it is imported here and never linked into tolvex.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

import numpy as np

try:
    import triangle
except ImportError:  # the comparison needs the peer; say how to get it
    sys.exit("run_cdt.py needs the peer: pip install triangle numpy")


def tolvex_seconds(bench, path, repeats, timeout):
    try:
        out = subprocess.run([bench, "cdt", path, str(repeats)], capture_output=True, text=True,
                             timeout=timeout, check=True).stdout.split()
    except subprocess.TimeoutExpired:
        return None, None
    return float(out[1]), int(out[3])


def triangle_seconds(pts, repeats):
    best, count = float("inf"), 0
    for _ in range(repeats):
        t0 = time.perf_counter()
        out = triangle.triangulate({"vertices": pts})
        best = min(best, time.perf_counter() - t0)
        count = len(out["triangles"])
    return best, count


def main():
    ap = argparse.ArgumentParser()
    here = os.path.dirname(os.path.abspath(__file__))
    ap.add_argument("--bench", default=os.path.join(here, "..", "..", "build", "bench", "bench_cdt"))
    ap.add_argument("--sizes", type=int, nargs="+", default=[100000, 1000000])
    ap.add_argument("--kinds", nargs="+", default=["random", "grid", "grid-shuffled"])
    ap.add_argument("--repeats", type=int, default=1)
    ap.add_argument("--timeout", type=float, default=600)
    ap.add_argument("--pairs", type=int, default=1000000)
    args = ap.parse_args()

    if args.pairs > 0:
        subprocess.run([args.bench, "tritri", str(args.pairs)], check=True)
        print()

    print("Cdt::new against Triangle (same points, best of %d)" % args.repeats)
    head = "%-14s %9s %10s %12s %10s %12s %8s %10s %10s" % (
        "points", "n", "tolvex s", "tolvex pt/s", "Triangle s", "Triangle pt/s", "ratio", "tolvex tri", "Tri tri")
    print(head)
    with tempfile.TemporaryDirectory() as tmp:
        for n in args.sizes:
            for kind in args.kinds:
                path = os.path.join(tmp, "%s-%d.f64" % (kind, n))
                subprocess.run([args.bench, "gen", kind, str(n), path], check=True)
                pts = np.fromfile(path, dtype=np.float64).reshape(-1, 2)
                ts, tcount = tolvex_seconds(args.bench, path, args.repeats, args.timeout)
                ps, pcount = triangle_seconds(pts, args.repeats)
                m = len(pts)
                if ts is None:
                    print("%-14s %9d %10s %12s %10.3f %12.0f %8s %10s %10d" % (
                        kind, m, ">%g" % args.timeout, "-", ps, m / ps, "-", "-", pcount))
                else:
                    print("%-14s %9d %10.3f %12.0f %10.3f %12.0f %7.2fx %10d %10d" % (
                        kind, m, ts, m / ts, ps, m / ps, ts / ps, tcount, pcount))
                sys.stdout.flush()
    print("ratio = tolvex seconds / Triangle seconds; target: at most 2x")


if __name__ == "__main__":
    main()
