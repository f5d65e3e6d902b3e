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
