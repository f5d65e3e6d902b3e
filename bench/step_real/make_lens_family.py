#!/usr/bin/env python3
"""Writes a family of assemblies written as fragments with Gmsh's OpenCASCADE kernel (the PyPI
package `gmsh`), in which a body dips a little into another's wall, for run_step_real.py to
hold each solid's region to the kernel's volume of that solid.

Each file holds a wall (the top face of a box, a cylinder, a cone, a sphere or a torus) and one
or more bodies, fragmented together (`occ.fragment` of all volumes, so each solid is split where
another crosses it and touching solids share their faces) and written with `gmsh.write`. Where
a body dips into the wall, the fragment leaves a lens between the two: a solid of its own, as
thin as the dip, bounded by pieces of both bodies' faces. The families:
  rim    the rim of a rod's (or a frustum's small, or a disc's) end, its axis tilted off the
         wall's normal, dipping into the wall;
  side   the side of a rod (or a disc standing on its edge) lying along the wall, dipping into
         it: a groove-shaped lens;
  tip    a pointed cone's tip dipping into the wall;
  cross  a wall crossed by one, two or three rods that pass through it: each rod and the wall
         cut into pieces where they cross, no lens.
The depth of a dip is that of the deepest point of the dipping body inside the wall, placed by
bisection on the walls' exact distance functions (0.005 to 0.3 for bodies a few units across).
Variants of a few of them: turned (0.7 rad about (1, 2, 3)), moved (by about 1e3), both, and
the whole assembly built at 1e-3 and 1e3 times its size.

OUTDIR/volumes.tsv gets, per file, the number of solids, their total volume and each solid's
volume in the file's order, as the kernel reads the written file back (occ.getMass), in the
format run_step_real.py reads.

Usage: make_lens_family.py OUTDIR [NAME ...] [--list]
(all cases by default; NAME picks cases by name; --list names them.) Writing the family takes
about a minute; the output depends on nothing but the gmsh version.
"""
import math
import os
import sys

import gmsh

occ = None

# ---- vectors --------------------------------------------------------------------------------


def add(a, b):
    return [a[0] + b[0], a[1] + b[1], a[2] + b[2]]


def sub(a, b):
    return [a[0] - b[0], a[1] - b[1], a[2] - b[2]]


def mul(a, s):
    return [a[0] * s, a[1] * s, a[2] * s]


def dot(a, b):
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]


def cross(a, b):
    return [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]]


def unit(a):
    n = math.sqrt(dot(a, a))
    return mul(a, 1.0 / n)


def turned(v, axis, angle):
    """v turned by `angle` about the unit `axis` (Rodrigues)."""
    c, s = math.cos(angle), math.sin(angle)
    return add(add(mul(v, c), mul(cross(axis, v), s)), mul(axis, dot(axis, v) * (1.0 - c)))


def frame(a):
    """Two unit vectors square to the unit a and to each other."""
    e1 = unit(cross(a, [0.0, 0.0, 1.0] if abs(a[2]) < 0.9 else [1.0, 0.0, 0.0]))
    return e1, cross(a, e1)


# ---- walls: the solid dipped into, its exact distance (negative inside), a point of its wall and
# the wall's outward normal there ---------------------------------------------------------------

CONE_SLOPE = 0.3  # the cone wall's radius falls by 0.3 per unit of height: 7 at z = 0


# Each is built at s times its size: a uniform scale by occ.dilate would make every face a spline.

def wall_plane(s):
    return occ.addBox(-15 * s, -15 * s, -10 * s, 30 * s, 30 * s, 10 * s)


def wall_cyl(s):
    return occ.addCylinder(0, 0, -10 * s, 0, 0, 20 * s, 8 * s)


def wall_cone(s):
    return occ.addCone(0, 0, -10 * s, 0, 0, 20 * s, 10 * s, 4 * s)


def wall_sph(s):
    return occ.addSphere(0, 0, 0, 10 * s)


def wall_tor(s):
    return occ.addTorus(0, 0, 0, 10 * s, 3 * s)


WALLS = {
    "plane": (wall_plane, lambda p: p[2], [0.0, 0.0, 0.0], [0.0, 0.0, 1.0]),
    "cyl": (wall_cyl, lambda p: math.hypot(p[0], p[1]) - 8.0, [8.0, 0.0, 0.0], [1.0, 0.0, 0.0]),
    "cone": (wall_cone, lambda p: (math.hypot(p[0], p[1]) - (7.0 - CONE_SLOPE * p[2])) / math.hypot(1.0, CONE_SLOPE),
             [7.0, 0.0, 0.0], unit([1.0, 0.0, CONE_SLOPE])),
    "sph": (wall_sph, lambda p: math.sqrt(dot(p, p)) - 10.0, [10.0, 0.0, 0.0], [1.0, 0.0, 0.0]),
    "tor": (wall_tor, lambda p: math.hypot(math.hypot(p[0], p[1]) - 10.0, p[2]) - 3.0, [13.0, 0.0, 0.0],
            [1.0, 0.0, 0.0]),
}

# ---- dipping bodies: sample points of their surfaces, and the kernel's solid ----------------


def round_points(centre, a, r, n=720):
    e1, e2 = frame(a)
    return [add(centre, add(mul(e1, r * math.cos(2 * math.pi * k / n)), mul(e2, r * math.sin(2 * math.pi * k / n))))
            for k in range(n)]


def frustum_points(base, a, length, r0, r1, rows=120, n=360):
    """Points of the side and both ends of a frustum from `base` along the unit a: radius r0 at
    the base, r1 at the far end (a rod where they are equal, a pointed cone where r0 is 0)."""
    pts = []
    for i in range(rows + 1):
        s = length * (i / rows) ** 2  # finer towards the base, where it dips
        pts += round_points(add(base, mul(a, s)), a, r0 + (r1 - r0) * s / length, n)
    for ring in range(1, 40):
        pts += round_points(base, a, r0 * ring / 40, n)
    return pts


class Body:
    """A frustum from `base` along the unit `a`, `length` long, radius r0 at the base and r1 at
    the far end, moved by `offset` along `n` when made."""

    def __init__(self, base, a, length, r0, r1):
        self.base, self.a, self.length, self.r0, self.r1 = base, a, length, r0, r1
        self.points = frustum_points(base, a, length, r0, r1)

    def depth(self, sdf, n, offset):
        return max(-sdf(add(p, mul(n, offset))) for p in self.points)

    def make(self, n, offset, s):
        base = mul(add(self.base, mul(n, offset)), s)
        axis = mul(self.a, self.length * s)
        if self.r0 == self.r1:
            return occ.addCylinder(*base, *axis, self.r0 * s)
        if self.r0 == 0.0:
            # OpenCASCADE's cone wants its first radius not zero: the tip at the far end.
            return occ.addCone(*add(base, axis), *mul(axis, -1.0), self.r1 * s, 0.0)
        return occ.addCone(*base, *axis, self.r0 * s, self.r1 * s)


def placed(body, wall, depth):
    """The offset along the wall's normal at which the body's deepest point lies `depth` inside
    the wall."""
    _, sdf, _, n = WALLS[wall]
    lo, hi = -2.0, 2.0
    while body.depth(sdf, n, lo) < depth:
        lo -= 2.0
    while body.depth(sdf, n, hi) > depth:
        hi += 2.0
    for _ in range(60):
        mid = 0.5 * (lo + hi)
        if body.depth(sdf, n, mid) > depth:
            lo = mid
        else:
            hi = mid
    return 0.5 * (lo + hi)


def tilt_axis(n):
    """The axis the bodies are tilted about: square to the wall's normal and to z, or x."""
    return unit(cross(n, [0.0, 0.0, 1.0])) if abs(n[2]) < 0.9 else [1.0, 0.0, 0.0]


def along(n):
    """A direction along the wall at its contact point."""
    return unit(cross(tilt_axis(n), n))


DIPPERS = {
    # name: (r0, r1, length, contact)
    "rod": lambda r: (r, r, 8.0),
    "frustum": lambda r: (r, 3.0 * r, 6.0),
    "disc": lambda r: (r, r, 0.6),
    "cone": lambda r: (0.0, r, 5.0),
}


def dipping(wall, dipper, r, contact, depth, tilt):
    """The builder of a wall with one body dipping into it."""
    def build(s):
        make, sdf, p0, n = WALLS[wall]
        r0, r1, length = DIPPERS[dipper](r)
        if contact == "side":
            # Lying along the wall (a disc standing on its edge), turned by `tilt` about the normal.
            a = turned(along(n), n, math.radians(tilt))
            base = sub(add(p0, mul(n, r0)), mul(a, 0.5 * length))
        else:
            # The end towards the wall, the axis away from it, tilted off the normal.
            a = turned(n, tilt_axis(n), math.radians(tilt))
            base = p0
        body = Body(base, a, length, r0, r1)
        offset = placed(body, wall, depth)
        return [make(s), body.make(n, offset, s)]
    return build


def crossing(wall, k):
    """The builder of a wall crossed by k rods of radius 1, 30 degrees apart about the wall's
    axis (4 apart along x on the plane), each passing through the wall at right angles: a wall
    and k rods, each cut in two, 2k + 1 solids."""
    def build(s):
        make, sdf, p0, n = WALLS[wall]
        solids = [make(s)]
        for i in range(k):
            if wall == "plane":
                p, m = add(p0, [4.0 * i, 0.0, 0.0]), n
            else:
                turn = math.radians(30.0 * i)
                p, m = turned(p0, [0.0, 0.0, 1.0], turn), turned(n, [0.0, 0.0, 1.0], turn)
            solids.append(occ.addCylinder(*mul(add(p, mul(m, 2.0)), s), *mul(m, -4.0 * s), s))
        return solids
    return build


def cases():
    """(name, builder, variant) of every case, in order."""
    out = []
    walls = list(WALLS)

    def case(name, build, variant=None):
        out.append((name + ("__" + variant if variant else ""), build, variant))

    for wall in walls:
        for d in (0.005, 0.02, 0.1, 0.3):
            case("rim_rod1.5_%s_d%g_t35" % (wall, d), dipping(wall, "rod", 1.5, "rim", d, 35))
            case("side_rod1_%s_d%g" % (wall, d), dipping(wall, "rod", 1.0, "side", d, 0))
            case("tip_cone2_%s_d%g_t20" % (wall, d), dipping(wall, "cone", 2.0, "tip", d, 20))
        for d in (0.005, 0.02, 0.1):
            case("rim_frustum1_%s_d%g_t40" % (wall, d), dipping(wall, "frustum", 1.0, "rim", d, 40))
            case("rim_disc3_%s_d%g_t30" % (wall, d), dipping(wall, "disc", 3.0, "rim", d, 30))
        for d in (0.02, 0.1):
            case("side_disc3_%s_d%g" % (wall, d), dipping(wall, "disc", 3.0, "side", d, 0))
        for k in (1, 2, 3):
            case("cross%d_%s" % (k, wall), crossing(wall, k))
    for wall in ("sph", "cyl"):
        for r in (1.0, 2.5):
            for t in (25, 45):
                case("rim_rod%g_%s_d0.01_t%d" % (r, wall, t), dipping(wall, "rod", r, "rim", 0.01, t))
    for name, build in (("rim_rod1.5_sph_d0.02_t35", dipping("sph", "rod", 1.5, "rim", 0.02, 35)),
                        ("rim_frustum1_cyl_d0.02_t40", dipping("cyl", "frustum", 1.0, "rim", 0.02, 40)),
                        ("side_rod1_cyl_d0.02", dipping("cyl", "rod", 1.0, "side", 0.02, 0)),
                        ("cross2_tor", crossing("tor", 2))):
        for variant in ("turn", "move", "turnmove", "s1e-3", "s1e3"):
            case(name, build, variant)
    return out


ROTATION = (0, 0, 0, 1, 2, 3, 0.7)
OFFSET = (1000.0, -700.0, 400.0)


def write(name, build, variant, out):
    gmsh.clear()
    gmsh.model.add(name)
    scale = {"s1e-3": 1e-3, "s1e3": 1e3}.get(variant, 1.0)
    solids = build(scale)
    # A body dipping into the wall leaves a lens: three solids; k rods crossing it, 2k + 1.
    pieces = 3 if len(solids) == 2 else 2 * len(solids) - 1
    occ.fragment([(3, solids[0])], [(3, t) for t in solids[1:]])
    occ.synchronize()
    every = gmsh.model.getEntities(3)
    if variant in ("turn", "turnmove"):
        occ.rotate(every, *ROTATION)
    if variant in ("move", "turnmove"):
        occ.translate(every, *OFFSET)
    occ.synchronize()
    path = os.path.join(out, name + ".step")
    # OpenCASCADE's STEP writer prints its statistics on the process's standard output; it takes
    # the model to be in micrometres unless told millimetres.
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
    # The kernel's volumes of the file as written, in the file's order of solids.
    gmsh.clear()
    occ.importShapes(path)
    occ.synchronize()
    volumes = [occ.getMass(3, t) for _, t in gmsh.model.getEntities(3)]
    # The kernel's fragment of a tip too fine for it can leave a solid turned inside out or drop
    # one: such a file is no sample of the family.
    if len(volumes) != pieces or min(volumes) <= 0.0:
        os.remove(path)
        raise RuntimeError("the kernel's fragment gave %d solids for %d, volumes %s" % (len(volumes), pieces, volumes))
    return path, volumes


def main():
    global occ
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    every = cases()
    if "--list" in sys.argv:
        print("\n".join(name for name, _, _ in every))
        return
    if not args:
        sys.exit(__doc__)
    out, wanted = args[0], set(args[1:])
    os.makedirs(out, exist_ok=True)
    gmsh.initialize()
    gmsh.option.setNumber("General.Terminal", 0)
    occ = gmsh.model.occ
    table = os.path.join(out, "volumes.tsv")
    known = {}
    if os.path.isfile(table):
        with open(table) as f:
            for line in f:
                name, n, v, each = line.rstrip("\n").split("\t")
                known[name] = (int(n), float(v), [float(x) for x in each.split(",")])
    for name, build, variant in every:
        if wanted and name not in wanted:
            continue
        try:
            path, volumes = write(name, build, variant, out)
        except Exception as e:
            print("%-44s not built: %s" % (name, str(e).splitlines()[0][:100]), flush=True)
            continue
        known[os.path.basename(path)] = (len(volumes), sum(volumes), volumes)
        print("%-44s %d solids, %s" % (name, len(volumes), " ".join("%.6g" % v for v in volumes)), flush=True)
    gmsh.finalize()
    with open(table, "w") as f:
        for name in sorted(known):
            n, v, each = known[name]
            f.write("%s\t%d\t%r\t%s\n" % (name, n, v, ",".join(repr(x) for x in each)))


if __name__ == "__main__":
    main()
