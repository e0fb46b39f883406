#!/usr/bin/env bash
# stream_under_load.sh <win64 build dir> [runs] [busy loops]
# The games of ds_cursor_game at the proxy's defaults on a busy machine:
# each game `runs` times (default 6) with `busy loops` (default
# twice the processor count) shell loops at normal priority beside it, as
# other processes load a player's machine, through the proxy and through
# Wine's own DirectSound, each heard through the clocked sink and checked in
# one piece. Prints a line a run (with why a failed run failed), then the
# passed, failed and skipped runs of each writer and path and the load
# average seen; exits 1 when any run failed.
set -u
# The games (a name, ds_cursor_game's arguments and the check that judges
# its WAV), each played by every run: the streaming writers, SDL2's order at
# its shortest chunk, a stop at the last-frame notification, a pause, and
# 15 s of a looping buffer's cursors polled every millisecond (the write
# cursor between the play cursor and half the buffer past it).
modes=(writer chunk playcursor notify sdl2 stopnotify pause pause-seek lead)
declare -A play=(
  [writer]="writer" [chunk]="chunk" [playcursor]="playcursor" [notify]="notify"
  [sdl2]="sdl2 --frames 1024 --rate 48000" [stopnotify]="stopnotify" [pause]="pause" [pause-seek]="pause --seek"
  [lead]="lead --seconds 15")
declare -A check=([stopnotify]="DsCursorStopNotify.*" [pause]="DsCursorPause.*" [pause-seek]="DsCursorPause.*"
  [lead]="DsCursorLead.*")
build="$(cd "$1" && pwd)"; runs="${2:-6}"; loops="${3:-$(( 2 * $(nproc) ))}"
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../../scripts/wine-env.sh" "$build" >/dev/null
busy=()
trap '[ ${#busy[@]} -eq 0 ] || kill "${busy[@]}" 2>/dev/null; mrv_wine_stop' EXIT
for i in $(seq "$loops"); do sh -c 'while :; do :; done' & busy+=($!); done
e2e="$build/tests/e2e"
declare -A passed failed skipped
loads=()
# Each run plays every writer through the proxy and then through Wine's own
# DirectSound, so that both meet the same load.
for r in $(seq "$runs"); do
  for mode in "${modes[@]}"; do
    for path in proxy wine; do
      read -r -a args <<<"${play[$mode]}"
      if [ $path = proxy ]; then over="mscoree,mshtml=;dsound=n,b"; else over="mscoree,mshtml="; args+=(--any); fi
      out=$(WINEDLLOVERRIDES="$over" bash "$here/run_with_sink.sh" "$e2e/load_${path}_${mode}.wav" \
        "$e2e/ds_cursor_default/ds_cursor_game.exe" "${args[@]}" \
        --check "$e2e/ds_cursor_checks.exe" --gtest_filter="${check[$mode]:-DsCursorWriter.ExactlyTheToneWritten}" 2>&1)
      rc=$?
      load=$(cut -d' ' -f1 /proc/loadavg)
      loads+=("$load")
      key="$mode $path"
      case $rc in
        0) verdict=pass; passed[$key]=$(( ${passed[$key]:-0} + 1 ));;
        77) verdict="skipped (the game itself did not look again within its margin)"
            skipped[$key]=$(( ${skipped[$key]:-0} + 1 ));;
        *) # The runners' own reasons, then the checks' first failures.
           why=$(grep -E '^run_(with_sink|gtest): ' <<<"$out" | head -2 | tr '\n' ' ')
           why+=$(grep -E -A3 'Failure' <<<"$out" | grep -E -v 'Failure|^--|Expected|Which is|Google Test trace' |
             head -2 | tr '\n' ' ')
           verdict="FAIL ($rc) $why"; failed[$key]=$(( ${failed[$key]:-0} + 1 ));;
      esac
      # The sink's late periods and the game's own figures (what it lost, its
      # write cursor's lead, its polls and their gaps).
      echo "run $r $mode $path: $verdict load $load $(grep -o 'late_periods [0-9]*' <<<"$out") $(grep -o -m1 'lost=.*' <<<"$out")"
    done
  done
done
echo "== $runs runs of each writer beside $loops busy loops at normal priority on $(nproc) processors"
any=0
for mode in "${modes[@]}"; do
  for path in proxy wine; do
    key="$mode $path"
    echo "$key: ${passed[$key]:-0} passed, ${failed[$key]:-0} failed, ${skipped[$key]:-0} skipped"
    [ "${failed[$key]:-0}" -eq 0 ] || any=1
  done
done
printf '%s\n' "${loads[@]}" | sort -n |
  awk '{ l[NR] = $1; sum += $1 } END { if (NR) printf "load average (1 min) at the runs: %.1f to %.1f, median %.1f, mean %.1f\n", l[1], l[NR], l[int((NR + 1) / 2)], sum / NR }'
exit $any
