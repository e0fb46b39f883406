#!/usr/bin/env bash
# realtime_under_load.sh <build dir named as its preset, e.g. build/win64> [runs] [busy loops] [keep dir]
# The tests labelled realtime, alone, `runs` times in a row (default 5) with
# `busy loops` (default four times the processor count) shell loops at
# normal priority beside them, as other processes load a player's machine.
# Prints a line a run (its time, the load average before and after, the
# skipped and failed tests); the log of each run and the sink's WAV of each
# failed test go to `keep dir` (default /tmp/realtime_under_load), since the
# next run writes the same files again. Exits 1 when any run failed. Build
# nothing in that tree while it runs: the tests run what is there.
set -u
build="$(cd "$1" && pwd)"; runs="${2:-5}"; loops="${3:-$(( 4 * $(nproc) ))}"
keep="${4:-/tmp/realtime_under_load}"
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../../scripts/wine-env.sh" "$build" >/dev/null
mkdir -p "$keep"
busy=()
trap '[ ${#busy[@]} -eq 0 ] || kill "${busy[@]}" 2>/dev/null; mrv_wine_stop' EXIT
for i in $(seq "$loops"); do sh -c 'while :; do :; done' & busy+=($!); done
sleep 20 # the load average climbs to the loops
any=0
for r in $(seq "$runs"); do
  start=$SECONDS; before=$(cut -d' ' -f1 /proc/loadavg)
  log="$keep/run$r.log"
  (cd "$here/../.." && ctest --preset "$(basename "$build")" -L realtime -j "$(nproc)" --timeout 900) >"$log" 2>&1
  rc=$?
  failed=$(sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (\(Failed\|Timeout\))$/\1/p' "$log")
  skipped=$(sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/\1/p' "$log")
  for t in $failed; do
    [ -f "$build/tests/e2e/$t.wav" ] && cp "$build/tests/e2e/$t.wav" "$keep/run$r-$t.wav"
  done
  [ $rc -eq 0 ] || any=1
  echo "run $r: rc $rc, $((SECONDS - start)) s, load $before-$(cut -d' ' -f1 /proc/loadavg);" \
    "skipped: $(echo $skipped); failed: $(echo $failed)"
done
exit $any
