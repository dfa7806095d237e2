#!/usr/bin/env bash
# Builds oneTBB with ThreadSanitizer from Debian's source package of the libtbb-dev
# version installed, and installs it under FOLDER/install. Prints that prefix on
# stdout; progress goes to stderr. A second call with the same version reuses the
# build.
#
#   scripts/build_tsan_tbb.sh FOLDER
#
# Needs root the first time on a machine without deb-src entries: it adds them for the
# repositories the machine already uses (scripts/apt_source_entries.sh) and refreshes
# the package lists.
set -euo pipefail
folder=$(mkdir -p "$1" && cd "$1" && pwd)
prefix=$folder/install

version=$(dpkg-query -W -f='${Version}' libtbb-dev)
marker=$prefix/built-from-$version
if [ -f "$marker" ]; then
  echo "$prefix"
  exit 0
fi

# The installed version's source, or else whatever version the lists offer: the TSan
# build compiles against the headers of the library it builds, so the two always agree.
fetch() {
  (cd "$folder" && { apt-get source --download-only "onetbb=$version" || apt-get source --download-only onetbb; }) >&2
}
if ! fetch 2>/dev/null; then
  echo "build_tsan_tbb: adding source entries beside the machine's own package entries" >&2
  bash "$(dirname "$0")/apt_source_entries.sh"
  apt-get update -qq >&2
  fetch
fi

rm -rf "$folder/src" "$folder/build" "$prefix"
dsc=$(ls -t "$folder"/onetbb_*.dsc | head -n 1)
dpkg-source -x "$dsc" "$folder/src" >&2
# Only the library: no tests, examples or allocator. The policy minimum lets newer
# CMake releases configure this release's project files.
cmake -S "$folder/src" -B "$folder/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_POLICY_VERSION_MINIMUM=3.5 -Wno-dev -DTBB_SANITIZE=thread -DTBB_TEST=OFF -DTBB_EXAMPLES=OFF \
  -DTBBMALLOC_BUILD=OFF -DTBB_STRICT=OFF -DCMAKE_INSTALL_PREFIX="$prefix" >&2
cmake --build "$folder/build" -j"${JOBS:-2}" >&2
cmake --install "$folder/build" >&2
touch "$marker"
echo "$prefix"
