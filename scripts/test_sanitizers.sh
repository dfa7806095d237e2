#!/usr/bin/env bash
# Builds the C++ tests twice more, once with AddressSanitizer and UndefinedBehaviorSanitizer
# and once with ThreadSanitizer, and runs them under ctest. Any report fails the run
# (the build sets -fno-sanitize-recover=all and the runtime options below abort on the
# first finding).
#
#   scripts/test_sanitizers.sh            both builds
#   scripts/test_sanitizers.sh asan       only ASan/UBSan
#   scripts/test_sanitizers.sh tsan       only TSan
#
# TSAN_TESTS (a ctest -R regex) narrows the TSan run; by default every test runs.
set -euo pipefail
cd "$(dirname "$0")/.."

which=${1:-all}
jobs=${JOBS:-2}

configure_and_build() {
  local dir=$1 sanitize=$2
  shift 2
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVANTREL_SANITIZE="$sanitize" -DVANTREL_BUILD_MODULE=OFF -DVANTREL_BUILD_TOOLS=OFF "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
}

started=$SECONDS

if [ "$which" = all ] || [ "$which" = asan ]; then
  configure_and_build build/asan address,undefined
  # detect_leaks: every handle is owned, so a leak is a bug like any other.
  ASAN_OPTIONS=abort_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build/asan --output-on-failure -j"$jobs"
  echo "sanitizers: asan/ubsan passed after $((SECONDS - started)) s"
fi

if [ "$which" = all ] || [ "$which" = tsan ]; then
  # ThreadSanitizer only sees the happens-before edges of code it instrumented, and
  # Debian's libtbb is not: every hand-over between a parallel_for body and the thread
  # that started it would be reported. So the TSan build links a oneTBB built here with
  # -fsanitize=thread from Debian's source package of the very version installed.
  tbb=$(bash scripts/build_tsan_tbb.sh build/tbb-tsan)
  configure_and_build build/tsan thread -DTBB_DIR="$tbb/lib/cmake/TBB"
  if ldd build/tsan/pipeline_executor_test | grep -q 'libtbb.so.*/usr/lib'; then
    echo "sanitizers: the TSan tests would load Debian's uninstrumented libtbb" >&2
    exit 1
  fi
  tsan_filter=()
  if [ -n "${TSAN_TESTS:-}" ]; then tsan_filter=(-R "$TSAN_TESTS"); fi
  # GCC 12's ThreadSanitizer cannot map its shadow memory when the kernel randomises
  # mmap with more than 28 bits; running without address randomisation sidesteps that.
  run=()
  if command -v setarch >/dev/null && setarch "$(uname -m)" -R true 2>/dev/null; then
    run=(setarch "$(uname -m)" -R)
  fi
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    "${run[@]}" ctest --test-dir build/tsan --output-on-failure -j"$jobs" "${tsan_filter[@]}"
  echo "sanitizers: tsan passed after $((SECONDS - started)) s"
fi
