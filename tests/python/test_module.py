import subprocess
import sys

import pytest

import tolvex
from tolvex import _native


def test_module_registers_its_items_in_order():
    assert _native.__doc__ == ""
    assert _native.__all__[0] == "MeshError"
    assert _native.__all__[-1] == "set_log_level"
    for name in _native.__all__:
        assert hasattr(_native, name)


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


def test_reimport_keeps_one_mesh_error_class_for_the_process():
    code = (
        "import sys, tolvex._native as a\n"
        "del sys.modules['tolvex._native']\n"
        "import tolvex._native as b\n"
        "print(a.MeshError is b.MeshError, b.__all__ == a.__all__)\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.split() == ["True", "True"]
