"""Loads tolvex._native_testing: the entry points that fail on request, which test builds
add to _native's shared object. Finding the file does not import tolvex, so a test can
load them before the package's first import."""

import importlib.machinery
import importlib.util


def load():
    package = importlib.util.find_spec("tolvex")
    native = importlib.machinery.PathFinder.find_spec("_native", package.submodule_search_locations)
    spec = importlib.util.spec_from_file_location("tolvex._native_testing", native.origin)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module
