#!/usr/bin/env python3
"""Writes a corpus of CAD-like STEP parts with Gmsh's OpenCASCADE kernel (the PyPI package
`gmsh`), for run_step_real.py to mesh beside the real files.

The parts exercise the surface kinds tolvex reads (planes, cylinders, cones, spheres, tori,
B-spline surfaces) through the features real parts carry: drilled, filleted and chamfered
blocks, stepped and grooved shafts, flanges with bolt-hole circles, pipes and elbows (torus
sections), lofts (B-spline), a gear and a cam lofted from spline profiles, a bottle, small
assemblies of touching or overlapping bodies, assemblies written as fragments (a solid
crossing another's wall, or dipping a little into it, which leaves a thin lens between them;
their kernel volumes, in all and of each solid, go to OUTDIR/volumes.tsv), thin walls and
near-tangent features.

OpenCASCADE writes some sweeps as surfaces of revolution or of linear extrusion, which tolvex
refuses by design. After writing each file this script counts the surface entities it holds;
a file with a refused kind goes to OUTDIR/refused/ so that OUTDIR holds readable parts only.
A few parts are built that way on purpose (a revolved bottle, an extruded gear) to keep the
refusal itself checked.

Variants (OUTDIR/variants/, NAME__VARIANT.step). OpenCASCADE writes each analytic face as
its own kind; real exporters often do not. For a subset of the parts (prismatic parts with
holes and fillets, bolted assemblies, revolved parts, lofts) the same model is written again:
  nurbs      every face and edge converted to B-splines (OpenCASCADE's conversion: rational
             where the face or edge is a conic, with pcurves, seams where the periodic
             surfaces had them), as exporters that write all geometry as splines do;
  rot        placed rotated by 0.7 rad about the axis (1, 2, 3) and moved off the origin, so
             that no face or edge axis is aligned with a model axis;
  rot_nurbs  both: rotated, then converted;
  m          written in metres (numbers divided by 1000, the file's unit METRE, faces
             of the same kinds), as some exporters write parts drawn in millimetres.
The conversion never yields a kind tolvex refuses on these parts; a variant that holds one
goes to OUTDIR/variants/refused/ like the base parts.

Usage: make_corpus.py OUTDIR [NAME ...] [--set all|base|variants]
       (all parts and variants by default; NAME picks parts and their variants; --list names them)
The files are not part of the repository: write them to a scratch folder. Writing the whole
set takes about a minute; the output depends on nothing but the gmsh version.
"""
import math
import os
import re
import sys

import gmsh

READ = ["PLANE", "CYLINDRICAL_SURFACE", "CONICAL_SURFACE", "SPHERICAL_SURFACE", "TOROIDAL_SURFACE",
        "B_SPLINE_SURFACE"]
REFUSED = ["SURFACE_OF_REVOLUTION", "SURFACE_OF_LINEAR_EXTRUSION", "DEGENERATE_TOROIDAL_SURFACE",
           "OFFSET_SURFACE"]
SHORT = {"PLANE": "plane", "CYLINDRICAL_SURFACE": "cyl", "CONICAL_SURFACE": "cone", "SPHERICAL_SURFACE": "sph",
         "TOROIDAL_SURFACE": "tor", "B_SPLINE_SURFACE": "bspl", "SURFACE_OF_REVOLUTION": "REVOL",
         "SURFACE_OF_LINEAR_EXTRUSION": "EXTRU", "DEGENERATE_TOROIDAL_SURFACE": "DEGTOR",
         "OFFSET_SURFACE": "OFFSET"}

occ = None


def sync():
    occ.synchronize()


def edges_of(volumes):
    """The curves bounding the given volumes."""
    sync()
    faces = gmsh.model.getBoundary([(3, v) for v in volumes], combined=False, oriented=False)
    curves = gmsh.model.getBoundary(faces, combined=False, oriented=False)
    return sorted({abs(t) for _, t in curves})


def edges_where(volumes, test):
    """The bounding curves of `volumes` whose bounding box (x0, y0, z0, x1, y1, z1) passes `test`."""
    return [c for c in edges_of(volumes) if test(*occ.getBoundingBox(1, c))]


def vols(dimtags):
    return [t for d, t in dimtags if d == 3]


def wire_through(points, closed=True, degree=None):
    """A closed interpolating spline (or B-spline of `degree` on control points) as a wire."""
    tags = [occ.addPoint(*p) for p in points]
    if closed:
        tags.append(tags[0])
    curve = occ.addBSpline(tags, degree=degree) if degree else occ.addSpline(tags)
    return occ.addWire([curve])


def polygon_wire(points):
    tags = [occ.addPoint(*p) for p in points]
    lines = [occ.addLine(tags[i], tags[(i + 1) % len(tags)]) for i in range(len(tags))]
    return occ.addWire(lines)


def cut(a, b):
    out, _ = occ.cut([(3, v) for v in a], [(3, v) for v in b])
    return vols(out)


def fuse(a, b):
    out, _ = occ.fuse([(3, v) for v in a], [(3, v) for v in b])
    return vols(out)


def cylinders_z(centres, z0, height, r):
    return [occ.addCylinder(x, y, z0, 0, 0, height, r) for x, y in centres]


# ---- blocks -------------------------------------------------------------------------------

def block_drilled_filleted():
    b = occ.addBox(0, 0, 0, 80, 50, 20)
    v = cut([b], cylinders_z([(15, 15), (65, 15), (15, 35), (65, 35)], -5, 30, 4))
    occ.fillet(v, edges_where(v, lambda x0, y0, z0, x1, y1, z1: z1 - z0 > 19 and x1 - x0 < 1e-6), [6])


def block_chamfered_counterbore():
    b = occ.addBox(0, 0, 0, 60, 40, 25)
    top = edges_where([b], lambda x0, y0, z0, x1, y1, z1: z0 > 24.9 and z1 > 24.9)
    occ.chamfer([b], top, [gmsh.model.getAdjacencies(1, e)[0][0] for e in top], [2.0])
    sync()
    v = vols(gmsh.model.getEntities(3))
    v = cut(v, [occ.addCylinder(30, 20, -1, 0, 0, 30, 5), occ.addCylinder(30, 20, 18, 0, 0, 10, 9)])
    # A countersink: a cone from the bore to the far face.
    cut(v, [occ.addCone(12, 20, -0.01, 0, 0, 4, 6, 2.5), occ.addCylinder(12, 20, -1, 0, 0, 30, 2.5)])


def block_all_fillets():
    b = occ.addBox(0, 0, 0, 30, 20, 10)
    occ.fillet([b], edges_of([b]), [2.5])


def block_pocket_fillets():
    b = occ.addBox(0, 0, 0, 100, 60, 30)
    pocket = occ.addBox(15, 10, 10, 70, 40, 25)
    occ.fillet([pocket], edges_where([pocket], lambda x0, y0, z0, x1, y1, z1: z1 - z0 > 20), [8])
    sync()
    p = vols(gmsh.model.getEntities(3))
    v = cut([b], [t for t in p if t != b])
    occ.fillet(v, edges_where(v, lambda x0, y0, z0, x1, y1, z1: abs(z0 - 10) < 1e-6 and abs(z1 - 10) < 1e-6), [3])


def wedge_chamfered():
    w = occ.addWedge(0, 0, 0, 40, 20, 30, ltx=10)
    # The two edges of the sloping face that run along x.
    edges = edges_where([w], lambda x0, y0, z0, x1, y1, z1: y1 - y0 > 19 and x1 - x0 > 29)
    occ.chamfer([w], edges, [gmsh.model.getAdjacencies(1, e)[0][0] for e in edges], [1.5])


def bracket_l():
    pts = [(0, 0, 0), (60, 0, 0), (60, 8, 0), (8, 8, 0), (8, 50, 0), (0, 50, 0)]
    w = polygon_wire(pts)
    s = occ.addPlaneSurface([w])
    v = vols(occ.extrude([(2, s)], 0, 0, 40))
    v = cut(v, [occ.addCylinder(35, -1, 20, 0, 10, 0, 5), occ.addCylinder(-1, 30, 20, 10, 0, 0, 5)])
    inner = edges_where(v, lambda x0, y0, z0, x1, y1, z1: abs(x0 - 8) < 1e-6 and abs(y0 - 8) < 1e-6
                        and z1 - z0 > 39)
    occ.fillet(v, inner, [5])


# ---- shafts, discs, flanges ---------------------------------------------------------------

def shaft_stepped_grooved():
    a = occ.addCylinder(0, 0, 0, 0, 0, 40, 10)
    b = occ.addCylinder(0, 0, 40, 0, 0, 60, 15)
    c = occ.addCylinder(0, 0, 100, 0, 0, 30, 8)
    v = fuse([a], [b, c])
    # A retaining-ring groove (a thin ring cut) and a round groove (a torus cut).
    ring = cut([occ.addCylinder(0, 0, 60, 0, 0, 2, 20)], [occ.addCylinder(0, 0, 59, 0, 0, 4, 13.5)])
    v = cut(v, ring)
    v = cut(v, [occ.addTorus(0, 0, 20, 10, 2)])
    shoulders = edges_where(v, lambda x0, y0, z0, x1, y1, z1: abs(z0 - 40) < 1e-6 and x1 - x0 > 19 and x1 - x0 < 21
                            or abs(z0 - 100) < 1e-6 and x1 - x0 < 17)
    occ.fillet(v, shoulders, [1.5])
    sync()
    v = vols(gmsh.model.getEntities(3))
    ends = edges_where(v, lambda x0, y0, z0, x1, y1, z1: (abs(z0) < 1e-6 and abs(z1) < 1e-6)
                       or (abs(z0 - 130) < 1e-6 and abs(z1 - 130) < 1e-6))
    faces = [f for _, f in gmsh.model.getBoundary([(3, v[0])], oriented=False)
             if abs(occ.getCenterOfMass(2, f)[2]) < 1e-6 or abs(occ.getCenterOfMass(2, f)[2] - 130) < 1e-6]
    occ.chamfer(v, ends, [faces[0] if abs(occ.getBoundingBox(1, e)[2]) < 1e-6 else faces[-1] for e in ends], [1.0])


def shaft_keyway():
    s = occ.addCylinder(0, 0, 0, 0, 0, 80, 12)
    key = occ.addBox(-3, 8, 20, 6, 10, 40)
    occ.fillet([key], edges_where([key], lambda x0, y0, z0, x1, y1, z1: y1 - y0 > 9), [2.9])
    sync()
    cut([s], [t for t in vols(gmsh.model.getEntities(3)) if t != s])


def flange_bolt_circle():
    disc = occ.addCylinder(0, 0, 0, 0, 0, 12, 60)
    hub = occ.addCylinder(0, 0, 12, 0, 0, 30, 30)
    v = fuse([disc], [hub])
    junction = edges_where(v, lambda x0, y0, z0, x1, y1, z1: abs(z0 - 12) < 1e-6 and abs(x1 - 30) < 1e-3)
    occ.fillet(v, junction, [5])
    sync()
    v = vols(gmsh.model.getEntities(3))
    holes = cylinders_z([(45 * math.cos(2 * math.pi * k / 8), 45 * math.sin(2 * math.pi * k / 8)) for k in range(8)],
                        -1, 20, 5)
    cut(v, holes + [occ.addCylinder(0, 0, -1, 0, 0, 50, 18)])


def flange_pair_bolted():
    """Two flanges face to face with four bolts through them: separate touching bodies."""
    pos = [(35 * math.cos(math.pi * k / 2 + 0.4), 35 * math.sin(math.pi * k / 2 + 0.4)) for k in range(4)]
    a = cut([occ.addCylinder(0, 0, 0, 0, 0, 10, 50)], cylinders_z(pos, -1, 12, 6) + [occ.addCylinder(0, 0, -1, 0, 0, 12, 20)])
    b = cut([occ.addCylinder(0, 0, 10, 0, 0, 10, 50)], cylinders_z(pos, 9, 12, 6) + [occ.addCylinder(0, 0, 9, 0, 0, 12, 20)])
    for x, y in pos:
        occ.addCylinder(x, y, -4, 0, 0, 28, 6)


def pulley():
    body = occ.addCylinder(0, 0, 0, 0, 0, 30, 50)
    v = cut([body], [occ.addTorus(0, 0, 15, 52, 8)])
    v = cut(v, [occ.addCylinder(0, 0, -1, 0, 0, 40, 10)])
    # Lightening holes and recessed faces on both sides.
    v = cut(v, cylinders_z([(30 * math.cos(2 * math.pi * k / 5), 30 * math.sin(2 * math.pi * k / 5)) for k in range(5)],
                           -1, 40, 7))
    cut(v, [occ.addCylinder(0, 0, 26, 0, 0, 10, 20)])


def knob():
    c = occ.addCylinder(0, 0, 0, 0, 0, 15, 20)
    occ.fillet([c], edges_where([c], lambda x0, y0, z0, x1, y1, z1: z0 > 14.9), [6])
    sync()
    v = vols(gmsh.model.getEntities(3))
    grips = [occ.addCylinder(22 * math.cos(2 * math.pi * k / 12), 22 * math.sin(2 * math.pi * k / 12), -1, 0, 0, 20, 3.5)
             for k in range(12)]
    v = cut(v, grips)
    cut(v, [occ.addCylinder(0, 0, -1, 0, 0, 10, 3)])


# ---- revolved-like analytic parts ----------------------------------------------------------

def cone_frustum_drilled():
    c = occ.addCone(0, 0, 0, 0, 0, 40, 25, 10)
    v = cut([c], [occ.addCylinder(0, 0, -1, 0, 0, 50, 5)])
    occ.chamfer(v, edges_where(v, lambda x0, y0, z0, x1, y1, z1: z0 < 1e-6 and z1 < 1e-6 and x1 - x0 > 40),
                [f for _, f in gmsh.model.getBoundary([(3, v[0])], oriented=False)
                 if abs(occ.getCenterOfMass(2, f)[2]) < 1e-6][:1], [2])


def cone_sphere_tip():
    c = occ.addCone(0, 0, 0, 0, 0, 30, 10, 3)
    s = occ.addSphere(0, 0, 30, 3.2)
    fuse([c], [s])


def pointed_cone():
    occ.addCone(0, 0, 0, 0, 0, 25, 8, 0)


def sphere_drilled_caps():
    s = occ.addSphere(0, 0, 0, 20)
    v = cut([s], [occ.addBox(-30, -30, 14, 60, 60, 20), occ.addBox(-30, -30, -34, 60, 60, 20)])
    cut(v, [occ.addCylinder(0, 0, -30, 0, 0, 60, 6), occ.addCylinder(-30, 0, 0, 60, 0, 0, 3)])


def half_torus_ring():
    t = occ.addTorus(0, 0, 0, 30, 8)
    cut([t], [occ.addBox(-50, -50, -20, 100, 50, 40)])


def pipe_elbow():
    """A 90-degree elbow (torus sections) with straight runs, hollow."""
    outer = [occ.addTorus(0, 0, 0, 40, 10, angle=math.pi / 2)]
    inner = [occ.addTorus(0, 0, 0, 40, 8, angle=math.pi / 2)]
    outer += [occ.addCylinder(40, 0, 0, 0, -30, 0, 10), occ.addCylinder(0, 40, 0, -30, 0, 0, 10)]
    inner += [occ.addCylinder(40, 1, 0, 0, -32, 0, 8), occ.addCylinder(1, 40, 0, -32, 0, 0, 8)]
    cut(fuse(outer[:1], outer[1:]), fuse(inner[:1], inner[1:]))


def pipe_tee():
    main = occ.addCylinder(-50, 0, 0, 100, 0, 0, 15)
    branch = occ.addCylinder(0, 0, 0, 0, 40, 0, 10)
    v = fuse([main], [branch])
    cut(v, fuse([occ.addCylinder(-51, 0, 0, 102, 0, 0, 12)], [occ.addCylinder(0, 0, 0, 0, 41, 0, 7.5)]))


def pipe_swept_elbow():
    """A pipe swept along a line, an arc and a line."""
    p = [occ.addPoint(0, 0, 0), occ.addPoint(0, 0, 30), occ.addPoint(20, 0, 50), occ.addPoint(50, 0, 50)]
    c = occ.addPoint(20, 0, 30)
    path = occ.addWire([occ.addLine(p[0], p[1]), occ.addCircleArc(p[1], c, p[2]), occ.addLine(p[2], p[3])])
    outer = occ.addCurveLoop([occ.addCircle(0, 0, 0, 6)])
    inner = occ.addCurveLoop([occ.addCircle(0, 0, 0, 4.5)])
    ring = occ.addPlaneSurface([outer, inner])
    occ.addPipe([(2, ring)], path)


# ---- B-spline lofts ------------------------------------------------------------------------

def loft_round_to_square():
    """A circle lofted to a square. Open CASCADE writes the side as one B-spline face from the
    circle to one side of the square only, between two edges up from the circle's vertex, so
    the file's shell is open along them and the square's other sides: tolvex refuses it so."""
    circle = occ.addWire([occ.addCircle(0, 0, 0, 20)])
    square = polygon_wire([(-15, -15, 40), (15, -15, 40), (15, 15, 40), (-15, 15, 40)])
    occ.addThruSections([circle, square], makeSolid=True, makeRuled=False)


def loft_twisted():
    wires = []
    for k in range(5):
        a = 0.25 * k
        pts = [(12 * math.cos(a) * sx - 6 * math.sin(a) * sy, 12 * math.sin(a) * sx + 6 * math.cos(a) * sy, 20 * k)
               for sx, sy in [(-1, -1), (1, -1), (1, 1), (-1, 1)]]
        wires.append(polygon_wire(pts))
    occ.addThruSections(wires, makeSolid=True, makeRuled=False)


def bottle_loft():
    """A bottle: a lofted body through rounded sections, a cylindrical neck and a fillet."""
    wires = []
    for z, rx, ry in [(0, 30, 20), (40, 32, 22), (90, 30, 20), (110, 14, 14)]:
        wires.append(occ.addWire([occ.addEllipse(0, 0, z, rx, ry)]))
    body = occ.addThruSections(wires, makeSolid=True, makeRuled=False)
    v = vols(body)
    v = fuse(v, [occ.addCylinder(0, 0, 110, 0, 0, 20, 14)])
    occ.fillet(v, edges_where(v, lambda x0, y0, z0, x1, y1, z1: z1 < 1e-6), [4])


def bottle_revolved():
    """A bottle revolved from a spline profile: OpenCASCADE writes surfaces of revolution."""
    pts = [occ.addPoint(x, 0, z) for x, z in [(0, 0), (30, 0), (32, 40), (28, 90), (12, 110), (12, 130), (0, 130)]]
    seg = [occ.addLine(pts[0], pts[1]), occ.addSpline(pts[1:5]), occ.addLine(pts[4], pts[5]), occ.addLine(pts[5], pts[6]),
           occ.addLine(pts[6], pts[0])]
    s = occ.addPlaneSurface([occ.addCurveLoop(seg)])
    occ.revolve([(2, s)], 0, 0, 0, 0, 0, 1, 2 * math.pi)


def gear_profile(z):
    teeth, r_root, r_tip = 14, 40, 46
    pts = []
    for k in range(teeth * 4):
        a = 2 * math.pi * k / (teeth * 4)
        r = r_tip if k % 4 in (1, 2) else r_root
        pts.append((r * math.cos(a), r * math.sin(a), z))
    return pts


def gear_loft():
    """A spur gear: a periodic spline tooth profile lofted straight up (B-spline side), bored."""
    w0 = wire_through(gear_profile(0))
    w1 = wire_through(gear_profile(15))
    v = vols(occ.addThruSections([w0, w1], makeSolid=True, makeRuled=True))
    v = cut(v, [occ.addCylinder(0, 0, -1, 0, 0, 20, 12)])
    cut(v, [occ.addBox(-3, 10, -1, 6, 5, 20)])


def gear_extruded():
    """The same gear extruded: OpenCASCADE writes surfaces of linear extrusion."""
    tags = [occ.addPoint(*p) for p in gear_profile(0)]
    s = occ.addPlaneSurface([occ.addCurveLoop([occ.addSpline(tags + [tags[0]])])])
    v = vols(occ.extrude([(2, s)], 0, 0, 15))
    cut(v, [occ.addCylinder(0, 0, -1, 0, 0, 20, 12)])


def cam_loft():
    pts = []
    for k in range(24):
        a = 2 * math.pi * k / 24
        r = 25 + 12 * max(0.0, math.cos(a)) ** 2
        pts.append((r * math.cos(a), r * math.sin(a)))
    w0 = wire_through([(x, y, 0) for x, y in pts])
    w1 = wire_through([(x, y, 12) for x, y in pts])
    v = vols(occ.addThruSections([w0, w1], makeSolid=True, makeRuled=True))
    v = fuse(v, [occ.addCylinder(0, 0, 12, 0, 0, 10, 15)])
    cut(v, [occ.addCylinder(0, 0, -1, 0, 0, 30, 8)])


def turbine_blade():
    """An airfoil-like section lofted with twist onto a block root."""
    wires = []
    for k in range(4):
        z, a, c = 10 + 25 * k, 0.15 * k, 40 - 5 * k
        foil = []
        for i in range(16):
            t = 2 * math.pi * i / 16
            x = 0.5 * c * math.cos(t)
            y = 0.12 * c * math.sin(t) * (1 + 0.3 * math.cos(t)) + 0.04 * c * (1 - math.cos(t) ** 2)
            foil.append((x * math.cos(a) - y * math.sin(a), x * math.sin(a) + y * math.cos(a), z))
        wires.append(wire_through(foil))
    blade = vols(occ.addThruSections(wires, makeSolid=True, makeRuled=False))
    fuse(blade, [occ.addBox(-30, -12, 0, 60, 24, 11)])


def spline_patch_solid():
    """A block whose top is a bumpy B-spline surface lofted through wavy curves."""
    wires = []
    for k in range(5):
        y = 10 * k
        pts = [(0, y, 0), (40, y, 0)] + [(40 - 5 * i, y, 10 + 3 * math.sin(0.5 * i + k)) for i in range(9)]
        tags = [occ.addPoint(*p) for p in pts]
        curves = [occ.addLine(tags[0], tags[1]), occ.addLine(tags[1], tags[2]), occ.addSpline(tags[2:]),
                  occ.addLine(tags[-1], tags[0])]
        wires.append(occ.addWire(curves))
    occ.addThruSections(wires, makeSolid=True, makeRuled=False)


# ---- assemblies ----------------------------------------------------------------------------

def boxes_touching():
    """Three boxes that touch face to face and a cylinder standing on them: separate bodies."""
    occ.addBox(0, 0, 0, 20, 20, 10)
    occ.addBox(20, 0, 0, 20, 20, 10)
    occ.addBox(5, 5, 10, 30, 10, 5)
    occ.addCylinder(20, 10, 15, 0, 0, 20, 4)


def boxes_fragmented():
    """The same stack made conforming (shared faces) by a fragment."""
    t = [occ.addBox(0, 0, 0, 20, 20, 10), occ.addBox(20, 0, 0, 20, 20, 10), occ.addBox(5, 5, 10, 30, 10, 5),
         occ.addCylinder(20, 10, 15, 0, 0, 20, 4)]
    occ.fragment([(3, t[0])], [(3, x) for x in t[1:]])


# ---- assemblies written as fragments ------------------------------------------------------
# A solid crossing another's wall, the two fragmented: each cut where the other crosses it, the
# pieces sharing the faces between them and every piece written on its own, so that the pieces
# of one wall continue one another across the spline edge where the other crosses it. Their
# solids and volumes, as the kernel gives them, go to OUTDIR/volumes.tsv, against which
# run_step_real.py holds the meshes' regions and volumes.

def fragments_rod_through_cylinder_wall():
    """A rod from a cylinder's axis out through its wall."""
    occ.fragment([(3, occ.addCylinder(0, 0, 0, 0, 0, 30, 10))], [(3, occ.addCylinder(0, 0, 15, 20, 0, 0, 3))])


def fragments_ball_on_cylinder_wall():
    """A ball centred on a cylinder's wall."""
    occ.fragment([(3, occ.addCylinder(0, 0, 0, 0, 0, 30, 10))], [(3, occ.addSphere(10, 0, 15, 5))])


def fragments_rod_tilted_through_cylinder_wall():
    """A rod at a skew angle through a cylinder's wall."""
    occ.fragment([(3, occ.addCylinder(0, 0, 0, 0, 0, 30, 10))], [(3, occ.addCylinder(0, 0, 10, 20, 5, 10, 3))])


def fragments_cone_through_cylinder_wall():
    """A cone through a cylinder's wall."""
    occ.fragment([(3, occ.addCylinder(0, 0, 0, 0, 0, 30, 10))], [(3, occ.addCone(4, 0, 15, 12, 0, 0, 4, 1.5))])


def fragments_ball_through_cone_wall():
    """A ball through a cone's wall."""
    occ.fragment([(3, occ.addCone(0, 0, 0, 0, 0, 30, 12, 4))], [(3, occ.addSphere(8, 0, 15, 4))])


def fragments_cylinder_through_sphere_wall():
    """A cylinder from a ball's centre out through its wall."""
    occ.fragment([(3, occ.addSphere(0, 0, 0, 10))], [(3, occ.addCylinder(0, 0, 0, 15, 3, 0, 3))])


# A body dipping a little into another's wall: the fragment makes the lens between them a solid
# of its own, thinner than the facets and the chords of coarse sizes sag.

def fragments_rod_dipping_into_cylinder_wall():
    """A rod of radius 1 across a cylinder of radius 10, its side 0.05 inside the wall."""
    occ.fragment([(3, occ.addCylinder(0, 0, 0, 0, 0, 20, 10))], [(3, occ.addCylinder(10.95, -8, 10, 0, 16, 0, 1))])


def fragments_ball_dipping_into_cylinder_wall():
    """A ball of radius 2 dipping 0.04 into a cylinder's wall."""
    occ.fragment([(3, occ.addCylinder(0, 0, 0, 0, 0, 20, 10))], [(3, occ.addSphere(11.96, 0, 10, 2))])


def fragments_rod_dipping_into_sphere_wall():
    """A rod of radius 1 dipping 0.03 into a ball of radius 10, tilted off the ball's axes."""
    rod = occ.addCylinder(0, -8, 10.97, 0, 16, 0, 1)
    occ.rotate([(3, rod)], 0, 0, 0, 1, 1, 0, 0.4)
    occ.fragment([(3, occ.addSphere(0, 0, 0, 10))], [(3, rod)])


def fragments_rod_lying_in_box_face():
    """A rod of radius 1, 16 long, lying 0.1 into the face of a box of side 20."""
    occ.fragment([(3, occ.addBox(-10, -10, -10, 20, 20, 20))], [(3, occ.addCylinder(10.9, -8, 0, 0, 16, 0, 1))])


def fragments_cone_dipping_into_torus_wall():
    """A cone's side dipping 0.2 into the wall of a ring (a torus of radii 12 and 3)."""
    cone = occ.addCone(0, -16.05, -6, 0, 0, 12, 2, 0.5)
    occ.fragment([(3, occ.addTorus(0, 0, 0, 12, 3))], [(3, cone)])


def fragments_box_edge_dipping_into_sphere_wall():
    """A box whose edge dips 0.3 into a ball of radius 8 (the lens has plane and spherical faces)."""
    box = occ.addBox(-3, -3, -3, 6, 6, 6)
    occ.rotate([(3, box)], 0, 0, 0, 0, 0, 1, math.pi / 4)
    occ.translate([(3, box)], 7.7 + 3 * math.sqrt(2), 0, 0)
    occ.fragment([(3, occ.addSphere(0, 0, 0, 8))], [(3, box)])


def pin_in_hole():
    """A plate with a hole and a pin that fits it exactly: the bodies share a cylinder."""
    cut([occ.addBox(-20, -20, 0, 40, 40, 8)], [occ.addCylinder(0, 0, -1, 0, 0, 10, 5)])
    occ.addCylinder(0, 0, -5, 0, 0, 20, 5)


def spheres_overlapping():
    """Overlapping spheres as separate bodies, one almost tangent inside another."""
    occ.addSphere(0, 0, 0, 10)
    occ.addSphere(12, 0, 0, 6)
    occ.addSphere(0, 9, 3, 4)
    occ.addSphere(3.0, 0, 0, 6.99)  # inside the first, a gap of 1e-2 at its far side


def bearing_rings():
    """Outer and inner rings with balls between them touching neither ring."""
    outer = cut([occ.addCylinder(0, 0, 0, 0, 0, 12, 40)], [occ.addCylinder(0, 0, -1, 0, 0, 14, 34)])
    cut(outer, [occ.addTorus(0, 0, 6, 30, 5)])
    inner = cut([occ.addCylinder(0, 0, 0, 0, 0, 12, 26)], [occ.addCylinder(0, 0, -1, 0, 0, 14, 15)])
    cut(inner, [occ.addTorus(0, 0, 6, 30, 5)])
    for k in range(9):
        a = 2 * math.pi * k / 9
        occ.addSphere(30 * math.cos(a), 30 * math.sin(a), 6, 4.9)


# ---- thin and near-tangent -----------------------------------------------------------------

def thin_wall_box():
    """An open box with walls 1/50 of its size."""
    cut([occ.addBox(0, 0, 0, 100, 60, 40)], [occ.addBox(2, 2, 2, 96, 56, 40)])


def thin_tube():
    cut([occ.addCylinder(0, 0, 0, 0, 0, 100, 20)], [occ.addCylinder(0, 0, -1, 0, 0, 102, 19.6)])


def hole_near_wall():
    """A hole whose wall passes 0.05 from the block's side."""
    cut([occ.addBox(0, 0, 0, 40, 30, 10)], [occ.addCylinder(20, 5.05, -1, 0, 0, 12, 5), occ.addCylinder(8, 20, -1, 0, 0, 12, 3)])


def tangent_boss():
    """A boss whose side is tangent to the block's side, and a fillet meeting a hole."""
    v = fuse([occ.addBox(0, 0, 0, 40, 30, 10)], [occ.addCylinder(34, 15, 10, 0, 0, 10, 6)])
    v = cut(v, [occ.addCylinder(10, 15, -1, 0, 0, 12, 4)])
    occ.fillet(v, edges_where(v, lambda x0, y0, z0, x1, y1, z1: abs(z0 - 20) < 1e-6 and abs(z1 - 20) < 1e-6), [2])


def slot_rounded_ends():
    """A plate with a slot with round ends and small fillets all round the slot's rim."""
    slot = fuse([occ.addBox(10, 10, -1, 30, 8, 12)], [occ.addCylinder(10, 14, -1, 0, 0, 12, 4), occ.addCylinder(40, 14, -1, 0, 0, 12, 4)])
    v = cut([occ.addBox(0, 0, 0, 50, 28, 6)], slot)
    occ.fillet(v, edges_where(v, lambda x0, y0, z0, x1, y1, z1: abs(z0 - 6) < 1e-6 and abs(z1 - 6) < 1e-6
                              and x0 > 1 and x1 < 49), [0.8])


def coil_spring():
    """Three turns of wire swept along a helix (a spline through points)."""
    pts = [occ.addPoint(20 * math.cos(t), 20 * math.sin(t), 2.0 * t) for t in [i * 0.25 for i in range(int(6 * math.pi / 0.25) + 1)]]
    path = occ.addWire([occ.addSpline(pts)])
    start = occ.addPlaneSurface([occ.addCurveLoop([occ.addCircle(20, 0, 0, 2, zAxis=[0, 1, 0.1])])])
    occ.addPipe([(2, start)], path, "Frenet")


# ---- more of what real parts and scenes carry ---------------------------------------------

def cylinder_three_segments():
    """A cylinder whose side is three 120-degree faces, as some exporters split it."""
    parts = [occ.addCylinder(0, 0, 0, 0, 0, 30, 10, angle=2 * math.pi / 3) for _ in range(3)]
    for k, t in enumerate(parts):
        occ.rotate([(3, t)], 0, 0, 0, 0, 0, 1, 2 * math.pi * k / 3)
    # Without unifying, the union keeps the three sectors' faces.
    gmsh.option.setNumber("Geometry.OCCUnionUnify", 0)
    try:
        fuse(parts[:1], parts[1:])
    finally:
        gmsh.option.setNumber("Geometry.OCCUnionUnify", 1)


def spheres_near_tangent():
    """A sphere inside another, 1e-3 from touching it, as separate bodies."""
    occ.addSphere(0, 0, 0, 10)
    occ.addSphere(4.999, 0, 0, 5)


def spheres_random():
    """Thirty overlapping spheres as separate bodies (radii 3-6 in a box of side 40)."""
    seed = 12345
    for _ in range(30):
        xyzr = []
        for _ in range(4):
            seed = (1103515245 * seed + 12345) % 2 ** 31
            xyzr.append(seed / 2 ** 31)
        occ.addSphere(40 * xyzr[0], 40 * xyzr[1], 40 * xyzr[2], 3 + 3 * xyzr[3])


def hex_prism(x, y, z, across_flats, height):
    r = across_flats / math.sqrt(3)
    pts = [(x + r * math.cos(math.pi / 3 * k), y + r * math.sin(math.pi / 3 * k), z) for k in range(6)]
    return vols(occ.extrude([(2, occ.addPlaneSurface([polygon_wire(pts)]))], 0, 0, height))


def chamfered_hex(x, y, z, across_flats, height, both=True, start=0.96):
    """A hex prism whose corners are turned off by 30-degree cones starting on a circle of
    `start` times the width across flats, as on bolt heads and nuts: each cone meets the
    flats along hyperbolas (a tangent one at start = 1)."""
    v = hex_prism(x, y, z, across_flats, height)
    r0 = start * across_flats / 2
    grow = height * math.sqrt(3)
    out, _ = occ.intersect([(3, t) for t in v], [(3, occ.addCone(x, y, z, 0, 0, height, r0 + grow, r0))])
    v = vols(out)
    if both:
        out, _ = occ.intersect([(3, t) for t in v], [(3, occ.addCone(x, y, z, 0, 0, height, r0, r0 + grow))])
        v = vols(out)
    return v


def hex_nut():
    v = chamfered_hex(0, 0, 0, 17, 8)
    cut(v, [occ.addCylinder(0, 0, -1, 0, 0, 10, 5), occ.addCone(0, 0, 7.2, 0, 0, 1, 5, 6.0),
            occ.addCone(0, 0, 0.8, 0, 0, -1, 5, 6.0)])


def hex_bolt():
    head = chamfered_hex(0, 0, 0, 13, 5.5, both=False, start=1.0)
    shank = occ.addCylinder(0, 0, 0, 0, 0, -40, 4)
    v = fuse(head, [shank])
    tip = edges_where(v, lambda x0, y0, z0, x1, y1, z1: z0 < -39.9 and z1 < -39.9)
    occ.chamfer(v, tip, [gmsh.model.getAdjacencies(1, e)[0][0] for e in tip], [0.6])


def bolted_plates():
    """Two plates held by four hex bolts and nuts: ten touching bodies."""
    holes = [(10, 10), (50, 10), (10, 30), (50, 30)]
    cut([occ.addBox(0, 0, 0, 60, 40, 6)], cylinders_z(holes, -1, 8, 3.2))
    cut([occ.addBox(0, 0, 6, 60, 40, 6)], cylinders_z(holes, 5, 8, 3.2))
    for x, y in holes:
        head = chamfered_hex(x, y, 12, 10, 4, both=False)
        fuse(head, [occ.addCylinder(x, y, 12, 0, 0, -18, 3.2)])
        cut(chamfered_hex(x, y, -5, 10, 5), [occ.addCylinder(x, y, -6, 0, 0, 7, 3.2)])


def nurbs_near_pole():
    """A dome lofted through circles shrinking to almost a point: a B-spline face that pinches."""
    wires = [occ.addWire([occ.addCircle(0, 0, z, r)]) for z, r in [(0, 20), (8, 18), (15, 12), (19, 5), (20, 0.05)]]
    occ.addThruSections(wires, makeSolid=True, makeRuled=False)


def nurbs_pole_patch():
    """A dome made of one B-spline surface whose last row of poles is one point (a pole), closed
    by a flat base: the kind of face CAD systems write for revolved splines."""
    n, rows = 9, 4
    pts = []
    for j, (r, z) in enumerate([(20, 0), (20, 10), (10, 18), (0, 20)]):
        for i in range(n):
            a = 2 * math.pi * i / (n - 1)
            pts.append(occ.addPoint(r * math.cos(a), r * math.sin(a), z))
    surface = occ.addBSplineSurface(pts, n, degreeU=3, degreeV=3)
    sync()
    rim = [abs(c) for _, c in gmsh.model.getBoundary([(2, surface)], oriented=False)
           if abs(occ.getBoundingBox(1, abs(c))[5]) < 1e-6]
    base = occ.addPlaneSurface([occ.addCurveLoop(rim)])
    occ.addVolume([occ.addSurfaceLoop([surface, base], sewing=True)])


PARTS = [f for name, f in list(globals().items()) if callable(f) and f.__module__ == "__main__"
         and name not in ("sync", "edges_of", "edges_where", "vols", "wire_through", "polygon_wire", "cut", "fuse",
                          "cylinders_z", "gear_profile", "hex_prism", "chamfered_hex", "kinds", "write", "solid_volumes", "main",
                          "apply_variant", "in_metres")]


def kinds(path):
    """Counts of surface entities in a STEP file, by entity name."""
    with open(path, errors="replace") as f:
        text = f.read()
    found = {}
    for name in READ + REFUSED:
        n = len(re.findall(r"(?<![A-Z_])%s(?:_WITH_KNOTS)?\s*\(" % name, text))
        if name == "B_SPLINE_SURFACE":
            # A rational surface is a complex entity naming B_SPLINE_SURFACE twice.
            n = len(re.findall(r"(?<![A-Z_])B_SPLINE_SURFACE_WITH_KNOTS\s*\(", text)) + \
                len(re.findall(r"\(\s*BOUNDED_SURFACE\s*\(\s*\)\s*B_SPLINE_SURFACE\s*\(", text))
        if n:
            found[name] = n
    return found


# The parts written again as variants, and which variants each gets.
VARIANTS = {
    # prismatic parts with holes and fillets
    "block_drilled_filleted": ("nurbs", "rot", "rot_nurbs", "m"),
    "block_chamfered_counterbore": ("nurbs", "rot", "m"),
    "block_pocket_fillets": ("nurbs", "rot_nurbs"),
    "bracket_l": ("nurbs", "rot"),
    "slot_rounded_ends": ("nurbs", "rot_nurbs"),
    "tangent_boss": ("nurbs",),
    "hole_near_wall": ("nurbs",),
    # assemblies of touching bodies
    "pin_in_hole": ("nurbs", "rot", "rot_nurbs", "m"),
    "flange_pair_bolted": ("nurbs", "rot"),
    "bolted_plates": ("nurbs",),
    "boxes_touching": ("nurbs", "rot"),
    # revolved parts
    "shaft_stepped_grooved": ("nurbs", "rot", "m"),
    "pulley": ("nurbs",),
    "knob": ("nurbs", "rot_nurbs"),
    "cone_frustum_drilled": ("nurbs", "rot"),
    "sphere_drilled_caps": ("nurbs",),
    "half_torus_ring": ("nurbs",),
    "pipe_tee": ("nurbs", "rot"),
    # lofts and spline parts
    "loft_twisted": ("nurbs", "rot"),
    "bottle_loft": ("nurbs", "m"),
    "gear_loft": ("nurbs",),
    "turbine_blade": ("nurbs", "rot"),
}

ROTATION = (0.0, 0.0, 0.0, 1.0, 2.0, 3.0, 0.7)   # point on the axis, axis, angle (rad)
OFFSET = (13.7, -6.1, 4.3)


def apply_variant(variant):
    """Turns the model just built into `variant` (see the module's text)."""
    sync()
    solids = gmsh.model.getEntities(3)
    if variant.startswith("rot"):
        occ.rotate(solids, *ROTATION)
        occ.translate(solids, *OFFSET)
    if variant.endswith("nurbs"):
        occ.convertToNURBS(solids)


def in_metres(path):
    """Relabels a file written in millimetres as one in metres (its numbers unchanged)."""
    with open(path) as f:
        text = f.read()
    unit = "SI_UNIT(.MILLI.,.METRE.)"
    if unit not in text:
        raise RuntimeError("no millimetre unit in %s" % path)
    with open(path, "w") as f:
        f.write(text.replace(unit, "SI_UNIT($,.METRE.)"))


def write(build, out, variant=None):
    name = build.__name__ + ("__" + variant if variant else "")
    gmsh.clear()
    gmsh.model.add(name)
    build()
    occ.synchronize()
    if variant:
        apply_variant(variant)
    occ.synchronize()
    solids = len(gmsh.model.getEntities(3))
    volume = sum(occ.getMass(3, t) for _, t in gmsh.model.getEntities(3))
    path = os.path.join(out, name + ".step")
    # OpenCASCADE's STEP writer prints its statistics on the process's standard output.
    sys.stdout.flush()
    # OpenCASCADE takes the model to be in micrometres and writes it in millimetres, so the
    # numbers come out divided by 1000 (a uniform scale by dilate would make every face a spline).
    # The setting stays in OpenCASCADE until changed, so every other file sets millimetres again.
    gmsh.option.setString("Geometry.OCCTargetUnit", "UM" if variant == "m" else "MM")
    saved = os.dup(1)
    with open(os.devnull, "w") as null:
        os.dup2(null.fileno(), 1)
        try:
            gmsh.write(path)
        finally:
            os.dup2(saved, 1)
            os.close(saved)
    if variant == "m":
        in_metres(path)
    return path, solids, volume


def solid_volumes(path):
    """The volume of each solid of a written file, in the file's order, as the kernel reads it."""
    gmsh.clear()
    occ.importShapes(path)
    occ.synchronize()
    return [occ.getMass(3, t) for _, t in gmsh.model.getEntities(3)]


def main():
    global occ
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    which = "all"
    for a in sys.argv[1:]:
        if a.startswith("--set"):
            which = a.split("=", 1)[1] if "=" in a else sys.argv[sys.argv.index(a) + 1]
            if which in args:
                args.remove(which)
    if which not in ("all", "base", "variants"):
        sys.exit("--set takes all, base or variants")
    if "--list" in sys.argv:
        print("\n".join(f.__name__ + "".join("  " + f.__name__ + "__" + v for v in VARIANTS.get(f.__name__, ()))
                        for f in PARTS))
        return
    if not args:
        sys.exit(__doc__)
    out, wanted = args[0], set(args[1:])
    jobs = []
    for build in PARTS:
        if wanted and build.__name__ not in wanted:
            continue
        if which != "variants":
            jobs.append((build, None, out))
        if which != "base":
            jobs += [(build, v, os.path.join(out, "variants")) for v in VARIANTS.get(build.__name__, ())]
    for d in {o for _, _, o in jobs}:
        os.makedirs(os.path.join(d, "refused"), exist_ok=True)
    gmsh.initialize()
    gmsh.option.setNumber("General.Terminal", 0)
    occ = gmsh.model.occ
    kernel = {}
    print("%-40s %6s %s" % ("part", "solids", "surface entities"))
    for build, variant, folder in jobs:
        label = build.__name__ + ("__" + variant if variant else "")
        try:
            path, solids, volume = write(build, folder, variant)
        except Exception as e:
            print("%-40s not built: %s" % (label, str(e).splitlines()[0][:100]))
            continue
        found = kinds(path)
        refused = [k for k in found if k in REFUSED]
        if refused:
            os.replace(path, os.path.join(folder, "refused", os.path.basename(path)))
        elif build.__name__.startswith("fragments_"):
            kernel.setdefault(folder, {})[os.path.basename(path)] = (solids, volume, solid_volumes(path))
        print("%-40s %6d %s%s" % (label, solids, " ".join("%s:%d" % (SHORT[k], n) for k, n in found.items()),
                                  "  -> refused/" if refused else ""), flush=True)
    gmsh.finalize()
    # The kernel's solids and volumes of the fragment assemblies (in all, then of each solid in
    # the file's order), kept with those of earlier runs.
    for folder, parts in kernel.items():
        table = os.path.join(folder, "volumes.tsv")
        known = {}
        if os.path.isfile(table):
            with open(table) as f:
                for line in f:
                    name, n, v, *each = line.rstrip("\n").split("\t")
                    known[name] = (int(n), float(v), [float(x) for x in each[0].split(",")] if each else [])
        known.update(parts)
        with open(table, "w") as f:
            for name in sorted(known):
                n, v, each = known[name]
                f.write("%s\t%d\t%r\t%s\n" % (name, n, v, ",".join(repr(x) for x in each)))


if __name__ == "__main__":
    main()
