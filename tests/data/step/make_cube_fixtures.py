"""Writes the small cube fixtures: plain text STEP files with one entity per line.

    python3 make_cube_fixtures.py

Every cube is a CLOSED_SHELL of six PLANE faces, twelve LINE edges and eight
vertices, each face's loop running counter-clockwise about its outward normal.
"""


class Writer:
    def __init__(self):
        self.lines = []
        self.next = 1

    def add(self, text):
        i = self.next
        self.next += 1
        self.lines.append(f"#{i} = {text};")
        return i

    def point(self, p):
        return self.add("CARTESIAN_POINT('',({}))".format(",".join(f"{c:.1f}" for c in p)))

    def direction(self, d):
        return self.add("DIRECTION('',({}))".format(",".join(f"{c:.1f}" for c in d)))

    def placement(self, origin, axis, ref):
        return self.add(f"AXIS2_PLACEMENT_3D('',#{self.point(origin)},#{self.direction(axis)},#{self.direction(ref)})")

    def cube(self, lo, size, outward=True):
        """A closed shell; outward=False turns every face inside (a void's shell)."""
        corners = []
        for k in range(8):
            x, y, z = k & 1, (k >> 1) & 1, (k >> 2) & 1
            corners.append((lo[0] + size * x, lo[1] + size * y, lo[2] + size * z))
        verts = [self.add(f"VERTEX_POINT('',#{self.point(c)})") for c in corners]
        edges = {}
        for a in range(8):
            for bit in (1, 2, 4):
                b = a | bit
                if b == a:
                    continue
                d = [corners[b][i] - corners[a][i] for i in range(3)]
                line = self.add(f"LINE('',#{self.point(corners[a])},#{self.add(f'VECTOR({chr(39)}{chr(39)},#{self.direction([c / size for c in d])},{size:.1f})')})")
                edges[(a, b)] = self.add(f"EDGE_CURVE('',#{verts[a]},#{verts[b]},#{line},.T.)")
        # Corner rings counter-clockwise seen from outside, with the outward normal.
        faces_spec = [
            ((0, 2, 3, 1), (0, 0, -1)),
            ((4, 5, 7, 6), (0, 0, 1)),
            ((0, 1, 5, 4), (0, -1, 0)),
            ((2, 6, 7, 3), (0, 1, 0)),
            ((0, 4, 6, 2), (-1, 0, 0)),
            ((1, 3, 7, 5), (1, 0, 0)),
        ]
        faces = []
        for ring, normal in faces_spec:
            oriented = []
            for i in range(4):
                a, b = ring[i], ring[(i + 1) % 4]
                if (a, b) in edges:
                    oriented.append(self.add(f"ORIENTED_EDGE('',*,*,#{edges[(a, b)]},.T.)"))
                else:
                    oriented.append(self.add(f"ORIENTED_EDGE('',*,*,#{edges[(b, a)]},.F.)"))
            loop = self.add("EDGE_LOOP('',({}))".format(",".join(f"#{o}" for o in oriented)))
            bound = self.add(f"FACE_OUTER_BOUND('',#{loop},.T.)")
            ref = (1, 0, 0) if normal[0] == 0 else (0, 1, 0)
            plane = self.add(f"PLANE('',#{self.placement(corners[ring[0]], normal, ref)})")
            sense = ".T." if outward else ".F."
            faces.append(self.add(f"ADVANCED_FACE('',(#{bound}),#{plane},{sense})"))
        return self.add("CLOSED_SHELL('',({}))".format(",".join(f"#{f}" for f in faces)))

    def context(self, length_unit):
        angle = self.add("( NAMED_UNIT(*) PLANE_ANGLE_UNIT() SI_UNIT($,.RADIAN.) )")
        solid_angle = self.add("( NAMED_UNIT(*) SI_UNIT($,.STERADIAN.) SOLID_ANGLE_UNIT() )")
        return self.add(
            f"( GEOMETRIC_REPRESENTATION_CONTEXT(3) GLOBAL_UNIT_ASSIGNED_CONTEXT((#{length_unit},#{angle},#{solid_angle})) "
            "REPRESENTATION_CONTEXT('Context3D','3D') )"
        )

    def product(self, name, representation):
        app = self.add("APPLICATION_CONTEXT('mechanical design')")
        product = self.add(f"PRODUCT('{name}','{name} part','',(#{self.add(f'PRODUCT_CONTEXT({chr(39)}{chr(39)},#{app},{chr(39)}mechanical{chr(39)})')}))")
        formation = self.add(f"PRODUCT_DEFINITION_FORMATION('','',#{product})")
        pdc = self.add(f"PRODUCT_DEFINITION_CONTEXT('part definition',#{app},'design')")
        definition = self.add(f"PRODUCT_DEFINITION('design','',#{formation},#{pdc})")
        shape = self.add(f"PRODUCT_DEFINITION_SHAPE('','',#{definition})")
        self.add(f"SHAPE_DEFINITION_REPRESENTATION(#{shape},#{representation})")
        return definition

    def text(self):
        return (
            "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION(('tolvex test cube'),'2;1');\n"
            "FILE_NAME('cube','',(''),(''),'','','');\n"
            "FILE_SCHEMA(('AUTOMOTIVE_DESIGN { 1 0 10303 214 1 1 1 1 }'));\nENDSEC;\nDATA;\n"
            + "\n".join(self.lines)
            + "\nENDSEC;\nEND-ISO-10303-21;\n"
        )


def mm(w):
    return w.add("( LENGTH_UNIT() NAMED_UNIT(*) SI_UNIT(.MILLI.,.METRE.) )")


def metre(w):
    return w.add("( LENGTH_UNIT() NAMED_UNIT(*) SI_UNIT($,.METRE.) )")


def inch(w):
    base = mm(w)
    measure = w.add(f"LENGTH_MEASURE_WITH_UNIT(LENGTH_MEASURE(25.4),#{base})")
    dims = w.add("DIMENSIONAL_EXPONENTS(1.,0.,0.,0.,0.,0.,0.)")
    return w.add(f"( CONVERSION_BASED_UNIT('INCH',#{measure}) LENGTH_UNIT() NAMED_UNIT(#{dims}) )")


def single_cube(unit, name):
    w = Writer()
    shell = w.cube((0, 0, 0), 1.0)
    solid = w.add(f"MANIFOLD_SOLID_BREP('own name',#{shell})")
    ctx = w.context(unit(w))
    rep = w.add(f"ADVANCED_BREP_SHAPE_REPRESENTATION('',(#{solid}),#{ctx})")
    w.product(name, rep)
    return w.text()


def voided_cube():
    w = Writer()
    outer = w.cube((0, 0, 0), 4.0)
    inner = w.cube((1, 1, 1), 2.0, outward=False)
    solid = w.add(f"BREP_WITH_VOIDS('hollow',#{outer},(#{inner}))")
    ctx = w.context(mm(w))
    w.add(f"ADVANCED_BREP_SHAPE_REPRESENTATION('',(#{solid}),#{ctx})")
    return w.text()


def voided_cube_oriented():
    """The hollow cube as exporters usually write it: the void is the outward shell of the
    cavity, named by an ORIENTED_CLOSED_SHELL that turns it over."""
    w = Writer()
    outer = w.cube((0, 0, 0), 4.0)
    inner = w.cube((1, 1, 1), 2.0)
    void = w.add(f"ORIENTED_CLOSED_SHELL('',*,#{inner},.F.)")
    solid = w.add(f"BREP_WITH_VOIDS('hollow',#{outer},(#{void}))")
    ctx = w.context(mm(w))
    w.add(f"ADVANCED_BREP_SHAPE_REPRESENTATION('',(#{solid}),#{ctx})")
    return w.text()


def assembly():
    """The cube part placed in an assembly by a quarter turn about z and a move by (10, 0, 0)."""
    w = Writer()
    shell = w.cube((0, 0, 0), 1.0)
    solid = w.add(f"MANIFOLD_SOLID_BREP('',#{shell})")
    ctx = w.context(mm(w))
    part_origin = w.placement((0, 0, 0), (0, 0, 1), (1, 0, 0))
    part = w.add(f"ADVANCED_BREP_SHAPE_REPRESENTATION('',(#{part_origin},#{solid}),#{ctx})")
    w.product("cube part", part)
    root_origin = w.placement((0, 0, 0), (0, 0, 1), (1, 0, 0))
    placed = w.placement((10, 0, 0), (0, 0, 1), (0, 1, 0))
    root = w.add(f"SHAPE_REPRESENTATION('',(#{root_origin},#{placed}),#{ctx})")
    w.product("assembly", root)
    op = w.add(f"ITEM_DEFINED_TRANSFORMATION('','',#{part_origin},#{placed})")
    w.add(
        f"( REPRESENTATION_RELATIONSHIP('','',#{part},#{root}) "
        f"REPRESENTATION_RELATIONSHIP_WITH_TRANSFORMATION(#{op}) SHAPE_REPRESENTATION_RELATIONSHIP() )"
    )
    return w.text()


def repeated_assembly():
    """One cube part placed three times in an assembly, as bolts and nuts are: each
    occurrence is its own transformed relationship between the same two representations."""
    w = Writer()
    shell = w.cube((0, 0, 0), 1.0)
    solid = w.add(f"MANIFOLD_SOLID_BREP('',#{shell})")
    ctx = w.context(mm(w))
    part_origin = w.placement((0, 0, 0), (0, 0, 1), (1, 0, 0))
    brep = w.add(f"ADVANCED_BREP_SHAPE_REPRESENTATION('',(#{part_origin},#{solid}),#{ctx})")
    part = w.add(f"SHAPE_REPRESENTATION('',(#{part_origin}),#{ctx})")
    w.add(f"SHAPE_REPRESENTATION_RELATIONSHIP('','',#{brep},#{part})")
    bolt = w.product("bolt", part)
    root_origin = w.placement((0, 0, 0), (0, 0, 1), (1, 0, 0))
    spots = [w.placement((3 * k, 0, 0), (0, 0, 1), (1, 0, 0)) for k in range(3)]
    root = w.add("SHAPE_REPRESENTATION('',({}),#{})".format(",".join(f"#{i}" for i in [root_origin] + spots), ctx))
    top = w.product("assembly", root)
    for k, spot in enumerate(spots):
        op = w.add(f"ITEM_DEFINED_TRANSFORMATION('','',#{part_origin},#{spot})")
        rel = w.add(
            f"( REPRESENTATION_RELATIONSHIP('','',#{part},#{root}) "
            f"REPRESENTATION_RELATIONSHIP_WITH_TRANSFORMATION(#{op}) SHAPE_REPRESENTATION_RELATIONSHIP() )"
        )
        usage = w.add(f"NEXT_ASSEMBLY_USAGE_OCCURRENCE('{k + 1}','bolt {k + 1}','',#{top},#{bolt},$)")
        w.add(f"CONTEXT_DEPENDENT_SHAPE_REPRESENTATION(#{rel},#{w.add(f'PRODUCT_DEFINITION_SHAPE({chr(39)}{chr(39)},{chr(39)}{chr(39)},#{usage})')})")
    return w.text()


def nested_assembly(parent_first):
    """A cube part used at two levels: twice in a sub-assembly, which the top assembly uses
    twice, and once in the top assembly itself; five solids, each placed turned. Each
    relationship names the part first (as most exporters write it) or, with parent_first,
    the assembly first, its transformation's first placement then lying in the assembly."""
    w = Writer()
    shell = w.cube((0, 0, 0), 1.0)
    solid = w.add(f"MANIFOLD_SOLID_BREP('',#{shell})")
    ctx = w.context(mm(w))

    def origin():
        return w.placement((0, 0, 0), (0, 0, 1), (1, 0, 0))

    part_origin = origin()
    brep = w.add(f"ADVANCED_BREP_SHAPE_REPRESENTATION('',(#{part_origin},#{solid}),#{ctx})")
    part = w.add(f"SHAPE_REPRESENTATION('',(#{part_origin}),#{ctx})")
    w.add(f"SHAPE_REPRESENTATION_RELATIONSHIP('','',#{brep},#{part})")
    cube = w.product("cube", part)

    def assembly(name, spots):
        own = origin()
        placed = [w.placement(*spot) for spot in spots]
        rep = w.add("SHAPE_REPRESENTATION('',({}),#{})".format(",".join(f"#{i}" for i in [own] + placed), ctx))
        return own, placed, rep, w.product(name, rep)

    sub_origin, sub_spots, sub, sub_def = assembly(
        "pair", [((2, 0, 0), (0, 0, 1), (0, 1, 0)), ((0, 0, 3), (1, 0, 0), (0, 1, 0))]
    )
    _, top_spots, top, top_def = assembly(
        "top",
        [((10, 0, 0), (0, 0, 1), (1, 0, 0)), ((0, 10, 0), (0, 1, 0), (0, 0, 1)), ((0, 0, -5), (0, 0, 1), (-1, 0, 0))],
    )
    uses = [
        (part, part_origin, cube, sub, sub_spots[0], sub_def),
        (part, part_origin, cube, sub, sub_spots[1], sub_def),
        (sub, sub_origin, sub_def, top, top_spots[0], top_def),
        (sub, sub_origin, sub_def, top, top_spots[1], top_def),
        (part, part_origin, cube, top, top_spots[2], top_def),
    ]
    for k, (child, child_spot, child_def, parent, parent_spot, parent_def) in enumerate(uses):
        first, second = (parent, child) if parent_first else (child, parent)
        a, b = (parent_spot, child_spot) if parent_first else (child_spot, parent_spot)
        op = w.add(f"ITEM_DEFINED_TRANSFORMATION('','',#{a},#{b})")
        rel = w.add(
            f"( REPRESENTATION_RELATIONSHIP('','',#{first},#{second}) "
            f"REPRESENTATION_RELATIONSHIP_WITH_TRANSFORMATION(#{op}) SHAPE_REPRESENTATION_RELATIONSHIP() )"
        )
        usage = w.add(f"NEXT_ASSEMBLY_USAGE_OCCURRENCE('{k + 1}','use {k + 1}','',#{parent_def},#{child_def},$)")
        w.add(f"CONTEXT_DEPENDENT_SHAPE_REPRESENTATION(#{rel},#{w.add(f'PRODUCT_DEFINITION_SHAPE({chr(39)}{chr(39)},{chr(39)}{chr(39)},#{usage})')})")
    return w.text()


if __name__ == "__main__":
    for name, text in [
        ("cube_mm.step", single_cube(mm, "cube")),
        ("cube_m.step", single_cube(metre, "cube")),
        ("cube_inch.step", single_cube(inch, "cube")),
        ("cube_voids.step", voided_cube()),
        ("cube_voids_oriented.step", voided_cube_oriented()),
        ("cube_assembly.step", assembly()),
        ("cube_repeated.step", repeated_assembly()),
        ("cube_nested.step", nested_assembly(False)),
        ("cube_nested_parent_first.step", nested_assembly(True)),
    ]:
        with open(name, "w") as f:
            f.write(text)
