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


def sheet_models():
    """A sheet that sticks out of a box, and a model of two crossing sheets alone: both
    keep boundary faces that no tetrahedron has."""
    from tolvex import Geometry

    poking = Geometry(maxh=0.25)
    poking.add_solid("box", {"size": (1, 1, 1)})
    poking.add_sheet("rect", {"corner": (0.5, -0.5, 0.2), "u": (0, 2, 0), "v": (0, 0, 0.6)}, 4)
    sheets = Geometry(maxh=0.25)
    sheets.add_sheet("rect", {"corner": (0, 0, 0), "u": (1, 0, 0), "v": (0, 1, 0)}, 1)
    sheets.add_sheet("rect", {"corner": (0.5, 0, -0.5), "u": (0, 1, 0), "v": (0, 0, 1)}, 2)
    return {"poking": poking, "sheets": sheets}


@pytest.mark.parametrize("name", ["poking", "sheets"])
def test_faces_on_no_tetrahedron_take_midside_nodes_and_every_file_opens(tmp_path, gmsh, meshio, name):
    mesh = sheet_models()[name].mesh({})
    faces = mesh.faces()
    so = mesh.second_order()
    points, tets, six = so["points"], so["tets"], so["faces"]
    assert len(tets) == mesh.stats()["n_tets"] and (len(tets) > 0) == (name == "poking")
    # Every face takes the nodes of its edges; on the flat sheets they are the midpoints.
    np.testing.assert_array_equal(six[:, :3], faces)
    for k in range(3):
        a, b = six[:, k], six[:, (k + 1) % 3]
        np.testing.assert_array_equal(points[six[:, 3 + k]], 0.5 * (points[a] + points[b]))
    # One node per distinct edge of the tetrahedra and the faces.
    edges = {tuple(sorted(e)) for t in tets for e in [(t[0], t[1]), (t[1], t[2]), (t[0], t[2]), (t[0], t[3]),
                                                      (t[1], t[3]), (t[2], t[3])]}
    edges |= {tuple(sorted((f[k], f[(k + 1) % 3]))) for f in faces for k in range(3)}
    assert len(points) == len(mesh.points()) + len(edges)

    mesh.write_msh(str(tmp_path / "x.msh"), order=2)
    gmsh.clear()
    gmsh.open(str(tmp_path / "x.msh"))
    types, element_tags, element_nodes = gmsh.model.mesh.getElements()
    by_type = {t: len(e) for t, e in zip(types, element_tags)}
    assert by_type.get(11, 0) == len(tets)
    # A model of sheets alone is its six-node triangles; beside a solid the file keeps what
    # the first-order file keeps, the faces of the tetrahedra.
    in_tets = np.isin(faces, tets).all(axis=1) if len(tets) else np.ones(len(faces), dtype=bool)
    assert by_type.get(9, 0) == np.count_nonzero(in_tets)
    node_tags, _, _ = gmsh.model.mesh.getNodes()
    assert set(np.concatenate(element_nodes).tolist()) <= set(node_tags.tolist())

    mesh.write_inp(str(tmp_path / "x.inp"), order=2)
    inp = meshio.read(tmp_path / "x.inp")
    assert len(inp.points) == len(points)
    assert sum(len(c.data) for c in inp.cells if c.type == "tetra10") == len(tets)

    # One quadratic tetrahedron per tetrahedron and no other cell: the faces that no
    # tetrahedron has keep only their nodes here. (meshio cannot read a grid without cells.)
    mesh.write_vtu_second_order(str(tmp_path / "x.vtu"))
    piece = f'<Piece NumberOfPoints="{len(points)}" NumberOfCells="{len(tets)}">'
    assert piece in (tmp_path / "x.vtu").read_text().splitlines()
    if len(tets):
        vtu = meshio.read(tmp_path / "x.vtu")
        assert [c.type for c in vtu.cells] == ["tetra10"]
        np.testing.assert_array_equal(vtu.cells[0].data, tets)
        np.testing.assert_array_equal(vtu.cell_data["region"][0], mesh.tet_regions())
