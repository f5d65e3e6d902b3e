"""The files the result classes write, read back by independent readers: Gmsh's own Python
package for MSH, meshio for VTU, INP and (where its MSH 4.1 reader allows) MSH, and
OpenFOAM's checkMesh for polyMesh directories when it is installed. The meshes come from
the library's own mesher through the Python classes."""

import re

import numpy as np
import pytest

from tolvex._native import Geometry

from readback import check_mesh, usual_volumes

TET10_GMSH_EDGES = [(0, 1), (1, 2), (2, 0), (0, 3), (2, 3), (1, 3)]  # Gmsh's midside order


@pytest.fixture(scope="module")
def boxes():
    """Two unit boxes side by side along x: regions 1 and 2, total volume 2."""
    g = Geometry(maxh=0.35)
    g.add_solid("box", {"size": (1, 1, 1)})
    g.add_solid("box", {"size": (1, 1, 1), "position": (1, 0, 0)})
    return g.mesh({})


@pytest.fixture(scope="module")
def shell():
    g = Geometry(maxh=0.35)
    g.add_solid("box", {"size": (1, 1, 1)})
    return g.surface_mesh({})


@pytest.mark.parametrize("order, tet_type", [(1, 4), (2, 11)])
def test_gmsh_reads_write_msh_of_either_order(boxes, gmsh, tmp_path, order, tet_type):
    path = tmp_path / f"boxes{order}.msh"
    boxes.write_msh(str(path), order=order)
    gmsh.clear()
    gmsh.open(str(path))
    names = {(d, p): gmsh.model.getPhysicalName(d, p) for d, p in gmsh.model.getPhysicalGroups()}
    assert names[(3, 1)] == "region_1" and names[(3, 2)] == "region_2"
    types, tags, _ = gmsh.model.mesh.getElements(3)
    assert list(types) == [tet_type] and len(tags[0]) == boxes.stats()["n_tets"]
    volumes = gmsh.model.mesh.getElementQualities(tags[0], "volume")
    assert (volumes > 0).all() and volumes.sum() == pytest.approx(2.0)
    node_tags, coords, _ = gmsh.model.mesh.getNodes()
    so = boxes.second_order()
    expected = boxes.points() if order == 1 else so["points"]
    assert len(node_tags) == len(expected)
    np.testing.assert_array_equal(coords.reshape(-1, 3)[np.argsort(node_tags)], expected)
    if order == 2:
        nodes = dict(zip(node_tags.tolist(), coords.reshape(-1, 3)))
        _, _, tet_nodes = gmsh.model.mesh.getElements(3)
        for row in tet_nodes[0].reshape(-1, 10)[:50]:
            for k, (a, b) in enumerate(TET10_GMSH_EDGES):
                np.testing.assert_allclose(nodes[row[4 + k]], 0.5 * (nodes[row[a]] + nodes[row[b]]), atol=1e-15)


def test_gmsh_reads_the_surface_mesh_written_by_write_msh(shell, gmsh, tmp_path):
    path = tmp_path / "shell.msh"
    shell.write_msh(str(path))
    gmsh.clear()
    gmsh.open(str(path))
    assert not gmsh.model.getEntities(3) and len(gmsh.model.getEntities(2)) == 6
    types, tags, _ = gmsh.model.mesh.getElements(2)
    assert list(types) == [2] and len(tags[0]) == shell.stats()["n_faces"]


def test_meshio_reads_write_msh_of_a_surface_without_groups(shell, meshio, tmp_path):
    # meshio 5 reads MSH 4.1 only when every entity carries a physical group or none does;
    # the volume meshes' files name their regions but not every boundary entity, so only
    # a surface mesh without names is within its reach.
    path = tmp_path / "shell.msh"
    shell.write_msh(str(path))
    mesh = meshio.read(path)
    triangles = np.concatenate([b.data for b in mesh.cells if b.type == "triangle"])
    assert len(triangles) == shell.stats()["n_faces"] and len(mesh.points) == len(shell.points())
    np.testing.assert_array_equal(np.sort(mesh.points, axis=0), np.sort(shell.points(), axis=0))


def test_meshio_reads_write_vtu(boxes, shell, meshio, tmp_path):
    for m, tets in ((boxes, boxes.stats()["n_tets"]), (shell, 0)):
        path = tmp_path / "out.vtu"
        m.write_vtu(str(path))
        mesh = meshio.read(path)
        by_type = {b.type: b.data for b in mesh.cells}
        assert len(by_type.get("tetra", [])) == tets
        assert len(by_type["triangle"]) == m.stats()["n_faces"]
        np.testing.assert_array_equal(mesh.points, m.points())
        if tets:
            assert (usual_volumes(mesh.points, by_type["tetra"]) > 0).all()


def test_meshio_reads_write_vtu_second_order(boxes, meshio, tmp_path):
    path = tmp_path / "boxes2.vtu"
    boxes.write_vtu_second_order(str(path))
    mesh = meshio.read(path)
    assert [b.type for b in mesh.cells] == ["tetra10"]
    so = boxes.second_order()
    np.testing.assert_array_equal(mesh.cells[0].data, so["tets"])
    np.testing.assert_array_equal(mesh.points, so["points"])
    np.testing.assert_array_equal(mesh.cell_data["region"][0], boxes.tet_regions())


@pytest.mark.parametrize("order, kind", [(1, "tetra"), (2, "tetra10")])
def test_meshio_reads_write_inp(boxes, meshio, tmp_path, order, kind):
    path = tmp_path / f"boxes{order}.inp"
    boxes.write_inp(str(path), order=order)
    mesh = meshio.read(path)
    cells = np.concatenate([b.data for b in mesh.cells if b.type == kind])
    assert len(cells) == boxes.stats()["n_tets"] and [b.type for b in mesh.cells] == [kind] * len(mesh.cells)
    volumes = usual_volumes(mesh.points, cells[:, :4])
    assert (volumes > 0).all() and volumes.sum() == pytest.approx(2.0)
    assert set(mesh.cell_sets) >= {"region_1", "region_2"}


@pytest.mark.parametrize("polyhedral", [False, True])
def test_checkmesh_reads_write_foam(boxes, tmp_path, polyhedral):
    case = tmp_path / "case"
    boxes.write_foam(str(case / "constant" / "polyMesh"), polyhedral=polyhedral)
    out = check_mesh(case)
    cells = int(re.search(r"^\s+cells:\s+(\d+)$", out, re.M).group(1))
    assert cells == boxes.fvm_quality(polyhedral=polyhedral)["cells"]
    for zone in ("region_1", "region_2"):
        assert re.search(rf"^\s+{zone}\s+\d+", out, re.M), zone
