#!/usr/bin/env bash
# Builds the C++ tests twice more, once with AddressSanitizer and UndefinedBehaviorSanitizer
# and once with ThreadSanitizer, and runs them under ctest. Any report fails the run
# (the build sets -fno-sanitize-recover=all and the runtime options below abort on the
# first finding).
#
#   scripts/test_sanitizers.sh            both builds
#   scripts/test_sanitizers.sh asan       only ASan/UBSan
#   scripts/test_sanitizers.sh tsan       only TSan
#   scripts/test_sanitizers.sh tsan build only the build (asan too); `test`: only ctest
#
# Both build the libraries at -O1: it compiles much faster than -O2, and the sanitizers
# instrument the same accesses. Both keep asserts (no NDEBUG), so the contracts the
# code states (one thread at a time, preconditions) are checked while they run. The ASan job builds the test programs' own code at -O0,
# in half the time again, for about 30 s more of testing; under TSan, -O0 test code
# runs so much slower that -O1 is quicker overall. The TSan job builds and runs only
# the test programs that start threads (ctest label "threads", set in CMakeLists.txt):
# in a single-threaded program it has nothing to find. Cases labelled "busy_timeout"
# (they wait out SQLite's busy timeout) run only in the plain ctest pass of
# scripts/test.sh.
#
# TSAN_TESTS (a ctest -R regex) narrows the TSan run further.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/ccache_env.sh

which=${1:-all}
part=${2:-all}
jobs=${JOBS:-2}

configure_and_build() {
  local dir=$1 sanitize=$2 target=$3
  shift 3
  # -g1: line tables and function names, enough for the reports' stack traces.
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" \
    -DVANTREL_SANITIZE="$sanitize" -DVANTREL_BUILD_MODULE=OFF -DVANTREL_BUILD_TOOLS=OFF -DVANTREL_BUILD_CLI=OFF \
    "$@" >/dev/null
  cmake --build "$dir" -j"$jobs" --target "$target"
}

started=$SECONDS

if [ "$which" = all ] || [ "$which" = asan ]; then
  if [ "$part" != test ]; then
    configure_and_build build/asan address,undefined all -DVANTREL_TEST_CODE_OPTIMISATION=-O0
  fi
  if [ "$part" = build ]; then exit 0; fi
  # detect_leaks: every handle is owned, so a leak is a bug like any other.
  ASAN_OPTIONS=abort_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build/asan --output-on-failure -j"$jobs" -LE busy_timeout
  echo "sanitizers: asan/ubsan passed after $((SECONDS - started)) s"
fi

if [ "$which" = all ] || [ "$which" = tsan ]; then
  # ThreadSanitizer only sees the happens-before edges of code it instrumented, and
  # Debian's libtbb is not: every hand-over between a parallel_for body and the thread
  # that started it would be reported. So the TSan build links a oneTBB built here with
  # -fsanitize=thread from Debian's source package of the very version installed.
  if [ "$part" != test ]; then
    tbb=$(bash scripts/build_tsan_tbb.sh build/tbb-tsan)
    configure_and_build build/tsan thread threaded_tests -DTBB_DIR="$tbb/lib/cmake/TBB" \
      -DVANTREL_TEST_CODE_OPTIMISATION=
  fi
  if ldd build/tsan/pipeline_executor_test | grep -q 'libtbb.so.*/usr/lib'; then
    echo "sanitizers: the TSan tests would load Debian's uninstrumented libtbb" >&2
    exit 1
  fi
  if [ "$part" = build ]; then exit 0; fi
  tsan_filter=()
  if [ -n "${TSAN_TESTS:-}" ]; then tsan_filter=(-R "$TSAN_TESTS"); fi
  # GCC 12's ThreadSanitizer cannot map its shadow memory when the kernel randomises
  # mmap with more than 28 bits; running without address randomisation sidesteps that.
  run=()
  if command -v setarch >/dev/null && setarch "$(uname -m)" -R true 2>/dev/null; then
    run=(setarch "$(uname -m)" -R)
  fi
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    "${run[@]}" ctest --test-dir build/tsan --output-on-failure -j"$jobs" -L threads -LE busy_timeout "${tsan_filter[@]}"
  echo "sanitizers: tsan passed after $((SECONDS - started)) s"
fi
