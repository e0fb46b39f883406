#!/usr/bin/env bash
# The tool's windows under Wine and Xvfb: the main dialog lists the games of a
# seed list, Enable installs the three files into a game folder and Disable
# removes them, the game settings dialog (its folder browser included) adds and
# renames games, a second start steps aside, /q closes the running instance and
# /u uninstalls everywhere without a window (exit status 1 while a file cannot
# be removed). Runs at Wine's default Windows version and opens on Windows
# 10 too; on Windows XP the tool says that it needs Vista. Saves a picture of the main dialog.
#
# gui_test.sh <3DEchora.exe> <tool_driver.exe> <DSOUND.dll> <mrv_oal.dll> <foreign DSOUND.dll> <work folder> <picture.png>
# (the proxy and the audio library as built: the tool installs the real files)
# Run under xvfb-run with the environment of scripts/wine-env.sh.
set -eEuo pipefail
tool_exe="$1"; driver_exe="$2"; dsound="$3"; oal="$4"; foreign="$5"; work="$6"; picture="$7"
# Every step goes to a trace beside the work folder; a failed run shows its end.
trace="$work.trace"
exec 19>"$trace"
BASH_XTRACEFD=19
PS4='+ ${SECONDS}s '
set -x
wine="${MRV_WINE64:-/usr/lib/wine/wine64}"
# Arguments reach Wine's programs through the locale: a game name outside
# ASCII must arrive whole.
export LC_ALL=C.UTF-8
fail() { echo "gui_test: FAIL: $*"; exit 1; }
trap 'echo "gui_test: FAIL at line $LINENO: $BASH_COMMAND"' ERR
first=
# Wine's desktop process binds to the X display of the Wine process that
# starts it: one started before this X server (the shared wineserver of the
# run) shows no windows here. The test runs alone, so it gives itself a fresh
# server under this display and ends it again, so no later test meets a
# desktop whose display is gone.
wineserver="${WINESERVER:-/usr/lib/wine/wineserver64}"
"$wineserver" -k 2>/dev/null || true
"$wineserver" -w 2>/dev/null || true
cleanup() {
  local status=$?
  if [ "$status" != 0 ]; then echo "gui_test: exit status $status; the trace ends:"; grep -v '^++* [0-9]*s \(sleep\|\[\|shift\)' "$trace" | tail -25; fi
  if [ -n "$first" ]; then kill "$first" 2>/dev/null || true; fi
  "$wineserver" -k 2>/dev/null || true
  "$wineserver" -w 2>/dev/null || true
  # Hand the run a persistent server again, as scripts/wine-env.sh left it,
  # with the system services started here so that they hold no test's output.
  (unset DISPLAY; "$wineserver" -p30 >/dev/null 2>&1 </dev/null &
   "$wine" cmd.exe /c exit >/dev/null 2>&1 </dev/null) || true
}
trap cleanup EXIT
# The driver's answer and status go to the trace too. The answer comes
# through a file, not a pipe: a Wine service that the driver's start brings
# up inherits its output and would hold a pipe open long after the driver
# ended.
# The driver prints a line on every path (run_once_more).
source "$(dirname "$0")/../../tests/support/once_more.sh"
drv() {
  local out status
  run_once_more "$work.answer" "$wine" "$driver_exe" "$@" </dev/null 2>&19
  out=$(tr -d '\r' < "$work.answer")
  printf '# driver %s -> %s [%s]\n' "$*" "$out" "$status" >&19
  printf '%s\n' "$out"
  return "$status"
}
main() { drv "3D Echora" "$@"; }
value() { sed -n "s/^$1=//p"; }
# Polls a condition for up to 90 s: windows and files change when the tool
# gets to it, not at a fixed time, and a loaded machine runs Wine slowly.
# The condition is a command run afresh on every poll (ini_is, count_is,
# files_in ...): a value read once before the call would only ever show the
# moment of the call.
wait_for() {
  local what="$1" until=$((SECONDS + 90)); shift
  while [ "$SECONDS" -lt "$until" ]; do "$@" && return 0; sleep 0.1; done
  "$@" || fail "$what"
}
files_in() { [ -f "$1/DSOUND.dll" ] && [ -f "$1/mrv_oal.dll" ] && [ -f "$1/MRDSOUND.INI" ]; }
# The folder holds exactly the proxy and the audio library as built (byte for
# byte) and the settings file with its two keys in order.
installed_as_built() {  # folder MAXBUFS OALLOWSIZE [the backup of a foreign DSOUND.dll]
  [ "$(ls "$1" | tr '\n' ' ')" = "DSOUND.dll ${4:+$4 }MRDSOUND.INI mrv_oal.dll " ] || fail "$1 holds: $(ls "$1" | tr '\n' ' ')"
  cmp -s "$dsound" "$1/DSOUND.dll" || fail "DSOUND.dll in $1 is not the built proxy"
  cmp -s "$oal" "$1/mrv_oal.dll" || fail "mrv_oal.dll in $1 is not the built audio library"
  [ "$(tr -d '\r' < "$1/MRDSOUND.INI")" = "$(printf '[DSOUND]\nMAXBUFS=%s\nOALLOWSIZE=%s' "$2" "$3")" ] \
    || fail "MRDSOUND.INI in $1: $(tr -d '\r' < "$1/MRDSOUND.INI" | tr '\n' ' ')"
}
files_gone() { [ ! -e "$1/DSOUND.dll" ] && [ ! -e "$1/mrv_oal.dll" ] && [ ! -e "$1/MRDSOUND.INI" ]; }
ini_value() {  # section key: from the UTF-16 game list; <none> when absent
  iconv -f UTF-16 -t UTF-8 "$work/tool/3DEchora.ini" | tr -d '\r' | awk -v s="[$1]" -v k="$2=" '
    index($0, "[") == 1 { in_section = ($0 == s); next }
    in_section && index($0, k) == 1 { print substr($0, length(k) + 1); found = 1; exit }
    END { if (!found) print "<none>" }'
}
ini_is() { [ "$(ini_value "$1" "$2")" = "$3" ]; }  # section key value
count_is() { [ "$(main count | value count)" = "$1" ]; }
info_text_is() { [ "$(drv "Game Information" get "$1" | value text)" = "$2" ]; }  # id text

rm -rf "$work"; mkdir -p "$work/tool" "$work/games/alpha" "$work/games/beta" "$work/games/delta"
# The folder picked in the folder browser lies in the prefix's drive C: the
# browser never matches a folder whose path changes while it reads it, and
# other programs keep changing the folders around the work folder.
picked="${WINEPREFIX:?}/drive_c/echora_gui/gamma"
rm -rf "${WINEPREFIX:?}/drive_c/echora_gui"; mkdir -p "$picked"
picked_dir='C:\echora_gui\gamma'

cp "$foreign" "$work/games/delta/DSOUND.dll"
cp "$tool_exe" "$work/tool/3DEchora.exe"
cp "$dsound" "$work/tool/DSOUND.dll"
cp "$oal" "$work/tool/mrv_oal.dll"
game_dir() { echo "Z:$(echo "$work/games/$1" | sed 's|/|\\|g')"; }
printf '[Alpha Strike]\r\nGamePath=%s\r\nEnabled=0\r\n[Beta Quest]\r\nGamePath=%s\r\nEnabled=1\r\nMAXBUFS=32\r\n[Gone Game]\r\nGamePath=%s\r\nEnabled=1\r\n[Delta Force]\r\nGamePath=%s\r\nEnabled=0\r\n' \
  "$(game_dir alpha)" "$(game_dir beta)" "$(game_dir gone)" "$(game_dir delta)" > "$work/tool/3DEchora.dat"

cd "$work/tool"
# On Windows XP the tool says why it does not run, and ends when the player
# has read it.
cp "$work/tool/3DEchora.exe" "$work/tool/3DEchoraXP.exe"
"$wine" reg add 'HKCU\Software\Wine\AppDefaults\3DEchoraXP.exe' /v Version /d winxp /f >/dev/null 2>&1
"$wine" "$work/tool/3DEchoraXP.exe" &
xp=$!
[ "$(drv "3D Echora" get 65535 | value text)" = "3D Echora needs Windows Vista or a later version of Windows. It does not run on this version of Windows." ] \
  || fail "no message on Windows XP"
drv "3D Echora" click 1 >/dev/null
wait_for "the tool did not end after its message on Windows XP" bash -c "! kill -0 $xp 2>/dev/null"
wait "$xp" || true
[ ! -e "$work/tool/3DEchora.ini" ] || fail "the tool read its game list on Windows XP"
# Wine's default version here is Windows 7, where the rest of the test runs;
# Windows 10, which many players have, opens the main dialog too (a copy in
# a folder of its own, with an empty list).
mkdir -p "$work/win10"; cp "$tool_exe" "$work/win10/3DEchora10.exe"
"$wine" reg add 'HKCU\Software\Wine\AppDefaults\3DEchora10.exe' /v Version /d win10 /f >/dev/null 2>&1
"$wine" "$work/win10/3DEchora10.exe" &
ten=$!
[ "$(main get 1008 | value text)" = "Game List" ] || fail "the main dialog did not open on Windows 10"
"$wine" "$work/win10/3DEchora10.exe" /q
wait_for "/q did not close the tool on Windows 10" bash -c "! kill -0 $ten 2>/dev/null"
wait "$ten" || true

"$wine" "$work/tool/3DEchora.exe" &
first=$!
client=$(main rect | value rect)
[ -n "$client" ] || fail "main dialog did not open"
[ "$(main count | value count)" = 3 ] || fail "the list does not hold the three games whose folders exist"
[ "$(main get 1008 | value text)" = "Game List" ] || fail "texts not set from the string table"
[ -f "$work/tool/3DEchora.ini" ] || fail "the seed list was not copied"
# Let the window paint, then keep its picture.
sleep 1
import -window root -crop "$client" +repage "$picture"

# A second start ends at once and leaves the first one running.
timeout 60 "$wine" "$work/tool/3DEchora.exe" || fail "a second start did not end at once"
kill -0 "$first" || fail "the first instance ended when a second one started"

[ "$(main select 0 | value selected)" = 0 ] || fail "could not select the first game"
[ "$(main enabled 1005 | value enabled)" = 1 ] || fail "Enable is not available for a disabled game"
[ "$(main enabled 1006 | value enabled)" = 0 ] || fail "Disable is available for a disabled game"
main click 1005 >/dev/null
wait_for "Enable did not install the three files" files_in "$work/games/alpha"
# The tool marks the game enabled once the folder is complete.
wait_for "Enabled=1 not written" ini_is 'Alpha Strike' Enabled 1
installed_as_built "$work/games/alpha" 64 30
[ "$(main enabled 1006 | value enabled)" = 1 ] || fail "Disable not available after Enable"

main click 1006 >/dev/null
wait_for "Disable did not remove the files" files_gone "$work/games/alpha"
wait_for "Enabled=0 not written" ini_is 'Alpha Strike' Enabled 0

# A foreign DSOUND.dll is replaced only after the player agrees, and kept.
warn() { drv "Warning" "$@"; }
[ "$(main select 2 | value selected)" = 2 ] || fail "could not select the third game"
main click 1005 >/dev/null
[ "$(warn visible 2 | value visible)" = 1 ] || fail "no Cancel on the foreign-file question"
warn get 1020 | value text | grep -q '^There are previously installed non-Marvoth audio files on your system.To enable' \
  || fail "foreign-file question text"
warn click 2 >/dev/null
warn gone >/dev/null || fail "question did not close on Cancel"
cmp -s "$foreign" "$work/games/delta/DSOUND.dll" || fail "Cancel touched the foreign DSOUND.dll"
[ ! -e "$work/games/delta/mrv_oal.dll" ] || fail "Cancel installed files"
[ "$(main enabled 1005 | value enabled)" = 1 ] || fail "Cancel changed the game's state"
main click 1005 >/dev/null
warn click 1 >/dev/null
wait_for "OK did not install over the foreign DSOUND.dll" files_in "$work/games/delta"
wait_for "Enabled=1 not written for the game with a foreign DSOUND.dll" ini_is 'Delta Force' Enabled 1
cmp -s "$foreign" "$work/games/delta/DSOUND.dll.3DEchora.bak" || fail "the foreign DSOUND.dll was not kept"
installed_as_built "$work/games/delta" 64 30 DSOUND.dll.3DEchora.bak

# Add a game through the settings dialog: an empty name is refused with the
# message dialog, an out-of-range Max Buffers falls back, a valid one stays.
main click 1002 >/dev/null
info() { drv "Game Information" "$@"; }
[ "$(info get 1021 | value text)" = "(Max Buffers Range is 0 ~ 64)" ] || fail "range label of Max Buffers"
[ "$(info get 1024 | value text)" = "(Lowest Buffer Size Range is 20 ~ 60)" ] || fail "range label of Lowest Buffer Size"
info click 1 >/dev/null
[ "$(warn get 1020 | value text)" = "Please Input Game Name." ] || fail "no-name message"
[ "$(warn visible 2 | value visible)" = 0 ] || fail "Cancel shown on an OK-only message"
[ "$(warn centred 1 | value centred)" = 1 ] || fail "OK not centred on an OK-only message"
warn click 1 >/dev/null
warn gone >/dev/null || fail "message dialog did not close"
info set 1003 "Gamma $(printf '\u0393') Run" >/dev/null
# The folder browser: Cancel leaves the path as typed; a folder chosen in it
# becomes the path.
info set 1006 'C:\typed' >/dev/null
info browse 1007 - >/dev/null || fail "the folder browser did not open or close"
[ "$(info get 1006 | value text)" = 'C:\typed' ] || fail "Cancel in the folder browser changed the path"
info browse 1007 "$picked_dir" >/dev/null || fail "could not choose a folder in the folder browser"
wait_for "the folder chosen in the browser is not the game path" info_text_is 1006 "$picked_dir"
for typed in 65 12abc -1 ""; do
  info set 1018 "$typed" >/dev/null; info leave 1018 >/dev/null
  [ "$(info get 1018 | value text)" = 64 ] || fail "Max Buffers kept '$typed'"
done
info set 1018 0 >/dev/null; info leave 1018 >/dev/null
info set 1023 19 >/dev/null; info leave 1023 >/dev/null
[ "$(info get 1023 | value text)" = 30 ] || fail "Lowest Buffer Size kept 19"
info set 1023 60 >/dev/null; info leave 1023 >/dev/null
info click 1 >/dev/null
info gone >/dev/null || fail "game settings dialog did not close on OK"
wait_for "the new game is not listed" count_is 4
# OALLOWSIZE is the last key the tool writes for a game.
wait_for "the new game's section was not written" ini_is "Gamma $(printf '\u0393') Run" OALLOWSIZE 60
ini_is "Gamma $(printf '\u0393') Run" MAXBUFS 0 || fail "MAXBUFS of the new game"

# Feedback: the selected game is filled in; name and address are required;
# without mail settings the player is told that nothing was sent.
[ "$(main select 0 | value selected)" = 0 ] || fail "could not select the first game"
main click 1007 >/dev/null
fb() { drv "Feedback" "$@"; }
[ "$(fb get 1028 | value text)" = "Alpha Strike" ] || fail "feedback does not name the selected game"
[ "$(fb get 1029 | value text)" = "$(game_dir alpha)" ] || fail "feedback does not give the selected game's folder"
[ "$(fb get 1030 | value text)" = "Game Name:" ] || fail "feedback game label"
fb click 1035 >/dev/null
[ "$(warn get 1020 | value text)" = "Please fill your name." ] || fail "no-name message of the feedback"
warn click 1 >/dev/null; warn gone >/dev/null
fb set 1024 "Ada" >/dev/null
fb click 1035 >/dev/null
[ "$(warn get 1020 | value text)" = "Please fill your E-mail." ] || fail "no-address message of the feedback"
warn click 1 >/dev/null; warn gone >/dev/null
fb set 1025 "ada@example.org" >/dev/null
fb click 1035 >/dev/null
drv "Error" get 1020 | value text | grep -q '^Your feedback could not be sent.' || fail "unsent mail not reported"
drv "Error" click 1 >/dev/null
fb gone >/dev/null || fail "feedback dialog did not close after Send"

# Renaming a game moves its section; deleting an enabled game removes its
# files (the foreign DSOUND.dll comes back) and its section.
[ "$(main select 3 | value selected)" = 3 ] || fail "could not select the added game"
main click 1003 >/dev/null
[ "$(info get 1003 | value text)" = "Gamma $(printf '\u0393') Run" ] || fail "Edit does not show the game's name"
info set 1003 "Gamma Two" >/dev/null
info click 1 >/dev/null
info gone >/dev/null || fail "game settings dialog did not close on OK"
wait_for "the renamed section was not written" ini_is "Gamma Two" OALLOWSIZE 60
ini_is "Gamma Two" MAXBUFS 0 || fail "the renamed section lost MAXBUFS"
[ "$(ini_value "Gamma $(printf '\u0393') Run" MAXBUFS)" = "<none>" ] || fail "the old section stayed"
[ "$(main select 2 | value selected)" = 2 ] || fail "could not select the third game"
main click 1004 >/dev/null
# The tool deletes the settings file last.
wait_for "Delete left files" test ! -e "$work/games/delta/MRDSOUND.INI"
[ "$(ls "$work/games/delta")" = DSOUND.dll ] || fail "Delete left files: $(ls "$work/games/delta")"
cmp -s "$foreign" "$work/games/delta/DSOUND.dll" || fail "Delete did not put the foreign DSOUND.dll back"
wait_for "Delete kept the section" ini_is "Delta Force" Enabled "<none>"
wait_for "Delete kept the item" count_is 3

# Enable the first game again, then close the running tool with /q.
main select 0 >/dev/null
main click 1005 >/dev/null
wait_for "second Enable did not install the files" files_in "$work/games/alpha"
"$wine" "$work/tool/3DEchora.exe" /Q
wait_for "/q did not close the running instance" bash -c "! kill -0 $first 2>/dev/null"
wait "$first" || true

# /u shows nothing. While a file cannot be removed (read-only here) it ends
# with status 1 and keeps the list; then it removes what the tool placed
# everywhere and forgets the list.
chmod a-w "$work/games/alpha/mrv_oal.dll"
status=0; timeout 120 "$wine" "$work/tool/3DEchora.exe" -u || status=$?
[ "$status" = 1 ] || fail "/u with a read-only file ended with status $status"
[ -e "$work/tool/3DEchora.ini" ] || fail "/u forgot the list of a game it could not clean"
chmod u+w "$work/games/alpha/mrv_oal.dll"
status=0; timeout 120 "$wine" "$work/tool/3DEchora.exe" -u || status=$?
[ "$status" = 0 ] || fail "/u ended with status $status"
files_gone "$work/games/alpha" || fail "/u left the files of an enabled game"
[ ! -e "$work/tool/3DEchora.ini" ] || fail "/u kept the game list"
echo "gui_test: ok ($picture)"
