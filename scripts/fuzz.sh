#!/usr/bin/env bash
# Runs one libFuzzer target for a while:
#
#   scripts/fuzz.sh TARGET SECONDS
#
# TARGET is one of las_header, laz_file, laz_chunk, gpkg_envelope, debug_quote.
# Installs clang 16 and its runtime when missing (14 cannot capture structured
# bindings in lambdas, which the LAZ codec does), builds fuzz/ into build/fuzz, seeds a
# working corpus (build/fuzz/corpus/TARGET) from the real files in ../shared/data and
# from fuzz/regressions/TARGET, and fuzzes. A crashing input is written to
# build/fuzz/crashes/TARGET/; once fixed, keep it in fuzz/regressions/TARGET/, where
# hostile_fuzz_regressions_test replays it under ctest.
set -euo pipefail
cd "$(dirname "$0")/.."

targets="las_header laz_file laz_chunk gpkg_envelope debug_quote"
if [ $# -lt 2 ] || ! [[ " $targets " == *" $1 "* ]] || ! [[ "$2" =~ ^[0-9]+$ ]]; then
  echo "usage: scripts/fuzz.sh TARGET SECONDS   (TARGET: $targets)" >&2
  exit 2
fi
target=$1
seconds=$2

bash scripts/apt_install.sh clang-16 libclang-rt-16-dev cmake ninja-build libsqlite3-dev libtbb-dev

build=build/fuzz
CC=clang-16 CXX=clang++-16 cmake -S fuzz -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j2 --target "fuzz_$target" seed_laz_chunks

data=../shared/data
corpus=$build/corpus/$target
crashes=$build/crashes/$target
mkdir -p "$corpus" "$crashes"

seed_files() {  # copies the real files up to $1 bytes into the corpus (outside the repository)
  local limit=$1; shift
  [ -d "$data" ] || { echo "fuzz: $data absent, starting without real seeds"; return 0; }
  find "$@" -type f -size -"${limit}"c -exec cp -n {} "$corpus"/ \; 2>/dev/null || true
}
max_len=4096
case $target in
  las_header) seed_files 131072 "$data/las" "$data/laz"; max_len=131072 ;;
  laz_file) seed_files 65536 "$data/laz"; max_len=65536 ;;
  laz_chunk) [ -d "$data" ] && "$build/seed_laz_chunks" "$data" "$corpus"; max_len=65536 ;;
  gpkg_envelope)
    # A point with an xy envelope, and one with no envelope.
    printf 'GP\x00\x03\xe6\x10\x00\x00\x00\x00\x00\x00\x00\x00\xf0\x3f\x00\x00\x00\x00\x00\x00\x00\x40\x00\x00\x00\x00\x00\x00\x08\x40\x00\x00\x00\x00\x00\x00\x10\x40\x01\x01\x00\x00\x00' >"$corpus/xy_envelope"
    printf 'GP\x00\x01\xe6\x10\x00\x00\x01\x01\x00\x00\x00' >"$corpus/no_envelope" ;;
  debug_quote)
    printf 'tiles/a b.laz' >"$corpus/plain"
    printf 'd\xc3\xa9j\xe0\xa4\x85\t\r\n\x00"\\\x7f\xff\xed\xa0\x80\xe2\x80\x8b' >"$corpus/mixed" ;;
esac
if [ -d "fuzz/regressions/$target" ]; then cp -n fuzz/regressions/"$target"/* "$corpus"/ 2>/dev/null || true; fi

# The rss limit catches allocations sized by a claimed rather than an actual size.
"$build/fuzz_$target" "$corpus" -max_total_time="$seconds" -max_len="$max_len" -rss_limit_mb=1024 \
  -malloc_limit_mb=1024 -timeout=20 -print_final_stats=1 -artifact_prefix="$crashes/"
