#!/usr/bin/env bash
# Builds the presets and runs every test:
#   native: unit tests under AddressSanitizer and UBSan
#   tsan:   the front end, engine and scene tests under ThreadSanitizer
#   native32: the audio library tests built as 32-bit x86 with the shipping
#           build's x87 code generation, under qemu-i386
#   win64:  unit and end-to-end tests under Wine, through the WAV sink
#   win32:  the shipping build; its products' imports and exports are checked
#   fuzz:   the AC-3 fuzz target (libFuzzer) for a fixed number of runs
# Exits non-zero on any failure.
#
# Made to fit a two-core machine (docs/ci.md): win64 is built first and its
# tests run at once, while the other presets and the fuzz target build
# behind it at idle priority, filling the processor time that Wine's tests
# leave. The win64 tests labelled realtime play at a sound card's pace, and a
# loaded processor makes Wine late: they run with the background builds
# stopped. Each other preset's tests run as soon as it is built. Every step
# prints its seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"

scripts/setup.sh

jobs=$(nproc)
export CCACHE_DIR="${CCACHE_DIR:-$root/build/ccache}"
# The test programs of a build share one precompiled GoogleTest header
# (cmake/MrvTesting.cmake); ccache caches compiles that use it only so.
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:+$CCACHE_SLOPPINESS,}pch_defines,time_macros"

steps="$root/build/ci-steps"   # what the background leaves for the foreground
rm -rf "$steps"; mkdir -p "$steps"
started=$SECONDS

# timed <label> <command...>: runs the command, then prints its seconds;
# returns its status.
timed() {
  local label="$1" t0=$SECONDS rc=0
  shift
  "$@" || rc=$?
  echo "== $label: $((SECONDS - t0)) s$([ "$rc" -eq 0 ] || echo ", failed ($rc)")"
  return $rc
}

# build_filtered <preset>: a build with ninja's progress lines left out.
build_filtered() {
  { cmake --build --preset "$1" -j "$jobs" 2>&1; echo $? > "$steps/rc-$1"; } |
    grep -v -E '^\[[0-9]+/[0-9]+\] ' || true
  return "$(cat "$steps/rc-$1")"
}
configure() { cmake --preset "$1" >/dev/null; }

for preset in native tsan native32 win64 win32; do
  timed "configure $preset" configure "$preset"
done

# The background: every build but win64's, one after another, each leaving
# build/ci-steps/build-<name> ("<status> <seconds>") and its log. Its own
# session, so that its whole process group can be stopped and continued.
background_builds() {
  local name t0 rc
  for name in native tsan native32 win32 fuzz; do
    t0=$SECONDS; rc=0
    if [ "$name" = fuzz ]; then
      sh audio/effects/ac3/fuzz/run_fuzz.sh --build 0 build/fuzz > "$steps/build-fuzz.log" 2>&1 || rc=$?
    else
      build_filtered "$name" > "$steps/build-$name.log" 2>&1 || rc=$?
    fi
    echo "$rc $((SECONDS - t0))" > "$steps/build-$name"
  done
}
export -f background_builds build_filtered
export steps jobs
idle=(nice -n 19)
chrt -i 0 true 2>/dev/null && idle=(chrt -i 0)
setsid "${idle[@]}" bash -c background_builds </dev/null >"$steps/background.log" 2>&1 &
background=$!

# Process group of a process (from /proc: procps may be missing).
group_of() {
  local stat
  read -r stat 2>/dev/null < "/proc/$1/stat" || return 1
  stat=${stat##*) }
  set -- $stat
  echo "$3"
}
# The background's process group, once setsid has made it one (never this
# script's own group).
background_group() { [ "$(group_of "$background")" = "$background" ]; }
pause_background() { background_group && kill -STOP -- "-$background" 2>/dev/null || true; }
resume_background() { background_group && kill -CONT -- "-$background" 2>/dev/null || true; }
# Once nothing needs the processor to itself, the background builds take
# their share: at idle priority, any other load would starve them.
raise_background() {
  background_group || return 0
  local pass dir pid
  for pass in 1 2; do
    for dir in /proc/[0-9]*; do
      pid=${dir#/proc/}
      [ "$(group_of "$pid")" = "$background" ] || continue
      chrt -o -a -p 0 "$pid" >/dev/null 2>&1 || true
      renice -n 0 -p "$pid" >/dev/null 2>&1 || true
    done
  done
}
stop_background() {
  if kill -0 "$background" 2>/dev/null && background_group; then
    kill -CONT -- "-$background" 2>/dev/null || true
    kill -TERM -- "-$background" 2>/dev/null || true
  fi
}
# Killed or interrupted, the run takes its background with it.
trap stop_background EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# wait_build <name>: waits for the background's build of <name>, shows its
# output and seconds; fails if it failed.
wait_build() {
  local t0=$SECONDS
  while [ ! -f "$steps/build-$1" ]; do
    kill -0 "$background" 2>/dev/null || { echo "the background builds ended before $1 was built"; return 1; }
    sleep 2
  done
  local rc secs
  read -r rc secs < "$steps/build-$1"
  cat "$steps/build-$1.log"
  echo "== build $1 (behind): $secs s, waited $((SECONDS - t0)) s$([ "$rc" -eq 0 ] || echo ", failed ($rc)")"
  [ "$rc" -eq 0 ] || { echo "build of $1 failed"; return 1; }
}

# run_ctest <preset> <log name> [ctest arguments...]: adds its counts to
# build/ci-steps/counts.
run_ctest() {
  local preset="$1" name="$2" log="build/$1/ctest-$2.log" rc=0 t0=$SECONDS
  shift 2
  ctest --preset "$preset" -j "$jobs" --timeout 900 "$@" 2>&1 | tee "$log" || rc=$?
  local line total fail
  line=$(grep -E '[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -1 || true)
  if [ -n "$line" ]; then
    fail=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
    total=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$line")
    echo "$((total - fail)) $fail" >> "$steps/counts"
  else
    echo "0 1" >> "$steps/counts"
  fi
  echo "== tests $preset ($name): $((SECONDS - t0)) s"
  return $rc
}

status=0
timed "build win64" build_filtered win64 || { echo "build of win64 failed"; exit 1; }

# Wine's environment (its own HOME among others) for the win64 tests only.
(
  source scripts/wine-env.sh build/win64
  trap mrv_wine_stop EXIT
  wine_status=0
  echo "== win64 tests (Wine), beside the background builds"
  run_ctest win64 main -LE realtime || wine_status=1
  echo "== win64 realtime tests (Wine, the clocked sink), background builds stopped"
  pause_background
  run_ctest win64 realtime -L realtime || wine_status=1
  resume_background
  exit $wine_status
) || status=1
raise_background

wait_build native || exit 1
echo "== native tests (ASan + UBSan)"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run_ctest native all || status=1

wait_build tsan || exit 1
echo "== tsan tests (ThreadSanitizer)"
run_ctest tsan all || status=1  # TSAN_OPTIONS come from the test preset

wait_build native32 || exit 1
echo "== native32 tests (32-bit x87 under qemu-i386)"
run_ctest native32 all || status=1

wait_build win32 || exit 1
timed "win32 products" scripts/check-products.sh build/win32 i686-w64-mingw32-objdump || status=1

# The player's archive (its win32 programs are already built), counted as a test.
echo "== player's archive"
if { scripts/package.sh > build/package.log 2>&1 || { tail -20 build/package.log; false; }; } &&
   scripts/check-package.sh build/package/mrv-win32.zip; then
  echo "1 0" >> "$steps/counts"
else
  echo "0 1" >> "$steps/counts"; status=1
fi

wait_build fuzz || { tail -30 "$steps/build-fuzz.log"; exit 1; }
echo "== AC-3 fuzz target (libFuzzer, ASan + UBSan, fixed run count)"
fuzz_run() { sh audio/effects/ac3/fuzz/run_fuzz.sh --run 30000 build/fuzz > build/fuzz.log 2>&1; }
timed "fuzz run" fuzz_run || { status=1; tail -30 build/fuzz.log; }

read -r passed failed < <(awk '{p += $1; f += $2} END {print p + 0, f + 0}' "$steps/counts")
echo "== total: $((SECONDS - started)) s"
echo "all presets: $passed passed, $failed failed"
exit $status
