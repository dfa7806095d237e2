"""A demo extraction: builds a small tile set with a GeoPackage index and extracts from it."""
import vantrel

print(f"vantrel {vantrel.__version__}: the extraction demo arrives with the pipeline.")
