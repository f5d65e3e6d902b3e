#!/usr/bin/env python3
"""Corners, edges and tips a hair off a wall, and stacks of solids a hair apart, in the 2-unit
box of the walls-apart scenes (model size 3.464), at maxh 0.1, each meshed in a process of
its own under a timeout and an address-space limit, beside the release before, and every mesh
checked by its geometry with bench/common/meshcheck.py:

  corner     a cube standing on a corner e above a plate (the box's region in the hair)
  edge       a cube standing on an edge e above a plate
  tip        a cone standing on its tip e above a plate
  tip_ball   a cone standing on its tip e above a ball's top (its wall turns away)
  corner_cyl a cube standing on a corner e above a lying cylinder's top
  torus      a torus resting e above another along a circle
  discs      four discs stacked e apart
  tower      a box on a box, a disc on it and a cone on top, each e above the one below

e is given as a share of the model's size; poses turn, move or scale the whole scene (its
size scaled with it). A run ends "ok" (a sound mesh: its minimum dihedral is reported),
"unsound: ..." (the check's faults), with the refusal's first words, "timeout" or "memory".
Sound behaviour: a sound mesh at 1 degree or more, or a refusal naming both walls and the
distance, within ten times the time of the nearest input that meshes.

Usage: run_near_flat.py [--only FAMILY ...] [--timeout 60] [--memory-gb 4] [--jobs 1]
                        [--before-python /work/base/.venv/bin/python] [--json runs.jsonl]
--before-python names the interpreter of the release to run beside this checkout's.
"""
import argparse
import concurrent.futures
import math
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "bench", "common"))
import runs  # noqa: E402  (the shared child runner, meshcheck and quality)

SIZE = 2 * math.sqrt(3)
E2 = {"size": (2, 2, 2), "position": (-1, -1, -1)}
TOP = -0.5                       # the plate's top face
PLATE = {"size": (1.6, 1.6, 0.3), "position": (-0.8, -0.8, -0.8)}


def _scene(h=0.1):
    import tolvex
    g = tolvex.Geometry(maxh=h)
    return g, [g.add_solid("box", E2)]


def _cube_over(g, e, axis, angle, low):
    """A cube of side 0.6 about the origin turned by angle about axis, lowered so that its
    lowest point (at height `low` once turned) lies e above the plate."""
    c = g.add_solid("box", {"size": (0.6, 0.6, 0.6), "position": (-0.3, -0.3, -0.3)})
    g.transform((False, *c), "rotate", axis, (0, 0, 0), angle)
    g.transform((False, *c), "translate", (0, 0, TOP + e - low), (0, 0, 0), 0.0)
    return c


def corner(e):
    g, o = _scene()
    o.append(g.add_solid("box", PLATE))
    o.append(_cube_over(g, e * SIZE, (1, -1, 0), math.acos(1 / math.sqrt(3)), -0.3 * math.sqrt(3)))
    return g, o


def edge(e):
    g, o = _scene()
    o.append(g.add_solid("box", PLATE))
    o.append(_cube_over(g, e * SIZE, (1, 0, 0), math.pi / 4, -0.3 * math.sqrt(2)))
    return g, o


def tip(e):
    g, o = _scene()
    o.append(g.add_solid("box", PLATE))
    o.append(g.add_solid("cone", {"r1": 0.3, "r2": 0.0, "height": 0.6, "position": (0, 0, TOP + 0.6 + e * SIZE),
                                  "axis": (0, 0, -1)}))
    return g, o


def tip_ball(e):
    g, o = _scene()
    o.append(g.add_solid("sphere", {"radius": 0.4, "position": (0, 0, -0.4)}))
    o.append(g.add_solid("cone", {"r1": 0.3, "r2": 0.0, "height": 0.6, "position": (0, 0, 0.6 + e * SIZE),
                                  "axis": (0, 0, -1)}))
    return g, o


def corner_cyl(e):
    g, o = _scene()
    o.append(g.add_solid("cylinder", {"radius": 0.3, "height": 1.6, "position": (-0.8, 0, -0.8), "axis": (1, 0, 0)}))
    o.append(_cube_over(g, e * SIZE, (1, -1, 0), math.acos(1 / math.sqrt(3)), -0.3 * math.sqrt(3)))
    return g, o


def torus(e):
    g, o = _scene()
    o.append(g.add_solid("torus", {"major_radius": 0.5, "minor_radius": 0.2, "position": (0, 0, -0.2)}))
    o.append(g.add_solid("torus", {"major_radius": 0.5, "minor_radius": 0.2, "position": (0, 0, 0.2 + e * SIZE)}))
    return g, o


def discs(e):
    g, o = _scene()
    d = e * SIZE
    for k in range(4):
        o.append(g.add_solid("cylinder", {"radius": 0.5, "height": 0.2, "position": (0, 0, -0.6 + k * (0.2 + d))}))
    return g, o


def tower(e):
    g, o = _scene()
    d = e * SIZE
    o.append(g.add_solid("box", {"size": (1.2, 1.2, 0.3), "position": (-0.6, -0.6, -0.8)}))
    o.append(g.add_solid("box", {"size": (0.8, 0.8, 0.3), "position": (-0.4, -0.4, -0.5 + d)}))
    o.append(g.add_solid("cylinder", {"radius": 0.35, "height": 0.2, "position": (0, 0, -0.2 + 2 * d)}))
    o.append(g.add_solid("cone", {"r1": 0.3, "r2": 0.0, "height": 0.6, "position": (0, 0, 3 * d)}))
    return g, o


POSES = {
    "": None,
    "turned": {"rot": ((1, 2, 3), (0, 0, 0), 0.4)},
    "turned2": {"rot": ((0, 0, 1), (0, 0, 0), 0.3)},
    "moved": {"t": (1e3, -1e3, 1e3)},
    "scaled": {"s": 1e-3},
}


def posed(build, e, p=""):
    g, o = build(e)
    p = POSES[p]
    if not p:
        return g
    for ob in o:
        ob = (False, *ob)
        if "s" in p:
            g.transform(ob, "stretch", (p["s"],) * 3, (0, 0, 0), 0.0)
        if "rot" in p:
            g.transform(ob, "rotate", *p["rot"])
        if "t" in p:
            g.transform(ob, "translate", p["t"], (0, 0, 0), 0.0)
    if "s" in p:
        g.maxh = g.maxh * p["s"]
    return g


GAPS = (1e-8, 1e-6, 1e-5, 1e-4)
FAMILIES = {
    "corner": [f"posed(corner, {e!r}, {p!r})" for p in POSES for e in (1e-8, 1e-6)]
              + [f"posed(corner, {e!r})" for e in (1e-5, 1e-4)],
    "edge": [f"posed(edge, {e!r})" for e in GAPS] + [f"posed(edge, 1e-08, {p!r})" for p in ("turned", "scaled")],
    "tip": [f"posed(tip, {e!r})" for e in GAPS] + [f"posed(tip, 1e-08, {p!r})" for p in ("turned", "moved")],
    "tip_ball": [f"posed(tip_ball, {e!r})" for e in (2e-7 / SIZE, 1e-6 / SIZE) + GAPS],
    "corner_cyl": [f"posed(corner_cyl, {e!r})" for e in GAPS],
    "torus": [f"posed(torus, {e!r})" for e in (3.5e-7 / SIZE,) + GAPS],
    "discs": [f"posed(discs, {e!r})" for e in (1e-4 / SIZE,) + GAPS],
    "tower": [f"posed(tower, {e!r})" for e in (1e-4 / SIZE,) + GAPS],
}

CHILD = runs.scene_child("run_near_flat", sha=False, time_failure=True)


def one(expr, python, args):
    return runs.run(CHILD, [expr, HERE], args.core, args.timeout, runs.memory_of(args), runs.SCENE_STAGES,
                    python=python, site="")


def kind(rec):
    """sound (at 1 degree or more), flat (sound below 1 degree), unsound, refused or failed."""
    text = rec["outcome"]
    if text == "ok":
        return "sound" if rec.get("min_dihedral", 0.0) >= 1.0 else "flat"
    if text.startswith("unsound"):
        return "unsound"
    return "refused" if text.startswith("mesh: ") else "failed"


def cell(rec):
    text = rec["outcome"]
    if text == "ok":
        text = "ok %.2g deg, %d tets" % (rec.get("min_dihedral", float("nan")), rec.get("tets", 0))
    seconds = rec.get("mesh_s", rec["wall_s"])
    return "%6.2f s  %-6s %s" % (seconds, kind(rec), text[:150])


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--only", nargs="+", choices=sorted(FAMILIES), default=list(FAMILIES))
    ap.add_argument("--jobs", type=int, default=1)
    ap.add_argument("--before-python", default=None)
    runs.add_run_options(ap, timeout=60.0, memory_gb=4.0)
    args = ap.parse_args()
    releases = runs.releases(before_python=args.before_python)
    work = [(expr, tag, py) for family in args.only for expr in FAMILIES[family] for tag, _, py in releases]
    counts = {tag: {} for tag, _, _ in releases}
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        recs = list(pool.map(lambda w: one(w[0], w[2], args), work))
    for (expr, tag, _), rec in zip(work, recs):
        print("%-38s %-6s %s" % (expr, tag, cell(rec)), flush=True)
        k = kind(rec)
        counts[tag][k] = counts[tag].get(k, 0) + 1
        runs.append_json(args.json, {"scene": expr, "release": tag, **rec})
    for tag, c in counts.items():
        print("%-6s %s" % (tag, ", ".join("%d %s" % (n, k) for k, n in sorted(c.items()))))


if __name__ == "__main__":
    main()
