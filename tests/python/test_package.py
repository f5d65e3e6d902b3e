import ast
import importlib.resources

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
