import textwrap

import pytest

import tolvex
from tolvex import _native

# The items the module registers, in registration order; the classes and the other
# functions join this list where they are built.
REGISTERED = [
    "MeshError", "Geometry", "Scope", "PyTopology", "PyMesh", "PySurfaceMesh", "load_msh", "polygon_union",
    "dorfler_mark", "set_log_level",
]

# What the importer itself puts on an extension module.
IMPORT_ATTRIBUTES = {"__name__", "__doc__", "__package__", "__loader__", "__spec__", "__file__"}


def check(run_python, code):
    out = run_python(textwrap.dedent(code))
    assert out.returncode == 0, out.stderr
    return out


def test_module_holds_its_registered_items_and_nothing_else():
    assert _native.__all__ == REGISTERED
    assert set(vars(_native)) == IMPORT_ATTRIBUTES | {"__all__"} | set(REGISTERED)
    assert _native.__doc__ == ""
    assert _native.__name__ == "tolvex._native"


def test_mesh_error_is_a_value_error_named_in_the_package():
    err = _native.MeshError
    assert issubclass(err, ValueError)
    assert err.__module__ == "tolvex"
    assert err.__name__ == "MeshError"
    assert err.__doc__ == "A geometry the mesher cannot mesh; the message says where and what to repair."
    assert tolvex.MeshError is err
    with pytest.raises(ValueError):
        raise err("cannot mesh")


@pytest.mark.parametrize("level", [None, "WARN", " info ", "yes", "verbose", "debug"])
def test_set_log_level_accepts_words_and_none(level):
    assert _native.set_log_level(level) is None
    assert _native.set_log_level() is None
    assert _native.set_log_level(level=level) is None


def test_set_log_level_refuses_other_types_naming_the_argument():
    with pytest.raises(TypeError, match="argument 'level'"):
        _native.set_log_level(3)


def test_a_second_import_returns_the_same_module(run_python):
    out = check(
        run_python,
        """
        import sys
        import tolvex, tolvex._native as first
        del sys.modules["tolvex._native"]
        import tolvex._native as second
        # Dropping the package as well brings the package back around the same module.
        del sys.modules["tolvex"], sys.modules["tolvex._native"]
        import tolvex as again
        print(first is second, again._native is first, second.__all__ == first.__all__)
        """,
    )
    assert out.stdout.split() == ["True", "True", "True"]


def test_an_import_from_a_sub_interpreter_raises_import_error(run_python):
    out = check(
        run_python,
        """
        import tolvex
        sub = '''
        try:
            import tolvex._native
            print("imported", flush=True)
        except ImportError as e:
            print("ImportError", e, flush=True)
        '''
        try:
            import _testcapi
            run = _testcapi.run_in_subinterp
        except ImportError:
            try:
                import _xxsubinterpreters as interpreters
            except ImportError:
                print("no sub-interpreters")
                raise SystemExit
            def run(code):
                interpreters.run_string(interpreters.create(), code)
        run(sub)
        run(sub)
        # The first interpreter keeps its module.
        print("main", tolvex.MeshError is tolvex._native.MeshError)
        """,
    )
    lines = out.stdout.splitlines()
    if lines == ["no sub-interpreters"]:
        pytest.skip("this interpreter offers no sub-interpreters")
    assert len(lines) == 3
    for line in lines[:2]:
        assert line.startswith("ImportError ") and "does not support sub-interpreters" in line
    assert lines[2] == "main True"


def test_import_starts_no_thread(run_python):
    out = check(
        run_python,
        """
        import os
        if not os.path.isdir("/proc/self/task"):
            print("unknown")
            raise SystemExit
        before = len(os.listdir("/proc/self/task"))
        import tolvex
        print(before, len(os.listdir("/proc/self/task")))
        """,
    )
    if out.stdout.strip() == "unknown":
        pytest.skip("no /proc to count threads")
    before, after = out.stdout.split()
    assert before == after


# Broken after the exception alone, and after the classes were made: the next import
# builds a whole module again and reuses the class objects the failed one made.
@pytest.mark.parametrize("after", [1, 3])
def test_a_failed_import_keeps_nothing_and_the_next_one_starts_afresh(native_testing, run_python, after):
    out = check(
        run_python,
        f"""
        import sys
        import native_testing
        native_testing.load().break_next_initializer("half-filled module", {after})
        try:
            import tolvex._native
        except BaseException as e:
            print(type(e).__name__, isinstance(e, Exception), e)
        print("tolvex._native" in sys.modules)
        import tolvex._native as native
        print(native.__all__)
        g = native.Geometry()
        print(g.add_solid("box", {{"size": (1, 1, 1)}}))
        """,
    )
    assert out.stdout.splitlines() == [
        "PanicException False half-filled module",
        "False",
        str(REGISTERED),
        "(1, 0)",
    ]
    assert "panicked in tolvex:\nhalf-filled module" in out.stderr
