#!/usr/bin/env python3
"""Real STEP parts as a new user meshes them: tolvex beside Gmsh HXT (the PyPI package
`gmsh`, Mesh.Algorithm3D 10) on every STEP file of a folder, at the same global size.

For each file and each divisor D the size is h = longest side of the model's bounding box / D.
The box is tolvex's (import_step, then topology().region_bbox(), the union of the regions'
boxes); when tolvex stops before it has one, Gmsh's box of the imported shapes is used
instead (marked "~" before h: it is looser on curved faces). tolvex keeps the file's length
unit and Open CASCADE converts to millimetres, so Gmsh's h is scaled by the file's unit in
millimetres (found from the two boxes; shown as "h x25.4" for a file in inches).

Every run is a process of its own, under a timeout and an address-space limit (RLIMIT_AS),
so a hang or a runaway allocation ends that run only. One thread (the default): the process
is bound to one core (`taskset`; tolvex's worker pool and Gmsh's threads follow the affinity
mask) and Gmsh gets General.NumThreads 1; all threads: no binding, Gmsh gets
General.NumThreads = cores. With --jobs N, N (file, D) pairs run at once, each on a core of
its own in one-thread mode: the first N cores this script may use (start it under
`taskset -c 4-7` to pick them).
  tolvex: Geometry.import_step; assembly (the first topology() call) for the box; maxh = h;
          Geometry.mesh({}).
  Gmsh:   occ.importShapes of the same file; a file of several solids is fragmented
          (occ.fragment of all its volumes), as a Gmsh user meshes an assembly so that
          touching solids share their walls; Mesh.MeshSizeMin = Mesh.MeshSizeMax = h;
          generate(3) with its default optimisation.
Every mesh is then checked by its geometry alone with bench/common/meshcheck.py, code that owes
nothing to tolvex's: tets inverted against the mesher's orientation or of zero volume ("inv"),
flat tets ("flat"), triangles on three or more tets ("tri3"), triangles on two tets on one side
of it ("same"), pairs of boundary triangles crossing each other ("cross"), and boundary points
or triangle centroids strictly inside a tet ("over"), every sign exact.
A run whose mesh has any of these is unsound, not meshed. So is a tolvex mesh of a file that
volumes.tsv beside it lists (make_corpus.py writes it for its fragment assemblies: the file's
solids, their volume and each one's as Open CASCADE gives it) with another number of regions
than solids, a volume more than 2% off the kernel's ("volume_off" in the JSON) or a solid's
region more than 10% off that solid's ("solid_off", the worst solid; "solid_volumes", each
solid's region in the file's order).
Reported per run: import seconds, assembly seconds (tolvex), meshing seconds, the wall
seconds of the whole process (with the interpreter's start and the check, and up to a failure),
tets, the smallest dihedral angle and the share of tets under 10 degrees (both computed from the
output arrays by bench/common/quality.py, the code bench/compare uses), the peak resident memory
(ru_maxrss of the run's process, taken before the quality code runs when the run ends with a
mesh), the check's six counts and its seconds (apart from the meshing seconds, so that those
stay comparable), and the outcome: "ok" (a sound mesh), "unsound: " and the non-zero counts
("unsound: 3 crossing"), the stage and the first characters of the error, "timeout in STAGE",
"memory at STAGE" (an allocation refused under the limit) or the signal that ended the process. Gmsh
volumes left without tets are counted ("k/n empty"). The load average is printed before each
file, since the machine may be shared, and the end gives per mesher the runs, those meshed
sound, those unsound and those refused or failed. --json appends every run, with the full error
text, the counts and one point where boundary triangles cross ("crossing_at"), to a file of JSON
lines; a tolvex mesh there carries "sha", the first 12 hex digits of the SHA-256 of its points and
tets, to show that a change leaves it bit-identical.

With --only ... surface, tolvex's surface mesh alone is made at the same size as well
(Geometry.surface_mesh({}), mesher "surface"), and checked by bench/common/meshcheck.py's
meshcheck_surface: pairs of triangles crossing ("cross"), and per region its edges used an odd
number of times ("open") or more than twice where its wedges round the edge overlap
("pinched"); a run with any of these is unsound. Its "tets" column counts triangles and its
"sha" covers its points and triangles. A surface mesh of a part that volumes.tsv lists is held
to the kernel's volumes as a tolvex mesh is, each region's volume being the one its triangles
enclose.

Usage: run_step_real.py [FOLDER ...] [--divs 10 15 25 40] [--threads 1|all]
                        [--timeout 120] [--memory-gb 4] [--jobs 1] [--only tolvex gmsh surface]
                        [--json runs.jsonl]
FOLDER (default ../shared/data/step beside the repository, when it exists) may also name
single files. A folder is not searched below its own files: make_corpus.py OUT writes the
generated parts to OUT and their variants (all-spline, rotated, in metres) to OUT/variants;
give both to run them all.
The peer is only a peer: it runs in its own interpreter process and is never linked into
tolvex.
"""
import argparse
import concurrent.futures
import json
import os
import signal
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
SHARED = os.path.normpath(os.path.join(ROOT, "..", "shared", "data", "step"))
sys.path.insert(0, os.path.join(ROOT, "bench", "common"))
from runs import CHILD_HEAD, FAULTS, run, stop  # noqa: E402  (the shared child runner, meshcheck and quality)

# Both tolvex children import the file, assemble it and take h from its regions' box.
TOLVEX_IMPORTED = CHILD_HEAD + r'''
import tolvex
path, div = sys.argv[1], float(sys.argv[2])
t0 = time.perf_counter()
g = tolvex.Geometry()
try:
    solids = g.import_step(path)
    if not solids:
        raise ValueError("the file holds no solid")
except Exception as e:
    fail("import", e)
t1 = time.perf_counter()
say("import_s", "%.4f" % (t1 - t0))
say("solids", len(solids))
try:
    boxes = g.topology().region_bbox()
except Exception as e:
    fail("assemble", e)
t2 = time.perf_counter()
say("assemble_s", "%.4f" % (t2 - t1))
lo = np.min([b[0] for b in boxes], axis=0)
hi = np.max([b[1] for b in boxes], axis=0)
g.maxh = float(np.max(hi - lo)) / div
say("h", repr(g.maxh))
'''

TOLVEX = TOLVEX_IMPORTED + r'''
try:
    m = g.mesh({})
except Exception as e:
    fail("mesh", e)
say("mesh_s", "%.4f" % (time.perf_counter() - t2))
peak()
P, T = m.points(), m.tets().astype(np.int64)
R = m.tet_regions()
say("regions", len(np.unique(R)))
del m
a, b, c, d = (P[T[:, i]] for i in range(4))
V = -np.einsum("ij,ij->i", b - a, np.cross(c - a, d - a)) / 6.0
del a, b, c, d
say("volume", repr(float(V.sum())))
# Each solid's region, in the file's order (a solid without tetrahedra holds 0).
say("solid_volumes", json.dumps([float(V[R == region].sum()) for region, _ in solids]))
del V, R
import hashlib
say("sha", hashlib.sha256(P.tobytes() + T.tobytes()).hexdigest()[:12])
summarize(P, T, -1)
'''

SURFACE = TOLVEX_IMPORTED + r'''
try:
    m = g.surface_mesh({})
except Exception as e:
    fail("mesh", e)
say("mesh_s", "%.4f" % (time.perf_counter() - t2))
peak()
P, F, R = m.points(), m.faces().astype(np.int64), m.face_regions()
del m
import hashlib
say("sha", hashlib.sha256(P.tobytes() + F.tobytes()).hexdigest()[:12])
say("triangles", len(F))
# Each solid's region as its triangles enclose it: a triangle turns counter-clockwise seen from
# its first region, so it faces out of its second.
a, b, c = P[F[:, 0]], P[F[:, 1]], P[F[:, 2]]
S = np.einsum("ij,ij->i", a, np.cross(b, c)) / 6.0
del a, b, c
bounds = R[:, 0] != R[:, 1]
held = [float(S[bounds & (R[:, 1] == region)].sum() - S[bounds & (R[:, 0] == region)].sum()) for region, _ in solids]
say("regions", len(set(np.unique(R[bounds]).tolist()) - {0}))
say("volume", repr(sum(held)))
say("solid_volumes", json.dumps(held))
del S
c = meshcheck_surface(P, F, R)
for key in ("crossing",) + ("open", "pinched"):
    say(key, c[key])
if c["crossing_at"] is not None:
    say("crossing_at", json.dumps(c["crossing_at"]))
say("check_s", "%.4f" % c["check_s"])
'''

GMSH = CHILD_HEAD + r'''
import os
import gmsh
path, div, h, threads = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
gmsh.initialize()
gmsh.option.setNumber("General.Terminal", 0)
gmsh.option.setNumber("General.NumThreads", 1 if threads == "1" else (os.cpu_count() or 1))
t0 = time.perf_counter()
try:
    gmsh.model.occ.importShapes(path)
    gmsh.model.occ.synchronize()
    volumes = [t for _, t in gmsh.model.getEntities(3)]
    if not volumes:
        raise ValueError("the file holds no volume")
    say("solids_in_file", len(volumes))
    if len(volumes) > 1:
        gmsh.model.occ.fragment([(3, t) for t in volumes], [])
        gmsh.model.occ.synchronize()
        volumes = [t for _, t in gmsh.model.getEntities(3)]
except Exception as e:
    fail("import", e)
say("import_s", "%.4f" % (time.perf_counter() - t0))
say("solids", len(volumes))
x0, y0, z0, x1, y1, z1 = gmsh.model.getBoundingBox(-1, -1)
longest = max(x1 - x0, y1 - y0, z1 - z0)
if h <= 0:
    h = longest / div
    say("h", repr(h))
else:
    # Open CASCADE gives millimetres whatever the file's unit; tolvex keeps the file's unit.
    # Gmsh's box is looser than tolvex's on curved faces, so the ratio of the two is taken to
    # the nearest ratio of common length units to millimetres.
    ratio = longest / (h * div)
    scale = min((1.0, 10.0, 25.4, 304.8, 1000.0, 1e-3, 1e6), key=lambda f: abs(np.log(ratio / f)))
    if scale != 1.0:
        say("scale", repr(scale))
        h *= scale
gmsh.option.setNumber("Mesh.MeshSizeMin", h)
gmsh.option.setNumber("Mesh.MeshSizeMax", h)
gmsh.option.setNumber("Mesh.Algorithm3D", 10)
t1 = time.perf_counter()
try:
    gmsh.model.mesh.generate(3)
except Exception as e:
    fail("mesh", e)
say("mesh_s", "%.4f" % (time.perf_counter() - t1))
peak()
empty = sum(1 for v in volumes if not any(len(n) for n in gmsh.model.mesh.getElements(3, v)[2]))
say("empty", "%d/%d" % (empty, len(volumes)))
tags, xyz, _ = gmsh.model.mesh.getNodes()
P = np.zeros((int(tags.max()) + 1, 3))
P[tags.astype(np.int64)] = xyz.reshape(-1, 3)
T = [n.reshape(-1, 4).astype(np.int64) for ty, _, n in zip(*gmsh.model.mesh.getElements(3)) if ty == 4]
gmsh.finalize()
summarize(P, np.concatenate(T) if T else np.zeros((0, 4), np.int64), 1)
'''

TOLVEX_STAGES = [("import", "import_s"), ("assembly", "assemble_s"), ("mesh", "mesh_s"), ("quality", "tets"),
                 ("check", "check_s")]
SURFACE_STAGES = [("import", "import_s"), ("assembly", "assemble_s"), ("mesh", "mesh_s"), ("check", "check_s")]
GMSH_STAGES = [("import", "import_s"), ("mesh", "mesh_s"), ("quality", "tets"), ("check", "check_s")]

def load():
    return os.getloadavg()[0]


def verdict(outcome):
    """How a run counts in the summary."""
    return "sound" if outcome == "ok" else "unsound" if outcome.startswith("unsound") else "refused/failed"


ROW = "%-26s %3g %11s %-7s %8s %8s %8s %8s %8s %7s %7s %7s %4s %4s %4s %4s %5s %4s %7s %s"


def cell(rec, key, fmt):
    return fmt % rec[key] if key in rec else "-"


def row(name, mesher, div, h_text, rec):
    outcome = rec["outcome"]
    if rec.get("empty", "0/").split("/")[0] not in ("0", ""):
        outcome += " (%s empty)" % rec["empty"]
    if "scale" in rec:
        outcome += " (h x%g: the file's unit in mm)" % rec["scale"]
    return ROW % (
        name[:26], div, h_text, mesher, cell(rec, "import_s", "%.2f"), cell(rec, "assemble_s", "%.2f"),
        cell(rec, "mesh_s", "%.2f"), cell(rec, "wall_s", "%.1f"),
        cell(rec, "tets" if "tets" in rec else "triangles", "%d"), cell(rec, "min_dihedral", "%.2f"),
        "%.2f" % (100.0 * rec["under10"]) if "under10" in rec else "-", "%d" % (rec["peak_kb"] // 1024),
        *(cell(rec, k, "%d") for k in FAULTS), cell(rec, "check_s", "%.2f"), outcome.replace("\n", " ")[:80])


# Off by more than this share of the kernel's volume, a mesh of a part that volumes.tsv lists
# counts as unsound; so does one with a solid's region off by more than SOLID_SLACK of that
# solid's volume (a small curved solid loses a few per cent to the chords of its walls).
VOLUME_SLACK = 0.02
SOLID_SLACK = 0.10


def kernel_record(path):
    """(solids, volume, each solid's volume in the file's order or None) of the file as
    volumes.tsv beside it lists it (make_corpus.py writes it for the assemblies it writes as
    fragments), or None."""
    table = os.path.join(os.path.dirname(path), "volumes.tsv")
    if not os.path.isfile(table):
        return None
    with open(table) as f:
        for line in f:
            name, solids, volume, *each = line.rstrip("\n").split("\t")
            if name == os.path.basename(path):
                return int(solids), float(volume), [float(v) for v in each[0].split(",")] if each and each[0] else None
    return None


def against_kernel(path, rec):
    """A sound tolvex mesh of a listed part must have one region per solid, the kernel's
    volume within VOLUME_SLACK and, where volumes.tsv lists them, each solid's within
    SOLID_SLACK ("solid_off": the largest share any solid is off)."""
    known = kernel_record(path)
    if known is None or rec["outcome"] != "ok" or "volume" not in rec:
        return
    solids, volume, each = known
    rec["volume_off"] = rec["volume"] / volume - 1.0
    worst = None
    if each and len(rec.get("solid_volumes", [])) == len(each):
        offs = [v / k - 1.0 for v, k in zip(rec["solid_volumes"], each)]
        worst = max(range(len(offs)), key=lambda i: abs(offs[i]))
        rec["solid_off"] = offs[worst]
    if rec.get("regions") != solids:
        rec["outcome"] = "unsound: %s regions for %d solids" % (rec.get("regions"), solids)
    elif abs(rec["volume_off"]) > VOLUME_SLACK:
        rec["outcome"] = "unsound: volume %+.1f%% off the kernel's" % (100.0 * rec["volume_off"])
    elif worst is not None and abs(rec["solid_off"]) > SOLID_SLACK:
        rec["outcome"] = "unsound: solid %d %+.1f%% off the kernel's" % (worst, 100.0 * rec["solid_off"])


def pair(path, div, a, core):
    """tolvex, then Gmsh at the size tolvex found (or at Gmsh's own box)."""
    start_load = load()
    memory = int(a.memory_gb * 1e9)
    out = []
    h = 0.0
    if "tolvex" in a.only:
        rec = run(TOLVEX, [path, div], core, a.timeout, memory, TOLVEX_STAGES)
        against_kernel(path, rec)
        h = rec.get("h", 0.0)
        out.append(("tolvex", rec))
    if "surface" in a.only:
        rec = run(SURFACE, [path, div], core, a.timeout, memory, SURFACE_STAGES)
        against_kernel(path, rec)
        out.append(("surface", rec))
    if "gmsh" in a.only:
        rec = run(GMSH, [path, div, h, a.threads], core, a.timeout, memory, GMSH_STAGES)
        if not h:
            h = -rec.get("h", 0.0)
        out.append(("hxt", rec))
    h_text = ("~%.4g" % -h if h < 0 else "%.4g" % h) if h else "-"
    return path, div, h_text, out, start_load


def files_of(targets):
    found = []
    for t in targets:
        if os.path.isdir(t):
            found += sorted(os.path.join(t, f) for f in os.listdir(t)
                            if f.lower().endswith((".step", ".stp")))
        else:
            found.append(t)
    return found


def main():
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    ap = argparse.ArgumentParser()
    ap.add_argument("targets", nargs="*", help="folders or files (default %s)" % SHARED)
    ap.add_argument("--divs", nargs="+", type=float, default=[15.0])
    ap.add_argument("--threads", choices=["1", "all"], default="1")
    ap.add_argument("--timeout", type=float, default=120.0)
    ap.add_argument("--memory-gb", type=float, default=4.0)
    ap.add_argument("--jobs", type=int, default=1)
    ap.add_argument("--only", nargs="+", choices=["tolvex", "gmsh", "surface"], default=["tolvex", "gmsh"])
    ap.add_argument("--json", help="append every run with its full error text to this file")
    a = ap.parse_args()
    targets = a.targets or ([SHARED] if os.path.isdir(SHARED) else [])
    files = files_of(targets)
    if not files:
        ap.error("no STEP file given (and %s does not exist)" % SHARED)

    cores = sorted(os.sched_getaffinity(0))
    print("cores %d, threads %s, jobs %d, timeout %g s, address space %g GB; h = longest side / D"
          % (len(cores), a.threads, a.jobs, a.timeout, a.memory_gb))
    print(ROW.replace("%3g", "%3s") % (
        "file", "D", "h", "mesher", "import s", "assem s", "mesh s", "wall s", "tets", "min dih", "<10 %", "peak MB",
        "inv", "flat", "tri3", "same", "cross", "over", "check s", "outcome"), flush=True)
    jobs = [(f, d) for f in files for d in a.divs]
    free = list(cores[:max(a.jobs, 1)])
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(a.jobs, 1)) as pool:
        def task(f, d):
            core = free.pop() if a.threads == "1" else None
            try:
                return pair(f, d, a, core)
            finally:
                if core is not None:
                    free.append(core)

        last = None
        tally = {}
        for (f, d), fu in zip(jobs, [pool.submit(task, f, d) for f, d in jobs]):
            name = os.path.basename(f)
            try:
                path, div, h_text, out, start_load = fu.result()
            except Exception as e:
                print("-- %s D %g: the benchmark itself failed: %r" % (name, d, e), flush=True)
                continue
            if name != last:
                print("-- %s, load %.1f at its first run" % (name, start_load), flush=True)
                last = name
            for mesher, rec in out:
                print(row(name, mesher, div, h_text, rec), flush=True)
                counts = tally.setdefault(mesher, {"runs": 0, "sound": 0, "unsound": 0, "refused/failed": 0})
                counts["runs"] += 1
                counts[verdict(rec["outcome"])] += 1
                if a.json:
                    with open(a.json, "a") as j:
                        j.write(json.dumps(dict(rec, file=path, div=div, h=h_text, mesher=mesher,
                                                threads=a.threads)) + "\n")
    for mesher, c in tally.items():
        print("%-7s runs %d, meshed sound %d, unsound %d, refused/failed %d"
              % (mesher, c["runs"], c["sound"], c["unsound"], c["refused/failed"]))
    print("load at the end %.1f" % load())


if __name__ == "__main__":
    main()
