#!/usr/bin/env bash
# run_on_system_dsound.sh <wav> <ds_demo.exe>
# Plays the DirectSound demo on Wine's own DirectSound (the caller sets
# WINEDLLOVERRIDES=dsound=b; the proxy beside the demo is then not loaded)
# into <wav>, and fails unless it ends cleanly: exit code 0 and no fault
# (Wine reports a fault at exit, when the demo releases a buffer after its
# device, on the console, while the exit code stays 0). Needs
# scripts/wine-env.sh sourced.
set -euo pipefail
wav="$1"; demo="$2"
: "${MRV_WINE64:=/usr/lib/wine/wine64}"
log="$wav.log"
rm -f "$wav" "$wav.pace" "$log"
export MRV_WAV="$wav"
status=0
timeout 120 "$MRV_WINE64" "$demo" > "$log" 2>&1 || status=$?
cat "$log"
[ "$status" -eq 0 ] || { echo "the demo exited with $status"; exit 1; }
if grep -q "Unhandled" "$log"; then echo "the demo faulted on Wine's own DirectSound"; exit 1; fi
[ -s "$wav" ] || { echo "the demo played nothing into $wav"; exit 1; }
