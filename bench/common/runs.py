"""One run of a mesher in a process of its own, as the benchmarks beside real parts and scenes
take it: bound to a core where asked (`taskset`), under a timeout and an address-space limit
(RLIMIT_AS), so that a hang or a runaway allocation ends that run only; the interpreter and
the installed release it runs chosen per run, so that releases run beside each other in one
benchmark. The child is Python source given to `python -c`; it reports as it goes with
"@@ key value" lines (CHILD_HEAD's `say`), so that a run cut short still tells how far it
came, and a failure is one "@@ fail STAGE KIND JSON-STRING" line. Every mesh is checked by
its geometry alone with bench/common/meshcheck.py, code that owes nothing to tolvex's.

Also the child that meshes a scene built by a benchmark's own Python expression
(`scene_child`) and the command-line options the scene benchmarks share.
"""
import json
import os
import resource
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))

with open(os.path.join(HERE, "quality.py")) as _f:
    QUALITY = _f.read()
with open(os.path.join(HERE, "meshcheck.py")) as _f:
    MESHCHECK = _f.read()

# What the check counts; a mesh with any of them is unsound.
FAULTS = ("inverted", "flat", "tri3", "same_side", "crossing", "overlap")
# And what the check of a surface mesh counts besides crossings.
SURFACE_FAULTS = ("open", "pinched")

MEMORY_WORDS = ("MemoryError", "bad_alloc", "out of memory", "Cannot allocate memory")

# The marker keeps the child's lines apart from what the meshers' own code prints on
# standard output.
CHILD_HEAD = QUALITY + MESHCHECK + r'''
import json, resource, sys, time

def say(key, value):
    print("@@", key, value, flush=True)

def fail(stage, e):
    # import_step's errors start with the file's path, which the table already names.
    text = str(e)
    if text.startswith(sys.argv[1] + ": "):
        text = text[len(sys.argv[1]) + 2:]
    say("fail", "%s %s %s" % (stage, type(e).__name__, json.dumps(text)))
    sys.exit(0)

def peak():
    say("peak_kb", resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)

def summarize(P, T, sign):
    low, under10, _ = summary(P, T)
    say("tets", len(T))
    say("min_dihedral", "%.4f" % low)
    say("under10", "%.6f" % under10)
    meshcheck_say(P, T, sign, say)
'''

# The runs under way, so that stopping the benchmark also ends them (each has a session of its own).
LIVE = set()


def stop(signum, frame):
    for pid in list(LIVE):
        try:
            os.killpg(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    os._exit(128 + signum)


def run(code, args, core, timeout, memory, stages, python=None, site=None):
    """Runs one child; returns its "key value" record with the outcome and peak memory.
    `stages` names the child's stages with the key of their seconds, in order. `python` is
    the interpreter (this one's by default); `site` the folder of the installed release the
    child imports first (its PYTHONPATH; "": the interpreter's own; None: as this process's
    environment has it)."""
    cmd = [python or sys.executable, "-c", code] + [str(a) for a in args]
    if core is not None:
        cmd = ["taskset", "-c", str(core)] + cmd
    env = dict(os.environ)
    if site:
        env["PYTHONPATH"] = site
    elif site is not None:
        env.pop("PYTHONPATH", None)

    def limit():
        resource.setrlimit(resource.RLIMIT_AS, (memory, memory))

    with tempfile.TemporaryFile("w+") as out, tempfile.TemporaryFile("w+") as err:
        p = subprocess.Popen(cmd, stdout=out, stderr=err, preexec_fn=limit, start_new_session=True, env=env)
        LIVE.add(p.pid)
        # wait4 rather than Popen.wait: it gives this child's own ru_maxrss, also when the
        # child is killed.
        start = time.monotonic()
        end, status, usage, timed_out = start + timeout, 0, None, False
        while True:
            pid, status, usage = os.wait4(p.pid, os.WNOHANG)
            if pid:
                break
            if time.monotonic() > end:
                timed_out = True
                os.killpg(p.pid, signal.SIGKILL)
                _, status, usage = os.wait4(p.pid, 0)
                break
            time.sleep(0.02)
        LIVE.discard(p.pid)
        p.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        stdout, stderr = out.read(), err.read()
    rec = {"peak_kb": usage.ru_maxrss, "wall_s": time.monotonic() - start}
    for line in stdout.splitlines():
        if not line.startswith("@@ "):
            continue
        key, _, value = line[3:].partition(" ")
        if key == "fail":
            stage, kind, text = value.split(" ", 2)
            rec["stage"], rec["kind"], rec["error"] = stage, kind, json.loads(text)
        elif key in ("tets", "triangles", "solids", "solids_in_file", "peak_kb", "regions", "warnings") \
                + FAULTS + SURFACE_FAULTS:
            rec[key] = int(value)
        elif key in ("crossing_at", "solid_volumes"):
            rec[key] = json.loads(value)
        elif key in ("empty", "sha"):
            rec[key] = value
        else:
            rec[key] = float(value)
    if timed_out:
        # The stage it was in: the first one that did not report its seconds.
        rec["outcome"] = "timeout in " + next((n for n, k in stages if k not in rec), "its end")
    elif "error" in rec:
        memory_hit = rec["kind"] == "MemoryError" or any(w in rec["error"] for w in MEMORY_WORDS)
        rec["outcome"] = ("memory at " + rec["stage"]) if memory_hit else "%s: %s" % (rec["stage"], rec["error"])
    elif p.returncode < 0:
        rec["outcome"] = "signal %s" % signal.Signals(-p.returncode).name
        rec["error"] = stderr.strip()[-2000:]
    elif p.returncode != 0 or "check_s" not in rec:
        tail = stderr.strip().splitlines()
        rec["error"] = stderr.strip()[-2000:]
        rec["outcome"] = "memory" if any(w in stderr for w in MEMORY_WORDS) else (
            "exit %d: %s" % (p.returncode, tail[-1] if tail else ""))
    elif any(rec.get(k) for k in FAULTS + SURFACE_FAULTS):
        rec["outcome"] = "unsound: " + ", ".join("%d %s" % (rec[k], k) for k in FAULTS + SURFACE_FAULTS if rec.get(k))
    else:
        rec["outcome"] = "ok"
    return rec


def append_json(path, rec):
    """Appends one run to a file of JSON lines (nothing where no file is named)."""
    if path:
        with open(path, "a") as f:
            f.write(json.dumps(rec) + "\n")


# The scene benchmarks' child: the scene is the Python expression argv[1], evaluated among
# the names of the benchmark's module (argv[2] names its folder), then meshed. Its stages.
SCENE_STAGES = [("build", "build_s"), ("mesh", "mesh_s"), ("quality", "tets"), ("check", "check_s")]


def scene_child(module, assemble=False, target=False, sha=True, time_failure=False):
    """The child that meshes a scene of `module`: with `assemble`, its topology is built with
    the scene (so that the build's seconds hold the assembly); with `target`, argv[3] is the
    target element count (0: none); with `sha`, the first 12 hex digits of the SHA-256 of the
    output points and tets are told, to show that a change leaves a mesh bit-identical; with
    `time_failure`, a refused run tells its meshing seconds too."""
    return CHILD_HEAD + r'''
import hashlib
sys.path.insert(0, sys.argv[2])
import %(module)s as scenes
import tolvex
t0 = time.perf_counter()
try:
    g = eval(sys.argv[1], vars(scenes))
    if %(assemble)r:
        g.topology()
except Exception as e:
    fail("build", e)
say("build_s", "%%.4f" %% (time.perf_counter() - t0))
t1 = time.perf_counter()
target = int(sys.argv[3]) if %(target)r else 0
try:
    m = g.mesh({"target_elements": target} if target else {})
except Exception as e:
    if %(time_failure)r:
        say("mesh_s", "%%.4f" %% (time.perf_counter() - t1))
    fail("mesh", e)
say("mesh_s", "%%.4f" %% (time.perf_counter() - t1))
peak()
P, T = m.points(), m.tets().astype(np.int64)
del m
if %(sha)r:
    say("sha", hashlib.sha256(P.tobytes() + T.tobytes()).hexdigest()[:12])
summarize(P, T, -1)
''' % {"module": module, "assemble": assemble, "target": target, "sha": sha, "time_failure": time_failure}


def add_run_options(ap, timeout, memory_gb):
    """The options every scene benchmark takes for its runs."""
    ap.add_argument("--timeout", type=float, default=timeout)
    ap.add_argument("--memory-gb", type=float, default=memory_gb)
    ap.add_argument("--core", type=int, default=None)
    ap.add_argument("--json")


def memory_of(args):
    """The address-space limit of the scene benchmarks' runs, in bytes."""
    return int(args.memory_gb * 2**30)


def releases(before_site=None, before_python=None):
    """(tag, site, python) of each release to run, for `run`: the one before where one is
    named, by its site-packages folder or its interpreter, then this checkout's (this
    interpreter's own), each importing its own package whatever PYTHONPATH says."""
    out = [("before", before_site or "", before_python)] if before_site or before_python else []
    return out + [("now", "", None)]
