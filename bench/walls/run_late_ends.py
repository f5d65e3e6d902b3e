#!/usr/bin/env python3
"""Scenes that both the release before and later ones ended late or wrongly, rebuilt with
tolvex's own API in the 2-unit box of the walls-apart scenes (model size 3.464), each meshed
in a process of its own under a timeout and an address-space limit, beside the release
before, and every mesh checked by its geometry with bench/common/meshcheck.py:

  rod_tube   a rod revolved inside a revolved tube, e short of its bore, built at unit size
             and stretched by s with its size s times 0.1 (the builder cuts a revolve's turn
             by the size, so the model stretched by 1e-3 ran out of memory)
  seat       a pointed plug in the conical seat of a round block, e into it along the cone's
             normal (negative e: apart) or down its axis, at maxh 0.04
  coil       a helix of wire radius 0.1 round a rod, e off it, in the box, at maxh h, as
             built and turned off the axes; 0.05 off it, the nearest input that meshes
  tip        a cone standing on its tip e deep in a ball, in the box
  fine       a cylinder of N segments at maxh 0.3
  foot       a revolved or conical body whose foot stands e deep in the floor of a pocket

A run ends "ok" (a sound mesh: its minimum dihedral is reported), "unsound: ..." (the check's
faults), with the refusal's first words, "timeout" or "memory". Sound behaviour for each scene:
a sound mesh at 1 degree or more, or a refusal naming both walls and the distance, within ten
times the time of the nearest input that meshes.

Usage: run_late_ends.py [--only FAMILY ...] [--timeout 150] [--memory-gb 6] [--core N]
                        [--before /work/base_pkg] [--json runs.jsonl]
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


def rod_tube(e, s=1.0):
    import tolvex
    g = tolvex.Geometry(maxh=0.1 * s)
    solids = [g.add_solid("box", E2),
              g.add_solid("revolve", {"points": [(0.4, -0.6), (0.8, -0.6), (0.8, 0.6), (0.4, 0.6)]}),
              g.add_solid("revolve", {"points": [(0, -0.6), (0.4 - e, -0.6), (0.4 - e, 0.6), (0, 0.6)]})]
    if s != 1.0:
        for region, index in solids:
            g.transform((False, region, index), "stretch", (s, s, s), (0, 0, 0), 0.0)
    return g


def seat(e, lift=False, segments=(24, 32)):
    import tolvex
    g = tolvex.Geometry(maxh=0.04)
    g.add_solid("cylinder", {"radius": 0.7, "height": 0.8, "position": (0, 0, -0.6), "segments": segments[0]})
    g.add_solid("cone", {"r1": 0.5, "r2": 0.0, "height": 0.6, "position": (0, 0, 0.2), "axis": (0, 0, -1),
                         "segments": segments[0]}, void=True)
    down = e if lift else e * math.hypot(0.5, 0.6) / 0.5
    g.add_solid("cone", {"r1": 0.5, "r2": 0.0, "height": 0.6, "position": (0, 0, 0.2 - down), "axis": (0, 0, -1),
                         "segments": segments[1]})
    return g


def coil(e, h=0.1, turned=False):
    import tolvex
    g = tolvex.Geometry(maxh=h)
    solids = [g.add_solid("box", E2),
              g.add_solid("cylinder", {"radius": 0.3, "height": 1.6, "position": (0, 0, -0.8)}),
              g.add_solid("helix", {"radius": 0.4 + e, "pitch": 0.3, "turns": 3, "wire_radius": 0.1,
                                    "position": (0, 0, -0.5)})]
    if turned:
        for region, index in solids:
            g.transform((False, region, index), "rotate", (1, 1, 0), (0, 0, 0), 0.7)
    return g


def tip(e):
    import tolvex
    g = tolvex.Geometry(maxh=0.1)
    g.add_solid("box", E2)
    g.add_solid("sphere", {"radius": 0.4, "position": (0, 0, -0.4)})
    g.add_solid("cone", {"r1": 0.3, "r2": 0.0, "height": 0.6, "position": (0, 0, 0.6 - e), "axis": (0, 0, -1)})
    return g


def fine(n):
    import tolvex
    g = tolvex.Geometry(maxh=0.3)
    g.add_solid("cylinder", {"radius": 0.5, "height": 1.0, "segments": n})
    return g


def foot(e, kind="revolve"):
    import tolvex
    g = tolvex.Geometry(maxh=0.1)
    g.add_solid("box", E2)
    g.add_solid("box", {"size": (1.2, 1.2, 0.6), "position": (-0.6, -0.6, 0.4)}, void=True)
    if kind == "revolve":
        g.add_solid("revolve", {"points": [(0.0, 0.4 - e), (0.4, 0.4 - e), (0.3, 0.9), (0.0, 0.9)]})
    elif kind == "cone":
        g.add_solid("cone", {"r1": 0.4, "r2": 0.3, "height": 0.5 + e, "position": (0, 0, 0.4 - e)})
    else:
        g.add_solid("cylinder", {"radius": 0.4, "height": 0.5 + e, "position": (0, 0, 0.4 - e)})
    return g


SIZE = 2 * math.sqrt(3)
FAMILIES = {
    "rod_tube": [f"rod_tube({e!r}, {s!r})" for s in (1.0, 1e-3) for e in (0.0, 1e-6 * SIZE, 1e-4 * SIZE)],
    "seat": [f"seat({e!r})" for e in (0.0, 1e-4, -1e-4, 1e-4 * SIZE)]
            + [f"seat({e!r}, lift=True, segments={g})" for e in (1e-4, -1e-4) for g in ((24, 24), (32, 24))],
    "coil": [f"coil({e!r})" for e in (0.0, 1e-4, 1e-4 * SIZE, 1e-3, 2e-3, 3e-3, 1e-3 * SIZE, 0.05)]
            + [f"coil({e!r}, h={h!r})" for h in (0.05, 0.2) for e in (0.0, 1e-3, 3e-3, 0.05)]
            + [f"coil({e!r}, turned=True)" for e in (0.0, 1e-3, 0.05)],
    "tip": [f"tip({e!r})" for e in (5e-4, 1e-3, 1.5e-3, 2e-3)],
    "fine": [f"fine({n})" for n in (24, 1000, 10000, 100000)],
    "foot": [f"foot({e!r}, {k!r})" for k in ("revolve", "cone", "cylinder") for e in (1e-5, 1e-4, 3e-4, 1e-3)],
}

CHILD = runs.scene_child("run_late_ends")


def one(expr, site, args):
    return runs.run(CHILD, [expr, HERE], args.core, args.timeout, runs.memory_of(args), runs.SCENE_STAGES, site=site)


def cell(rec):
    text = rec["outcome"]
    if text == "ok":
        text = "ok %.2f deg, %d tets" % (rec.get("min_dihedral", float("nan")), rec.get("tets", 0))
    seconds = rec.get("mesh_s", rec["wall_s"])
    return "%6.1f s  %s" % (seconds, text[:110])


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--only", nargs="+", choices=sorted(FAMILIES), default=sorted(FAMILIES))
    ap.add_argument("--before", default=None)
    runs.add_run_options(ap, timeout=150.0, memory_gb=6.0)
    args = ap.parse_args()
    for family in args.only:
        print("== " + family, flush=True)
        for expr in FAMILIES[family]:
            for tag, site, _ in runs.releases(args.before):
                rec = one(expr, site, args)
                print("%-46s %-6s %s" % (expr, tag, cell(rec)), flush=True)
                runs.append_json(args.json, {"scene": expr, "release": tag, **rec})


if __name__ == "__main__":
    main()
