"""tolvex: exact three-dimensional mesh generation."""

from . import _native
from ._native import MeshError, set_log_level

__all__ = ["MeshError", "set_log_level"]
