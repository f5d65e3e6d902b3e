import collections
import collections.abc
import math
import re
import textwrap

import numpy as np
import pytest

import tolvex
from test_contact_layers import assert_sound, region_volumes
from tolvex import _native
from tolvex._native import Geometry

SQUARE = [(0, 0), (1, 0), (1, 1), (0, 1)]
RING = [(1, 0), (2, 0), (2, 1)]
TETRA = [(0, 0, 0), (1, 0, 0), (0, 1, 0), (0, 0, 1)]
TETRA_TRIS = [(0, 2, 1), (0, 1, 3), (1, 2, 3), (0, 3, 2)]
BOX = {"size": (1, 1, 1)}
RECT = {"corner": (0, 0, 0), "u": (1, 0, 0), "v": (0, 1, 0)}

MESH_KEYS = [
    "maxh", "max_points", "grading", "cells_across", "tol_edge", "tol_surf",
    "maxh_edge", "maxh_surf", "maxh_vol", "target_elements", "min_h_surf",
]
SURFACE_KEYS = ["maxh", "grading", "tol_edge", "tol_surf", "maxh_edge", "maxh_surf", "maxh_vol", "target_triangles"]


def check(run_python, code):
    out = run_python(textwrap.dedent(code))
    assert out.returncode == 0, out.stderr
    return out


def raises(exc, text, call):
    """Runs call and checks the exception's exact class and message."""
    with pytest.raises(BaseException) as caught:
        call()
    assert type(caught.value) is exc, caught.value
    assert str(caught.value) == text


class AddsASolid:
    """A number whose float conversion adds a solid to the builder it was given."""

    def __init__(self, g):
        self.g = g

    def __float__(self):
        self.g.add_solid("box", BOX)
        return 0.5


class AbsentEdge(collections.abc.Mapping):
    """A profile edge mapping that names the arc variant but cannot give its value."""

    def __iter__(self):
        return iter(["arc"])

    def __len__(self):
        return 1

    def __getitem__(self, key):
        raise KeyError(key)


class Unconvertible:
    """A value whose own float and index conversions raise."""

    def __float__(self):
        raise ArithmeticError("no number in here")

    def __index__(self):
        raise ArithmeticError("no number in here")


def unknown_field(key, names):
    return f"unknown field `{key}`, expected one of " + ", ".join(f"`{n}`" for n in names)


# Construction and the global size.


@pytest.mark.parametrize(
    "args, kwargs, maxh",
    [((), {}, None), ((2,), {}, 2.0), ((None, 0.3), {}, None), ((), {"maxh": 1.5, "grading": 0.2}, 1.5),
     ((np.float64(0.25),), {}, 0.25)],
)
def test_the_constructor_takes_a_size_and_a_grading_by_position_or_name(args, kwargs, maxh):
    g = Geometry(*args, **kwargs)
    assert g.maxh == maxh and (maxh is None or type(g.maxh) is float)


@pytest.mark.parametrize(
    "grading, opts, method",
    [(math.nan, {}, "mesh"), (None, {"grading": math.nan}, "mesh"), (0.3, {"grading": math.nan}, "surface_mesh")],
)
def test_a_nan_grading_is_taken_and_grades_as_0_5(grading, opts, method):
    def run(grading, opts):
        g = Geometry(0.5, grading)
        g.add_solid("box", BOX)
        g.add_size_points([(0.5, 0.5, 0.5)], [0.1])
        m = getattr(g, method)(opts)
        return m.points(), m.faces()

    for got, want in zip(run(grading, opts), run(0.5, {})):
        np.testing.assert_array_equal(got, want)


@pytest.mark.parametrize(
    "kwargs, name",
    [({"maxh": "1"}, "maxh"), ({"grading": "x"}, "grading"), ({"maxh": 1, "grading": [0.5]}, "grading")],
)
def test_a_constructor_argument_that_is_no_number_names_itself(kwargs, name):
    with pytest.raises(TypeError, match=f"^argument '{name}': "):
        Geometry(**kwargs)


def test_the_constructor_refuses_surplus_and_unknown_arguments():
    for call in (lambda: Geometry(1, 2, 3), lambda: Geometry(size=1)):
        with pytest.raises(TypeError):
            call()


def test_maxh_is_written_as_a_float_and_never_unset_or_deleted():
    g = Geometry()
    g.maxh = 3
    assert g.maxh == 3.0 and type(g.maxh) is float
    for value in (None, "2"):
        with pytest.raises(TypeError, match="^argument 'h': must be real number"):
            g.maxh = value
    raises(AttributeError, "can't delete attribute", lambda: delattr(g, "maxh"))
    assert g.maxh == 3.0


@pytest.mark.parametrize("cls", [Geometry, _native.PyMesh])
def test_the_classes_cannot_be_subclassed_and_carry_no_instance_dict(cls):
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
    assert cls.__module__ == "tolvex._native"
    assert "__dict__" not in dir(cls) and "__weakref__" not in dir(cls)


def test_a_mesh_result_has_no_constructor():
    raises(TypeError, "No constructor defined for PyMesh", _native.PyMesh)


def test_the_docstrings_follow_the_text_signatures():
    assert Geometry.__doc__.startswith("The geometry builder (`tolvex::Geometry`).")
    assert "`None` argument takes the default" in Geometry.__doc__
    assert Geometry.__text_signature__ == "(maxh=None, grading=None)"
    assert Geometry.mesh.__text_signature__ == "($self, opts)"
    assert Geometry.mesh.__doc__.startswith("A volume mesh; `opts` holds the `tolvex::MeshOptions` by name,")
    assert Geometry.add_solid.__doc__.startswith("A solid of kind `kind` (see `tolvex::shapes::Shape::of_kind`)")
    assert Geometry.add_sheet.__doc__ == (
        "A sheet of kind `kind` (see `tolvex::shapes::Sheet::of_kind`)\nfrom its fields by name.")


# Solids and sheets.


def test_solids_take_the_next_region_and_voids_region_zero():
    g = Geometry()
    assert g.add_solid("box", BOX) == (1, 0)
    assert g.add_solid("box", BOX, void=True) == (0, 1)
    assert g.add_solid("box", BOX, None, False) == (2, 2)
    assert g.add_solid(kind="box", fields=BOX, maxh=0.5, void=np.bool_(False)) == (3, 3)


def test_sheets_count_from_zero_and_keep_their_tag():
    g = Geometry()
    assert g.add_sheet("rect", RECT, 7) == (0, 7)
    assert g.add_sheet("disc", {"radius": 1}, tag=4294967295, maxh=0.5) == (1, 4294967295)


@pytest.mark.parametrize(
    "call, exc, text",
    [
        # Argument types, converted in order before the fields are read: a bad maxh is
        # reported although the kind is unknown too.
        (lambda g: g.add_solid("Box", {}, maxh="s"), TypeError, "argument 'maxh': must be real number, not str"),
        (lambda g: g.add_solid("box", BOX, void=1), TypeError,
         "argument 'void': 'int' object cannot be converted to 'bool'"),
        (lambda g: g.add_solid(3, BOX), TypeError, "argument 'kind': 'int' object cannot be converted to 'str'"),
        (lambda g: g.add_solid("box", [("size", (1, 1, 1))]), TypeError,
         "argument 'fields': 'list' object cannot be converted to 'dict'"),
        (lambda g: g.add_solid("box", collections.OrderedDict(BOX), void=None), TypeError,
         "argument 'void': 'NoneType' object cannot be converted to 'bool'"),
        (lambda g: g.add_sheet("rect", RECT, -1), OverflowError, "out of range integral type conversion attempted"),
        (lambda g: g.add_sheet("rect", RECT, 2**32), OverflowError, "out of range integral type conversion attempted"),
        (lambda g: g.add_sheet("rect", RECT, 1.0), TypeError,
         "argument 'tag': 'float' object cannot be interpreted as an integer"),
        (lambda g: g.add_sheet("rect", RECT, 1, maxh="x"), TypeError, "argument 'maxh': must be real number, not str"),
        # The records' own messages, as ValueError.
        (lambda g: g.add_solid("Box", BOX), ValueError, 'unknown shape "Box"'),
        (lambda g: g.add_solid("box", {}), ValueError, "box: missing field `size`"),
        (lambda g: g.add_solid("box", {"size": (1, 1)}), ValueError, "box: expected sequence of length 3, got 2"),
        (lambda g: g.add_solid("box", {"size": np.ones(3)}), ValueError,
         "box: unexpected type: 'ndarray' object cannot be converted to 'Sequence'"),
        (lambda g: g.add_solid("box", {"pos": 1, "size": (1, 1)}), ValueError,
         "box: unknown field `pos`, expected `size` or `position`"),
        (lambda g: g.add_solid("box", {1: 2}), ValueError, "box: dict keys must have type str"),
        # A sequence that cannot give its items fails as a value that does not convert.
        (lambda g: g.add_solid("sweep", {"path": memoryview(np.zeros((2, 3))), "radius": 0.1}), ValueError,
         "sweep: NotImplementedError: multi-dimensional sub-views are not implemented"),
        (lambda g: g.add_solid("revolve", {"points": RING, "edges": [AbsentEdge()] * 3}), ValueError,
         "revolve: KeyError: 'arc'"),
        (lambda g: g.add_solid("cylinder", {"radius": 1, "height": 1, "segments": 24.0}), ValueError,
         "cylinder: TypeError: 'float' object cannot be interpreted as an integer"),
        (lambda g: g.add_solid("cylinder", {"radius": 1, "height": 1, "segments": -1}), ValueError,
         "cylinder: OverflowError: can't convert negative int to unsigned"),
        (lambda g: g.add_sheet("disc", {"radius": 1, "axis": (0, 0, 0)}, 1), ValueError, "axis must be nonzero"),
        # Where a builder only asserts, the range error names the kind, the field and the rule.
        (lambda g: g.add_solid("sphere", {"radius": -1}), ValueError, "sphere: `radius` must be positive, got -1"),
        (lambda g: g.add_sheet("disc", {"radius": 1, "segments": 2}, 1), ValueError,
         "disc: `segments` must be at least 3, got 2"),
        # Rings that are not simple, named with the ring and the point.
        (lambda g: g.add_solid("prism", {"points": [(0, 0), (1, 0), (1, 1), (1, 0), (0, 1)], "height": 1}),
         ValueError, "prism: `points` repeats its point 1 (1, 0) as point 3"),
        (lambda g: g.add_solid("prism", {"points": SQUARE, "holes": [[(2, 2), (3, 2), (3, 3)]], "height": 1}),
         ValueError, "prism: `holes[0]` is not inside `points`: its point 0 (2, 2) lies outside"),
        # A triangle solid closes as an imported file must.
        (lambda g: g.add_solid("triangles", {"verts": TETRA, "tris": TETRA_TRIS + [(1, 2, 3)]}), ValueError,
         "triangles: surface not closed: facet 4 duplicates facet 2"),
    ],
)
def test_adding_refuses_what_does_not_convert_and_changes_nothing(call, exc, text):
    g = Geometry()
    raises(exc, text, lambda: call(g))
    # Nothing was added: the next solid and sheet still come first.
    assert g.add_solid("box", BOX) == (1, 0)
    assert g.add_sheet("rect", RECT, 0) == (0, 0)


@pytest.mark.parametrize(
    "kind, fields, text",
    [
        ("rect", {"corner": (0, 0, 0), "u": (1, 0, 0), "v": (2, 0, 0)},
         "rect: `u` and `v` must not be parallel, got [1.0, 0.0, 0.0] and [2.0, 0.0, 0.0]"),
        ("rect", {"corner": (0, 0, 0), "u": (1, 0, 0), "v": (-1, 0, 0)},
         "rect: `u` and `v` must not be parallel, got [1.0, 0.0, 0.0] and [-1.0, 0.0, 0.0]"),
        ("rect", {"corner": (0, 0, 0), "u": (1, 0, 0), "v": (0, 0, 0)}, "rect: `v` must be nonzero, got [0.0, 0.0, 0.0]"),
        # Sides that round away beside a far corner.
        ("rect", {"corner": (1e20, 0, 0), "u": (1, 0, 0), "v": (0, 1, 0)},
         "rect: `u` and `v` span no area at `corner` [1e20, 0.0, 0.0], got [1.0, 0.0, 0.0] and [0.0, 1.0, 0.0]"),
        ("disc", {"radius": 0}, "disc: `radius` must be nonzero, got 0"),
        ("disc", {"radius": 1e-30, "center": (1, 0, 0)}, "disc: `radius` spans no area at `center` [1.0, 0.0, 0.0], got 1e-30"),
        ("polygon", {"points": [(0, 0), (1, 0), (2, 0)]}, "polygon: `points` encloses no area"),
        ("polygon", {"points": [(1, 1)] * 3}, "polygon: `points` encloses no area"),
        ("polygon", {"points": SQUARE, "holes": [SQUARE]}, "polygon: `holes` leave no area of `points`"),
        ("polygon", {"points": SQUARE, "position": (1e20, 0, 0)},
         "polygon: `points` spans no area at `position` [1e20, 0.0, 0.0]"),
        ("nurbs", {"ctrl": [[(0, 0, 0)] * 2] * 2, "degree": (1, 1)}, "nurbs: `ctrl` spans no area"),
        ("nurbs", {"ctrl": [[(0, 0, 0), (1, 0, 0)]] * 2, "degree": (1, 1)}, "nurbs: `ctrl` spans no area"),
    ],
)
def test_a_sheet_without_area_is_refused_naming_its_field_and_the_model_still_meshes(kind, fields, text):
    g = Geometry(maxh=0.5)
    g.add_solid("box", {"size": (1, 1, 1), "position": (-0.5, -0.5, -0.5)})
    raises(ValueError, text, lambda: g.add_sheet(kind, fields, 7))
    assert g.topology().faces() and g.mesh({}).stats()["n_tets"] > 0
    assert g.surface_mesh({}).stats()["n_faces"] > 0


@pytest.mark.parametrize(
    "fields",
    [
        # Sequences of any kind and numbers of any kind that convert.
        {"size": [np.float64(1), np.int64(2), 3], "position": range(3)},
        {"size": collections.deque([1.0, 1.0, 1.0])},
        {"size": (True, 1, 1)},
    ],
)
def test_field_values_convert_as_the_interpreter_converts_them(fields):
    assert Geometry().add_solid("box", fields) == (1, 0)


@pytest.mark.parametrize(
    "tris",
    [
        TETRA_TRIS + [(0, 0, 1)],
        # A triangle whose corners lie on one line, at the middle of the edge (0, 1).
        TETRA_TRIS + [(0, 4, 1)],
    ],
)
def test_a_triangle_solid_drops_triangles_without_area(tris):
    g = Geometry(maxh=0.5)
    assert g.add_solid("triangles", {"verts": TETRA + [(0.5, 0, 0)], "tris": tris}) == (1, 0)
    m = g.mesh({})
    assert_sound(m)
    assert region_volumes(m) == {1: pytest.approx(1 / 6)}


def test_a_container_that_holds_itself_is_refused_not_followed():
    path = [(0, 0, 0)]
    path.append(path)
    with pytest.raises(RecursionError):
        Geometry().add_solid("sweep", {"path": path, "radius": 0.1})


# Option dictionaries.


@pytest.mark.parametrize(
    "method, opts, exc, text",
    [
        ("mesh", {"Maxh": 1}, ValueError, unknown_field("Maxh", MESH_KEYS)),
        ("surface_mesh", {"max_points": 5}, ValueError, unknown_field("max_points", SURFACE_KEYS)),
        # A value that does not convert: the conversion error's class name and message.
        ("mesh", {"maxh": "0.1"}, ValueError, "TypeError: must be real number, not str"),
        ("mesh", {"min_h_surf": None}, ValueError, "TypeError: must be real number, not NoneType"),
        ("mesh", {"max_points": -1}, ValueError, "OverflowError: can't convert negative int to unsigned"),
        ("mesh", {"max_points": 10.0}, ValueError, "TypeError: 'float' object cannot be interpreted as an integer"),
        ("surface_mesh", {"target_triangles": np.int64(-3)}, ValueError,
         "OverflowError: can't convert negative int to unsigned"),
        ("surface_mesh", {"target_triangles": 2**70}, ValueError, "OverflowError: int too big to convert"),
        ("mesh", {"cells_across": [3]}, ValueError, "TypeError: must be real number, not list"),
        # The reason raised inside a value's own conversion: its own, or a use of the
        # builder that the meshing call holds.
        ("mesh", {"tol_surf": Unconvertible()}, ValueError, "ArithmeticError: no number in here"),
        ("mesh", lambda g: {"grading": AddsASolid(g)}, ValueError, "RuntimeError: Already borrowed"),
        ("mesh", {("maxh",): 1}, ValueError, "dict keys must have type str"),
        # The first failing key in dict order decides.
        ("mesh", {"grading": "x", "Maxh": 1}, ValueError, "TypeError: must be real number, not str"),
        ("mesh", [("maxh", 1)], TypeError, "argument 'opts': 'list' object cannot be converted to 'dict'"),
        ("mesh", None, TypeError, "argument 'opts': 'NoneType' object cannot be converted to 'dict'"),
    ],
)
def test_option_dictionaries_are_read_by_key_with_exact_texts(method, opts, exc, text):
    g = Geometry()
    g.add_solid("box", BOX)
    if not hasattr(g, method):
        pytest.skip(f"Geometry has no {method} yet")
    raises(exc, text, lambda: getattr(g, method)(opts(g) if callable(opts) else opts))


def test_mesh_needs_its_argument():
    with pytest.raises(TypeError):
        Geometry().mesh()


# Threads and the interpreter lock.

# The meshing thread's live log lines go into a pipe that is full, so its first line holds
# it inside the library (the interpreter lock released, the builder borrowed) until the
# pipe is drained: the other thread meets the builder in that state every time.
HELD_IN_MESH = """
    import os, threading, time
    os.environ.pop("TOLVEX_LOG", None)
    from tolvex import _native
    g = _native.Geometry(maxh=0.5)
    g.add_solid("box", {"size": (1, 1, 1)})
    read_end, write_end = os.pipe()
    saved = os.dup(2)
    os.dup2(write_end, 2)
    os.set_blocking(2, False)
    try:
        while True:
            os.write(2, b"x" * 512)
    except BlockingIOError:
        pass
    os.set_blocking(2, True)
    _native.set_log_level("info")

    def mesh():
        try:
            g.mesh({})
        except _native.MeshError:
            pass

    thread = threading.Thread(target=mesh)
    thread.start()
    # Writing the size it already has is refused once the meshing call holds the builder.
    seen = None
    for _ in range(100000):
        try:
            g.maxh = 0.5
        except RuntimeError as e:
            seen = str(e)
            break
        time.sleep(0.001)
    results = [seen, g.maxh]
    try:
        results.append(g.add_solid("box", {"size": (1, 1, 1)}))
    except RuntimeError as e:
        results.append(str(e))

    def drain():
        while os.read(read_end, 65536):
            pass

    drainer = threading.Thread(target=drain)
    drainer.start()
    thread.join()
    os.dup2(saved, 2)
    os.close(write_end)
    drainer.join()
    print(results)
    # Once the call is over the builder changes again.
    print(g.add_solid("box", {"size": (1, 1, 1)}))
"""


def test_while_one_thread_meshes_another_reads_the_builder_but_cannot_change_it(run_python):
    out = check(run_python, HELD_IN_MESH)
    assert out.stdout.splitlines() == ["['Already borrowed', 0.5, 'Already borrowed']", "(2, 1)"]


LIVE_LINE = re.compile(r"^\[ *\d+\.\d{3}s  INFO assemble\.total\] \d+\.\d{3}s$", re.M)


@pytest.mark.parametrize("level, printed", [("info", True), ("debug", True), ("error", False), (None, False)])
def test_set_log_level_decides_whether_a_meshing_call_prints_live(run_python, level, printed):
    out = check(
        run_python,
        f"""
        import os
        os.environ.pop("TOLVEX_LOG", None)
        from tolvex import _native
        _native.set_log_level({level!r})
        g = _native.Geometry()
        g.add_solid("box", {{"size": (1, 1, 1)}})
        try:
            g.mesh({{"maxh": 0.5}})
        except _native.MeshError:
            pass
        """,
    )
    assert bool(LIVE_LINE.search(out.stderr)) == printed, out.stderr


def test_tolvex_log_prints_the_assembly_behind_topology_live(run_python):
    # Set before the library loads and never through a meshing call: the assembly that a
    # first look at the model runs (Geometry.topology) is a long stage of its own.
    out = check(
        run_python,
        """
        import os
        os.environ["TOLVEX_LOG"] = "info"
        from tolvex import _native
        g = _native.Geometry()
        g.add_solid("box", {"size": (1, 1, 1)})
        g.add_solid("sphere", {"position": (1, 1, 1), "radius": 0.5})
        g.topology()
        """,
    )
    assert re.search(r"^\[ *\d+\.\d{3}s  INFO assemble\.arrange\] \d+\.\d{3}s$", out.stderr, re.M), out.stderr


# Errors from the library through the real entry points.


def test_running_out_of_memory_inside_a_call_is_memory_error_and_changes_nothing(run_python):
    # A solid too large for the memory is refused before it is built; memory that runs out
    # in assembling one that was built is a MemoryError, after which the builder goes on.
    out = check(
        run_python,
        """
        import resource
        from tolvex import _native
        g = _native.Geometry()
        status = open("/proc/self/status").read()
        size = int(next(l for l in status.splitlines() if l.startswith("VmSize")).split()[1]) * 1024
        print(g.add_solid("icosphere", {"radius": 1, "subdivisions": 6}))
        resource.setrlimit(resource.RLIMIT_AS, (size + 64 * 2**20, resource.RLIM_INFINITY))
        try:
            g.add_solid("icosphere", {"radius": 1, "subdivisions": 9})
        except ValueError:
            print("ValueError")
        try:
            g.topology()
        except MemoryError as e:
            print("MemoryError:", e)
        resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
        print(g.add_solid("box", {"size": (1, 1, 1)}))
        """,
    )
    assert out.stdout.splitlines() == [
        "(1, 0)",
        "ValueError",
        "MemoryError: memory ran out in assembling the model, whose solids and sheets hold 81920 triangles; "
        "build them with fewer segments or rows",
        "(2, 1)",
    ]


def test_a_meshing_failure_is_the_module_s_mesh_error_with_the_mesher_s_text(native_testing):
    g = Geometry()
    g.add_solid("box", BOX)
    with pytest.raises(ValueError) as caught:
        native_testing.stand_in_mesh(g, {"max_points": 13})
    assert type(caught.value) is _native.MeshError is tolvex.MeshError
    assert str(caught.value) == "cannot mesh region 1: the stand-in was told to fail"
    # The builder is usable again.
    assert g.add_solid("box", BOX) == (2, 1)


def test_invalid_settings_of_a_meshing_call_are_value_errors():
    g = Geometry()
    g.add_solid("box", BOX)
    raises(ValueError, "maxh must be a positive finite size, got 0", lambda: g.mesh({"maxh": 0}))


def test_a_ring_closed_by_repeating_its_first_point_is_the_closed_ring():
    """Many exporters close a ring by repeating its first point; it meshed to a panic."""
    g = Geometry(maxh=0.5)
    assert g.add_solid("prism", {"points": SQUARE + [(0, 0)], "holes": [[(0.25, 0.25), (0.5, 0.25), (0.5, 0.5),
                                                                          (0.25, 0.25)]], "height": 1}) == (1, 0)
    tets = g.mesh({}).stats()["n_tets"]
    closed = Geometry(maxh=0.5)
    closed.add_solid("prism", {"points": SQUARE, "holes": [[(0.25, 0.25), (0.5, 0.25), (0.5, 0.5)]], "height": 1})
    assert tets == closed.mesh({}).stats()["n_tets"] > 0
