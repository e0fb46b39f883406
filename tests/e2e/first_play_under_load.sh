#!/usr/bin/env bash
# first_play_under_load.sh <win64 build dir> [runs] [busy loops]
# The first sound of a new device (ds_first_play_game) against Wine's own
# DirectSound: each run makes the device and plays a 300 ms one-shot at
# once, then the same buffer again, through the proxy and through Wine's
# own, as a 3D and as a 2D buffer; `runs` runs (default 10) on a quiet
# machine, then as many beside `busy loops` (default twice the processor
# count) shell loops at normal priority. Prints a line a run, then for each
# load, path, buffer and play the median and the worst time of each
# notification after Play, and the cursors' worst over the first 100 ms.
# Exits 1 when a game failed, or when the first play's first notification,
# median or worst, came more than 20 ms after Wine's.
set -u
build="$(cd "$1" && pwd)"; runs="${2:-10}"; loops="${3:-$(( 2 * $(nproc) ))}"
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../../scripts/wine-env.sh" "$build" >/dev/null
busy=()
trap '[ ${#busy[@]} -eq 0 ] || kill "${busy[@]}" 2>/dev/null; mrv_wine_stop' EXIT
game="$build/tests/e2e/ds_first_play_game.exe"
# The bound: the first notification of a new device's first play, no later
# than Wine's by this much.
bound_ms=20
out=$(mktemp)
any=0
loads=()
for load in quiet busy; do
  if [ $load = busy ]; then
    for i in $(seq "$loops"); do sh -c 'while :; do :; done' & busy+=($!); done
  fi
  for r in $(seq "$runs"); do
    # Through the proxy and through Wine's own one after the other, so that
    # both meet the same load.
    for kind in 3d 2d; do
      for path in proxy wine; do
        args=(); [ $kind = 3d ] && args+=(--3d)
        if [ $path = proxy ]; then over="mscoree,mshtml=;dsound=n,b"; else over="mscoree,mshtml="; args+=(--any); fi
        lines=$(WINEDLLOVERRIDES="$over" MRV_WAV="$build/tests/e2e/first_play.wav" timeout 60 "$MRV_WINE64" "$game" "${args[@]}" 2>&1)
        rc=$?
        if [ $rc -ne 0 ]; then
          echo "run $r $load $kind $path: FAIL ($rc) $(tr '\n' ' ' <<<"$lines")"
          any=1
          continue
        fi
        la=$(cut -d' ' -f1 /proc/loadavg)
        loads+=("$load $la")
        grep '^play=' <<<"$lines" | sed "s/^/$load $kind $path la=$la /" >>"$out"
        echo "run $r $load $kind $path: la $la $(grep '^play=1' <<<"$lines" | grep -o 'n10_ms=[^ ]*')" \
          "$(grep '^play=2' <<<"$lines" | grep -o 'n10_ms=[^ ]*')"
      done
    done
  done
done
[ ${#busy[@]} -eq 0 ] || kill "${busy[@]}" 2>/dev/null
busy=()
echo "== $runs runs each, quiet and beside $loops busy loops at normal priority on $(nproc) processors (ms after Play: median / worst)"
# One line for each load, buffer, path and play.
awk '
function field(name,   i) { for (i = 1; i <= NF; ++i) if (index($i, name "=") == 1) return substr($i, length(name) + 2); return "" }
{
  key = $1 " " $2 " " $5 " " $3
  n[key]++
  split("n10_ms n150_ms n250_ms stop_ms first_move_ms longest_still_ms most_lead_ms", names, " ")
  for (j = 1; j <= 7; ++j) v[key, j, n[key]] = field(names[j]) + 0
  la[key] = la[key] " " substr($4, 4)
}
function median(key, j, count,   a, i, k, t) {
  for (i = 1; i <= count; ++i) a[i] = v[key, j, i]
  for (i = 2; i <= count; ++i) { t = a[i]; for (k = i - 1; k >= 1 && a[k] > t; --k) a[k + 1] = a[k]; a[k + 1] = t }
  return count % 2 ? a[(count + 1) / 2] : (a[count / 2] + a[count / 2 + 1]) / 2
}
function worst(key, j, count,   i, w) { w = v[key, j, 1]; for (i = 2; i <= count; ++i) if (v[key, j, i] > w) w = v[key, j, i]; return w }
END {
  for (key in n) keys[++m] = key
  for (i = 2; i <= m; ++i) { t = keys[i]; for (k = i - 1; k >= 1 && keys[k] > t; --k) keys[k + 1] = keys[k]; keys[k + 1] = t }
  for (i = 1; i <= m; ++i) {
    key = keys[i]; c = n[key]
    printf "%-24s n10 %5.1f / %5.1f  n150 %5.1f / %5.1f  n250 %5.1f / %5.1f  stop %5.1f / %5.1f  play cursor still %5.1f / %5.1f  lead %5.1f / %5.1f  (%d runs)\n",
      key, median(key, 1, c), worst(key, 1, c), median(key, 2, c), worst(key, 2, c), median(key, 3, c), worst(key, 3, c),
      median(key, 4, c), worst(key, 4, c), median(key, 6, c), worst(key, 6, c), median(key, 7, c), worst(key, 7, c), c
    # The first play of a new device against Wine on the same machine.
    split(key, part, " ")
    if (part[3] == "play=1" && part[4] == "proxy") {
      wine = part[1] " " part[2] " " part[3] " wine"
      if (!(wine in n)) continue
      dm = median(key, 1, c) - median(wine, 1, n[wine]); dw = worst(key, 1, c) - worst(wine, 1, n[wine])
      printf "%-24s first notification after Wine'\''s: median %+.1f, worst %+.1f ms%s\n", part[1] " " part[2] " play=1",
        dm, dw, (dm > bound || dw > bound) ? "  OVER " bound " ms" : ""
      if (dm > bound || dw > bound) over = 1
    }
  }
  exit over
}' bound="$bound_ms" "$out" || any=1
for load in quiet busy; do
  printf '%s\n' "${loads[@]}" | awk -v l=$load '$1 == l { print $2 }' | sort -n |
    awk -v l=$load '{ v[NR] = $1 } END { if (NR) printf "load average (1 min) at the %s runs: %.1f to %.1f, median %.1f\n", l, v[1], v[NR], v[int((NR + 1) / 2)] }'
done
rm -f "$out"
exit $any
