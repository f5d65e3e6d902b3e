"""Names that a writer cleans into its readers' words: different names never meet in one
word, so Abaqus keeps their sets apart and OpenFOAM takes the patches."""

import re

import pytest

import tolvex
from readback import check_mesh


@pytest.fixture(scope="module")
def three_labelled_boxes():
    """Three boxes in a row labelled by names that clean to one word, with the faces above
    and below named likewise."""
    g = tolvex.Geometry(maxh=0.5)
    for x, label in enumerate(["a b", "a_b", "a-b"]):
        g.label_solid(*g.add_solid("box", {"size": (1, 1, 1), "position": (x, 0, 0)}), label)
    g.name(tolvex.Scope("surf", face={"normal": (0, 0, 1)}), "x y")
    g.name(tolvex.Scope("surf", face={"normal": (0, 0, -1)}), "x_y")
    return g.mesh({})


def test_inp_element_sets_and_surfaces_stay_apart(three_labelled_boxes, tmp_path, meshio):
    path = tmp_path / "boxes.inp"
    three_labelled_boxes.write_inp(str(path))
    text = path.read_text()
    assert re.findall(r"ELSET=(\w+)", text) == ["a_b", "a_b_2", "a_b_3"]
    assert re.findall(r"\*SURFACE, NAME=(\w+)", text) == ["x_y", "x_y_2"]
    sets = meshio.read(str(path)).cell_sets
    assert sorted(sets) == ["a_b", "a_b_2", "a_b_3"]
    assert sum(len(block) for cells in sets.values() for block in cells) == len(three_labelled_boxes.tets())


@pytest.mark.parametrize("polyhedral", [False, True])
def test_openfoam_takes_the_patches_and_zones(three_labelled_boxes, tmp_path, polyhedral):
    three_labelled_boxes.write_foam(str(tmp_path / "constant" / "polyMesh"), polyhedral)
    out = check_mesh(tmp_path)
    for patch in ["x_y", "x_y_2", "boundary"]:
        assert re.search(rf"^\s+{patch}\s+\d+", out, re.M), patch
    # OpenFOAM words keep "-": only "a b" and "a_b" meet.
    for zone in ["a_b", "a_b_2", "a-b"]:
        assert re.search(rf"^\s+{re.escape(zone)}\s+\d+", out, re.M), zone
