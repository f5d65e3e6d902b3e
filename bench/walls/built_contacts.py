#!/usr/bin/env python3
"""Solids built with tolvex's own API that touch exactly along a circle, a line or at a point,
in a box of side 2, each meshed in a process of its own under a timeout and an address-space
limit, beside the release before, and every mesh checked by its geometry with
bench/common/meshcheck.py:

  circle  a torus resting on a cone's side, lying on a slab, round a rod of its inner radius;
          a ball in a bore of its radius, or resting in a conical seat (a cone of half-angle 45
          degrees, tip down, cut at 24 or 12 sides, the ball of radius 0.3 or 0.2); the torus on the cone or round the rod cut at other
          counts of sides, meshed finer and coarser, and with the cone or rod a void
  line    a rod lying on a slab; two rods side by side
  point   a ball on a slab, on a cone's tip, on a rod lying across

Every scene runs in four poses: as built (""), turned 0.7 rad about (1, 2, 3) ("turned"),
moved (1e3, -700, 1300) away ("moved"), and both ("far"). A run ends "ok" (a sound mesh: its
minimum dihedral is reported), "unsound: ..." (the check's faults), with the refusal's first
words, "timeout" or "memory"; the end counts per release and kind the runs that end sound at
1 degree or more. Sound behaviour: every pose meshes as the scene as built, at 1 degree or more.

Usage: built_contacts.py [--only KIND ...] [--timeout 120] [--memory-gb 4] [--core N]
                         [--before SITE_PACKAGES] [--json runs.jsonl]
--before names the installed release to run beside this checkout's (none: this one alone).
"""
import argparse
import collections
import math
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "bench", "common"))
import runs  # noqa: E402  (the shared child runner, meshcheck and quality)

E2 = {"size": (2, 2, 2), "position": (-1, -1, -1)}
POSES = ("", "turned", "moved", "far")


def _scene(h, solids, pose):
    """The geometry of (kind, fields, void) solids in the pose."""
    import tolvex
    g = tolvex.Geometry(maxh=h)
    made = [g.add_solid(kind, fields, void=void) for kind, fields, void in solids]
    for region, index in made:
        if pose in ("turned", "far"):
            g.transform((False, region, index), "rotate", (1, 2, 3), (0, 0, 0), 0.7)
        if pose in ("moved", "far"):
            g.transform((False, region, index), "translate", (1e3, -700, 1300), (0, 0, 0), 0.0)
    return g


def torus_on_cone(pose="", h=0.1, cone_sides=24, sides=32, tube_sides=16, void=False):
    major, minor = 0.45, 0.12
    return _scene(h, [("box", E2, False),
                      ("cone", {"r1": 0.9, "r2": 0.0, "height": 0.9, "position": (0, 0, -0.6),
                                "segments": cone_sides}, void),
                      ("torus", {"major_radius": major, "minor_radius": minor,
                                 "position": (0, 0, 0.3 - major + minor * math.sqrt(2)), "segments": sides,
                                 "tube_segments": tube_sides}, False)], pose)


def torus_round_rod(pose="", h=0.1, rod_sides=24, sides=32, tube_sides=16, void=False):
    return _scene(h, [("box", E2, False),
                      ("cylinder", {"radius": 0.3, "height": 1.6, "position": (0, 0, -0.8), "segments": rod_sides},
                       void),
                      ("torus", {"major_radius": 0.5, "minor_radius": 0.2, "segments": sides,
                                 "tube_segments": tube_sides}, False)], pose)


def torus_on_slab(pose=""):
    return _scene(0.1, [("box", E2, False), ("box", {"size": (1.6, 1.6, 0.3), "position": (-0.8, -0.8, -0.6)}, False),
                        ("torus", {"major_radius": 0.5, "minor_radius": 0.15, "position": (0, 0, -0.15)}, False)],
                  pose)


def ball_in_bore(pose=""):
    return _scene(0.1, [("box", E2, False), ("cylinder", {"radius": 0.3, "height": 1.6, "position": (0, 0, -0.8)}, False),
                        ("sphere", {"radius": 0.3}, False)], pose)


def ball_in_seat(pose="", r=0.3, cone_sides=24):
    # The ball's centre stands r sqrt(2) above the tip: it touches the seat r / sqrt(2) from
    # the axis.
    return _scene(0.1, [("box", E2, False),
                        ("cone", {"r1": 0.9, "r2": 0.0, "height": 0.9, "position": (0, 0, 0.3), "axis": (0, 0, -1),
                                  "segments": cone_sides}, False),
                        ("sphere", {"radius": r, "position": (0, 0, -0.6 + r * math.sqrt(2))}, False)], pose)


def rod_on_slab(pose=""):
    return _scene(0.1, [("box", E2, False), ("box", {"size": (1.6, 1.6, 0.3), "position": (-0.8, -0.8, -0.6)}, False),
                        ("cylinder", {"radius": 0.2, "height": 1.4, "position": (-0.7, 0, -0.1), "axis": (1, 0, 0)},
                         False)], pose)


def rods_side_by_side(pose=""):
    return _scene(0.1, [("box", E2, False),
                        ("cylinder", {"radius": 0.2, "height": 1.6, "position": (-0.2, 0, -0.8)}, False),
                        ("cylinder", {"radius": 0.2, "height": 1.6, "position": (0.2, 0, -0.8)}, False)], pose)


def ball_on_slab(pose=""):
    return _scene(0.1, [("box", E2, False), ("box", {"size": (1.6, 1.6, 0.3), "position": (-0.8, -0.8, -0.6)}, False),
                        ("sphere", {"radius": 0.3}, False)], pose)


def ball_on_cone(pose=""):
    return _scene(0.1, [("box", E2, False),
                        ("cone", {"r1": 0.9, "r2": 0.0, "height": 0.9, "position": (0, 0, -0.9)}, False),
                        ("sphere", {"radius": 0.2, "position": (0, 0, 0.2)}, False)], pose)


def ball_on_rod(pose=""):
    return _scene(0.1, [("box", E2, False),
                        ("cylinder", {"radius": 0.2, "height": 1.6, "position": (-0.8, 0, -0.3), "axis": (1, 0, 0)},
                         False),
                        ("sphere", {"radius": 0.3, "position": (0, 0, 0.2)}, False)], pose)


def _posed(calls):
    return [f"{name}({pose!r}{', ' + rest if rest else ''})" for name, rest in calls for pose in POSES]


KINDS = {
    "circle": _posed([("torus_on_cone", ""), ("torus_round_rod", ""), ("torus_on_slab", ""), ("ball_in_bore", ""),
                      ("ball_in_seat", ""), ("ball_in_seat", "cone_sides=12"), ("ball_in_seat", "r=0.2"),
                      ("torus_on_cone", "h=0.05"), ("torus_on_cone", "h=0.2"), ("torus_on_cone", "cone_sides=64"),
                      ("torus_on_cone", "tube_sides=8"), ("torus_on_cone", "void=True"),
                      ("torus_round_rod", "h=0.2"), ("torus_round_rod", "rod_sides=12"),
                      ("torus_round_rod", "rod_sides=32"), ("torus_round_rod", "tube_sides=12"),
                      ("torus_round_rod", "void=True")]),
    "line": _posed([("rod_on_slab", ""), ("rods_side_by_side", "")]),
    "point": _posed([("ball_on_slab", ""), ("ball_on_cone", ""), ("ball_on_rod", "")]),
}

CHILD = runs.scene_child("built_contacts", assemble=True)


def cell(rec):
    text = rec["outcome"]
    if text == "ok":
        text = "ok %.2f deg, %d tets, %s" % (rec.get("min_dihedral", float("nan")), rec.get("tets", 0),
                                            rec.get("sha", ""))
    seconds = rec.get("mesh_s", rec["wall_s"])
    return "%6.2f s  %s" % (seconds, text[:150])


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--only", nargs="+", choices=sorted(KINDS), default=sorted(KINDS))
    ap.add_argument("--before", default=None)
    runs.add_run_options(ap, timeout=120.0, memory_gb=4.0)
    args = ap.parse_args()
    sound = collections.Counter()
    total = collections.Counter()
    for kind in args.only:
        print("== " + kind, flush=True)
        for expr in KINDS[kind]:
            for tag, site, _ in runs.releases(args.before):
                rec = runs.run(CHILD, [expr, HERE], args.core, args.timeout, runs.memory_of(args), runs.SCENE_STAGES,
                               site=site)
                print("%-52s %-6s %s" % (expr, tag, cell(rec)), flush=True)
                runs.append_json(args.json, {"scene": expr, "kind": kind, "release": tag, **rec})
                total[tag, kind] += 1
                sound[tag, kind] += rec["outcome"] == "ok" and rec.get("min_dihedral", 0.0) >= 1.0
    for tag, kind in sorted(total):
        print("%-6s %-6s runs %d, sound at 1 degree or more %d" % (tag, kind, total[tag, kind], sound[tag, kind]))


if __name__ == "__main__":
    main()
