"""The Abaqus INP writer and the second-order form read back by independent readers: meshio
for the INP files and Gmsh's own Python package for the second-order MSH files. The files
come from the C++ test program inp_samples (tests/cpp/front/inp_samples.cpp), which meshes
a unit box and a cylinder of radius 1 and height 2 through the builder; set
TOLVEX_INP_SAMPLES to its path, or build the C++ tests under build/."""

import json
import math

import numpy as np
import pytest

from readback import sample_dir, usual_volumes

# What each sample holds: its cell set, its named node set, where that set's nodes lie
# (coordinate index, value), and its volume.
SAMPLES = {
    "box": {"cell_set": "solid", "node_set": "fixed_end", "plane": (0, 0.0), "volume": 1.0},
    "cylinder": {"cell_set": "region_1", "node_set": "top", "plane": (2, 2.0), "volume": 2.0 * math.pi},
}


@pytest.fixture(scope="module")
def samples(tmp_path_factory):
    return sample_dir(tmp_path_factory, "inp_samples", "TOLVEX_INP_SAMPLES")


@pytest.fixture(scope="module")
def counts(samples):
    return json.loads((samples / "counts.json").read_text())


@pytest.mark.parametrize("name", sorted(SAMPLES))
@pytest.mark.parametrize("order, cell_type", [(1, "tetra"), (2, "tetra10")])
def test_meshio_reads_the_inp_file(samples, counts, meshio, name, order, cell_type):
    expect = SAMPLES[name]
    count = counts[name]
    mesh = meshio.read(samples / f"{name}_order{order}.inp")
    assert len(mesh.points) == (count["points"] if order == 1 else count["second_points"])
    assert [block.type for block in mesh.cells] == [cell_type]
    cells = mesh.cells[0].data
    assert len(cells) == count["tets"]
    volumes = usual_volumes(mesh.points, cells[:, :4])
    assert (volumes > 0).all()
    # The straight corner tetrahedra fill the box exactly and fall short of the cylinder.
    if name == "box":
        assert volumes.sum() == pytest.approx(1.0)
    else:
        assert 0.97 * expect["volume"] < volumes.sum() < expect["volume"]
    assert list(mesh.cell_sets) == [expect["cell_set"]]
    assert sorted(np.concatenate(mesh.cell_sets[expect["cell_set"]]).tolist()) == list(range(len(cells)))
    assert list(mesh.point_sets) == [expect["node_set"]]
    axis, value = expect["plane"]
    on_face = mesh.points[mesh.point_sets[expect["node_set"]]]
    assert len(on_face) > 10
    assert np.allclose(on_face[:, axis], value, rtol=0, atol=1e-12)
    # Every node on that face is in the set.
    assert len(on_face) == np.count_nonzero(np.abs(mesh.points[:, axis] - value) <= 1e-12)
    if order == 2:
        # The midside nodes of straight edges are their midpoints; on the cylinder's wall
        # they lie on the wall instead.
        edges = [(0, 1), (1, 2), (2, 0), (0, 3), (1, 3), (2, 3)]
        mids = np.stack([0.5 * (mesh.points[cells[:, a]] + mesh.points[cells[:, b]]) for a, b in edges], axis=1)
        offset = np.linalg.norm(mesh.points[cells[:, 4:]] - mids, axis=2)
        assert (offset > 1e-9).any() == (count["curved"] > count["straightened"])


@pytest.mark.parametrize("name", sorted(SAMPLES))
def test_gmsh_reads_the_second_order_msh_file(samples, counts, gmsh, name):
    count = counts[name]
    gmsh.clear()
    gmsh.open(str(samples / f"{name}_order2.msh"))
    tags, _, _ = gmsh.model.mesh.getNodes()
    assert len(tags) == count["second_points"]
    types, element_tags, _ = gmsh.model.mesh.getElements(3)
    assert list(types) == [11]
    elements = element_tags[0]
    assert len(elements) == count["tets"]
    assert (gmsh.model.mesh.getElementQualities(elements, "minDetJac") > 0).all()
    # The curved volume by Gmsh's own quadrature of the quadratic elements.
    uvw, weights = gmsh.model.mesh.getIntegrationPoints(11, "Gauss4")
    _, det, _ = gmsh.model.mesh.getJacobians(11, uvw)
    volume = (det.reshape(-1, len(weights)) @ weights).sum()
    assert volume == pytest.approx(SAMPLES[name]["volume"], rel=1e-4)
    # Every node on a model face or edge lies on the exact surface: the cylinder's wall or
    # one of the planes.
    for dim in (1, 2):
        for _, tag in gmsh.model.getEntities(dim):
            _, coords, _ = gmsh.model.mesh.getNodes(dim, tag)
            xyz = coords.reshape(-1, 3)
            if name == "cylinder":
                on_wall = np.abs(np.hypot(xyz[:, 0], xyz[:, 1]) - 1.0) <= 1e-12
                on_cap = (np.abs(xyz[:, 2]) <= 1e-12) | (np.abs(xyz[:, 2] - 2.0) <= 1e-12)
            else:
                on_wall = np.zeros(len(xyz), dtype=bool)
                on_cap = (np.abs(xyz) <= 1e-12).any(axis=1) | (np.abs(xyz - 1.0) <= 1e-12).any(axis=1)
            assert (on_wall | on_cap).all(), (dim, tag)
