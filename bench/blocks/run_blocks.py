#!/usr/bin/env python3
"""Parallel speed-up of large models, tolvex (bench_blocks, through the builder's mesh run,
where block splitting makes the regions that run in parallel) side by side with Gmsh's HXT
(the PyPI package `gmsh`, Mesh.Algorithm3D = 10) on the same geometry, size and thread
counts, in the same run.

Models: the unit cube, and "multi": the unit cube and its neighbour [1, 2] x [0, 1]^2 as two
regions with a cylinder of radius 0.3 and height 0.6 about the cube's centre as a third.
Both are meshed at one global size h (Gmsh: Mesh.MeshSizeMin = Mesh.MeshSizeMax = h on its
OpenCASCADE model, meshed in 1D, 2D and 3D with its default optimisation).

Every run is a process of its own, so that its peak resident memory (from wait4) is its
own. Reported per thread count: tets, seconds (tolvex: the run-log stage "mesh.total";
Gmsh: the three generate calls), tets per second, speed-up over the same mesher on one
thread, the smallest dihedral angle, peak memory, tolvex's block regions, and the load
average of the machine before the run (the machine may be shared: read speed-ups beside it).

Usage: run_blocks.py [--bench build/py/bench/bench_blocks] [--models box multi]
                     [--h 0.0125 0.0157] [--threads 1 2 4 8] [--repeat 1] [--timeout 1800]
                     [--calm LOAD] [--calm-wait SECONDS] [--stages]
With --stages, each tolvex run is followed by its pipeline's run-log stage times (seconds), so
that the stage which stops scaling shows: with blocks, refinement is bounded by its largest
block region, which runs on one thread.
With --calm, each run first waits (at most --calm-wait seconds, default 300) until the
1-minute load average is below LOAD, so that on a shared machine the runs take the quiet
moments; the load printed is still the one the run started at.
The peer runs in its own interpreter process and is never linked into tolvex.
"""
import argparse
import os
import subprocess
import sys
import time

PEER = r'''
import sys, time
import numpy as np
import gmsh

model, h, threads = sys.argv[1], float(sys.argv[2]), int(sys.argv[3])
gmsh.initialize()
gmsh.option.setNumber("General.Terminal", 0)
occ = gmsh.model.occ
if model == "box":
    occ.addBox(0, 0, 0, 1, 1, 1)
else:
    occ.fragment([(3, occ.addBox(0, 0, 0, 1, 1, 1))],
                 [(3, occ.addBox(1, 0, 0, 1, 1, 1)), (3, occ.addCylinder(0.5, 0.5, 0.2, 0, 0, 0.6, 0.3))])
occ.synchronize()
gmsh.option.setNumber("Mesh.MeshSizeMin", h)
gmsh.option.setNumber("Mesh.MeshSizeMax", h)
gmsh.option.setNumber("Mesh.Algorithm3D", 10)
gmsh.option.setNumber("General.NumThreads", threads)
t_all = time.perf_counter()
for dim in (1, 2, 3):
    gmsh.model.mesh.generate(dim)
seconds = time.perf_counter() - t_all

tags, xyz, _ = gmsh.model.mesh.getNodes()
P = np.zeros((int(tags.max()) + 1, 3))
P[tags.astype(np.int64)] = xyz.reshape(-1, 3)
T = np.concatenate([n.reshape(-1, 4).astype(np.int64)
                    for ty, _, n in zip(*gmsh.model.mesh.getElements(3)) if ty == 4])
v = [P[T[:, i]] for i in range(4)]
worst = 180.0
for i, j, k, l in [(0, 1, 2, 3), (0, 2, 1, 3), (0, 3, 1, 2), (1, 2, 0, 3), (1, 3, 0, 2), (2, 3, 0, 1)]:
    e = v[j] - v[i]
    n1 = np.cross(e, v[k] - v[i])
    n2 = np.cross(e, v[l] - v[i])
    c = np.einsum("ij,ij->i", n1, n2) / (np.linalg.norm(n1, axis=1) * np.linalg.norm(n2, axis=1))
    worst = min(worst, float(np.degrees(np.arccos(np.clip(c, -1, 1))).min()))
gmsh.finalize()
print("model %s h %g threads %d tets %d points %d seconds %.4f tets_per_s %.0f min_dihedral %.3f blocks 0" % (
    model, h, threads, len(T), len(tags), seconds, len(T) / seconds, worst))
'''


# The pipeline's stages in their order (finishing's inner stages left out).
STAGES = ["stage.mesher.sizing", "stage.mesher.blocks", "stage.surface.faces", "stage.surface.segment_check",
          "stage.volume.cdt", "stage.volume.refine", "stage.finish.improve", "stage.finish.contact",
          "stage.finish.output"]


def calm(below, wait):
    """Waits until the 1-minute load average is below `below`, at most `wait` seconds."""
    end = time.monotonic() + wait
    while os.getloadavg()[0] >= below and time.monotonic() < end:
        time.sleep(2)


def measured(cmd, timeout):
    """Runs cmd in a wrapper process whose only child it is, so that the wrapper's
    RUSAGE_CHILDREN peak is cmd's own. Returns (its key value record, None) or (None, error)."""
    wrapper = [sys.executable, "-c",
               "import resource, subprocess, sys\n"
               "p = subprocess.run(sys.argv[1:])\n"
               "m = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss\n"
               "sys.stderr.write('peak_kb %d\\n' % m)\n"
               "sys.exit(p.returncode)\n"] + cmd
    load = os.getloadavg()[0]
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
    rec["load"] = load
    return rec, None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bench", default="build/py/bench/bench_blocks")
    ap.add_argument("--models", nargs="+", default=["box", "multi"])
    ap.add_argument("--h", nargs="+", type=float, default=[0.0125, 0.0157])
    ap.add_argument("--threads", nargs="+", type=int, default=[1, 2, 4, 8])
    ap.add_argument("--repeat", type=int, default=1)
    ap.add_argument("--timeout", type=int, default=1800)
    ap.add_argument("--calm", type=float, default=None)
    ap.add_argument("--calm-wait", type=float, default=300)
    ap.add_argument("--stages", action="store_true")
    a = ap.parse_args()
    try:
        import gmsh  # noqa: F401  (checked here; the runs import it in their own process)
    except ImportError:
        sys.exit("run_blocks.py needs the peer: pip install gmsh numpy")
    print("tets/s counts the whole meshing call; speed-up against the same mesher on one thread;"
          " load = 1-minute load average before the run (%d cores)" % (os.cpu_count() or 1))
    for model, h in zip(a.models, a.h):
        print("\n%s, h = %g" % (model, h))
        print("  %-7s %7s %9s %8s %10s %7s %7s %8s %6s %5s" % (
            "mesher", "threads", "tets", "seconds", "tets/s", "speedup", "min dih", "peak MB", "blocks", "load"))
        for name in ("tolvex", "hxt"):
            base = None
            for threads in a.threads:
                best = None
                for _ in range(a.repeat):
                    if name == "tolvex":
                        cmd = [a.bench, model, "%.6g" % h, str(threads)]
                    else:
                        cmd = [sys.executable, "-c", PEER, model, "%.6g" % h, str(threads)]
                    if a.calm is not None:
                        calm(a.calm, a.calm_wait)
                    rec, err = measured(cmd, a.timeout)
                    if rec is None:
                        print("  %-7s %7d failed: %s" % (name, threads, err))
                        break
                    if best is None or rec["seconds"] < best["seconds"]:
                        best = rec
                if best is None:
                    continue
                if base is None and threads == a.threads[0]:
                    base = best["seconds"] * threads
                speedup = base / best["seconds"] if base else float("nan")
                print("  %-7s %7d %9d %8.2f %10.0f %7.2f %7.2f %8.1f %6d %5.1f" % (
                    name, threads, best["tets"], best["seconds"], best["tets_per_s"], speedup,
                    best["min_dihedral"], best["peak_mb"], best["blocks"], best["load"]))
                if a.stages and name == "tolvex":
                    print("          " + " ".join("%s %.3f" % (k[len("stage."):], best[k]) for k in STAGES if k in best))
                sys.stdout.flush()


if __name__ == "__main__":
    main()
