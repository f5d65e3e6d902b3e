"""The OpenFOAM polyMesh writer read back by independent readers: OpenFOAM's own checkMesh
(when installed: Debian's package `openfoam`) and a small reader of the polyMesh files
written here. The directories come from the C++ program foam_samples (tests/cpp/front/
foam_samples.cpp), which meshes one box, two touching boxes and a box cut by a larger
sheet through the builder and writes them as tetrahedral and as dual polyhedral cells; set TOLVEX_FOAM_SAMPLES to its
path, or build the C++ tests under build/."""

import re

import numpy as np
import pytest

from readback import check_mesh, sample_dir

# What each sample holds: patches (in file order), cell zones, face zones, volume, and the
# x of the inlet and of the outlet.
ONE_BOX = {"patches": ["inlet", "outlet", "boundary"], "cell_zones": ["fluid_region"], "volume": 1.0,
           "x": {"inlet": 0.0, "outlet": 1.0}}
TWO_BOXES = {"patches": ["inlet", "outlet", "boundary"], "cell_zones": ["left", "right"], "volume": 2.0,
             "x": {"inlet": 0.0, "outlet": 2.0}}
CASES = {
    "box_tets": dict(ONE_BOX, face_zones=[], tets=True),
    "box_dual": dict(ONE_BOX, face_zones=[], tets=False),
    "boxes_tets": dict(TWO_BOXES, face_zones=["interface"], tets=True),
    "boxes_dual": dict(TWO_BOXES, face_zones=[], tets=False),
    # The box cut by a sheet that reaches out of it: the points outside are in no cell.
    "sheet_tets": dict(ONE_BOX, face_zones=[], tets=True),
}


@pytest.fixture(scope="module")
def samples(tmp_path_factory):
    return sample_dir(tmp_path_factory, "foam_samples", "TOLVEX_FOAM_SAMPLES")


# --- a reader of polyMesh files --------------------------------------------------------

TOKEN = re.compile(r"[(){};]|[^\s(){};]+")


def read_foam(path):
    """(header entries, body tokens) of one file; the header must be the first block."""
    tokens = TOKEN.findall(path.read_text())
    assert tokens[:2] == ["FoamFile", "{"], path
    end = tokens.index("}")
    header = {}
    entry = []
    for tok in tokens[2:end]:
        if tok == ";":
            header[entry[0]] = " ".join(entry[1:])
            entry = []
        else:
            entry.append(tok)
    assert entry == [], path
    return header, tokens[end + 1 :]


def parse_list(tokens, i):
    """A list "( item ... )" at tokens[i]: an item is a word, or a list after a count;
    returns (items, index after the list)."""
    assert tokens[i] == "(", tokens[i : i + 5]
    i += 1
    items = []
    while tokens[i] != ")":
        if tokens[i + 1] == "(":
            count = int(tokens[i])
            sub, i = parse_list(tokens, i + 1)
            assert len(sub) == count
            items.append(sub)
        elif tokens[i] == "(":
            sub, i = parse_list(tokens, i)
            items.append(sub)
        else:
            items.append(tokens[i])
            i += 1
    return items, i + 1


def read_list(path, cls, obj):
    header, body = read_foam(path)
    assert header["class"] == cls and header["object"] == obj
    count = int(body[0])
    items, end = parse_list(body, 1)
    assert end == len(body) and len(items) == count
    return header, items


def parse_blocks(tokens):
    """The "name { key value...; }" blocks of a boundary or zone file."""
    count = int(tokens[0])
    assert tokens[1] == "(" and tokens[-1] == ")"
    blocks = []
    i = 2
    while tokens[i] != ")":
        name = tokens[i]
        assert tokens[i + 1] == "{"
        i += 2
        entries = {}
        while tokens[i] != "}":
            key = tokens[i]
            i += 1
            value = []
            while tokens[i] != ";":
                if tokens[i] == "(":
                    sub, i = parse_list(tokens, i)
                    value.append(sub)
                else:
                    value.append(tokens[i])
                    i += 1
            entries[key] = value
            i += 1
        blocks.append((name, entries))
        i += 1
    assert len(blocks) == count
    return blocks


class PolyMesh:
    def __init__(self, d):
        self.headers = {}
        for name in ("points", "faces", "owner", "neighbour", "boundary", "cellZones", "faceZones"):
            if (d / name).exists():
                self.headers[name] = (d / name).read_text().split("\n")[:9]
        _, pts = read_list(d / "points", "vectorField", "points")
        self.points = np.array([[float(x) for x in p] for p in pts])
        _, faces = read_list(d / "faces", "faceList", "faces")
        self.faces = [np.array([int(v) for v in f]) for f in faces]
        owner_header, owner = read_list(d / "owner", "labelList", "owner")
        _, nbr = read_list(d / "neighbour", "labelList", "neighbour")
        self.owner = np.array([int(c) for c in owner])
        self.neighbour = np.array([int(c) for c in nbr])
        self.note = owner_header["note"]
        _, body = read_foam(d / "boundary")
        self.patches = [
            (name, e["type"][0], int(e["nFaces"][0]), int(e["startFace"][0])) for name, e in parse_blocks(body)
        ]
        self.n_cells = int(self.owner.max()) + 1 if len(self.owner) else 0
        if len(self.neighbour):
            self.n_cells = max(self.n_cells, int(self.neighbour.max()) + 1)
        self.cell_zones = self._zones(d / "cellZones", "cellZone", "cellLabels")
        self.face_zones = self._zones(d / "faceZones", "faceZone", "faceLabels")

    @staticmethod
    def _zones(path, kind, key):
        if not path.exists():
            return {}
        header, body = read_foam(path)
        assert header["class"] == "regIOobject"
        zones = {}
        for name, e in parse_blocks(body):
            assert e["type"] == [kind]
            assert e[key][0] == "List<label>"
            count = int(e[key][1])
            labels = [int(x) for x in e[key][2]]
            assert len(labels) == count
            if kind == "faceZone":
                assert e["flipMap"][:2] == ["List<bool>", str(count)] and e["flipMap"][2] == ["0"] * count
            zones[name] = np.array(labels, dtype=int)
        return zones

    def fan(self, f):
        """The triangles of face f fanned from its vertex average: (area vectors,
        centroids), the decomposition OpenFOAM itself uses."""
        p = self.points[self.faces[f]]
        m = p.mean(axis=0)
        q = np.roll(p, -1, axis=0)
        return 0.5 * np.cross(p - m, q - m), (p + q + m) / 3.0


@pytest.fixture(scope="module")
def meshes(samples):
    return {name: PolyMesh(samples / name / "constant" / "polyMesh") for name in CASES}


@pytest.mark.parametrize("name", CASES)
def test_files_carry_the_header_openfoam_requires_and_consistent_counts(meshes, name):
    m = meshes[name]
    for file, lines in m.headers.items():
        assert lines[:4] == ["FoamFile", "{", "    version     2.0;", "    format      ascii;"], file
    n_faces = len(m.faces)
    n_internal = len(m.neighbour)
    assert len(m.owner) == n_faces
    assert m.note == f'"nPoints:{len(m.points)} nCells:{m.n_cells} nFaces:{n_faces} nInternalFaces:{n_internal}"'
    # Every point is used, every face is a ring of distinct points.
    used = np.zeros(len(m.points), dtype=bool)
    for f in m.faces:
        assert len(f) == (3 if CASES[name]["tets"] else len(f)) and len(f) >= 3
        assert len(set(f.tolist())) == len(f)
        used[f] = True
    assert used.all()
    # Internal faces in upper-triangular order, the patches contiguous after them.
    own, nbr = m.owner[:n_internal], m.neighbour
    assert (own < nbr).all()
    keys = list(zip(own.tolist(), nbr.tolist()))
    assert keys == sorted(keys)
    start = n_internal
    for _, kind, count, first in m.patches:
        assert kind == "patch" and first == start and count > 0
        assert (np.diff(m.owner[first : first + count]) >= 0).all()
        start += count
    assert start == n_faces


@pytest.mark.parametrize("name", CASES)
def test_cells_are_closed_with_positive_volumes_that_fill_the_boxes(meshes, name):
    m = meshes[name]
    area_sum = np.zeros((m.n_cells, 3))
    area_mag = np.zeros(m.n_cells)
    cells_faces = [[] for _ in range(m.n_cells)]
    for f in range(len(m.faces)):
        cells_faces[m.owner[f]].append((f, 1.0))
        if f < len(m.neighbour):
            cells_faces[m.neighbour[f]].append((f, -1.0))
    volumes = np.zeros(m.n_cells)
    for c, faces in enumerate(cells_faces):
        assert len(faces) >= 4
        ref = np.mean([m.points[m.faces[f]].mean(axis=0) for f, _ in faces], axis=0)
        for f, sign in faces:
            s, g = m.fan(f)
            area_sum[c] += sign * s.sum(axis=0)
            area_mag[c] += np.linalg.norm(s.sum(axis=0))
            # Divergence theorem over the fan triangles, taken about a point near the cell.
            volumes[c] += sign * np.einsum("ij,ij->", s, g - ref) / 3.0
    openness = np.linalg.norm(area_sum, axis=1) / area_mag
    assert openness.max() < 1e-12
    assert volumes.min() > 0.0
    assert volumes.sum() == pytest.approx(CASES[name]["volume"], rel=1e-12)


@pytest.mark.parametrize("name", CASES)
def test_patches_and_zones_have_their_names_and_places(meshes, name):
    m = meshes[name]
    case = CASES[name]
    assert [p[0] for p in m.patches] == case["patches"]
    # The inlet and outlet hold the faces on their ends, the catch-all the other sides.
    for patch, _, count, first in m.patches:
        for f in range(first, first + count):
            x = m.points[m.faces[f], 0]
            if patch in case["x"]:
                assert (x == case["x"][patch]).all(), patch
            else:
                assert not any((x == end).all() for end in case["x"].values()), patch
    assert list(m.cell_zones) == case["cell_zones"]
    # The cell zones share the cells out, each once.
    every = np.sort(np.concatenate(list(m.cell_zones.values())))
    assert (every == np.arange(m.n_cells)).all()
    if "left" in m.cell_zones:
        for zone, side in (("left", -1.0), ("right", 1.0)):
            for c in m.cell_zones[zone]:
                faces = np.nonzero((m.owner == c) | np.pad(m.neighbour == c, (0, len(m.owner) - len(m.neighbour))))[0]
                centre = np.mean([m.points[m.faces[f]].mean(axis=0) for f in faces], axis=0)
                assert side * (centre[0] - 1.0) > 0.0
    assert list(m.face_zones) == case["face_zones"]
    for labels in m.face_zones.values():
        assert (labels < len(m.neighbour)).all()  # internal faces
        for f in labels:
            assert (m.points[m.faces[f], 0] == 1.0).all()


@pytest.mark.parametrize("name", CASES)
def test_checkmesh_finds_no_fault(samples, name):
    out = check_mesh(samples / name)
    cells = re.search(r"^\s+cells:\s+(\d+)$", out, re.M)
    assert cells and int(cells.group(1)) > 0
    for zone in CASES[name]["cell_zones"] + CASES[name]["face_zones"]:
        assert re.search(rf"^\s+{zone}\s+\d+", out, re.M), zone
    for patch in CASES[name]["patches"]:
        assert re.search(rf"^\s+{patch}\s+\d+\s+\d+\s+ok", out, re.M), patch
