"""BoundingBox, Cylinder and Frustum as Python sees them: construction, validation,
argument conversion, properties, point tests, reprs and docstrings."""

import inspect
import math
import platform

import pytest

from vantrel import BoundingBox, Cylinder, Frustum

ON_PYPY = platform.python_implementation() == "PyPy"
NAN = float("nan")
INF = float("inf")


def frustum(phi1=0, theta1=-10, phi2=90, theta2=10, min_distance=0, max_distance=100, origin=(0, 0, 0)):
    return Frustum(*origin, phi1, theta1, phi2, theta2, min_distance, max_distance)


class TestConstruction:
    def test_box_bounds_by_position_or_keyword(self):
        box = BoundingBox(max_y=4, min_x=1, min_y=3, max_x=2, max_z=6)
        assert (box.min_x, box.max_x, box.min_y, box.max_y, box.min_z, box.max_z) == (1.0, 2.0, 3.0, 4.0, None, 6.0)
        assert all(type(v) is float for v in (box.min_x, box.max_x, box.min_y, box.max_y, box.max_z))
        full = BoundingBox(0, 10, 0, 10, 0, 5)
        assert (full.min_z, full.max_z) == (0.0, 5.0)
        flat = BoundingBox(0, 10, 0, 10, None, None)
        assert (flat.min_z, flat.max_z) == (None, None)

    def test_static_constructors_on_class_or_instance_return_exactly_that_class(self):
        box = BoundingBox(0, 1, 0, 1)
        for made in (BoundingBox.new_2d(0, 1, 2, 3), box.new_2d(min_x=0, max_x=1, min_y=2, max_y=3)):
            assert type(made) is BoundingBox
            assert (made.min_x, made.max_x, made.min_y, made.max_y, made.min_z, made.max_z) == (0, 1, 2, 3, None, None)
        for made in (BoundingBox.new_3d(0, 1, 2, 3, 4, 5), box.new_3d(0, 1, 2, 3, max_z=5, min_z=4)):
            assert type(made) is BoundingBox
            assert (made.min_z, made.max_z) == (4.0, 5.0)
        for made in (Cylinder.from_diameter(1, 2, 10), Cylinder(0, 0, 1).from_diameter(1, 2, diameter=10)):
            assert type(made) is Cylinder
            assert (made.center_x, made.center_y, made.radius, made.diameter) == (1.0, 2.0, 5.0, 10.0)

    def test_cylinder_and_frustum_properties(self):
        cylinder = Cylinder(center_y=-2, center_x=1.5, radius=0.25)
        assert (cylinder.center_x, cylinder.center_y, cylinder.radius, cylinder.diameter) == (1.5, -2.0, 0.25, 0.5)
        f = Frustum(1, 2, 3, 0, -10, 90, 10, min_distance=5, max_distance=5)
        assert (f.origin_x, f.origin_y, f.origin_z, f.min_distance, f.max_distance) == (1.0, 2.0, 3.0, 5.0, 5.0)
        assert not any(hasattr(f, name) for name in ("phi1", "phi2", "theta1", "theta2", "phi_start"))

    def test_numbers_convert_like_float(self):
        class Floaty:
            def __float__(self):
                return 2.5

        box = BoundingBox(True, Floaty(), 0, 7)
        assert (box.min_x, box.max_x, box.max_y) == (1.0, 2.5, 7.0)
        assert Cylinder(0, 0, 2**60).radius == float(2**60)


# (callable, arguments, message)
REFUSALS = [
    (BoundingBox, (10, 0, 10, 0), "min_x must be less than max_x"),
    (BoundingBox, (5, 5, 0, 10), "min_x must be less than max_x"),
    (BoundingBox, (0, 10, 5, 5), "min_y must be less than max_y"),
    (BoundingBox, (0, 10, 0, 10, 5, 5), "min_z must be less than max_z"),
    (BoundingBox, (0, 10, 0, 10, 6, 5), "min_z must be less than max_z"),
    (BoundingBox.new_2d, (0, 10, 3, -3), "min_y must be less than max_y"),
    (BoundingBox.new_3d, (0, 10, 0, 10, 5, 5), "min_z must be less than max_z"),
    (BoundingBox.new_3d, (1, 0, 0, 10, 5, 5), "min_x must be less than max_x"),
    (Cylinder, (0, 0, 0), "radius must be positive"),
    (Cylinder, (0, 0, -0.0), "radius must be positive"),
    (Cylinder, (0, 0, -INF), "radius must be positive"),
    (Cylinder.from_diameter, (0, 0, -2), "diameter must be positive"),
    (Cylinder.from_diameter, (0, 0, 0), "diameter must be positive"),
    (Frustum, (0, 0, 0, 0, -10, 90, 10, -1, 10), "min_distance must be non-negative"),
    (Frustum, (0, 0, 0, 0, -10, 90, 10, -1, -5), "min_distance must be non-negative"),
    (Frustum, (0, 0, 0, 0, -10, 90, 10, 10, 5), "max_distance must be >= min_distance"),
    # NaN distances pass the module's own checks and are refused by the core constructor.
    (Frustum, (0, 0, 0, 0, -10, 90, 10, NAN, 10), "min_distance must be non-negative, got NaN"),
    (Frustum, (0, 0, 0, 0, -10, 90, 10, 0, NAN), "max_distance (NaN) must be >= min_distance (0)"),
    (Frustum, (0, 0, 0, 0, -10, 90, 10, 10.5, NAN), "max_distance (NaN) must be >= min_distance (10.5)"),
]


@pytest.mark.parametrize("make,args,message", REFUSALS)
def test_validation_refusals(make, args, message):
    with pytest.raises(ValueError) as raised:
        make(*args)
    assert str(raised.value) == message


@pytest.mark.parametrize("make,args", [
    (BoundingBox, (NAN, 10, 0, 10)),
    (BoundingBox, (0, 10, 0, 10, NAN, 5)),
    (BoundingBox, (0, 10, 0, 10, 7, None)),   # one z bound only, whatever its value
    (BoundingBox, (0, 10, 0, 10, None, -7)),
    (Cylinder, (0, 0, NAN)),
    (Cylinder.from_diameter, (0, 0, NAN)),
    (Frustum, (0, 0, 0, NAN, NAN, 0, 0, 5, 5)),      # equal distances; angles never refused
    (Frustum, (0, 0, 0, 0, -500, 1000, 500, 0, INF)),
])
def test_accepted_edge_values(make, args):
    assert make(*args) is not None


def _signatures():
    box = BoundingBox(0, 1, 0, 1)
    return [
        (BoundingBox, ["min_x", "max_x", "min_y", "max_y", "min_z", "max_z"]),
        (BoundingBox.new_2d, ["min_x", "max_x", "min_y", "max_y"]),
        (BoundingBox.new_3d, ["min_x", "max_x", "min_y", "max_y", "min_z", "max_z"]),
        (box.contains, ["x", "y", "z"]),
        (Cylinder, ["center_x", "center_y", "radius"]),
        (Cylinder.from_diameter, ["center_x", "center_y", "diameter"]),
        (Cylinder(0, 0, 1).contains, ["x", "y", "z"]),
        (Frustum, ["origin_x", "origin_y", "origin_z", "phi1", "theta1", "phi2", "theta2",
                   "min_distance", "max_distance"]),
        (frustum().contains, ["x", "y", "z"]),
    ]


# Arguments valid for every callable above: increasing, so each box check passes.
VALID = [0, 1, 2, 3, 4, 5, 6, 7, 8]


@pytest.mark.parametrize("index", range(9))
def test_conversion_failure_names_the_first_bad_parameter(index):
    checked = 0
    for make, names in _signatures():
        if index >= len(names):
            continue
        args = VALID[:len(names)]
        args[index] = "1.5"
        if index + 1 < len(names):
            args[index + 1] = b"later"     # also bad, but converted after
        with pytest.raises(TypeError) as raised:
            make(*args)
        assert str(raised.value) == f"argument '{names[index]}': must be real number, not str"
        checked += 1
    assert checked > 0


@pytest.mark.parametrize("call,name", [
    (lambda: BoundingBox.new_3d(0, 10, 0, 10, None, 5), "min_z"),
    (lambda: BoundingBox.new_3d(0, 10, 0, 10, 0, None), "max_z"),
    (lambda: BoundingBox(None, 10, 0, 10), "min_x"),
    (lambda: Cylinder(0, 0, 5).contains(3, 4, None), "z"),
    (lambda: Cylinder(0, 0, 5).contains(3, 4, z=None), "z"),
    (lambda: frustum().contains(1, 1, None), "z"),
    (lambda: frustum().contains(None, 1, 1), "x"),
])
def test_none_is_refused_where_a_number_is_required(call, name):
    with pytest.raises(TypeError) as raised:
        call()
    assert str(raised.value) == f"argument '{name}': must be real number, not NoneType"


def test_conversion_keeps_the_cause_and_lets_other_failures_through():
    class CausedTypeError:
        def __float__(self):
            try:
                raise KeyError("inner")
            except KeyError as inner:
                raise TypeError("no float here") from inner

    class Refusing:
        def __float__(self):
            raise ZeroDivisionError("refused")

    with pytest.raises(TypeError) as raised:
        Cylinder(0, CausedTypeError(), 1)
    assert str(raised.value) == "argument 'center_y': no float here"
    assert isinstance(raised.value.__cause__, KeyError)
    assert raised.value.__cause__.args == ("inner",)

    with pytest.raises(ZeroDivisionError, match="refused"):
        BoundingBox(0, 1, 0, 1).contains(Refusing(), 0)
    with pytest.raises(OverflowError):
        Frustum(0, 0, 0, 0, 0, 0, 0, 0, 10**400)


class TestContains:
    @pytest.mark.parametrize("box,point,inside", [
        ((0, 10, 0, 10, 0, 5), (5, 5), True),            # no z: z bounds ignored
        ((0, 10, 0, 10, 0, 5), (5, 5, 6), False),
        ((0, 10, 0, 10, 0, 5), (5, 5, None), True),
        ((0, 10, 0, 10, 0, 5), (5, 5, 5), True),
        ((0, 10, 0, 10, 0, 5), (0, 10, 0), True),        # faces are inside
        ((0, 10, 0, 10, 0, 5), (10.000001, 5), False),
        ((0, 10, 0, 10, 0, 5), (5, -1e-9, 1), False),
        ((0, 10, 0, 10, 0, 5), (5, 5, NAN), True),       # a NaN z passes the z bounds
        ((0, 10, 0, 10, 0, 5), (NAN, 5), False),
        ((0, 10, 0, 10, 2, None), (5, 5, 1), False),
        ((0, 10, 0, 10, 2, None), (5, 5, 1e9), True),
        ((0, 10, 0, 10, None, 10), (5, 5, -1e9), True),
        ((0, 10, 0, 10, None, 10), (5, 5, 10.001), False),
        ((0, 10, 0, 10), (5, 5, -1e300), True),
        ((NAN, 10, 0, 10), (5, 5), False),
        ((NAN, 10, 0, 10), (NAN, 5, 0), False),
    ])
    def test_box(self, box, point, inside):
        assert BoundingBox(*box).contains(*point) is inside

    def test_box_keywords(self):
        box = BoundingBox(0, 10, 0, 10, 0, 5)
        assert box.contains(y=5, x=5, z=6) is False
        assert box.contains(5, y=5) is True

    @pytest.mark.parametrize("cylinder,point,inside", [
        ((0, 0, 5), (3, 4), True),
        ((0, 0, 5), (3, 4, -1e9), True),
        ((0, 0, 5), (3, 4.000001, 0), False),
        ((0, 0, 5), (0, 0, NAN), True),
        ((0, 0, 5), (NAN, 0), False),
        ((10, -10, 1), (10, -9), True),
        ((10, -10, 1), (10, -11.0000001), False),
        ((0, 0, NAN), (0, 0), False),
    ])
    def test_cylinder(self, cylinder, point, inside):
        assert Cylinder(*cylinder).contains(*point) is inside

    @pytest.mark.parametrize("shape,point,inside", [
        ({}, (10, 10, 0), True),                        # bearing 45
        ({}, (-10, 10, 0), False),                      # bearing 315
        ({}, (10, 10, 5), False),                       # above the elevation band
        ({}, (100, 0, 0), True),                        # exactly max_distance, due east
        ({}, (100.001, 0, 0), False),
        ({"phi1": 350, "phi2": 10}, (0, -10, 0), False),
        ({"phi1": 10, "phi2": 350}, (0, 10, 0), True),
        ({"phi1": 0, "phi2": 270}, (10, 0, 0), False),  # the short way round, through north
        ({"phi1": 0, "phi2": 270}, (-10, 10, 0), True),
        ({"phi1": 0, "phi2": 180}, (10, 0, 0), True),
        ({"phi1": 0, "phi2": 180}, (-10, 0, 0), False),
        ({"phi1": 45, "phi2": 45}, (-10, -10, 0), True),
        ({"phi1": 45, "phi2": 45.2}, (-10, -10, 0), False),
        ({"theta2": 90}, (0, 0, 50), True),
        ({"min_distance": 5}, (0, 0, 0), False),
        ({}, (0, 0, 0), True),
        ({"origin": (100, 200, 10), "min_distance": 10, "max_distance": 20}, (100, 215, 10), True),
    ])
    def test_frustum(self, shape, point, inside):
        assert frustum(**shape).contains(*point) is inside


@pytest.mark.parametrize("make,text", [
    (lambda: BoundingBox(10000, 20000, 30000, 40000), "BoundingBox(min_x=10000, max_x=20000, min_y=30000, max_y=40000)"),
    (lambda: BoundingBox(0.1, 1e21, -0.0, 1e-7), "BoundingBox(min_x=0.1, max_x=1000000000000000000000, min_y=-0, max_y=0.0000001)"),
    (lambda: BoundingBox(0, 10, 0, 10, -2.5, 7), "BoundingBox(min_x=0, max_x=10, min_y=0, max_y=10, min_z=-2.5, max_z=7)"),
    (lambda: BoundingBox(0, 10, 0, 10, min_z=2), "BoundingBox(min_x=0, max_x=10, min_y=0, max_y=10)"),
    (lambda: BoundingBox(0, 10, 0, 10, max_z=2), "BoundingBox(min_x=0, max_x=10, min_y=0, max_y=10)"),
    (lambda: BoundingBox(-INF, INF, NAN, 1), "BoundingBox(min_x=-inf, max_x=inf, min_y=NaN, max_y=1)"),
    (lambda: Cylinder(1.5, -2, 0.25), "Cylinder(center_x=1.5, center_y=-2, radius=0.25)"),
    (lambda: Cylinder.from_diameter(0, 123456789.125, 3), "Cylinder(center_x=0, center_y=123456789.125, radius=1.5)"),
    (lambda: Frustum(1, 2, 3, 0, -10, 90, 10, 0, 100), "Frustum(origin=(1, 2, 3), min_distance=0, max_distance=100)"),
    (lambda: Frustum(-0.0, 1e-7, 2.5e22, 0, 0, 0, 0, 0.1, INF), "Frustum(origin=(-0, 0.0000001, 25000000000000000000000), min_distance=0.1, max_distance=inf)"),
])
def test_repr(make, text):
    assert repr(make()) == text


class TestObjects:
    @pytest.mark.parametrize("obj,names", [
        (BoundingBox(0, 1, 0, 1, 0, 1), ["min_x", "max_x", "min_y", "max_y", "min_z", "max_z"]),
        (Cylinder(0, 0, 1), ["center_x", "center_y", "radius", "diameter"]),
        (Frustum(0, 0, 0, 0, 0, 90, 10, 0, 10), ["origin_x", "origin_y", "origin_z", "min_distance", "max_distance"]),
    ])
    def test_properties_are_read_only(self, obj, names):
        for name in names:
            before = getattr(obj, name)
            with pytest.raises(AttributeError):
                setattr(obj, name, 5.0)
            with pytest.raises(AttributeError):
                delattr(obj, name)
            assert getattr(obj, name) == before

    @pytest.mark.skipif(ON_PYPY, reason="PyPy gives every instance an attribute dictionary")
    @pytest.mark.parametrize("obj", [BoundingBox(0, 1, 0, 1), Cylinder(0, 0, 1), Frustum(0, 0, 0, 0, 0, 0, 0, 0, 1)])
    def test_no_other_attribute_can_be_set(self, obj):
        with pytest.raises(AttributeError):
            obj.label = "tile"
        assert not hasattr(obj, "__dict__")

    @pytest.mark.skipif(ON_PYPY, reason="PyPy lets any class be subclassed")
    @pytest.mark.parametrize("cls", [BoundingBox, Cylinder, Frustum])
    def test_cannot_be_subclassed(self, cls):
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})

    def test_equality_is_identity(self):
        a, b = BoundingBox(0, 1, 0, 1), BoundingBox(0, 1, 0, 1)
        assert a == a and a != b
        assert Cylinder(0, 0, 1) != Cylinder(0, 0, 1)


def lines(*parts):
    return "\n".join(parts)


NEW_2D_BODY = lines(
    "Create a new 2D bounding box (convenience method).", "", "Args:",
    "    min_x: Minimum X coordinate", "    max_x: Maximum X coordinate",
    "    min_y: Minimum Y coordinate", "    max_y: Maximum Y coordinate", "",
    "Returns:", "    BoundingBox: A new 2D bounding box geometry")
NEW_3D_BODY = lines(
    "Create a new 3D bounding box (convenience method).", "", "Args:",
    "    min_x: Minimum X coordinate", "    max_x: Maximum X coordinate",
    "    min_y: Minimum Y coordinate", "    max_y: Maximum Y coordinate",
    "    min_z: Minimum Z coordinate", "    max_z: Maximum Z coordinate", "",
    "Returns:", "    BoundingBox: A new 3D bounding box geometry")
FROM_DIAMETER_BODY = lines(
    "Create a new vertical cylinder from center coordinates and diameter.", "", "Args:",
    "    center_x: X coordinate of the cylinder center", "    center_y: Y coordinate of the cylinder center",
    "    diameter: Diameter of the cylinder", "", "Returns:", "    Cylinder: A new vertical cylinder geometry")
FRUSTUM_BODY = lines(
    "Python wrapper for a frustum (truncated pyramid) geometry.", "",
    "A frustum is defined by an origin point, angular bounds (two corner angles),",
    "and distance bounds (near and far planes).", "",
    "Uses geographic coordinates:",
    "- phi (azimuth): measured clockwise from north (0-360 degrees)",
    "- theta (elevation): measured above/below horizontal (-90 to +90 degrees)")
BOX_CONTAINS_BODY = lines(
    "Check if a point is inside the bounding box.", "", "Args:", "    x: X coordinate", "    y: Y coordinate",
    "    z: Optional Z coordinate (only checked for 3D boxes)", "", "Returns:",
    "    bool: True if the point is inside the bounding box")
CYLINDER_CONTAINS_BODY = lines(
    "Check if a point is inside the cylinder.", "", "Args:", "    x: X coordinate", "    y: Y coordinate",
    "    z: Z coordinate (ignored for vertical cylinders)", "", "Returns:",
    "    bool: True if the point is inside the cylinder")
FRUSTUM_CONTAINS_BODY = lines(
    "Check if a 3D point is inside the frustum.", "", "Args:", "    x: X coordinate", "    y: Y coordinate",
    "    z: Z coordinate", "", "Returns:", "    bool: True if the point is inside the frustum")

# (owner, text signature, signature as inspect shows it, body)
DOCUMENTED = [
    (BoundingBox, "(min_x, max_x, min_y, max_y, min_z=None, max_z=None)", None,
     "Python wrapper for a 2D/3D bounding box geometry."),
    (Cylinder, "(center_x, center_y, radius)", None, "Python wrapper for a vertical cylinder geometry."),
    (Frustum, "(origin_x, origin_y, origin_z, phi1, theta1, phi2, theta2, min_distance, max_distance)", None,
     FRUSTUM_BODY),
    (BoundingBox.new_2d, "(min_x, max_x, min_y, max_y)", None, NEW_2D_BODY),
    (BoundingBox.new_3d, "(min_x, max_x, min_y, max_y, min_z, max_z)", None, NEW_3D_BODY),
    (Cylinder.from_diameter, "(center_x, center_y, diameter)", None, FROM_DIAMETER_BODY),
]

# (an instance, text signature, signature of the bound method, body)
METHODS = [
    (BoundingBox(0, 1, 0, 1), "($self, x, y, z=None)", "(x, y, z=None)", BOX_CONTAINS_BODY),
    (Cylinder(0, 0, 1), "($self, x, y, z=0.0)", "(x, y, z=0.0)", CYLINDER_CONTAINS_BODY),
    (Frustum(0, 0, 0, 0, 0, 0, 0, 0, 1), "($self, x, y, z)", "(x, y, z)", FRUSTUM_CONTAINS_BODY),
]


@pytest.mark.parametrize("owner,text_signature,shown,body", DOCUMENTED)
def test_class_and_static_method_docstrings(owner, text_signature, shown, body):
    assert owner.__doc__ == body
    assert owner.__text_signature__ == text_signature
    assert str(inspect.signature(owner)) == (shown or text_signature)


@pytest.mark.skipif(ON_PYPY, reason="PyPy reports method docstrings of heap types as None")
@pytest.mark.parametrize("instance,text_signature,shown,body", METHODS)
def test_method_docstrings(instance, text_signature, shown, body):
    method = type(instance).contains
    assert method.__doc__ == body
    assert method.__text_signature__ == text_signature
    assert str(inspect.signature(instance.contains)) == shown

