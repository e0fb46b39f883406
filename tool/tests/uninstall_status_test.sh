#!/usr/bin/env bash
# `3DEchora.exe /u` reports success only when every listed game was cleaned.
# Run without a display, where Wine cannot give the tool its hidden window
# (so the uninstall pass cannot start): whatever the run could do, status 0
# must mean that the enabled game's three files and the game list are gone,
# and any other status that the list is kept for a later run.
#
# uninstall_status_test.sh <3DEchora.exe> <a DSOUND.dll with our version block> <work folder>
# Run with the environment of scripts/wine-env.sh.
set -euo pipefail
tool_exe="$1"; own_dsound="$2"; work="$3"
wine="${MRV_WINE64:-/usr/lib/wine/wine64}"
fail() { echo "uninstall_status_test: FAIL: $*"; exit 1; }

rm -rf "$work"; mkdir -p "$work/tool" "$work/game"
cp "$tool_exe" "$work/tool/3DEchora.exe"
cp "$own_dsound" "$work/game/DSOUND.dll"
echo "library" > "$work/game/mrv_oal.dll"
printf '[DSOUND]\r\nMAXBUFS=64\r\nOALLOWSIZE=30\r\n' > "$work/game/MRDSOUND.INI"
printf '[Enabled Game]\r\nGamePath=Z:%s\r\nEnabled=1\r\n' "$(echo "$work/game" | sed 's|/|\\|g')" \
  > "$work/tool/3DEchora.ini"

cd "$work/tool"
status=0
env -u DISPLAY -u WAYLAND_DISPLAY timeout 120 "$wine" "$work/tool/3DEchora.exe" /u </dev/null >/dev/null 2>&1 || status=$?
left=$(ls "$work/game" | tr '\n' ' ')
if [ "$status" = 0 ]; then
  [ -z "$left" ] || fail "/u ended with status 0 but the game folder still holds: $left"
  [ ! -e "$work/tool/3DEchora.ini" ] || fail "/u ended with status 0 but kept the game list"
  echo "uninstall_status_test: ok (the pass ran and cleaned the game)"
else
  [ "$status" != 124 ] || fail "/u did not end within 120 s"
  [ -e "$work/tool/3DEchora.ini" ] || fail "/u ended with status $status but deleted the game list"
  echo "uninstall_status_test: ok (status $status; the game folder holds: ${left:-nothing})"
fi
