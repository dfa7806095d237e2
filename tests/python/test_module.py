"""The module object, its attributes, ExtractionStats as a class, and the argument
binder's wording as every callable reports it."""

import ast
import importlib
import inspect
import pathlib
import platform
import sys
import types

import pytest

import vantrel

ON_PYPY = platform.python_implementation() == "PyPy"

NAMES = ["ExtractionStats", "BoundingBox", "Cylinder", "Frustum", "extract", "__doc__", "__version__"]
MODULE_DOC = "Python bindings for vantrel - extract points from LAS/LAZ files using GeoPackage tile indices"


def test_all_lists_the_attributes_in_the_order_they_are_added():
    assert vantrel.__all__ == NAMES
    # Every module starts with a __doc__ entry, so only the others show the order of addition.
    added = [name for name in NAMES if name != "__doc__"]
    assert [name for name in vars(vantrel) if name in added] == added
    assert vantrel.__doc__ == MODULE_DOC
    assert vantrel.__version__ == "0.1.2"
    assert all(getattr(vantrel, name) is not None for name in NAMES)
    for cls in (vantrel.ExtractionStats, vantrel.BoundingBox, vantrel.Cylinder, vantrel.Frustum, vantrel.Polygon):
        assert (cls.__module__, cls.__qualname__) == ("vantrel", cls.__name__)
    assert vantrel.extract.__module__ == "vantrel"


@pytest.mark.skipif(ON_PYPY, reason="PyPy re-imports an extension as a new module object that copies the first one's namespace")
def test_a_second_initialisation_returns_the_same_module():
    first = sys.modules.pop("vantrel")
    try:
        second = importlib.import_module("vantrel")
        assert second is first
    finally:
        sys.modules["vantrel"] = first


def test_a_second_import_shares_the_classes_of_the_first():
    first = sys.modules.pop("vantrel")
    try:
        second = importlib.import_module("vantrel")
        assert second.__all__ == NAMES
        assert second.BoundingBox is first.BoundingBox
        with pytest.raises(ValueError, match="geometry must be BoundingBox, Cylinder, or Frustum"):
            second.extract("unused.gpkg", "unused.las", (0, 1, 0, 1))
    finally:
        sys.modules["vantrel"] = first


class TestExtractionStatsClass:
    def test_cannot_be_created_from_python(self):
        with pytest.raises(TypeError):
            vantrel.ExtractionStats()
        with pytest.raises(TypeError):
            vantrel.ExtractionStats(1, 2, 3, 0.5)

    def test_class_docstring(self):
        assert vantrel.ExtractionStats.__doc__ == "Python wrapper for extraction statistics."

    @pytest.mark.skipif(ON_PYPY, reason="PyPy reports descriptor docstrings of heap types as None")
    def test_property_docstrings(self):
        docs = {name: getattr(vantrel.ExtractionStats, name).__doc__
                for name in ("points_read", "points_written", "elapsed_time", "tiles_processed")}
        assert docs == {
            "points_read": "Total number of points read from all tiles.",
            "points_written": "Number of points that passed the geometry filter.",
            "elapsed_time": "Total time taken for the extraction in seconds.",
            "tiles_processed": "Number of tiles that were successfully processed.",
        }

    @pytest.mark.skipif(ON_PYPY, reason="PyPy lets any class be subclassed")
    def test_cannot_be_subclassed(self):
        with pytest.raises(TypeError):
            type("Sub", (vantrel.ExtractionStats,), {})


EXTRACT_DOC = '''Extract points from LAS/LAZ files using a GeoPackage tile index.

Args:
    index_path: Path to the GeoPackage tile index file
    output_path: Path where the extracted points will be written
    geometry: Extraction geometry (BoundingBox or Cylinder)
    verbose: Whether to log detailed progress information (default: False)

Returns:
    ExtractionStats: Statistics about the extraction process

Raises:
    ValueError: If the geometry is not valid
    RuntimeError: If the extraction fails

Example:
    ```python
    import vantrel

    # Create a bounding box
    bbox = vantrel.BoundingBox(10000, 20000, 30000, 40000)

    # Extract points
    stats = vantrel.extract("tiles.gpkg", "output.laz", bbox, verbose=True)
    print(f"Extracted {stats.points_written} points")
    ```'''


def test_extract_docstring_and_signature():
    assert vantrel.extract.__doc__ == EXTRACT_DOC
    assert vantrel.extract.__text_signature__ == "(index_path, output_path, geometry, verbose=False)"
    assert str(inspect.signature(vantrel.extract)) == "(index_path, output_path, geometry, verbose=False)"
    parameters = inspect.signature(vantrel.extract).parameters.values()
    assert {p.kind for p in parameters} == {inspect.Parameter.POSITIONAL_OR_KEYWORD}


# Plain Python functions with the same parameters: the interpreter's own wording for
# argument mistakes is the reference, with the function name swapped for the callable's.
def _box(min_x, max_x, min_y, max_y, min_z=None, max_z=None): pass
def _box_2d(min_x, max_x, min_y, max_y): pass
def _box_3d(min_x, max_x, min_y, max_y, min_z, max_z): pass
def _cylinder(center_x, center_y, radius): pass
def _from_diameter(center_x, center_y, diameter): pass
def _frustum(origin_x, origin_y, origin_z, phi1, theta1, phi2, theta2, min_distance, max_distance): pass
def _box_contains(x, y, z=None): pass
def _cylinder_contains(x, y, z=0.0): pass
def _frustum_contains(x, y, z): pass
def _extract(index_path, output_path, geometry, verbose=False): pass


def _callables():
    box = vantrel.BoundingBox(0, 1, 0, 1)
    cylinder = vantrel.Cylinder(0, 0, 1)
    frustum = vantrel.Frustum(0, 0, 0, 0, 0, 90, 10, 0, 10)
    return {
        "BoundingBox.__new__": (vantrel.BoundingBox, _box),
        "BoundingBox.new_2d": (vantrel.BoundingBox.new_2d, _box_2d),
        "BoundingBox.new_3d": (vantrel.BoundingBox.new_3d, _box_3d),
        "Cylinder.__new__": (vantrel.Cylinder, _cylinder),
        "Cylinder.from_diameter": (vantrel.Cylinder.from_diameter, _from_diameter),
        "Frustum.__new__": (vantrel.Frustum, _frustum),
        "BoundingBox.contains": (box.contains, _box_contains),
        "Cylinder.contains": (cylinder.contains, _cylinder_contains),
        "Frustum.contains": (frustum.contains, _frustum_contains),
        "extract": (vantrel.extract, _extract),
    }


# (callable, positional arguments, keyword arguments); the values never get converted.
MISTAKES = [
    ("BoundingBox.__new__", (), {}),                        # four missing: 'a', 'b', 'c', and 'd'
    ("BoundingBox.__new__", (1, 2), {}),                    # two missing: 'a' and 'b'
    ("BoundingBox.__new__", (1, 2, 3), {"min_z": 1}),       # one missing
    ("BoundingBox.__new__", (1, 2, 3, 4, 5, 6, 7), {}),     # from 4 to 6
    ("BoundingBox.__new__", (1, 2, 3, 4), {"min_x": 1}),    # repeated
    ("BoundingBox.__new__", (1, 2, 3, 4), {"minz": 1}),     # unexpected
    ("BoundingBox.__new__", (1, 2, 3, 4, 5, 6, 7), {"bad": 1}),  # keywords are checked first
    ("BoundingBox.new_2d", (1, 2, 3, 4, 5), {}),
    ("BoundingBox.new_2d", (), {"min_x": 0, "max_x": 1, "min_y": 0}),
    ("BoundingBox.new_3d", (1, 2, 3, 4), {}),
    ("Cylinder.__new__", (1, 2, 3, 4), {}),                 # takes 3
    ("Cylinder.__new__", (1, 2, 3), {"radius": 1}),
    ("Cylinder.from_diameter", (1, 2), {"radius": 1}),
    ("Frustum.__new__", (0, 0, 0), {}),
    ("Frustum.__new__", tuple(range(10)), {}),
    ("BoundingBox.contains", (1,), {}),
    ("BoundingBox.contains", (1, 2, 3, 4), {}),
    ("Cylinder.contains", (1, 2), {"x": 1}),
    ("Cylinder.contains", (), {"y": 1, "w": 2}),
    ("Frustum.contains", (1, 2), {}),
    ("Frustum.contains", (1, 2, 3, 4), {}),
    ("extract", ("a", "b"), {}),
    ("extract", ("a", "b", None, False, 5), {}),
    ("extract", ("a",), {"output_path": "b", "geometry": None, "index_path": "c"}),
    ("extract", ("a", "b", None), {"verbos": True}),
]


@pytest.mark.parametrize("name,args,kwargs", MISTAKES)
def test_argument_mistakes_use_the_interpreters_wording(name, args, kwargs):
    ours, reference = _callables()[name]
    with pytest.raises(TypeError) as expected:
        reference(*args, **kwargs)
    want = name + "()" + str(expected.value).split("()", 1)[1]
    with pytest.raises(TypeError) as raised:
        ours(*args, **kwargs)
    assert str(raised.value) == want


@pytest.mark.parametrize("call,message", [
    (lambda: vantrel.extract("a", "b"), "extract() missing 1 required positional argument: 'geometry'"),
    (lambda: vantrel.BoundingBox(1, 2, 3, 4, 5, 6, 7),
     "BoundingBox.__new__() takes from 4 to 6 positional arguments but 7 were given"),
    (lambda: vantrel.Cylinder(0, 0, 1).contains(1, 2, 3, 4),
     "Cylinder.contains() takes from 2 to 3 positional arguments but 4 were given"),
    (lambda: vantrel.Frustum.__new__(vantrel.Frustum, 1, 2),
     "Frustum.__new__() missing 7 required positional arguments: 'origin_z', 'phi1', 'theta1', 'phi2', "
     "'theta2', 'min_distance', and 'max_distance'"),
    (lambda: vantrel.extract("a", "b", None, geometry=1), "extract() got multiple values for argument 'geometry'"),
    (lambda: vantrel.BoundingBox.new_3d(0, 1, 0, 1, 0, 1, zz=2),
     "BoundingBox.new_3d() got an unexpected keyword argument 'zz'"),
])
def test_argument_mistake_texts(call, message):
    with pytest.raises(TypeError) as raised:
        call()
    assert str(raised.value) == message


STUB = pathlib.Path(__file__).resolve().parents[2] / "bindings" / "vantrel-stubs" / "__init__.pyi"


def _stub_parameters(function, drop_first, keyword_only=False):
    args = function.args.args[1:] if drop_first else function.args.args
    defaults = [None] * (len(args) - len(function.args.defaults)) + list(function.args.defaults)
    pairs = list(zip(args, defaults))
    if keyword_only:
        pairs += list(zip(function.args.kwonlyargs, function.args.kw_defaults))
    return [(a.arg, inspect.Parameter.empty if d is None else ast.literal_eval(d)) for a, d in pairs]


def _runtime_parameters(callable_):
    return [(p.name, p.default) for p in inspect.signature(callable_).parameters.values()]


def test_type_stub_matches_the_module():
    tree = ast.parse(STUB.read_text(encoding="utf-8"))
    classes = {node.name: node for node in tree.body if isinstance(node, ast.ClassDef)}
    functions = {node.name: node for node in tree.body if isinstance(node, ast.FunctionDef)}
    # Polygon, ExtractionProgress and Filter are classes of the module that __all__ does not list.
    # So is the function extract_each.
    assert sorted(classes) + sorted(functions) == sorted(
        [*NAMES[:4], "Polygon", "ExtractionProgress", "Filter"]) + ["extract", "extract_each"]
    # The text signature shows the four positional parameters; progress and filter are keyword-only.
    assert _stub_parameters(functions["extract"], False) == _runtime_parameters(vantrel.extract)
    assert [(a.arg, ast.literal_eval(d)) for a, d in zip(functions["extract"].args.kwonlyargs,
                                                         functions["extract"].args.kw_defaults)] == [("progress", None),
                                                                                               ("filter", None)]
    # extract_each shows all its parameters, progress keyword-only.
    assert _stub_parameters(functions["extract_each"], False, keyword_only=True) == _runtime_parameters(
        vantrel.extract_each)

    for name, node in classes.items():
        cls = getattr(vantrel, name)
        for member in (m for m in node.body if isinstance(m, ast.FunctionDef)):
            decorators = {d.id for d in member.decorator_list if isinstance(d, ast.Name)}
            if "property" in decorators:
                assert isinstance(inspect.getattr_static(cls, member.name), types.GetSetDescriptorType), member.name
            elif "staticmethod" in decorators:
                assert isinstance(inspect.getattr_static(cls, member.name), staticmethod), member.name
                assert _stub_parameters(member, False) == _runtime_parameters(getattr(cls, member.name))
            elif member.name == "__new__":
                assert _stub_parameters(member, True, keyword_only=True) == _runtime_parameters(cls)
            else:
                assert callable(getattr(cls, member.name)), member.name
                if not ON_PYPY:  # PyPy gives no signature for methods of heap types
                    instance_parameters = _stub_parameters(member, True)
                    assert instance_parameters == _runtime_parameters(getattr(cls, member.name))[1:]
