"""The MSH and VTU writers read back by independent readers: Gmsh's own Python package
and meshio. The files come from the C++ test program topo_samples (tests/cpp/topo/
samples.cpp), which writes the small meshes of tests/cpp/topo/meshes.hpp into a temporary
folder; set TOLVEX_TOPO_SAMPLES to its path, or build the C++ tests under build/."""

import numpy as np
import pytest

from readback import sample_dir, usual_volumes

# The cube's names: (dimension, physical tag) -> name, and the entities of each group.
CUBE_GROUPS = {
    (1, 21): "rim",
    (2, 1): "ends",
    (2, 2): "tag_2",
    (2, 3): "interface",
    (2, 20): "floor",
    (3, 1): "left",
    (3, 2): "right",
}
CUBE_GROUP_ENTITIES = {
    (1, 21): [1, 5],
    (2, 1): [1, 2],
    (2, 2): [3, 4],
    (2, 3): [7],
    (2, 20): [5],
    (3, 1): [1],
    (3, 2): [2],
}
# Gmsh's mid-edge order of a 10-node tetrahedron.
TET10_EDGES = [(0, 1), (1, 2), (2, 0), (0, 3), (2, 3), (1, 3)]


@pytest.fixture(scope="module")
def samples(tmp_path_factory):
    return sample_dir(tmp_path_factory, "topo_samples", "TOLVEX_TOPO_SAMPLES")


def gmsh_open(gmsh, path):
    gmsh.clear()
    gmsh.open(str(path))


def gmsh_nodes(gmsh):
    tags, coords, _ = gmsh.model.mesh.getNodes()
    return dict(zip(tags.tolist(), coords.reshape(-1, 3)))


def gmsh_elements(gmsh, dim, expect_type):
    types, tags, nodes = gmsh.model.mesh.getElements(dim)
    assert list(types) == [expect_type]
    count = len(tags[0])
    return tags[0], nodes[0].reshape(count, -1)


def physical_groups(gmsh):
    return {(d, p): gmsh.model.getPhysicalName(d, p) for d, p in gmsh.model.getPhysicalGroups()}


def test_gmsh_reads_one_tetrahedron(samples, gmsh):
    gmsh_open(gmsh, samples / "one_tet.msh")
    assert gmsh.model.getEntities() == [(3, 1)]
    assert physical_groups(gmsh) == {(3, 1): "region_1"}
    tags, nodes = gmsh_elements(gmsh, 3, 4)
    assert len(tags) == 1
    volume = gmsh.model.mesh.getElementQualities(tags, "volume")
    assert volume[0] == pytest.approx(1.0 / 6.0)


@pytest.mark.parametrize("name, tet_type, corners", [("cube.msh", 4, 4), ("cube_order2.msh", 11, 4)])
def test_gmsh_reads_the_cube_with_its_groups(samples, gmsh, name, tet_type, corners):
    gmsh_open(gmsh, samples / name)
    entities = gmsh.model.getEntities()
    assert [sum(1 for d, _ in entities if d == dim) for dim in range(4)] == [8, 12, 7, 2]
    assert physical_groups(gmsh) == CUBE_GROUPS
    for (d, p), members in CUBE_GROUP_ENTITIES.items():
        assert sorted(gmsh.model.getEntitiesForPhysicalGroup(d, p).tolist()) == members
    # Model vertex k is the corner ((k-1) & 1, (k-1) >> 1 & 1, (k-1) >> 2 & 1).
    for k in range(1, 9):
        _, coords, _ = gmsh.model.mesh.getNodes(0, k)
        c = k - 1
        assert coords.tolist() == [c & 1, c >> 1 & 1, c >> 2 & 1]
    xs = gmsh.model.getBoundingBox(2, 7)
    assert xs[0] == pytest.approx(0.5) and xs[3] == pytest.approx(0.5)
    nodes = gmsh_nodes(gmsh)
    tags, tets = gmsh_elements(gmsh, 3, tet_type)
    assert len(tags) == 48
    points = np.array([nodes[t] for t in tets[:, :corners].ravel()]).reshape(-1, 4, 3)
    assert (usual_volumes(points.reshape(-1, 3), np.arange(points.shape[0] * 4).reshape(-1, 4)) > 0).all()
    assert (gmsh.model.mesh.getElementQualities(tags, "volume") > 0).all()
    assert (gmsh.model.mesh.getElementQualities(tags, "minDetJac") > 0).all()
    assert gmsh.model.mesh.getElementQualities(tags, "volume").sum() == pytest.approx(1.0)
    if tet_type == 11:
        for row in tets:
            for k, (a, b) in enumerate(TET10_EDGES):
                np.testing.assert_array_equal(nodes[row[4 + k]], 0.5 * (nodes[row[a]] + nodes[row[b]]))
        _, lines = gmsh_elements(gmsh, 1, 8)
        _, tris = gmsh_elements(gmsh, 2, 9)
        assert len(lines) == 24 and len(tris) == 56


def test_gmsh_reads_a_surface_mesh_without_its_loose_node(samples, gmsh):
    gmsh_open(gmsh, samples / "cube_surface.msh")
    assert not gmsh.model.getEntities(3)
    assert len(gmsh.model.getEntities(2)) == 6
    nodes = gmsh_nodes(gmsh)
    assert len(nodes) == 26 and 14 not in nodes  # point 13, the centre, has no model face
    _, tris = gmsh_elements(gmsh, 2, 2)
    assert len(tris) == 48
    assert physical_groups(gmsh) == {k: v for k, v in CUBE_GROUPS.items() if k[0] < 3 and k != (2, 3)}


@pytest.mark.parametrize("name, cells, groups", [
    ("one_tet.msh", {"tetra": 1}, {"region_1": [1, 3]}),
    ("tagged_surface.msh", {"triangle": 48}, {f"tag_{t}": [t, 2] for t in range(1, 7)}),
])
def test_meshio_reads_msh_where_every_entity_has_a_group(samples, meshio, name, cells, groups):
    # meshio 5 cannot read MSH 4.1 files in which only some entities carry physical
    # groups (as the cube's do); that is the reader's limit, so only these are read.
    mesh = meshio.read(samples / name)
    counts = {}
    for block in mesh.cells:
        counts[block.type] = counts.get(block.type, 0) + len(block.data)
    assert counts == cells
    assert {k: list(v) for k, v in mesh.field_data.items()} == groups
    physical = np.concatenate(mesh.cell_data["gmsh:physical"])
    if name == "tagged_surface.msh":
        assert sorted(set(physical.tolist())) == [1, 2, 3, 4, 5, 6]
    else:
        assert physical.tolist() == [1]


@pytest.mark.parametrize("name, tets, tris", [("one_tet.vtu", 1, 0), ("cube.vtu", 48, 56), ("cube_surface.vtu", 0, 49)])
def test_meshio_reads_vtu_with_its_cell_arrays(samples, meshio, name, tets, tris):
    mesh = meshio.read(samples / name)
    by_type = {block.type: block.data for block in mesh.cells}
    assert len(by_type.get("tetra", [])) == tets
    assert len(by_type.get("triangle", [])) == tris
    assert set(mesh.cell_data) == {"region", "patch", "face_tag"}
    kinds = [block.type for block in mesh.cells]
    region = dict(zip(kinds, mesh.cell_data["region"]))
    patch = dict(zip(kinds, mesh.cell_data["patch"]))
    face_tag = dict(zip(kinds, mesh.cell_data["face_tag"]))
    if tets:
        assert (usual_volumes(mesh.points, by_type["tetra"]) > 0).all()
        assert set(region["tetra"].tolist()) <= {1, 2}
        assert (patch["tetra"] == -1).all() and (face_tag["tetra"] == -1).all()
    if tris:
        assert (region["triangle"] == -1).all()
        assert set(patch["triangle"].tolist()) <= set(range(7)) | {-1}
    if name == "cube_surface.vtu":
        # The triangle through the centre lies on no model face.
        assert patch["triangle"][-1] == -1 and face_tag["triangle"][-1] == 0
