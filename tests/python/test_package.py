import ast
import importlib.resources
import inspect
import pydoc

import pytest

import tolvex
from tolvex import _native


def test_the_package_re_exports_the_public_items():
    # Every registered item, in registration order.
    assert tolvex.__all__ == _native.__all__
    for name in tolvex.__all__:
        assert getattr(tolvex, name) is getattr(_native, name)


def stubs():
    source = importlib.resources.files("tolvex").joinpath("_native.pyi").read_text()
    tree = ast.parse(source)
    classes = {
        node.name: {item.name for item in node.body if isinstance(item, ast.FunctionDef)}
        for node in tree.body
        if isinstance(node, ast.ClassDef)
    }
    functions = {node.name for node in tree.body if isinstance(node, ast.FunctionDef)}
    return classes, functions


def test_the_type_stubs_describe_every_registered_item_and_method():
    assert importlib.resources.files("tolvex").joinpath("py.typed").is_file()
    classes, functions = stubs()
    for name in _native.__all__:
        item = getattr(_native, name)
        if isinstance(item, type):
            assert name in classes, name
            if issubclass(item, BaseException):
                continue
            public = {m for m in vars(item) if not m.startswith("_")}
            assert public == classes[name] - {"__init__"}, name
        else:
            assert name in functions, name


def stub_source():
    return importlib.resources.files("tolvex").joinpath("_native.pyi").read_text()


def stub_parameters(source, node):
    """The stub's parameters of a def, without self: (name, default text or None)."""
    args = node.args.posonlyargs + node.args.args
    defaults = [None] * (len(args) - len(node.args.defaults)) + list(node.args.defaults)
    out = [(a.arg, None if d is None else ast.get_source_segment(source, d)) for a, d in zip(args, defaults)]
    return out[1:] if out and out[0][0] == "self" else out


def stub_callables():
    """(owner or None, name, parameters) of every plain def of the stub: the module
    functions, and the methods (and __init__) of the classes; properties are left out."""
    source = stub_source()
    tree = ast.parse(source)
    for node in tree.body:
        if isinstance(node, ast.FunctionDef):
            yield None, node.name, stub_parameters(source, node)
        elif isinstance(node, ast.ClassDef):
            for item in node.body:
                if isinstance(item, ast.FunctionDef) and not item.decorator_list:
                    yield node.name, item.name, stub_parameters(source, item)


def text_signature(params, method):
    shown = [p if d is None else f"{p}={d}" for p, d in params]
    return "(" + ", ".join((["$self"] if method else []) + shown) + ")"


def parameters(signature):
    return [(p.name, p.default) for p in signature.parameters.values()]


def expected(params):
    return [(p, inspect.Parameter.empty if d is None else ast.literal_eval(d)) for p, d in params]


STUB_CALLABLES = list(stub_callables())


@pytest.mark.parametrize("owner, name, params", STUB_CALLABLES, ids=[f"{o}.{n}" for o, n, _ in STUB_CALLABLES])
def test_every_function_method_and_constructor_has_the_text_signature_of_the_stub(owner, name, params):
    if owner is None:
        item = getattr(_native, name)
        assert item.__text_signature__ == text_signature(params, False)
        assert parameters(inspect.signature(item)) == expected(params)
    elif name == "__init__":
        cls = getattr(_native, owner)
        # The class itself carries the signature; its dictionary holds no __init__.
        assert cls.__text_signature__ == text_signature(params, False)
        assert parameters(inspect.signature(cls)) == expected(params)
        assert "__init__" not in vars(cls)
    else:
        method = vars(getattr(_native, owner))[name]
        assert method.__text_signature__ == text_signature(params, True)
        sig = inspect.signature(method)
        assert list(sig.parameters)[0] == "self"
        assert parameters(sig)[1:] == expected(params)


@pytest.mark.parametrize("name", ["PyTopology", "PyMesh", "PySurfaceMesh"])
def test_the_classes_without_a_constructor_show_no_signature(name):
    cls = getattr(_native, name)
    assert cls.__text_signature__ is None
    with pytest.raises(ValueError):
        inspect.signature(cls)


def test_every_callable_of_the_module_is_in_the_stubs():
    described = {(owner, name) for owner, name, _ in STUB_CALLABLES}
    for name in _native.__all__:
        item = getattr(_native, name)
        if not isinstance(item, type):
            assert (None, name) in described
        elif not issubclass(item, BaseException):
            for attr, value in vars(item).items():
                if callable(value) and not attr.startswith("_"):
                    assert (name, attr) in described, (name, attr)


def test_help_shows_the_parameters():
    text = pydoc.render_doc(tolvex.Geometry, renderer=pydoc.plaintext)
    assert "Geometry(maxh=None, grading=None)" in text
    assert "add_solid(self, /, kind, fields, maxh=None, void=False)" in text
    assert "load_msh(path)" in pydoc.render_doc(tolvex.load_msh, renderer=pydoc.plaintext)
