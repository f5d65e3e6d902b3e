#!/usr/bin/env python3
"""mesh_constrained (tolvex) side by side with Shewchuk's Triangle (the PyPI package
`triangle`) on the same domain, in the same run, both single-threaded: a 10 x 10 plate
with a round hole, its boundary sampled to the size, meshed with a uniform and a graded
size to a 28-degree minimum angle without splitting the boundary.

Triangle gets "pq28Ya<A>" with A the area of the equilateral triangle whose circumradius
is 0.8 times the size (the largest that tolvex's refinement accepts); a graded size goes in as per-triangle area bounds ("rpq28Ya") from the size at each
triangle's centroid, refined until every triangle meets its bound (at most 20 passes, all
timed). Both report triangles per second and the smallest angle they reach.

Usage: run_surface2d.py [--bench build/bench/bench_surface2d] [--scales 1 0.3]
                        [--kinds uniform graded] [--repeats 3] [--timeout 600]
The peer is only a peer: it is imported here and never linked into tolvex.
"""
import argparse
import math
import os
import subprocess
import sys
import tempfile
import time

import numpy as np

try:
    import triangle
except ImportError:  # the comparison needs the peer; say how to get it
    sys.exit("run_surface2d.py needs the peer: pip install triangle numpy")


def read_domain(path):
    with open(path) as f:
        words = f.read().split()
    pos = 0

    def take(n):
        nonlocal pos
        out = words[pos:pos + n]
        pos += n
        return out

    assert take(1) == ["size"]
    kind = take(1)[0]
    if kind == "graded":
        hmin, g, cx, cy, hmax = map(float, take(5))
        size = lambda x, y: np.minimum(hmax, hmin + g * np.hypot(x - cx, y - cy))
    else:
        h = float(take(1)[0])
        size = lambda x, y: np.full_like(x, h)
    n = int(take(2)[1])
    pts = np.array(take(2 * n), dtype=float).reshape(n, 2)
    m = int(take(2)[1])
    segs = np.array(take(2 * m), dtype=np.int64).reshape(m, 2)
    k = int(take(2)[1])
    holes = np.array(take(2 * k), dtype=float).reshape(k, 2)
    return kind, size, pts, segs, holes


def equilateral_area(h):
    """Area of the equilateral triangle of circumradius 0.8 h (side 0.8 h sqrt 3)."""
    side = 0.8 * h * math.sqrt(3)
    return math.sqrt(3) / 4 * side * side


def min_angle(v, t):
    a, b, c = v[t[:, 0]], v[t[:, 1]], v[t[:, 2]]
    worst = 180.0
    for o, p, q in ((a, b, c), (b, c, a), (c, a, b)):
        e1, e2 = p - o, q - o
        cos = (e1 * e2).sum(1) / (np.linalg.norm(e1, axis=1) * np.linalg.norm(e2, axis=1))
        worst = min(worst, float(np.degrees(np.arccos(np.clip(cos, -1, 1))).min()))
    return worst


def triangle_run(kind, size, pts, segs, holes):
    domain = {"vertices": pts, "segments": segs, "holes": holes}
    t0 = time.perf_counter()
    if kind == "uniform":
        h = float(size(np.zeros(1), np.zeros(1))[0])
        out = triangle.triangulate(domain, "pq28YQa%.17g" % equilateral_area(h))
    else:
        hmax = float(size(np.array([1e9]), np.array([1e9]))[0])
        out = triangle.triangulate(domain, "pq28YQa%.17g" % equilateral_area(hmax))
        for _ in range(20):
            v, t = out["vertices"], out["triangles"]
            c = v[t].mean(axis=1)
            bound = equilateral_area(size(c[:, 0], c[:, 1]))
            a = v[t]
            area = 0.5 * np.abs((a[:, 1, 0] - a[:, 0, 0]) * (a[:, 2, 1] - a[:, 0, 1]) -
                                (a[:, 1, 1] - a[:, 0, 1]) * (a[:, 2, 0] - a[:, 0, 0]))
            if (area <= bound).all():
                break
            out["triangle_max_area"] = bound.reshape(-1, 1)
            out = triangle.triangulate(out, "rpq28YQa")
    seconds = time.perf_counter() - t0
    return seconds, out["vertices"], out["triangles"]


def tolvex_run(bench, path, repeats, timeout):
    try:
        out = subprocess.run([bench, "mesh", path, str(repeats)], capture_output=True, text=True,
                             timeout=timeout, check=True).stdout.split()
    except subprocess.TimeoutExpired:
        return None
    return float(out[1]), int(out[3]), int(out[5]), float(out[7])


def main():
    ap = argparse.ArgumentParser()
    here = os.path.dirname(os.path.abspath(__file__))
    ap.add_argument("--bench", default=os.path.join(here, "..", "..", "build", "bench", "bench_surface2d"))
    ap.add_argument("--scales", type=float, nargs="+", default=[1.0, 0.3])
    ap.add_argument("--kinds", nargs="+", default=["uniform", "graded"])
    ap.add_argument("--repeats", type=int, default=3)
    ap.add_argument("--timeout", type=float, default=600)
    args = ap.parse_args()

    print("mesh_constrained against Triangle (same boundary, 28 degrees, best of %d)" % args.repeats)
    print("%-8s %6s %9s %9s %12s %7s %9s %9s %12s %7s %7s" % (
        "size", "scale", "tolvex s", "tolvex tri", "tolvex tri/s", "angle",
        "Tri s", "Tri tri", "Tri tri/s", "angle", "ratio"))
    with tempfile.TemporaryDirectory() as tmp:
        for scale in args.scales:
            for kind in args.kinds:
                path = os.path.join(tmp, "%s-%g.txt" % (kind, scale))
                subprocess.run([args.bench, "gen", kind, repr(scale), path], check=True)
                res = tolvex_run(args.bench, path, args.repeats, args.timeout)
                k, size, pts, segs, holes = read_domain(path)
                best = None
                for _ in range(args.repeats):
                    s, v, t = triangle_run(k, size, pts, segs, holes)
                    if best is None or s < best[0]:
                        best = (s, v, t)
                ps, pv, pt = best
                pang = min_angle(pv, pt)
                if res is None:
                    print("%-8s %6g %9s %9s %12s %7s %9.3f %9d %12.0f %7.2f %7s" % (
                        kind, scale, ">%g" % args.timeout, "-", "-", "-", ps, len(pt), len(pt) / ps, pang, "-"))
                else:
                    ts, tt, _, tang = res
                    # Time per triangle, so that meshes of somewhat different counts compare.
                    ratio = (ts / tt) / (ps / len(pt))
                    print("%-8s %6g %9.3f %9d %12.0f %7.2f %9.3f %9d %12.0f %7.2f %6.2fx" % (
                        kind, scale, ts, tt, tt / ts, tang, ps, len(pt), len(pt) / ps, pang, ratio))
                sys.stdout.flush()
    print("ratio = tolvex seconds per triangle / Triangle seconds per triangle; target: at most 2x")


if __name__ == "__main__":
    main()
