#!/usr/bin/env python3
"""Volume meshing end to end, tolvex (bench_mesher) side by side with Gmsh (the PyPI
package `gmsh`, Mesh.Algorithm3D 1 = Delaunay and 10 = HXT) on the same geometry and the
same global size, in the same run.

Models: the unit cube, an L-prism (an L of three unit squares extruded by 1) and two unit
cubes sharing a face (two regions). For each model and each tet target the size h is
found from a coarse tolvex run (tets grow as 1/h^3) and then used by every mesher. Gmsh
gets Mesh.MeshSizeMin = Mesh.MeshSizeMax = h on its OpenCASCADE model and meshes in 1D,
2D and 3D (its default optimisation included), each step timed.

Every mesher runs in a process of its own, on one thread and on all threads, so that the
peak resident memory (from wait4) is that run's alone. Reported: tets, seconds (the whole
meshing call: sizing, surface and volume), tets per second, the smallest dihedral angle,
peak memory and the seconds of each stage.

Usage: run_mesher.py [--bench build/py/bench/bench_mesher] [--models box lprism two]
                     [--targets 1e5 1e6] [--peers 1 10] [--timeout 1800]
The peer is only a peer: it runs in its own interpreter process and is never linked into
tolvex.
"""
import argparse
import os
import subprocess
import sys

PEER = r'''
import sys, time
import numpy as np
import gmsh

model, h, algo, threads = sys.argv[1], float(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
gmsh.initialize()
gmsh.option.setNumber("General.Terminal", 0)
occ = gmsh.model.occ
if model == "box":
    occ.addBox(0, 0, 0, 1, 1, 1)
elif model == "lprism":
    occ.cut([(3, occ.addBox(0, 0, 0, 2, 2, 1))], [(3, occ.addBox(1, 1, 0, 1, 1, 1))])
elif model == "two":
    occ.fragment([(3, occ.addBox(0, 0, 0, 1, 1, 1))], [(3, occ.addBox(1, 0, 0, 1, 1, 1))])
occ.synchronize()
gmsh.option.setNumber("Mesh.MeshSizeMin", h)
gmsh.option.setNumber("Mesh.MeshSizeMax", h)
gmsh.option.setNumber("Mesh.Algorithm3D", algo)
gmsh.option.setNumber("General.NumThreads", threads)
stages = []
t_all = time.perf_counter()
for dim in (1, 2, 3):
    t0 = time.perf_counter()
    gmsh.model.mesh.generate(dim)
    stages.append(("gmsh.%dd" % dim, time.perf_counter() - t0))
seconds = time.perf_counter() - t_all

tags, xyz, _ = gmsh.model.mesh.getNodes()
P = np.zeros((int(tags.max()) + 1, 3))
P[tags.astype(np.int64)] = xyz.reshape(-1, 3)
T = []
for ty, _, nodes in zip(*gmsh.model.mesh.getElements(3)):
    if ty == 4:
        T.append(nodes.reshape(-1, 4).astype(np.int64))
T = np.concatenate(T)
v = [P[T[:, i]] for i in range(4)]
worst = 180.0
for i, j, k, l in [(0, 1, 2, 3), (0, 2, 1, 3), (0, 3, 1, 2), (1, 2, 0, 3), (1, 3, 0, 2), (2, 3, 0, 1)]:
    e = v[j] - v[i]
    n1 = np.cross(e, v[k] - v[i])
    n2 = np.cross(e, v[l] - v[i])
    c = np.einsum("ij,ij->i", n1, n2) / (np.linalg.norm(n1, axis=1) * np.linalg.norm(n2, axis=1))
    # the dihedral angle at edge ij is the angle between the two faces through it
    worst = min(worst, float(np.degrees(np.arccos(np.clip(c, -1, 1))).min()))
gmsh.finalize()
out = "model %s h %g threads %d tets %d points %d seconds %.4f tets_per_s %.0f min_dihedral %.3f" % (
    model, h, threads, len(T), len(tags), seconds, len(T) / seconds, worst)
print(out + "".join(" stage.%s %.4f" % s for s in stages))
'''


def measured(cmd, timeout):
    """Runs cmd in a wrapper process whose only child it is, so that the wrapper's
    RUSAGE_CHILDREN peak is cmd's own. Returns (its key value record, None) or (None, error)."""
    wrapper = [sys.executable, "-c",
               "import os, resource, subprocess, sys\n"
               "p = subprocess.run(sys.argv[1:])\n"
               "m = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss\n"
               "sys.stderr.write('peak_kb %d\\n' % m)\n"
               "sys.exit(p.returncode)\n"] + cmd
    proc = subprocess.Popen(wrapper, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        out, err = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.communicate()
        return None, "timed out after %d s" % timeout
    peak = [l for l in err.splitlines() if l.startswith("peak_kb ")]
    if proc.returncode != 0 or not peak:
        lines = [l for l in err.strip().splitlines() if not l.startswith("peak_kb ")]
        return None, (lines or ["exit %d" % proc.returncode])[-1]
    line = [l for l in out.splitlines() if l.startswith("model ")][-1].split()
    rec = {}
    for k, v in zip(line[0::2], line[1::2]):
        try:
            rec[k] = float(v)
        except ValueError:
            rec[k] = v
    rec["peak_mb"] = int(peak[-1].split()[1]) / 1024.0
    return rec, None


def show(name, rec, err):
    if rec is None:
        print("  %-18s failed: %s" % (name, err))
        return
    stages = " ".join("%s=%.2f" % (k[6:], v) for k, v in rec.items()
                      if k.startswith("stage.") and v >= 0.005)
    print("  %-18s %9d %8.2f %10.0f %7.2f %8.1f  %s" % (
        name, rec["tets"], rec["seconds"], rec["tets_per_s"], rec["min_dihedral"], rec["peak_mb"], stages))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bench", default="build/py/bench/bench_mesher")
    ap.add_argument("--models", nargs="+", default=["box", "lprism", "two"])
    ap.add_argument("--targets", nargs="+", type=float, default=[1e5, 1e6])
    ap.add_argument("--peers", nargs="+", type=int, default=[1, 10])
    ap.add_argument("--timeout", type=int, default=1800)
    a = ap.parse_args()
    try:
        import gmsh  # noqa: F401  (checked here; the runs import it in their own process)
    except ImportError:
        sys.exit("run_mesher.py needs the peer: pip install gmsh numpy")
    ncpu = os.cpu_count() or 1
    print("threads: 1 and all (%d); tets/s counts the whole meshing call" % ncpu)
    for model in a.models:
        coarse, err = measured([a.bench, model, "0.1", "0"], a.timeout)
        if coarse is None:
            print("%s: calibration failed: %s" % (model, err))
            continue
        for target in a.targets:
            h = 0.1 * (coarse["tets"] / target) ** (1.0 / 3.0)
            print("\n%s, about %.0e tets: h = %.4g" % (model, target, h))
            print("  %-18s %9s %8s %10s %7s %8s  %s" % ("mesher", "tets", "seconds", "tets/s", "min dih", "peak MB",
                                                       "stage seconds"))
            for threads in (1, 0):
                label = "1 thread" if threads == 1 else "all"
                rec, err = measured([a.bench, model, "%.6g" % h, str(threads)], a.timeout)
                show("tolvex " + label, rec, err)
            for algo in a.peers:
                for threads in (1, 0):
                    label = "1 thread" if threads == 1 else "all"
                    rec, err = measured([sys.executable, "-c", PEER, model, "%.6g" % h, str(algo),
                                         str(threads if threads else ncpu)], a.timeout)
                    show("gmsh %s %s" % ({1: "del", 10: "hxt"}.get(algo, algo), label), rec, err)


if __name__ == "__main__":
    main()
