#!/usr/bin/env bash
# run_with_sink.sh <wav> <player.exe> [player args...] --check <checks.exe> [check args...]
# Runs the player under Wine with the ALSA sink writing <wav>, then runs the
# checks under Wine with MRV_WAV naming that file. Needs scripts/wine-env.sh
# sourced (WINEPREFIX and HOME set).
set -euo pipefail
wav="$1"; shift
player=(); while [ $# -gt 0 ] && [ "$1" != "--check" ]; do player+=("$1"); shift; done
shift
: "${MRV_WINE64:=/usr/lib/wine/wine64}"
rm -f "$wav" "$wav.pace"
export MRV_WAV="$wav"
timeout 120 "$MRV_WINE64" "${player[@]}"
[ -s "$wav" ] || { echo "the sink wrote nothing to $wav"; exit 1; }
# What the clocked sink measured (see scripts/wine-env.sh): frames played and
# the period ticks at which Wine's audio driver was late.
[ -f "$wav.pace" ] && echo "sink: $(tr '\n' ' ' < "$wav.pace")"
# The checks pass on GoogleTest's verdict, not on Wine's exit status.
bash "$(dirname "$0")/../support/run_gtest.sh" "$wav.checks.xml" timeout 120 "$MRV_WINE64" "$@"
