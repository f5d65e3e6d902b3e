import errno
import os

import pytest

from tolvex import _native


@pytest.mark.parametrize(
    "kind, message, raised, text",
    [
        ("invalid", b"maxh must be positive", ValueError, "maxh must be positive"),
        ("mesh", b"cannot mesh region 2: its boundary is open", _native.MeshError, None),
        ("io", b"unexpected end of file", OSError, None),
        # A message quoting a byte of a user's file that is not UTF-8 keeps its text.
        ("invalid", b"unknown entity \xff at byte 12", ValueError, "unknown entity \ufffd at byte 12"),
    ],
)
def test_library_errors_become_their_python_exceptions(native_testing, kind, message, raised, text):
    with pytest.raises(raised) as caught:
        native_testing.fail(kind, message)
    assert type(caught.value) is raised
    assert caught.value.args == (text if text is not None else message.decode(),)
    if raised is OSError:
        assert caught.value.errno is None and caught.value.filename is None


def test_mesh_error_is_caught_as_value_error(native_testing):
    with pytest.raises(ValueError) as caught:
        native_testing.fail("mesh", b"cannot mesh region 1: the surface mesh is not closed")
    assert type(caught.value) is _native.MeshError
    assert str(caught.value) == "cannot mesh region 1: the surface mesh is not closed"


@pytest.mark.parametrize(
    "path, number",
    [("/nonexistent-tolvex-dir/model.step", errno.ENOENT), ("/etc/hostname/inside", errno.ENOTDIR)],
)
def test_a_system_file_error_carries_the_system_text_and_no_errno(native_testing, path, number):
    if number == errno.ENOTDIR and not os.path.isfile("/etc/hostname"):
        pytest.skip("needs a plain file at /etc/hostname")
    with pytest.raises(OSError) as caught:
        native_testing.open_file(path)
    assert type(caught.value) is OSError
    assert str(caught.value) == f"{os.strerror(number)} (os error {number})"
    assert caught.value.errno is None and caught.value.filename is None


def test_exhausted_memory_is_memory_error(native_testing):
    with pytest.raises(MemoryError):
        native_testing.exhaust_memory()


def test_a_panic_is_reported_and_escapes_except_exception(native_testing, capfd):
    caught = None
    try:
        native_testing.panic("edge 7 has no twin")
    except Exception:
        pytest.fail("a panic must not be caught as Exception")
    except BaseException as e:
        caught = e
    panic = type(caught)
    assert issubclass(panic, BaseException) and not issubclass(panic, Exception)
    assert str(caught) == "edge 7 has no twin"
    assert not hasattr(_native, panic.__name__)
    assert "panicked in tolvex:\nedge 7 has no twin\n" in capfd.readouterr().err
    # The process goes on: the next call works.
    assert _native.set_log_level(None) is None


@pytest.mark.parametrize(
    "held, wanted, text",
    [
        ("shared", "exclusive", "Already borrowed"),
        ("exclusive", "exclusive", "Already borrowed"),
        ("exclusive", "shared", "Already mutably borrowed"),
        ("shared", "shared", None),
    ],
)
def test_borrow_conflicts_are_runtime_errors(native_testing, held, wanted, text):
    if text is None:
        assert native_testing.borrow_twice(held, wanted) is None
        return
    with pytest.raises(RuntimeError) as caught:
        native_testing.borrow_twice(held, wanted)
    assert type(caught.value) is RuntimeError and str(caught.value) == text


def test_mesh_error_made_by_the_first_raise_is_the_module_s_class(native_testing, run_python):
    out = run_python(
        "import native_testing\n"
        "try:\n"
        "    native_testing.load().fail('mesh', b'cannot mesh')\n"
        "except ValueError as e:\n"
        "    raised = type(e)\n"
        "import tolvex\n"
        "print(raised is tolvex._native.MeshError is tolvex.MeshError)\n"
    )
    assert out.returncode == 0, out.stderr
    assert out.stdout.split() == ["True"]


# Values outside a builder's domain reach the caller as ValueError with the builder's own
# words and in the builder's order of checks (a row with two faults shows which comes
# first); "revolve: " stands before the revolve builder's words, the angle in radians.
# Where a builder would only assert, the text names the kind, the field and the rule.

HELIX = {"radius": 1, "pitch": 1, "turns": 1, "wire_radius": 0.1}
NAN = float("nan")
TETRA_TRIS = [(0, 2, 1), (0, 1, 3), (1, 2, 3), (0, 3, 2)]
RING = [(1, 0), (2, 0), (2, 1)]
SEGMENT = [(0, 0, 0), (1, 0, 0)]


@pytest.mark.parametrize(
    "kind, fields, text",
    [
        ("box", {"size": (1, 0, 1)}, "box must have positive extent"),
        ("cylinder", {"radius": -1, "height": 1, "axis": (0, 0, 0)}, "axis must be nonzero"),
        ("cylinder", {"radius": 1, "height": 0}, "axis must be nonzero"),
        ("torus", {"major_radius": 1, "minor_radius": 2, "axis": (0, 0, 0)}, "axis must be nonzero"),
        ("naca0012", {"chord": 1, "span": -1, "span_axis": (0, 0, 0)}, "axis must be nonzero"),
        ("disc", {"radius": 1, "axis": (0, 0, 0), "segments": 2}, "axis must be nonzero"),
        ("cylinder", {"radius": -1, "height": 1, "segments": 2}, "need at least 3 segments"),
        ("cone", {"r1": 0, "r2": 1, "height": 1}, "radii must be positive (top may be 0)"),
        ("cone", {"r1": 1, "r2": -1, "height": 1, "uniform": True, "rows": 0}, "need >= 3 segments and >= 1 row"),
        ("torus", {"major_radius": 1, "minor_radius": 1, "tube_segments": 2}, "torus needs >= 3 segments per ring"),
        ("torus", {"major_radius": 1, "minor_radius": 1}, "torus needs 0 < minor_radius < major_radius"),
        ("wedge", {"size": (1, 0, 1), "top_x": 5}, "wedge must have positive extent"),
        ("wedge", {"size": (1, 1, 1), "top_x": 1.5}, "top_x must lie in [0, dx]"),
        ("naca0012", {"chord": 1, "span": 1, "n_seg": 1}, "need at least 2 segments"),
        ("naca0012", {"chord": 1, "span": -1, "n_seg": 1}, "extrusion frame must be right-handed"),
        ("prism", {"points": [(0, 0), (1, 0), (2, 0)], "height": -1},
         "extrusion frame must be right-handed: (u x v) . h > 0"),
        ("prism", {"points": [(0, 0), (1, 0), (2, 0)], "height": 1}, "degenerate polygon ring"),
        ("polygon", {"points": [(0, 0), (1, 0)]}, "planar facet needs at least 3 vertices"),
        ("polygon", {"points": [(0, 0), (4, 0), (0, 4)], "holes": [[(1, 1), (2, 1)]]},
         "hole loop needs at least 3 vertices"),
        ("sweep", {"path": [(0, 0, 0)], "radius": 0}, "pipe path needs at least 2 points"),
        ("loft", {"profile_a": [(0, 0, 0), (1, 0, 0), (0, 1, 0)], "profile_b": [(0, 0, 1), (1, 0, 1)]},
         "loft profiles need the same vertex count (>= 3)"),
        ("triangles", {"verts": [], "tris": []}, "mesh_solid needs at least one triangle"),
        ("revolve", {"points": RING, "edges": ["line"]},
         "revolve: a revolve profile needs at least 2 vertices, one edge each"),
        ("revolve", {"points": [(1, 0), (-1, 0), (2, 1)], "angle": 400},
         "revolve: a revolve profile must stay in r >= 0"),
        ("revolve", {"points": RING, "angle": 400, "axis": (0, 0, 0)},
         "revolve: revolve angle 6.981317007977318 is not in (0, 2 pi]"),
        ("revolve", {"points": RING, "axis": (0, 0, 0)}, "revolve: revolve axis must be nonzero"),
        # What the builders would only assert on.
        ("sphere", {"radius": -1}, "sphere: `radius` must be positive, got -1"),
        ("icosphere", {"radius": 0}, "icosphere: `radius` must be positive, got 0"),
        ("cylinder", {"radius": -1, "height": 1, "uniform": True}, "cylinder: `radius` must be positive, got -1"),
        ("disc", {"radius": 1, "segments": 2}, "disc: `segments` must be at least 3, got 2"),
        ("naca0012", {"chord": 1, "span": -1, "n_per_side": 3}, "naca0012: `n_per_side` must be at least 4, got 3"),
        ("sweep", {"path": SEGMENT, "radius": 0, "segments": 2}, "sweep: `radius` must be positive, got 0"),
        ("sweep", {"path": SEGMENT, "radius": 1, "segments": 2}, "sweep: `segments` must be at least 3, got 2"),
        ("helix", {**HELIX, "turns": 0, "points_per_turn": 4}, "helix: `turns` must be positive, got 0"),
        ("helix", {**HELIX, "points_per_turn": 4, "wire_radius": 0},
         "helix: `points_per_turn` must be at least 8, got 4"),
        ("helix", {**HELIX, "wire_radius": 0, "segments": 2}, "helix: `wire_radius` must be positive, got 0"),
        ("helix", {**HELIX, "segments": 2}, "helix: `segments` must be at least 3, got 2"),
        # A NaN fails the comparisons of these checks as any value outside them does.
        ("box", {"size": (1, NAN, 1)}, "box must have positive extent"),
        ("box", {"size": (1, 1, 1), "position": (0, 0, NAN)}, "box must have positive extent"),
        ("cylinder", {"radius": NAN, "height": 1}, "radii must be positive (top may be 0)"),
        ("cylinder", {"radius": 1, "height": 1, "axis": (NAN, 0, 1)}, "axis must be nonzero"),
        ("wedge", {"size": (1, 1, 1), "top_x": NAN}, "top_x must lie in [0, dx]"),
        ("torus", {"major_radius": 2, "minor_radius": NAN}, "torus needs 0 < minor_radius < major_radius"),
        ("revolve", {"points": RING, "angle": NAN}, "revolve: revolve angle NaN is not in (0, 2 pi]"),
        ("revolve", {"points": [(1, 0), (2, NAN), (2, 1)]}, "revolve: a revolve profile must stay in r >= 0"),
        ("revolve", {"points": RING, "edges": ["line", {"arc": NAN}, "line"]},
         "revolve: profile edge 1: bulge NaN is not finite"),
        ("sphere", {"radius": NAN}, "sphere: `radius` must be positive, got NaN"),
        ("triangles", {"verts": [(0, 0, 0), (1, 0, 0), (0, NAN, 0), (0, 0, 1)], "tris": TETRA_TRIS},
         "degenerate mesh_solid (zero volume)"),
        # A square given twice, once each way round, encloses nothing.
        ("triangles", {"verts": [(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0)],
                       "tris": [(0, 1, 2), (0, 2, 3), (0, 2, 1), (0, 3, 2)]}, "degenerate mesh_solid (zero volume)"),
    ],
)
def test_builders_refuse_in_their_own_words_and_order(kind, fields, text):
    g = _native.Geometry()
    sheet = kind in ("disc", "polygon")
    with pytest.raises(ValueError) as caught:
        g.add_sheet(kind, fields, 1) if sheet else g.add_solid(kind, fields)
    assert type(caught.value) is ValueError and str(caught.value) == text
    # Nothing was added.
    assert g.add_sheet("rect", {"corner": (0, 0, 0), "u": (1, 0, 0), "v": (0, 1, 0)}, 1) == (0, 1)
    assert g.add_solid("box", {"size": (1, 1, 1)}) == (1, 0)
