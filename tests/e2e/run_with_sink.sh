#!/usr/bin/env bash
# run_with_sink.sh <wav> <player.exe> [player args...] [--check <checks.exe> [check args...]]
# Runs the player under Wine with the ALSA sink writing <wav>, then, when
# given, runs the checks under Wine with MRV_WAV naming that file. Needs
# scripts/wine-env.sh sourced.
#
# The player fails the run when it exits non-zero (with its own status, so
# 77 still skips), when Wine reports a fault in it (under Wine a program that
# crashes can still end with status 0), or when the sink wrote nothing.
set -euo pipefail
wav="$1"; shift
player=(); while [ $# -gt 0 ] && [ "$1" != "--check" ]; do player+=("$1"); shift; done
: "${MRV_WINE64:=/usr/lib/wine/wine64}"
log="$wav.player.log"
rm -f "$wav" "$wav.pace" "$log"
export MRV_WAV="$wav"
status=0
timeout 120 "$MRV_WINE64" "${player[@]}" > "$log" 2>&1 || status=$?
cat "$log"
[ "$status" -eq 0 ] || exit "$status"
if grep -Eq "Unhandled (page fault|exception|illegal|privileged|stack overflow|divide)" "$log"; then
  echo "Wine reports a fault in ${player[0]}"; exit 1
fi
[ -s "$wav" ] || { echo "the sink wrote nothing to $wav"; exit 1; }
# What the clocked sink measured (see scripts/wine-env.sh): frames played and
# the period ticks at which Wine's audio driver was late.
[ -f "$wav.pace" ] && echo "sink: $(tr '\n' ' ' < "$wav.pace")"
[ $# -gt 0 ] || exit 0
shift
# The checks pass on GoogleTest's verdict, not on Wine's exit status.
bash "$(dirname "$0")/../support/run_gtest.sh" "$wav.checks.xml" timeout 120 "$MRV_WINE64" "$@"
