#!/usr/bin/env python3
"""Checks saved tolvex meshes by their geometry alone (bench/common/meshcheck.py): every .npz
file of the given folders (or the files given) holds P (points) and T (tets in tolvex's
orientation); one line per file gives the tets, the check's counts, one point where boundary
triangles cross and the check's seconds.

Usage: check_npz.py FOLDER|FILE ... [--json out.jsonl]
--json writes one JSON line per file (its path and the check's record) to the file, anew.
"""
import argparse
import importlib.util
import json
import os

import numpy as np

_spec = importlib.util.spec_from_file_location(
    "meshcheck", os.path.join(os.path.dirname(os.path.abspath(__file__)), "meshcheck.py"))
meshcheck = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(meshcheck)

FAULTS = ("inverted", "flat", "tri3", "same_side", "crossing", "overlap")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("targets", nargs="+", help="folders of .npz files, or files")
    ap.add_argument("--json", help="write every file's record to this file as JSON lines")
    a = ap.parse_args()
    files = []
    for t in a.targets:
        files += sorted(os.path.join(t, f) for f in os.listdir(t) if f.endswith(".npz")) if os.path.isdir(t) else [t]
    out = open(a.json, "w") if a.json else None
    print("%-44s %8s %4s %4s %4s %4s %5s %4s %7s %s" % ("file", "tets", "inv", "flat", "tri3", "same", "cross", "over",
                                                       "check s", "a crossing near"))
    for f in files:
        with np.load(f) as d:
            c = meshcheck.meshcheck(d["P"], d["T"].astype(np.int64), -1)
        at = "(%.4g, %.4g, %.4g)" % tuple(c["crossing_at"]) if c["crossing_at"] else "-"
        print("%-44s %8d %4d %4d %4d %4d %5d %4d %7.2f %s" % (
            os.path.basename(f)[:44], c["tets"], *(c[k] for k in FAULTS), c["check_s"], at), flush=True)
        if out:
            out.write(json.dumps(dict(c, file=f)) + "\n")
            out.flush()
    if out:
        out.close()


if __name__ == "__main__":
    main()
