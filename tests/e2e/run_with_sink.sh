#!/usr/bin/env bash
# run_with_sink.sh <wav> <player.exe> [player args...] [--check <checks.exe> [check args...]]
# Runs the player under Wine with the ALSA sink writing <wav>, then, when
# given, runs the checks under Wine with MRV_WAV naming that file. Needs
# scripts/wine-env.sh sourced.
#
# The player fails the run when Wine reports a fault in it (under Wine a
# program that crashes can still end with status 0, its audio written), when
# it exits non-zero (with its own status, so 77 still skips), or when the
# sink wrote nothing. Every failure says why in a line of its own.
set -euo pipefail
wav="$1"; shift
player=(); while [ $# -gt 0 ] && [ "$1" != "--check" ]; do player+=("$1"); shift; done
: "${MRV_WINE64:=/usr/lib/wine/wine64}"
log="$wav.player.log"
rm -f "$wav" "$wav.pace" "$log"
export MRV_WAV="$wav"
say() { echo "run_with_sink: $*"; }
name=$(basename "${player[0]}")
source "$(dirname "$0")/../support/once_more.sh"
run_once_more "$log" timeout 120 "$MRV_WINE64" "${player[@]}"
cat "$log"
# Wine's first line on an unhandled exception ("wine: Unhandled division by
# zero at address ...", "wine: Unhandled exception 0xc000008e ...") and its
# debugger's ("Unhandled exception: page fault on read access ..."); the
# debugger does not always get to print (a stack overflow).
fault=$(grep -E -m1 "Unhandled (page fault|exception|illegal instruction|privileged instruction|stack overflow|division by zero)" "$log" || true)
if [ -n "$fault" ]; then
  say "Wine reports a fault in $name (status $status): $fault"; exit 1
fi
case $status in
  0) ;;
  77) say "$name skipped its run (status 77)"; exit 77;;
  124) say "$name did not end within 120 s"; exit 124;;
  *) say "$name ended with status $status"; exit "$status";;
esac
[ -s "$wav" ] || { say "the sink wrote nothing to $wav"; exit 1; }
# What the clocked sink measured (see scripts/wine-env.sh): frames played and
# the period ticks at which Wine's audio driver was late.
[ -f "$wav.pace" ] && echo "sink: $(tr '\n' ' ' < "$wav.pace")"
[ $# -gt 0 ] || exit 0
shift
# The checks pass on GoogleTest's verdict, not on Wine's exit status; its
# runner says why when they fail.
bash "$(dirname "$0")/../support/run_gtest.sh" "$wav.checks.xml" timeout 120 "$MRV_WINE64" "$@"
