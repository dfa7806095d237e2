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
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVANTREL_SANITIZE="$sanitize" -DVANTREL_BUILD_MODULE=OFF -DVANTREL_BUILD_TOOLS=OFF >/dev/null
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
  configure_and_build build/tsan thread
  tsan_filter=()
  if [ -n "${TSAN_TESTS:-}" ]; then tsan_filter=(-R "$TSAN_TESTS"); fi
  # GCC 12's ThreadSanitizer cannot map its shadow memory when the kernel randomises
  # mmap with more than 28 bits; running without address randomisation sidesteps that.
  run=()
  if command -v setarch >/dev/null && setarch "$(uname -m)" -R true 2>/dev/null; then
    run=(setarch "$(uname -m)" -R)
  fi
  # Debian's libtbb is not instrumented, so TSan cannot see the happens-before edges
  # of its scheduler (task spawn, steal, join) and reports every hand-over between a
  # parallel_for body and the thread that started it. Reports whose stacks pass
  # through TBB's parallel_for machinery are therefore suppressed; races between our
  # own threads (std::thread, the logging facade, concurrent chunk reads) stay fatal.
  supp=build/tsan/tbb.supp
  printf '%s\n' 'race:tbb::detail::d1::start_for' 'race:tbb::detail::d1::dynamic_grainsize_mode' \
    'race:tbb::detail::d1::partition_type_base' 'race:libtbb.so' 'called_from_lib:libtbb.so' >"$supp"
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/$supp \
    "${run[@]}" ctest --test-dir build/tsan --output-on-failure -j"$jobs" "${tsan_filter[@]}"
  echo "sanitizers: tsan passed after $((SECONDS - started)) s"
fi
