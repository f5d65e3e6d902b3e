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


# Arguments are matched to the text signature before any is converted, and a call that
# does not fit is refused in the interpreter's own words, naming the callable.
@pytest.mark.parametrize(
    "call, text",
    [
        (lambda g: g.mesh(), "Geometry.mesh() missing required argument 'opts' (pos 1)"),
        (lambda g: g.mesh({}, 1), "Geometry.mesh() takes exactly 1 argument (2 given)"),
        (lambda g: g.add_solid("box", {}, None, False, 5), "Geometry.add_solid() takes at most 4 arguments (5 given)"),
        (lambda g: g.topology(1), "Geometry.topology() takes no arguments (1 given)"),
        (lambda g: g.mesh(opt={}), "'opt' is an invalid keyword argument for Geometry.mesh()"),
        (lambda g: g.mesh({}, opts={}), "argument for Geometry.mesh() given by name ('opts') and position (1)"),
        (lambda g: g.mesh(self=g, opts={}), "'self' is an invalid keyword argument for Geometry.mesh()"),
        (lambda g: _native.Geometry(1, 2, 3), "Geometry() takes at most 2 arguments (3 given)"),
        (lambda g: _native.Geometry(size=1), "'size' is an invalid keyword argument for Geometry()"),
        (lambda g: _native.Geometry(1, maxh=1), "argument for Geometry() given by name ('maxh') and position (1)"),
        (lambda g: _native.Scope(), "Scope() missing required argument 'level' (pos 1)"),
        (lambda g: _native.Scope("surf", face={}, colour=1), "'colour' is an invalid keyword argument for Scope()"),
        (lambda g: _native.load_msh(), "load_msh() missing required argument 'path' (pos 1)"),
        (lambda g: _native.set_log_level(None, 1), "set_log_level() takes at most 1 argument (2 given)"),
        (lambda g: _native.Geometry.__new__(_native.Geometry).mesh({}),
         "Geometry.mesh() called on an object whose constructor did not run"),
    ],
)
def test_a_call_that_does_not_fit_the_signature_names_the_callable(call, text):
    with pytest.raises(TypeError) as caught:
        call(_native.Geometry())
    assert str(caught.value) == text


def test_methods_take_their_arguments_by_position_or_name_bound_or_not():
    g = _native.Geometry(grading=0.4, maxh=0.5)
    assert _native.Geometry.add_solid(g, "box", {"size": (1, 1, 1)}) == (1, 0)
    assert g.add_solid(fields={"size": (1, 1, 1)}, void=True, kind="box") == (0, 1)
    add = g.add_solid
    assert add("box", {"size": (1, 1, 1)}, maxh=0.25) == (2, 2)
    with pytest.raises(TypeError, match="doesn't apply to a 'int' object"):
        _native.Geometry.add_solid(1, "box", {})
