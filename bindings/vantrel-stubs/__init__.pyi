"""Python bindings for vantrel - extract points from LAS/LAZ files using GeoPackage tile indices"""

import os
from typing import Any, Callable, Final, Iterable, Literal, Mapping, Optional, Sequence, SupportsIndex, Union, final

__all__: list[str]
__version__: Final[str]

@final
class ExtractionStats:
    """Python wrapper for extraction statistics."""

    @property
    def points_read(self) -> int:
        """Total number of points read from all tiles."""
    @property
    def points_written(self) -> int:
        """Number of points that passed the geometry filter."""
    @property
    def elapsed_time(self) -> float:
        """Total time taken for the extraction in seconds."""
    @property
    def tiles_processed(self) -> int:
        """Number of tiles that were successfully processed."""
    @property
    def tiles_skipped(self) -> int:
        """Number of selected tiles that could not be opened or read (they count in tiles_processed too)."""
    @property
    def skipped(self) -> tuple[tuple[str, str], ...]:
        """The skipped tiles as (location, message) pairs in tile order, each message the warning logged for it."""

@final
class ExtractionProgress:
    """How far an extraction has come, as extract's progress callable sees it."""

    @property
    def tiles_done(self) -> int:
        """Tiles read to their end or skipped so far, in tile-list order."""
    @property
    def tiles_selected(self) -> int:
        """Tiles the index selected for the geometry."""
    @property
    def points_read(self) -> int:
        """Points read from the tiles done."""
    @property
    def points_kept(self) -> int:
        """Points of the tiles done that passed the geometry filter."""

@final
class BoundingBox:
    """Python wrapper for a 2D/3D bounding box geometry."""

    def __new__(
        cls,
        min_x: float,
        max_x: float,
        min_y: float,
        max_y: float,
        min_z: Optional[float] = None,
        max_z: Optional[float] = None,
    ) -> BoundingBox: ...
    @staticmethod
    def new_2d(min_x: float, max_x: float, min_y: float, max_y: float) -> BoundingBox:
        """Create a new 2D bounding box (convenience method)."""
    @staticmethod
    def new_3d(min_x: float, max_x: float, min_y: float, max_y: float, min_z: float, max_z: float) -> BoundingBox:
        """Create a new 3D bounding box (convenience method)."""
    @property
    def min_x(self) -> float: ...
    @property
    def max_x(self) -> float: ...
    @property
    def min_y(self) -> float: ...
    @property
    def max_y(self) -> float: ...
    @property
    def min_z(self) -> Optional[float]: ...
    @property
    def max_z(self) -> Optional[float]: ...
    def contains(self, x: float, y: float, z: Optional[float] = None) -> bool:
        """Check if a point is inside the bounding box."""

@final
class Cylinder:
    """Python wrapper for a vertical cylinder geometry."""

    def __new__(cls, center_x: float, center_y: float, radius: float) -> Cylinder: ...
    @staticmethod
    def from_diameter(center_x: float, center_y: float, diameter: float) -> Cylinder:
        """Create a new vertical cylinder from center coordinates and diameter."""
    @property
    def center_x(self) -> float: ...
    @property
    def center_y(self) -> float: ...
    @property
    def radius(self) -> float: ...
    @property
    def diameter(self) -> float: ...
    def contains(self, x: float, y: float, z: float = 0.0) -> bool:
        """Check if a point is inside the cylinder."""

@final
class Frustum:
    """Python wrapper for a frustum (truncated pyramid) geometry."""

    def __new__(
        cls,
        origin_x: float,
        origin_y: float,
        origin_z: float,
        phi1: float,
        theta1: float,
        phi2: float,
        theta2: float,
        min_distance: float,
        max_distance: float,
    ) -> Frustum: ...
    @property
    def origin_x(self) -> float: ...
    @property
    def origin_y(self) -> float: ...
    @property
    def origin_z(self) -> float: ...
    @property
    def min_distance(self) -> float: ...
    @property
    def max_distance(self) -> float: ...
    def contains(self, x: float, y: float, z: float) -> bool:
        """Check if a 3D point is inside the frustum."""

@final
class Polygon:
    """A polygon with holes, or several (a multipolygon); edges and vertices are inside."""

    def __new__(
        cls,
        exterior: Iterable[Sequence[float]],
        holes: Iterable[Iterable[Sequence[float]]] = (),
        min_z: Optional[float] = None,
        max_z: Optional[float] = None,
    ) -> Polygon: ...
    @staticmethod
    def from_wkt(wkt: str, min_z: Optional[float] = None, max_z: Optional[float] = None) -> Polygon:
        """Create a polygon from WKT: a POLYGON or a MULTIPOLYGON (Z and M ordinates are ignored)."""
    @staticmethod
    def from_wkb(wkb: bytes, min_z: Optional[float] = None, max_z: Optional[float] = None) -> Polygon:
        """Create a polygon from WKB bytes (ISO or extended; Polygon or MultiPolygon)."""
    @staticmethod
    def from_geojson(
        geojson: str | Mapping[str, Any], min_z: Optional[float] = None, max_z: Optional[float] = None
    ) -> Polygon:
        """Create a polygon from a GeoJSON Polygon, MultiPolygon, Feature or FeatureCollection."""
    @staticmethod
    def from_shape(shape: Any, min_z: Optional[float] = None, max_z: Optional[float] = None) -> Polygon:
        """Create a polygon from any object with __geo_interface__ (shapely, geopandas)."""
    @property
    def bounds(self) -> tuple[float, float, float, float]:
        """(min_x, min_y, max_x, max_y) of every part"""
    @property
    def min_z(self) -> Optional[float]: ...
    @property
    def max_z(self) -> Optional[float]: ...
    @property
    def wkb(self) -> bytes:
        """The parts as little-endian WKB (Polygon or MultiPolygon)"""
    @property
    def __geo_interface__(self) -> dict[str, Any]:
        """The parts as a GeoJSON geometry mapping, rings closed"""
    def contains(self, x: float, y: float, z: Optional[float] = None) -> bool:
        """Check if a point is inside the polygon; its boundary (edges and vertices, of"""
    def intersects_rect(self, min_x: float, min_y: float, max_x: float, max_y: float) -> bool:
        """Check exactly whether the closed rectangle shares a point with the polygon"""

ReturnWord = Literal["first", "last", "only", "last_of_many"]

@final
class Filter:
    """Which points an extraction keeps by their attributes; every field given must hold."""

    def __new__(
        cls,
        *,
        classes: Optional[Iterable[SupportsIndex]] = None,
        returns: Union[ReturnWord, Iterable[SupportsIndex], None] = None,
        intensity: Optional[tuple[SupportsIndex, SupportsIndex]] = None,
        gps_time: Optional[tuple[float, float]] = None,
        scan_angle: Optional[tuple[float, float]] = None,
        user_data: Optional[Iterable[SupportsIndex]] = None,
        point_source_ids: Optional[Iterable[SupportsIndex]] = None,
        drop_withheld: bool = False,
        drop_synthetic: bool = False,
        drop_keypoint: bool = False,
        drop_overlap: bool = False,
    ) -> Filter: ...
    @property
    def classes(self) -> Optional[tuple[int, ...]]:
        """Class numbers kept (sorted), or None."""
    @property
    def returns(self) -> Union[ReturnWord, tuple[int, ...], None]:
        """A return word, return numbers kept (sorted), or None."""
    @property
    def intensity(self) -> Optional[tuple[int, int]]:
        """The inclusive (min, max) intensity, or None."""
    @property
    def gps_time(self) -> Optional[tuple[float, float]]:
        """The inclusive (min, max) GPS time, or None."""
    @property
    def scan_angle(self) -> Optional[tuple[float, float]]:
        """The inclusive (min, max) scan angle in degrees, or None."""
    @property
    def user_data(self) -> Optional[tuple[int, ...]]:
        """User data values kept (sorted), or None."""
    @property
    def point_source_ids(self) -> Optional[tuple[int, ...]]:
        """Point source ids kept (sorted), or None."""
    @property
    def drop_withheld(self) -> bool: ...
    @property
    def drop_synthetic(self) -> bool: ...
    @property
    def drop_keypoint(self) -> bool: ...
    @property
    def drop_overlap(self) -> bool: ...

def extract(
    index_path: Union[str, os.PathLike[str]],
    output_path: Union[str, os.PathLike[str]],
    geometry: BoundingBox | Cylinder | Frustum | Polygon,
    verbose: bool = False,
    *,
    progress: Optional[Callable[[ExtractionProgress], object]] = None,
    filter: Optional[Filter] = None,
) -> ExtractionStats:
    """Extract points from LAS/LAZ files using a GeoPackage tile index.

    The interpreter lock is released while the engine runs. ``progress``, when given, is
    called on the calling thread with an ExtractionProgress at most about ten times a
    second and once at the end with the totals; an exception it raises (or a
    KeyboardInterrupt from Ctrl-C) cancels the extraction, leaves no output and propagates.
    """

def extract_each(
    index_path: Union[str, os.PathLike[str]],
    jobs: Iterable[
        tuple[Union[str, os.PathLike[str]], BoundingBox | Cylinder | Frustum | Polygon]
        | tuple[Union[str, os.PathLike[str]], BoundingBox | Cylinder | Frustum | Polygon, Optional[Filter]]
    ],
    verbose: bool = False,
    *,
    progress: Optional[Callable[[ExtractionProgress], object]] = None,
) -> list[ExtractionStats | ValueError]:
    """Run many extractions over one tile index in one pass.

    Each selected tile is opened once and each chunk decoded once for all the jobs that
    need it; each output holds exactly the bytes a separate ``extract`` of its job writes.
    Returns one item per job: its ExtractionStats, or the ValueError a separate
    ``extract`` would raise (a failing job stops no other). Malformed jobs, two jobs naming
    the same output, or an output that is the index or a tile raise before anything is
    read. ``progress`` counts each tile read once; cancelling (an exception in it, or
    Ctrl-C) keeps the outputs of the jobs already finished and writes no other.
    """
