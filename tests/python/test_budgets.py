"""Sizes, targets and budgets from Python: long parts mesh, element targets are met with
and without a global size, and requests that would exhaust memory are refused at once,
under a small address-space limit, with the estimate, the memory and the setting to change.
"""

import re
import textwrap

import numpy as np
import pytest

from tolvex._native import Geometry, MeshError, Scope


def box(size=(1, 1, 1), **kw):
    g = Geometry(**kw)
    g.add_solid("box", {"size": size})
    return g


@pytest.mark.parametrize(
    "solid, fields, maxh",
    [
        ("box", {"size": (1000, 1, 1)}, 2.0),
        ("cylinder", {"radius": 1, "height": 100}, 0.5),
    ],
)
def test_long_parts_mesh_and_surface_mesh(solid, fields, maxh):
    g = Geometry(maxh=maxh)
    g.add_solid(solid, fields)
    m = g.mesh({})
    assert m.stats()["n_tets"] > 0
    assert m.stats()["max_edge"] < 2 * maxh
    assert len(g.surface_mesh({}).faces()) > 0


def shape(name):
    g = Geometry()
    if name == "box":
        g.add_solid("box", {"size": (1, 1, 1)})
    elif name == "cylinder":
        g.add_solid("cylinder", {"radius": 0.5, "height": 1})
    else:
        g.add_solid("sphere", {"radius": 0.5})
    return g


@pytest.mark.parametrize("name", ["box", "cylinder", "sphere"])
@pytest.mark.parametrize("target", [1000, 10000, 100000])
def test_element_targets_land_within_six_percent_without_a_global_size(name, target):
    m = shape(name).mesh({"target_elements": target})
    assert abs(m.stats()["n_tets"] / target - 1) < 0.06, m.stats()["n_tets"]


@pytest.mark.parametrize("target", [300, 3000])
def test_triangle_targets_are_met_from_below_as_from_above(target):
    g = shape("cylinder")
    n = len(g.surface_mesh({"target_triangles": target}).faces())
    assert abs(n / target - 1) < 0.06, n
    n = len(g.surface_mesh({"maxh": 0.5, "target_triangles": target}).faces())
    assert abs(n / target - 1) < 0.06, n


@pytest.mark.parametrize(
    "set_size",
    [
        lambda g: g.set_maxh_on(Scope("edge"), 0.01),
        lambda g: g.set_maxh_on(Scope("edge", edge={"kind": "line"}), 0.01),
    ],
    ids=["builder-wide", "on every edge"],
)
def test_the_global_edge_size_grades_like_a_size_on_every_edge(set_size):
    # An edge sampled far finer than the faces beside it leaves needles and flat
    # tetrahedra unless the faces grade towards it.
    m = box(maxh=0.2).mesh({"maxh_edge": 0.01})
    assert m.stats()["n_slivers"] == 0 and m.stats()["min_dihedral_deg"] > 15, m.stats()
    g = box(maxh=0.2)
    set_size(g)
    same = g.mesh({})
    assert np.array_equal(m.points(), same.points())
    assert np.array_equal(m.tets(), same.tets())


# Each request runs in a child whose address space may grow by LIMIT bytes only.
LIMIT = 600 * 2**20
MEMORY = r"[0-9.]+ [MG]B"
REFUSALS = [
    (
        "a tiny global size",
        'g = Geometry(maxh=4e-3); g.add_solid("box", {"size": (1, 1, 1)}); g.mesh({})',
        "MeshError",
        rf"cannot mesh: the sizes ask for about 130 million tetrahedra, about 12 GB, more than the {MEMORY} "
        r"this process can use; raise maxh",
    ),
    (
        "a huge element target",
        'g = Geometry(); g.add_solid("box", {"size": (1, 1, 1)}); g.mesh({"target_elements": 10**8})',
        "MeshError",
        rf"cannot mesh: the sizes ask for about 100 million tetrahedra, about 8.8 GB, more than the {MEMORY} "
        r"this process can use; lower target_elements",
    ),
    (
        "a million segments",
        'Geometry().add_solid("cylinder", {"radius": 1, "height": 1, "segments": 10**6})',
        "ValueError",
        rf"a frustum would make 4000000 triangles, about 40 GB to assemble, more than the {MEMORY} "
        r"this process can use; ask for fewer segments",
    ),
    (
        "twenty thousand segments",
        'Geometry().add_solid("cylinder", {"radius": 1, "height": 1, "segments": 2 * 10**4})',
        "ValueError",
        rf"a frustum would make 80000 triangles, about 800 MB to assemble, more than the {MEMORY} "
        r"this process can use; ask for fewer segments",
    ),
    (
        "a tiny size on one face",
        'g = Geometry(); g.add_solid("box", {"size": (1, 1, 1)}); '
        'g.set_maxh_on(Scope("surf", face={"normal": (0, 0, 1)}), 1e-3); g.mesh({})',
        "MeshError",
        rf"cannot mesh: the sizes ask for about 2.3 million boundary triangles, about 2.4 GB, more than the "
        rf"{MEMORY} this process can use; raise the face, sheet, solid or region sizes",
    ),
    (
        "a tiny size point with little grading",
        'g = Geometry(); g.add_solid("box", {"size": (1, 1, 1)}); '
        'g.add_size_points([(0.5, 0.5, 0.5)], [1e-3]); g.mesh({"grading": 0.02})',
        "MeshError",
        rf"cannot mesh: the sizes ask for about 16 million tetrahedra, about 1.3 GB, more than the {MEMORY} "
        r"this process can use; raise the sizes of the size points or grading",
    ),
    (
        "a tiny global edge size",
        'g = Geometry(maxh=0.2); g.add_solid("box", {"size": (1, 1, 1)}); g.mesh({"maxh_edge": 1e-5})',
        "MeshError",
        rf"cannot mesh: the sizes ask for about 12 million boundary triangles, about 17 GB, more than the "
        rf"{MEMORY} this process can use; raise maxh_edge",
    ),
    (
        "a tiny size on a surface mesh",
        'g = Geometry(); g.add_solid("box", {"size": (1, 1, 1)}); g.surface_mesh({"maxh": 2e-3})',
        "MeshError",
        rf"cannot mesh: the sizes ask for about 3.5 million boundary triangles, about 3.5 GB, more than the "
        rf"{MEMORY} this process can use; raise maxh",
    ),
]


@pytest.mark.parametrize("call, kind, text", [r[1:] for r in REFUSALS], ids=[r[0] for r in REFUSALS])
def test_requests_beyond_the_memory_are_refused_at_once(run_python, call, kind, text):
    code = textwrap.dedent(
        f"""
        import ctypes, resource, time
        from tolvex._native import Geometry, Scope
        # Each thread's malloc arena reserves 64 MB of address space up front; one arena
        # keeps the limit a measure of the memory the request takes.
        ctypes.CDLL(None).mallopt(-8, 1)  # M_ARENA_MAX
        status = open("/proc/self/status").read()
        size = int(next(l for l in status.splitlines() if l.startswith("VmSize")).split()[1]) * 1024
        resource.setrlimit(resource.RLIMIT_AS, (size + {LIMIT}, resource.RLIM_INFINITY))
        t = time.monotonic()
        try:
            {call}
            print("meshed")
        except BaseException as e:
            print(type(e).__name__)
            print(e)
        print(time.monotonic() - t)
        """
    )
    out = run_python(code)
    assert out.returncode == 0, out.stderr
    got_kind, message, seconds = out.stdout.splitlines()
    assert got_kind == kind, message
    assert re.fullmatch(text, message), message
    assert float(seconds) < 5
