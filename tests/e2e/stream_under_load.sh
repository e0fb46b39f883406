#!/usr/bin/env bash
# stream_under_load.sh <win64 build dir> [runs] [busy loops]
# The streaming writers of ds_cursor_game at the proxy's defaults on a busy
# machine: each writer `runs` times (default 6) with `busy loops` (default
# the processor count) shell loops at idle priority beside it, through the
# proxy and through Wine's own DirectSound, each heard through the clocked
# sink and checked in one piece. Prints a line a run and the counts.
set -u
build="$(cd "$1" && pwd)"; runs="${2:-6}"; loops="${3:-$(nproc)}"
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../../scripts/wine-env.sh" "$build" >/dev/null
trap 'kill $(jobs -p) 2>/dev/null; mrv_wine_stop' EXIT
idle=(nice -n 19); chrt -i 0 true 2>/dev/null && idle=(chrt -i 0)
for i in $(seq "$loops"); do "${idle[@]}" sh -c 'while :; do :; done' & done
e2e="$build/tests/e2e"
declare -A failed
# Each run plays every writer through the proxy and then through Wine's own
# DirectSound, so that both meet the same load.
for r in $(seq "$runs"); do
  for mode in writer chunk playcursor notify; do
    for path in proxy wine; do
      args=("$mode")
      if [ $path = proxy ]; then over="mscoree,mshtml=;dsound=n,b"; else over="mscoree,mshtml="; args+=(--any); fi
      out=$(WINEDLLOVERRIDES="$over" bash "$here/run_with_sink.sh" "$e2e/load_${path}_${mode}.wav" \
        "$e2e/ds_cursor_default/ds_cursor_game.exe" "${args[@]}" \
        --check "$e2e/ds_cursor_checks.exe" --gtest_filter=DsCursorWriter.ExactlyTheToneWritten 2>&1)
      rc=$?
      load=$(cut -d' ' -f1 /proc/loadavg)
      why=$(grep -E -A3 'Failure' <<<"$out" | grep -E -v 'Failure|^--|Expected|Which is|Google Test trace' | head -2 | tr '\n' ' ')
      case $rc in
        0) verdict=pass;;
        77) verdict="skipped (the game itself did not look again within its margin)";;
        *) verdict="FAIL ($rc) $why"; failed[$path $mode]=$(( ${failed[$path $mode]:-0} + 1 ));;
      esac
      echo "run $r $mode $path: $verdict load $load $(grep -o 'late_periods [0-9]*' <<<"$out") $(grep -o 'max_write_lead_ms=[0-9.]* most_passed_ms=[0-9.]* its_poll_gap_ms=[0-9]*' <<<"$out")"
    done
  done
done
for key in "${!failed[@]}"; do echo "failed: $key ${failed[$key]} of $runs"; done
