# Sourced by the build and test scripts: every CMake configure that follows (the
# builds here, the wheel pip builds, the PyPy module, the sanitizer builds, oneTBB for
# TSan) compiles through ccache, so a source compiled with the same flags in another
# build folder is served from the cache instead of compiled again. Paths are hashed
# relative to the folder holding the clone, so build folders at the same depth
# (build/test, build/wheel, build/pypy) share entries. The cache is ccache's default
# one (or $CCACHE_DIR), so later runs on the same machine start warm.
if command -v ccache >/dev/null; then
  # ccache keys on the compiler's name too, and scikit-build-core's builds call g++
  # (Python's configured compiler) where plain CMake would pick c++: name it for all.
  export CC=${CC:-gcc} CXX=${CXX:-g++}
  export CMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER:-ccache}
  export CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(dirname "$PWD")}
  export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
  # The test programs use a precompiled header; ccache caches such compiles only when
  # told that no source defines a macro before it and none uses __DATE__ or __TIME__,
  # both true here.
  export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros}
fi
