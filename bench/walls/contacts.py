#!/usr/bin/env python3
"""Solids in exact contact, written as fragments by Gmsh's OpenCASCADE kernel (the PyPI package
`gmsh`), meshed by this checkout beside the release before in one run.

Each case holds two bodies of two surface kinds (plane, cylinder, cone, sphere, torus) that meet
exactly, inside a box that holds them both unless it says "open"; all the volumes are fragmented
together (`occ.fragment`, so touching solids share their faces, edges and points) and written
with `gmsh.write`. The contacts:
  face     the bodies share a piece of a face (a rod standing on a slab, a ball in a shell, a
           cone in its seat, a torus in a ring's groove);
  curve    they touch tangentially along a line or a circle (a rod lying on a slab, a ball in a
           bore, a torus on a slab, on a cone or round a rod, two rods side by side);
  point    they touch at one point (a ball on a slab, a cone, a torus, a ball or a rod; two rods
           crossed).
Every case is written in three poses: as built ("0"), turned 0.7 rad about (1, 2, 3) ("turn")
and turned and moved about 1e3 out ("far"). The kernel's volume of each solid is read back from
the written file, in the file's order.

Each (file, D) runs tolvex in a process of its own (bench/step_real/run_step_real.py's child:
import_step, maxh = longest side of the model's box / D, mesh), checked by its geometry with
bench/common/meshcheck.py and held to the kernel's volumes: a run is "sound" (a sound mesh, one
region per solid, each within 10 % of its solid's volume and the total within 2 %), "refused"
(an error), "lost" (fewer regions than solids), "off" (a region more than 10 % off, or the total
more than 2 %), "unsound" (the check's faults) or ended by the timeout or the memory limit. The
end gives the counts per release and per contact, and the meshing seconds summed.

Usage: contacts.py [--out DIR] [--divs 10 25] [--only NAME ...] [--poses 0 turn far]
                   [--before SITE-PACKAGES] [--now SITE-PACKAGES] [--timeout 120] [--memory-gb 4] [--jobs 1] [--list]
--before names the site-packages folder of the release to run beside this checkout's (none:
this one alone). Writing the family takes a few seconds; it depends on nothing but the gmsh
version.
"""
import argparse
import collections
import concurrent.futures
import math
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "bench", "step_real"))
sys.path.insert(0, os.path.join(ROOT, "bench", "common"))
import run_step_real as rsr  # noqa: E402  (the tolvex child and kernel volumes)
import runs  # noqa: E402  (the shared child runner)

SQ2 = math.sqrt(2.0)


# Each builder adds the two bodies (the box around them is added by `write`) and returns their
# volume tags. Lengths: the box spans 8 x 8 x 8 about the origin; the bodies are 1 to 3 across.
def cut(occ, body, tool, keep=False):
    """The body less the tool, as one volume's tag; the tool kept where asked."""
    out, _ = occ.cut([(3, body)], [(3, tool)], removeTool=not keep)
    assert len(out) == 1, out
    return out[0][1]


def slab(occ):
    return occ.addBox(-3, -3, -2, 6, 6, 1)  # its top at z = -1


def rod_on_slab(occ):  # face: a rod standing on the slab's top
    return [slab(occ), occ.addCylinder(0, 0, -1, 0, 0, 2, 1)]


def ball_in_shell(occ):  # face: a ball filling a spherical shell's cavity
    ball = occ.addSphere(0, 0, 0, 1.5)
    return [cut(occ, occ.addSphere(0, 0, 0, 2.5), ball, keep=True), ball]


def cone_in_seat(occ):  # face: a cone plug in the conical seat of a block
    plug = occ.addCone(0, 0, -1.5, 0, 0, 3, 1.5, 0.5)
    return [cut(occ, occ.addCylinder(0, 0, -1.5, 0, 0, 3, 2.5), plug, keep=True), plug]


def torus_in_groove(occ):  # face: a torus filling a groove round a rod
    ring = occ.addTorus(0, 0, 0, 2, 0.6)
    return [cut(occ, occ.addCylinder(0, 0, -2, 0, 0, 4, 2), ring, keep=True), ring]


def rod_lying_on_slab(occ):  # curve: a line of a cylinder on a plane
    return [slab(occ), occ.addCylinder(0, -2, 0, 0, 4, 0, 1)]


def rods_side_by_side(occ):  # curve: two parallel cylinders along a line
    return [occ.addCylinder(-1, 0, -2, 0, 0, 4, 1), occ.addCylinder(1, 0, -2, 0, 0, 4, 1)]


def ball_in_bore(occ):  # curve: a sphere inside a cylinder along its equator
    block = cut(occ, occ.addBox(-2, -2, -2, 4, 4, 4), occ.addCylinder(0, 0, -2, 0, 0, 4, 1))
    return [block, occ.addSphere(0, 0, 0, 1)]


def torus_on_slab(occ):  # curve: a torus's circle on a plane
    return [slab(occ), occ.addTorus(0, 0, -0.5, 1.5, 0.5)]


def torus_on_cone(occ):  # curve: a torus resting on a cone's side round a circle
    cone = occ.addCone(0, 0, -2, 0, 0, 3, 3, 0)  # its side r = 3 - (z + 2), at 45 degrees
    major, minor = 1.5, 0.5
    # The tube's centre circle lies the minor radius off the side, along its normal (1, 1) / sqrt 2.
    return [cone, occ.addTorus(0, 0, 1 - major + minor * SQ2, major, minor)]


def torus_round_rod(occ):  # curve: a torus's inner equator on a cylinder
    return [occ.addCylinder(0, 0, -2, 0, 0, 4, 1), occ.addTorus(0, 0, 0, 1.5, 0.5)]


def ball_in_cone(occ):  # curve: a sphere in a conical seat round a circle
    # A seat with its apex down, r = 2 at z = 1.
    block = cut(occ, occ.addCylinder(0, 0, -2, 0, 0, 3, 2.5), occ.addCone(0, 0, -2, 0, 0, 3, 0, 2))
    # The cone's half-angle a: tan a = 2 / 3; a ball of radius r touches it with its centre
    # r / sin a above the apex.
    r, sin_a = 0.9, 2 / math.sqrt(13)
    return [block, occ.addSphere(0, 0, -2 + r / sin_a, r)]


def ball_on_slab(occ):  # point: a sphere on a plane
    return [slab(occ), occ.addSphere(0, 0, 0, 1)]


def balls_touching(occ):  # point: two spheres
    return [occ.addSphere(-1, 0, 0, 1), occ.addSphere(0.2, 1.6, 0, 1)]


def ball_on_rod(occ):  # point: a sphere on a cylinder's side
    return [occ.addCylinder(0, -2, -1, 0, 4, 0, 1), occ.addSphere(0, 0, 1, 1)]


def ball_on_cone(occ):  # point: a sphere on a cone's side
    cone = occ.addCone(0, 0, -2, 0, 0, 3, 3, 0)
    # The point of the side at height z = 0 (r = 1), the ball's centre along the side's normal.
    p, n = (1.0, 0.0, 0.0), (1 / SQ2, 0.0, 1 / SQ2)
    return [cone, occ.addSphere(*[p[i] + 0.8 * n[i] for i in range(3)], 0.8)]


def ball_on_torus(occ):  # point: a sphere on a torus's top
    return [occ.addTorus(0, 0, -1, 1.5, 0.5), occ.addSphere(1.5, 0, 0.3, 0.8)]


def rods_crossed(occ):  # point: two cylinders crossed at right angles
    return [occ.addCylinder(-2, 0, -1, 4, 0, 0, 1), occ.addCylinder(0, -2, 1, 0, 4, 0, 1)]


CASES = {
    "face": [rod_on_slab, ball_in_shell, cone_in_seat, torus_in_groove],
    "curve": [rod_lying_on_slab, rods_side_by_side, ball_in_bore, torus_on_slab, torus_on_cone, torus_round_rod,
              ball_in_cone],
    "point": [ball_on_slab, balls_touching, ball_on_rod, ball_on_cone, ball_on_torus, rods_crossed],
}
# Bodies that also stand in the open, the box left out.
OPEN = {rod_lying_on_slab, rods_side_by_side, torus_on_slab, torus_on_cone, ball_on_slab, balls_touching, rods_crossed}
POSES = {"0": None, "turn": ((0, 0, 0, 1, 2, 3, 0.7), None), "far": ((0, 0, 0, 1, 2, 3, 0.7), (1000.0, -700.0, 400.0))}


def names():
    out = []
    for contact, builders in CASES.items():
        for b in builders:
            out.append((contact, b, True))
            if b in OPEN:
                out.append((contact, b, False))
    return out


def write(gmsh, name, build, boxed, pose, out):
    occ = gmsh.model.occ
    gmsh.clear()
    gmsh.model.add(name)
    tags = build(occ)
    if boxed:
        tags = [occ.addBox(-4, -4, -4, 8, 8, 8)] + tags
    occ.fragment([(3, tags[0])], [(3, t) for t in tags[1:]])
    occ.synchronize()
    every = gmsh.model.getEntities(3)
    if POSES[pose]:
        turn, move = POSES[pose]
        occ.rotate(every, *turn)
        if move:
            occ.translate(every, *move)
    occ.synchronize()
    path = os.path.join(out, name + ".step")
    gmsh.option.setString("Geometry.OCCTargetUnit", "MM")
    sys.stdout.flush()
    saved = os.dup(1)
    with open(os.devnull, "w") as null:
        os.dup2(null.fileno(), 1)
        try:
            gmsh.write(path)
        finally:
            os.dup2(saved, 1)
            os.close(saved)
    gmsh.clear()
    occ.importShapes(path)
    occ.synchronize()
    return path, [occ.getMass(3, t) for _, t in gmsh.model.getEntities(3)]


def write_family(out, only, poses):
    import gmsh
    os.makedirs(out, exist_ok=True)
    gmsh.initialize()
    gmsh.option.setNumber("General.Terminal", 0)
    rows, files = [], []
    try:
        for contact, build, boxed in names():
            for pose in poses:
                name = "%s_%s%s_%s" % (contact, build.__name__, "" if boxed else "_open", pose)
                if only and not any(o in name for o in only):
                    continue
                path, volumes = write(gmsh, name, build, boxed, pose, out)
                rows.append("%s\t%d\t%.9g\t%s" % (os.path.basename(path), len(volumes), sum(volumes),
                                                   ",".join("%.9g" % v for v in volumes)))
                files.append((contact, path))
    finally:
        gmsh.finalize()
    with open(os.path.join(out, "volumes.tsv"), "w") as f:
        f.write("\n".join(rows) + "\n")
    return files


def verdict(rec, solids):
    outcome = rec["outcome"]
    if outcome == "ok":
        return "sound"
    if outcome.startswith("unsound: ") and "regions for" in outcome:
        return "lost" if rec.get("regions", 0) < solids else "unsound"
    if "off the kernel's" in outcome:
        return "off"
    if outcome.startswith("unsound"):
        return "unsound"
    if outcome.startswith("timeout") or outcome.startswith("memory"):
        return "timeout/memory"
    return "refused"


def one(path, div, site, a):
    rec = runs.run(rsr.TOLVEX, [path, div], None, a.timeout, int(a.memory_gb * 1e9), rsr.TOLVEX_STAGES,
                   site=site or "")
    rsr.against_kernel(path, rec)
    return rec


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--out", default=os.path.join(os.getcwd(), "contacts"))
    ap.add_argument("--divs", nargs="+", type=float, default=[10.0, 25.0])
    ap.add_argument("--only", nargs="+", default=[])
    ap.add_argument("--poses", nargs="+", choices=sorted(POSES), default=["0", "turn", "far"])
    ap.add_argument("--before", default=None)
    ap.add_argument("--now", default=None, help="site-packages of this release (default: the interpreter's own)")
    ap.add_argument("--timeout", type=float, default=120.0)
    ap.add_argument("--memory-gb", type=float, default=4.0)
    ap.add_argument("--jobs", type=int, default=1)
    ap.add_argument("--list", action="store_true")
    a = ap.parse_args()
    if a.list:
        for contact, build, boxed in names():
            print("%s_%s%s" % (contact, build.__name__, "" if boxed else "_open"))
        return
    files = write_family(a.out, a.only, a.poses)
    releases = ([("before", a.before)] if a.before else []) + [("now", a.now)]
    jobs = [(contact, path, div, tag, site) for contact, path in files for div in a.divs for tag, site in releases]
    tally = collections.defaultdict(collections.Counter)
    seconds = collections.Counter()
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(a.jobs, 1)) as pool:
        futures = [pool.submit(one, path, div, site, a) for _, path, div, _, site in jobs]
        for (contact, path, div, tag, _), fu in zip(jobs, futures):
            rec = fu.result()
            solids = rsr.kernel_record(path)[0]
            v = verdict(rec, solids)
            tally[tag][v] += 1
            tally[tag + " " + contact][v] += 1
            seconds[tag] += rec.get("mesh_s", rec.get("wall_s", 0.0))
            text = rec["outcome"]
            if v == "sound":
                text = "ok %.2f deg, worst solid %+.1f%%" % (rec.get("min_dihedral", float("nan")),
                                                            100.0 * rec.get("solid_off", 0.0))
            print("%-44s D %-3g %-6s %6.1f s  %-8s %s" % (os.path.basename(path)[:-5], div, tag,
                                                       rec.get("mesh_s", rec.get("wall_s", 0.0)), v,
                                                       text.replace("\n", " ")[:110]), flush=True)
    kinds = ["sound", "refused", "lost", "off", "unsound", "timeout/memory"]
    for key in sorted(tally):
        print("%-14s %s" % (key, ", ".join("%s %d" % (k, tally[key][k]) for k in kinds)))
    for tag, _ in releases:
        print("%-14s meshing seconds, summed: %.1f" % (tag, seconds[tag]))


if __name__ == "__main__":
    main()
