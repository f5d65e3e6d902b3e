#!/usr/bin/env python3
"""What a user sees: tolvex from Python beside Gmsh (the PyPI package `gmsh`,
Mesh.Algorithm3D 1 = Delaunay and 10 = HXT) on the same parts at the same global size, in
the same run.

Parts: a unit box, a cylinder (radius 0.5, height 1), a sphere (radius 0.5), a torus (radii
1 and 0.3), an STL part
(a drilled block with a boss, written by Gmsh as a fine STL into a temporary folder; Gmsh
reads it back through classifySurfaces and createGeometry, tolvex through add_solid
"import") and STEP parts (tests/data/step/occ_drilled_block.step and
occ_filleted_box.step, read by both). For each part and tet target the size h comes from
tolvex runs (tets grow as 1/h^3) and is then given to every mesher: tolvex as
Geometry(maxh=h), Gmsh as Mesh.MeshSizeMin = Mesh.MeshSizeMax = h, meshing 1D, 2D and 3D
with its default optimisation.

Every run is a process of its own. One thread: the process is bound to one core
(`taskset`; the worker pool and Gmsh's threads follow the affinity mask) and Gmsh gets
General.NumThreads 1; all threads: no binding, Gmsh gets General.NumThreads = cores.
Reported per run (the best of --repeat, by seconds): tets, seconds of the meshing call
(tolvex: Geometry.mesh with assembly; Gmsh: generate(1..3)), tets per second, the smallest
dihedral angle and the shares of tets whose smallest dihedral angle is under 10 and under 20
degrees, all computed from the output arrays by the same code. tolvex's runs then write the
mesh as MSH and VTU; "files" says whether Gmsh opens the MSH and meshio reads the VTU, each
with the mesh's tetrahedra ("msh+vtu"; a file that fails is named). The load average is
printed before each part, since the machine may be shared.

Usage: run_compare.py [--parts box cylinder sphere torus stl step_drilled step_filleted]
                      [--targets 3e4 3e5] [--peers 1 10] [--threads 1 all]
                      [--repeat 2] [--timeout 1800]
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
STEP = {
    "step_drilled": os.path.join(ROOT, "tests", "data", "step", "occ_drilled_block.step"),
    "step_filleted": os.path.join(ROOT, "tests", "data", "step", "occ_filleted_box.step"),
}
# A first guess of h per part: about 1e4 tets.
H0 = {"box": 0.05, "cylinder": 0.05, "sphere": 0.05, "torus": 0.06, "stl": 0.08, "step_drilled": 0.15, "step_filleted": 0.15}

# The quality code every mesher's result goes through, put in front of each child's code.
with open(os.path.join(ROOT, "bench", "common", "quality.py")) as _f:
    QUALITY = _f.read() + r'''

def report(name, h, threads, P, T, seconds, files="-"):
    low, under10, under20 = summary(P, T)
    print("result mesher %s h %.6g threads %s tets %d seconds %.4f tets_per_s %.0f min_dihedral %.3f "
          "under10 %.6f under20 %.6f files %s" % (
              name, h, threads, len(T), seconds, len(T) / seconds, low, under10, under20, files))
'''

TOLVEX = QUALITY + r'''
import sys, time
import tolvex
part, path, h, threads = sys.argv[1], sys.argv[2], float(sys.argv[3]), sys.argv[4]
g = tolvex.Geometry(maxh=h)
if part == "box":
    g.add_solid("box", {"size": (1, 1, 1)})
elif part == "cylinder":
    g.add_solid("cylinder", {"radius": 0.5, "height": 1})
elif part == "sphere":
    g.add_solid("sphere", {"radius": 0.5})
elif part == "torus":
    g.add_solid("torus", {"major_radius": 1, "minor_radius": 0.3})
elif part == "stl":
    g.add_solid("import", {"path": path})
else:
    g.import_step(path)
t0 = time.perf_counter()
m = g.mesh({"max_points": 50000000})
seconds = time.perf_counter() - t0
T = m.tets().astype(np.int64)
files = "-"
if len(sys.argv) > 5:
    # What a user does next: open the files in Gmsh and ParaView (meshio reads what it reads).
    import os, gmsh, meshio
    msh, vtu = os.path.join(sys.argv[5], "m.msh"), os.path.join(sys.argv[5], "m.vtu")
    bad = []
    try:
        m.write_msh(msh)
        gmsh.initialize()
        gmsh.option.setNumber("General.Terminal", 0)
        gmsh.open(msh)
        n = sum(len(t) for ty, t, _ in zip(*gmsh.model.mesh.getElements(3)) if ty == 4)
        gmsh.finalize()
        if n != len(T):
            bad.append("msh")
    except Exception:
        bad.append("msh")
    try:
        m.write_vtu(vtu)
        if sum(len(c.data) for c in meshio.read(vtu).cells if c.type == "tetra") != len(T):
            bad.append("vtu")
    except Exception:
        bad.append("vtu")
    files = "bad:" + "+".join(bad) if bad else "msh+vtu"
report("tolvex", h, threads, m.points(), T, seconds, files)
'''

GMSH = QUALITY + r'''
import os, sys, time
import gmsh
part, path, h, threads, algo = sys.argv[1], sys.argv[2], float(sys.argv[3]), sys.argv[4], int(sys.argv[5])
gmsh.initialize()
gmsh.option.setNumber("General.Terminal", 0)
occ = gmsh.model.occ
if part == "box":
    occ.addBox(0, 0, 0, 1, 1, 1)
elif part == "cylinder":
    occ.addCylinder(0, 0, 0, 0, 0, 1, 0.5)
elif part == "sphere":
    occ.addSphere(0, 0, 0, 0.5)
elif part == "torus":
    occ.addTorus(0, 0, 0, 1, 0.3)
elif part == "stl":
    gmsh.merge(path)
    gmsh.model.mesh.classifySurfaces(40 * np.pi / 180, True, True, np.pi)
    gmsh.model.mesh.createGeometry()
    loop = gmsh.model.geo.addSurfaceLoop([s for _, s in gmsh.model.getEntities(2)])
    gmsh.model.geo.addVolume([loop])
    gmsh.model.geo.synchronize()
else:
    occ.importShapes(path)
occ.synchronize()
gmsh.option.setNumber("Mesh.MeshSizeMin", h)
gmsh.option.setNumber("Mesh.MeshSizeMax", h)
gmsh.option.setNumber("Mesh.Algorithm3D", algo)
gmsh.option.setNumber("General.NumThreads", 1 if threads == "1" else (os.cpu_count() or 1))
t0 = time.perf_counter()
for dim in (1, 2, 3):
    gmsh.model.mesh.generate(dim)
seconds = time.perf_counter() - t0
tags, xyz, _ = gmsh.model.mesh.getNodes()
P = np.zeros((int(tags.max()) + 1, 3))
P[tags.astype(np.int64)] = xyz.reshape(-1, 3)
T = [n.reshape(-1, 4).astype(np.int64) for ty, _, n in zip(*gmsh.model.mesh.getElements(3)) if ty == 4]
gmsh.finalize()
report("gmsh%d" % algo, h, threads, P, np.concatenate(T), seconds)
'''

# The STL part: a block with a through hole and a round boss, meshed by Gmsh on its surface
# only, fine enough that its facets are not what a 1e6-tet mesh follows.
MAKE_STL = r'''
import sys
import gmsh
gmsh.initialize()
gmsh.option.setNumber("General.Terminal", 0)
occ = gmsh.model.occ
block = occ.addBox(0, 0, 0, 2, 1, 0.5)
hole = occ.addCylinder(0.5, 0.5, -0.1, 0, 0, 0.7, 0.25)
boss = occ.addCylinder(1.4, 0.5, 0.5, 0, 0, 0.4, 0.3)
cut, _ = occ.cut([(3, block)], [(3, hole)])
occ.fuse(cut, [(3, boss)])
occ.synchronize()
gmsh.option.setNumber("Mesh.MeshSizeMin", 0.01)
gmsh.option.setNumber("Mesh.MeshSizeMax", 0.01)
gmsh.model.mesh.generate(2)
gmsh.option.setNumber("Mesh.Binary", 1)
gmsh.write(sys.argv[1])
gmsh.finalize()
'''


def load():
    return os.getloadavg()[0]


def run(code, args, threads, timeout):
    cmd = [sys.executable, "-c", code] + [str(a) for a in args]
    if threads == "1":
        cmd = ["taskset", "-c", "0"] + cmd
    try:
        p = subprocess.run(cmd, capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None, "timed out after %d s" % timeout
    lines = [l for l in p.stdout.splitlines() if l.startswith("result ")]
    if p.returncode != 0 or not lines:
        err = [l for l in p.stderr.strip().splitlines()]
        return None, (err or ["exit %d" % p.returncode])[-1][:160]
    f = lines[-1].split()[1:]
    rec = {}
    for k, v in zip(f[0::2], f[1::2]):
        try:
            rec[k] = v if k == "files" else float(v)
        except ValueError:
            rec[k] = v
    return rec, None


def best_of(code, args, threads, timeout, repeat):
    best, err = None, None
    for _ in range(repeat):
        rec, err = run(code, args, threads, timeout)
        if rec is None:
            return None, err
        if best is None or rec["seconds"] < best["seconds"]:
            best = rec
    return best, None


def show(name, threads, rec, err):
    if rec is None:
        print("  %-8s %-4s failed: %s" % (name, threads, err), flush=True)
        return
    print("  %-8s %-4s %9d %8.2f %10.0f %8.2f %8.3f%% %8.3f%% %8s" % (
        name, threads, rec["tets"], rec["seconds"], rec["tets_per_s"], rec["min_dihedral"],
        100.0 * rec["under10"], 100.0 * rec["under20"], rec["files"]), flush=True)


def size_for(part, path, target, timeout):
    """h giving about `target` tets with tolvex: two corrections from the first guess."""
    h = H0[part]
    for _ in range(3):
        rec, err = run(TOLVEX, [part, path, h, "all"], "all", timeout)
        if rec is None:
            return None, err
        ratio = rec["tets"] / target
        if abs(ratio - 1.0) < 0.15:
            break
        h *= ratio ** (1.0 / 3.0)
    return h, None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--parts", nargs="+",
                    default=["box", "cylinder", "sphere", "torus", "stl", "step_drilled", "step_filleted"])
    ap.add_argument("--targets", nargs="+", type=float, default=[3e4, 3e5])
    ap.add_argument("--peers", nargs="+", type=int, default=[1, 10])
    ap.add_argument("--threads", nargs="+", default=["1", "all"])
    ap.add_argument("--repeat", type=int, default=2)
    ap.add_argument("--timeout", type=int, default=1800)
    a = ap.parse_args()

    print("cores %d; each row the best of %d runs" % (os.cpu_count() or 1, a.repeat))
    print("  %-8s %-4s %9s %8s %10s %8s %9s %9s %8s" % (
        "mesher", "thr", "tets", "seconds", "tets/s", "min dih", "<10 deg", "<20 deg", "files"))
    with tempfile.TemporaryDirectory() as tmp:
        stl = os.path.join(tmp, "drilled_boss.stl")
        for part in a.parts:
            path = STEP.get(part, "")
            if part == "stl":
                if not os.path.exists(stl):
                    subprocess.run([sys.executable, "-c", MAKE_STL, stl], check=True)
                path = stl
            for target in a.targets:
                h, err = size_for(part, path, target, a.timeout)
                if h is None:
                    print("\n%s ~%.0e tets: size not found: %s" % (part, target, err), flush=True)
                    continue
                print("\n%s ~%.0e tets, h %r, load %.1f" % (part, target, h, load()), flush=True)
                for threads in a.threads:
                    rec, err = best_of(TOLVEX, [part, path, h, threads, tmp], threads, a.timeout, a.repeat)
                    show("tolvex", threads, rec, err)
                    for algo in a.peers:
                        rec, err = best_of(GMSH, [part, path, h, threads, algo], threads, a.timeout, a.repeat)
                        show("gmsh%d" % algo, threads, rec, err)
    print("\nload at the end %.1f" % load())


if __name__ == "__main__":
    main()
