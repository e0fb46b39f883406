#!/usr/bin/env bash
# Builds the presets and runs every test:
#   native: unit tests under AddressSanitizer and UBSan
#   tsan:   the front end, engine and scene tests under ThreadSanitizer
#   native32: the audio library tests built as 32-bit x86 with the shipping
#           build's x87 code generation, under qemu-i386
#   win64:  unit and end-to-end tests under Wine, through the WAV sink
#   win32:  the shipping build; its products' imports and exports are checked
# Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"

scripts/setup.sh

jobs=$(nproc)
export CCACHE_DIR="${CCACHE_DIR:-$root/build/ccache}"
for preset in native tsan native32 win64 win32; do
  echo "== configure and build: $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs" | grep -v -E '^\[[0-9]+/[0-9]+\] ' || true
  [ "${PIPESTATUS[0]}" -eq 0 ] || { echo "build of $preset failed"; exit 1; }
done

echo "== win32 products"
scripts/check-products.sh build/win32 i686-w64-mingw32-objdump

passed=0; failed=0
run_ctest() { # <preset>
  local log="build/$1/ctest.log" rc=0
  ctest --preset "$1" -j "$jobs" --timeout 900 2>&1 | tee "$log" || rc=$?
  local line
  line=$(grep -E '[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -1 || true)
  if [ -n "$line" ]; then
    local total fail
    fail=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
    total=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$line")
    passed=$((passed + total - fail)); failed=$((failed + fail))
  else
    failed=$((failed + 1))
  fi
  return $rc
}

status=0
echo "== player's archive"
if { scripts/package.sh > build/package.log 2>&1 || { tail -20 build/package.log; false; }; } &&
   scripts/check-package.sh build/package/mrv-win32.zip; then
  passed=$((passed + 1))
else
  failed=$((failed + 1)); status=1
fi

echo "== native tests (ASan + UBSan)"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run_ctest native || status=1

echo "== tsan tests (ThreadSanitizer)"
run_ctest tsan || status=1  # TSAN_OPTIONS come from the test preset

echo "== native32 tests (32-bit x87 under qemu-i386)"
run_ctest native32 || status=1

echo "== win64 tests (Wine)"
source scripts/wine-env.sh build/win64
trap mrv_wine_stop EXIT
run_ctest win64 || status=1

echo "== AC-3 fuzz target (libFuzzer, ASan + UBSan, fixed run count)"
sh audio/effects/ac3/fuzz/run_fuzz.sh 30000 build/fuzz > build/fuzz.log 2>&1 || { status=1; tail -30 build/fuzz.log; }

echo "all presets: $passed passed, $failed failed"
exit $status
