"""Writes the MSH fixtures made by an independent mesher (Gmsh).

Run from this folder with the `gmsh` package from PyPI installed:
    python3 make_gmsh_fixtures.py
Two unit boxes side by side, meshed as one conforming mesh, saved as ASCII MSH 2.2 and 4.1
with physical groups: the volumes "left" and "right"; the faces "inlet" (x = 0, also in the
group "probe"), "outlet" (x = 2), "interface" (x = 1) and "walls" (the rest of the outside);
the four edges of the inlet in a curve group without a name.
"""

import gmsh


def build():
    occ = gmsh.model.occ
    a = occ.addBox(0, 0, 0, 1, 1, 1)
    b = occ.addBox(1, 0, 0, 1, 1, 1)
    occ.fragment([(3, a)], [(3, b)])
    occ.synchronize()

    def faces_at(x):
        return [t for _, t in gmsh.model.getEntitiesInBoundingBox(x - 1e-6, -1e-6, -1e-6, x + 1e-6, 1 + 1e-6,
                                                                   1 + 1e-6, 2)]

    volumes = sorted(t for _, t in gmsh.model.getEntities(3))
    inlet, interface, outlet = faces_at(0), faces_at(1), faces_at(2)
    walls = [t for _, t in gmsh.model.getEntities(2) if t not in inlet + interface + outlet]
    gmsh.model.addPhysicalGroup(3, [volumes[0]], 1, name="left")
    gmsh.model.addPhysicalGroup(3, [volumes[1]], 2, name="right")
    gmsh.model.addPhysicalGroup(2, inlet, 11, name="inlet")
    gmsh.model.addPhysicalGroup(2, outlet, 12, name="outlet")
    gmsh.model.addPhysicalGroup(2, walls, 13, name="walls")
    gmsh.model.addPhysicalGroup(2, interface, 14, name="interface")
    gmsh.model.addPhysicalGroup(2, inlet, 21, name="probe")
    inlet_edges = [t for _, t in gmsh.model.getBoundary([(2, inlet[0])], oriented=False)]
    gmsh.model.addPhysicalGroup(1, inlet_edges, 31)
    gmsh.model.mesh.setSize(gmsh.model.getEntities(0), 0.6)
    gmsh.model.mesh.generate(3)


def main():
    gmsh.initialize()
    gmsh.option.setNumber("General.Terminal", 0)
    gmsh.model.add("two_boxes")
    build()
    for version, name in ((2.2, "gmsh_two_boxes_v22.msh"), (4.1, "gmsh_two_boxes_v41.msh")):
        gmsh.option.setNumber("Mesh.MshFileVersion", version)
        gmsh.option.setNumber("Mesh.Binary", 0)
        gmsh.write(name)
    gmsh.finalize()


if __name__ == "__main__":
    main()
