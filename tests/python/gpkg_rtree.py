"""A GeoPackage tile index without its R-tree, as a tool that keeps none would leave it:
for the tests and the benchmark that compare selection with and without one."""
import sqlite3


def drop_rtree(index, keep_registration=False):
    """Drops the R-tree of the `tiles` table's `geom` column from `index` (its virtual
    table and triggers) and, unless `keep_registration`, its gpkg_extensions row."""
    db = sqlite3.connect(str(index))
    with db:
        for (trigger,) in db.execute("SELECT name FROM sqlite_master WHERE type = 'trigger'"
                                     " AND name LIKE 'rtree_tiles_geom_%'").fetchall():
            db.execute(f'DROP TRIGGER "{trigger}"')
        db.execute("DROP TABLE rtree_tiles_geom")
        if not keep_registration:
            db.execute("DELETE FROM gpkg_extensions WHERE extension_name = 'gpkg_rtree_index'")
    db.execute("VACUUM")
    db.close()
