#!/usr/bin/env bash
# The tool's windows under Wine and Xvfb: the main dialog lists the games of a
# seed list, Enable installs the three files into a game folder and Disable
# removes them, a second start steps aside, /q closes the running instance and
# /u uninstalls everywhere. Saves a picture of the main dialog.
#
# gui_test.sh <3DEchora.exe> <tool_driver.exe> <DSOUND.dll> <mrv_oal.dll> <work folder> <picture.png>
# Run under xvfb-run with the environment of scripts/wine-env.sh.
set -euo pipefail
tool_exe="$1"; driver_exe="$2"; dsound="$3"; oal="$4"; work="$5"; picture="$6"
wine="${MRV_WINE64:-/usr/lib/wine/wine64}"
fail() { echo "gui_test: FAIL: $*"; exit 1; }
drv() { "$wine" "$driver_exe" "$@" | tr -d '\r'; }
value() { sed -n "s/^$1=//p"; }
# Polls a condition for up to 30 s: windows and files change when the tool
# gets to it, not at a fixed time.
wait_for() {
  local what="$1"; shift
  for _ in $(seq 1 300); do "$@" && return 0; sleep 0.1; done
  fail "$what"
}
ini_value() {  # section key: from the UTF-16 game list
  python3 - "$work/tool/3DEchora.ini" "$1" "$2" <<'PY'
import configparser, sys
c = configparser.ConfigParser(); c.optionxform = str
c.read_string(open(sys.argv[1], encoding="utf-16").read())
print(c.get(sys.argv[2], sys.argv[3], fallback="<none>"))
PY
}

rm -rf "$work"; mkdir -p "$work/tool" "$work/games/alpha" "$work/games/beta"
cp "$tool_exe" "$work/tool/3DEchora.exe"
cp "$dsound" "$work/tool/DSOUND.dll"
cp "$oal" "$work/tool/mrv_oal.dll"
game_dir() { echo "Z:$(echo "$work/games/$1" | sed 's|/|\\|g')"; }
printf '[Alpha Strike]\r\nGamePath=%s\r\nEnabled=0\r\n[Beta Quest]\r\nGamePath=%s\r\nEnabled=1\r\nMAXBUFS=32\r\n[Gone Game]\r\nGamePath=%s\r\nEnabled=1\r\n' \
  "$(game_dir alpha)" "$(game_dir beta)" "$(game_dir gone)" > "$work/tool/3DEchora.dat"
# The tool runs on Windows 6.0 only; so does this copy of it.
"$wine" reg add 'HKCU\Software\Wine\AppDefaults\3DEchora.exe' /v Version /d vista /f >/dev/null 2>&1

cd "$work/tool"
"$wine" "$work/tool/3DEchora.exe" &
first=$!
client=$(drv wait-main | value client)
[ -n "$client" ] || fail "main dialog did not open"
[ "$(drv count | value count)" = 2 ] || fail "the list does not hold the two games whose folders exist"
[ "$(drv title 1008 | value title)" = "Game List" ] || fail "texts not set from the string table"
[ -f "$work/tool/3DEchora.ini" ] || fail "the seed list was not copied"
# Let the window paint, then keep its picture.
sleep 1
import -window root -crop "$client" +repage "$picture"

# A second start ends at once and leaves the first one running.
"$wine" "$work/tool/3DEchora.exe"
kill -0 "$first" || fail "the first instance ended when a second one started"

[ "$(drv select 0 | value selected)" = 0 ] || fail "could not select the first game"
[ "$(drv enabled 1005 | value enabled)" = 1 ] || fail "Enable is not available for a disabled game"
[ "$(drv enabled 1006 | value enabled)" = 0 ] || fail "Disable is available for a disabled game"
drv click 1005 >/dev/null
files_in() { [ -f "$1/DSOUND.dll" ] && [ -f "$1/mrv_oal.dll" ] && [ -f "$1/MRDSOUND.INI" ]; }
files_gone() { [ ! -e "$1/DSOUND.dll" ] && [ ! -e "$1/mrv_oal.dll" ] && [ ! -e "$1/MRDSOUND.INI" ]; }
wait_for "Enable did not install the three files" files_in "$work/games/alpha"
cmp -s "$dsound" "$work/games/alpha/DSOUND.dll" || fail "DSOUND.dll is not the tool's copy"
grep -q 'MAXBUFS=64' "$work/games/alpha/MRDSOUND.INI" || fail "MRDSOUND.INI lacks MAXBUFS"
wait_for "Enabled=1 not written" test "$(ini_value 'Alpha Strike' Enabled)" = 1
[ "$(drv enabled 1006 | value enabled)" = 1 ] || fail "Disable not available after Enable"

drv click 1006 >/dev/null
wait_for "Disable did not remove the files" files_gone "$work/games/alpha"
wait_for "Enabled=0 not written" test "$(ini_value 'Alpha Strike' Enabled)" = 0

# Enable again, then close the running tool with /q.
drv click 1005 >/dev/null
wait_for "second Enable did not install the files" files_in "$work/games/alpha"
"$wine" "$work/tool/3DEchora.exe" /Q
wait_for "/q did not close the running instance" bash -c "! kill -0 $first 2>/dev/null"
wait "$first" || true

# /u removes what the tool placed everywhere and forgets the list.
"$wine" "$work/tool/3DEchora.exe" -u
files_gone "$work/games/alpha" || fail "/u left the files of an enabled game"
[ ! -e "$work/tool/3DEchora.ini" ] || fail "/u kept the game list"
echo "gui_test: ok ($picture)"
