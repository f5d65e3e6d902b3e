#!/usr/bin/env python3
"""Scenes whose answers a change to the walls rule may take away or slow down, rebuilt with
tolvex's own API in the 2-unit box of the walls-apart scenes (model size 3.464), each meshed
in a process of its own under a timeout and an address-space limit, beside the release
before, and every mesh checked by its geometry with bench/common/meshcheck.py:

  rod_side   a rod of radius 0.1 whose end is sunk e into an upright cylinder's side (e in
             units of the model's size), as built, turned off the axes, laid down (the
             cylinder lying, the rod upright on it) and moved far out
  cone_side  a cone lying against an upright cylinder's side along one of its lines, e into it
  ball_plate a ball sunk e into a plate (the curved wall reaching across a plane, as above,
             which the fill does not follow at every size)
  rim        a rod of 20 sides e off the floor of its blind bore of 32 sides, at maxh h
  judge      models with many hairs (rods in bores of 64 sides, a coil round a rod) meshed
             with mesh() and towards a target: the time of the whole run and the hash of
             its mesh, which the walls rule must leave as it is

A run ends "ok" (a sound mesh: its minimum dihedral is reported), "unsound: ..." (the check's
faults), with the refusal's first words, "timeout" or "memory". Sound behaviour for each scene:
a sound mesh at 1 degree or more, or a refusal naming both walls and the distance, within ten
times the time of the nearest input that meshes.

Usage: run_taken.py [--only FAMILY ...] [--timeout 150] [--memory-gb 6] [--core N]
                    [--before SITE_PACKAGES] [--json runs.jsonl]
--before names the installed release to run beside this checkout's (none: this one alone).
"""
import argparse
import math
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "bench", "common"))
import runs  # noqa: E402  (the shared child runner, meshcheck and quality)

E2 = {"size": (2, 2, 2), "position": (-1, -1, -1)}
SIZE = 2 * math.sqrt(3)


def _posed(g, solids, pose):
    for region, index in solids:
        if pose == "turned":
            g.transform((False, region, index), "rotate", (0.3, -0.5, 0.8), (0.1, 0.2, -0.3), 0.7)
        elif pose == "lying":
            g.transform((False, region, index), "rotate", (0, 1, 0), (0, 0, 0), math.pi / 2)
        elif pose == "far":
            g.transform((False, region, index), "translate", (1e3, -2e3, 5e2), (0, 0, 0), 0.0)
    return g


def _upright(g):
    return [g.add_solid("box", E2),
            g.add_solid("cylinder", {"radius": 0.3, "height": 1.6, "position": (0, 0, -0.8)})]


def rod_side(e, pose=None, h=0.1, r=0.1):
    import tolvex
    g = tolvex.Geometry(maxh=h)
    solids = _upright(g) + [g.add_solid("cylinder", {"radius": r, "height": 0.6, "position": (0.3 - e * SIZE, 0, 0),
                                                     "axis": (1, 0, 0)})]
    return _posed(g, solids, pose)


def cone_side(e, pose=None, h=0.1):
    import tolvex
    g = tolvex.Geometry(maxh=h)
    a = math.atan2(0.3, 0.8)
    apex = (0.3 - e * SIZE, 0.0, -0.6)
    axis = (-math.sin(a), 0.0, -math.cos(a))
    base = tuple(apex[i] - 0.8 * axis[i] for i in range(3))
    solids = _upright(g) + [g.add_solid("cone", {"r1": 0.3, "r2": 0.0, "height": 0.8, "position": base,
                                                 "axis": axis})]
    return _posed(g, solids, pose)


def ball_plate(e, h=0.1):
    import tolvex
    g = tolvex.Geometry(maxh=h)
    d = e * SIZE
    g.add_solid("box", E2)
    g.add_solid("box", {"size": (1.6, 1.6, 0.5), "position": (-0.8, -0.8, -0.5)})
    g.add_solid("sphere", {"radius": 0.4, "position": (0, 0, 0.4 - d)})
    return g


def rim(e, h):
    import tolvex
    g = tolvex.Geometry(maxh=h)
    g.add_solid("box", E2)
    g.add_solid("cylinder", {"radius": 0.3, "height": 1.5, "position": (0, 0, -0.4), "segments": 32}, void=True)
    g.add_solid("cylinder", {"radius": 0.3, "height": 1.2 - e, "position": (0, 0, -0.4 + e), "segments": 20})
    return g


def rods(n, e, segments=64, h=None):
    import tolvex
    g = tolvex.Geometry(maxh=h) if h else tolvex.Geometry()
    side = 0.3 * n + 0.4
    g.add_solid("box", {"size": (side, side, 1), "position": (-side / 2, -side / 2, -0.5)})
    for i in range(n):
        for j in range(n):
            x, y = -side / 2 + 0.35 + 0.3 * i, -side / 2 + 0.35 + 0.3 * j
            g.add_solid("cylinder", {"radius": 0.1, "height": 1.0, "position": (x, y, -0.3), "segments": segments},
                        void=True)
            g.add_solid("cylinder", {"radius": 0.1 - e, "height": 1.1, "position": (x, y, -0.3), "segments": segments})
    return g


def coil(e):
    import tolvex
    g = tolvex.Geometry(maxh=0.1)
    g.add_solid("box", E2)
    g.add_solid("cylinder", {"radius": 0.3, "height": 1.6, "position": (0, 0, -0.8)})
    g.add_solid("helix", {"radius": 0.4 + e, "pitch": 0.3, "turns": 3, "wire_radius": 0.1, "position": (0, 0, -0.5)})
    return g


DEPTHS = (1e-6, 1e-5, 3e-5, 1e-4, 3e-4, 1e-3)
FAMILIES = {
    "rod_side": [f"rod_side({e!r})" for e in DEPTHS]
                + [f"rod_side({e!r}, {p!r})" for p in ("turned", "lying", "far") for e in (1e-5, 1e-4)]
                + [f"rod_side({e!r}, h=0.05)" for e in (1e-5, 1e-4)],
    "cone_side": [f"cone_side({e!r})" for e in DEPTHS] + [f"cone_side(1e-05, {p!r})" for p in ("turned", "lying", "far")],
    "ball_plate": [f"ball_plate({e!r})" for e in (1e-5, 3e-5, 9e-5)],
    "rim": [f"rim({e!r}, {h!r})" for e, h in ((1e-4, 0.03), (1.25e-4, 0.03), (1.25e-4, 0.035), (1e-4, 0.04),
                                             (1.4e-4, 0.04), (1.5e-4, 0.03), (2e-4, 0.05), (2e-4, 0.03),
                                             (3e-5, 0.03), (1e-3, 0.03))],
    "judge": ["rods(12, 2e-4)", "rods(12, 2e-4, h=0.05)", "rods(6, 1e-4)", "coil(1e-3)", "coil(0.0)",
              "rim(2e-4, 0.05)"],
}
# Runs towards a target count rescale their sizes and judge the hairs again at each.
TARGETS = {"rods(12, 2e-4)": 300000, "rods(6, 1e-4)": 150000}

CHILD = runs.scene_child("run_taken", assemble=True, target=True)


def one(expr, target, site, args):
    return runs.run(CHILD, [expr, HERE, target], args.core, args.timeout, runs.memory_of(args), runs.SCENE_STAGES,
                    site=site)


def cell(rec):
    text = rec["outcome"]
    if text == "ok":
        text = "ok %.2f deg, %d tets, %s" % (rec.get("min_dihedral", float("nan")), rec.get("tets", 0),
                                            rec.get("sha", ""))
    seconds = rec.get("mesh_s", rec["wall_s"])
    return "%6.2f s  %s" % (seconds, text[:150])


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--only", nargs="+", choices=sorted(FAMILIES), default=sorted(FAMILIES))
    ap.add_argument("--before", default=None)
    runs.add_run_options(ap, timeout=150.0, memory_gb=6.0)
    args = ap.parse_args()
    for family in args.only:
        print("== " + family, flush=True)
        for expr in FAMILIES[family]:
            for target in ([0, TARGETS[expr]] if family == "judge" and expr in TARGETS else [0]):
                name = expr + (" -> %d" % target if target else "")
                for tag, site, _ in runs.releases(args.before):
                    rec = one(expr, target, site, args)
                    print("%-40s %-6s %s" % (name, tag, cell(rec)), flush=True)
                    runs.append_json(args.json, {"scene": name, "release": tag, **rec})


if __name__ == "__main__":
    main()
