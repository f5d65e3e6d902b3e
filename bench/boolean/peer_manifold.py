"""Runs bench_boolean and the manifold3d peer on the same meshes, side by side.

    python bench/boolean/peer_manifold.py BUILD/bench/bench_boolean [--only small|large]

manifold3d (from PyPI) serves only as a peer. Both libraries get the meshes in double
precision (manifold3d through Mesh64). Volume exactness: A u B is (A - B) plus B with
disjoint interiors, so vol(union) - vol(difference) - vol(B) is zero for an exact result;
the table shows that residue relative to vol(B). Manifold's evaluation is lazy, so its
timing includes reading back the result mesh; the tolvex time includes everything from
triangle lists to the pooled result.
"""

import json
import subprocess
import sys
import tempfile
import time

import numpy as np
import manifold3d


def read_mesh(path):
    with open(path, "rb") as f:
        nv = int(np.frombuffer(f.read(8), dtype=np.uint64)[0])
        v = np.frombuffer(f.read(nv * 24), dtype=np.float64).reshape(nv, 3).copy()
        nf = int(np.frombuffer(f.read(8), dtype=np.uint64)[0])
        t = np.frombuffer(f.read(nf * 12), dtype=np.uint32).reshape(nf, 3).astype(np.uint64)
    return v, t


def manifold_of(v, t):
    m = manifold3d.Manifold(manifold3d.Mesh64(vert_properties=v, tri_verts=t))
    if m.status() != manifold3d.Error.NoError:
        raise RuntimeError(f"manifold3d refused the input: {m.status()}")
    return m


def run_peer(case, tmp):
    a = manifold_of(*read_mesh(f"{tmp}/{case}_a.bin"))
    b = manifold_of(*read_mesh(f"{tmp}/{case}_b.bin"))
    out = {}
    for op, fn in (("union", lambda: a + b), ("difference", lambda: a - b)):
        best = None
        for _ in range(3):
            t0 = time.perf_counter()
            r = fn()
            mesh = r.to_mesh64()
            secs = time.perf_counter() - t0
            best = secs if best is None else min(best, secs)
        out[op] = {"seconds": best, "out_tris": int(mesh.tri_verts.shape[0]), "volume": r.volume()}
    return out


def main():
    exe = sys.argv[1]
    extra = sys.argv[2:]
    with tempfile.TemporaryDirectory() as tmp:
        lines = subprocess.run([exe, "--write", tmp, *extra], check=True, capture_output=True, text=True).stdout
        rows = [json.loads(x) for x in lines.splitlines() if x.startswith("{")]
        inputs = {r["case"]: r for r in rows if r["lib"] == "input"}
        ours = {(r["case"], r["op"]): r for r in rows if r["lib"] == "tolvex" and "op" in r}
        peers = {case: run_peer(case, tmp) for case in inputs}

    print(f"{'case':<20} {'op':<10} {'in tris':>8} {'tolvex s':>9} {'manifold s':>10} {'ratio':>6} "
          f"{'tolvex Mtri/s':>13} {'manifold Mtri/s':>15} {'out tris t/m':>15}")
    for case, inp in inputs.items():
        for op in ("union", "difference"):
            o, p = ours.get((case, op)), peers[case][op]
            if o is None:
                print(f"{case:<20} {op:<10} tolvex failed")
                continue
            n = inp["in_tris"]
            print(f"{case:<20} {op:<10} {n:>8} {o['seconds']:>9.3f} {p['seconds']:>10.3f} "
                  f"{o['seconds'] / p['seconds']:>6.2f} {n / o['seconds'] / 1e6:>13.2f} "
                  f"{n / p['seconds'] / 1e6:>15.2f} {o['out_tris']:>7}/{p['out_tris']:<7}")
    print()
    print("volume residue |vol(A u B) - vol(A - B) - vol(B)| / vol(B)  (0 for an exact result;")
    print("the doubles summing the volume leave ~1e-15)")
    for case, inp in inputs.items():
        vb = inp["vol_b"]
        res = []
        for lib, get in (("tolvex", lambda op: ours[(case, op)]["volume"]),
                         ("manifold", lambda op: peers[case][op]["volume"])):
            try:
                res.append(f"{lib} {abs(get('union') - get('difference') - vb) / vb:.2e}")
            except KeyError:
                res.append(f"{lib} n/a")
        print(f"  {case:<20} " + "   ".join(res))


if __name__ == "__main__":
    main()
