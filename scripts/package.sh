#!/usr/bin/env bash
# package.sh: builds the win32 preset's shipping files and writes what a
# player takes away, build/package/mrv-win32.zip:
#   DSOUND.dll          the DirectSound proxy
#   mrv_oal.dll         the audio library
#   3DEchora.exe        the configuration tool (its skins are resources in it)
#   3DEchora.dat        the tool's starting game list: no game yet
#   MRDSOUND.INI        the proxy's settings, every key at its default
#   README-PLAYER.txt   the player's part of README.md as plain text, titled
#                       with the product's name and version
# The programs ship without their debug sections; their symbols stay beside
# the archive in build/package/mrv-win32-symbols (<file>.debug, which each
# program names in its .gnu_debuglink section, so a debugger given that
# folder finds them). Text files get Windows line ends.
# scripts/check-package.sh checks the archive.
set -euo pipefail
source "$(dirname "$0")/pe_tools.sh"
source "$(dirname "$0")/prepare.sh" win32
cmake --build --preset win32 -j 4 --target mrv_oal quillon_dsound echora_tool

stage=build/package/mrv-win32
symbols=build/package/mrv-win32-symbols
rm -rf "$stage" "$symbols" build/package/mrv-win32.zip
mkdir -p "$stage" "$symbols"
cp build/win32/proxy/DSOUND.dll build/win32/audio/api/mrv_oal.dll build/win32/tool/3DEchora.exe "$stage/"
# The shipped files less their debug sections, which stay beside the build.
for f in DSOUND.dll mrv_oal.dll 3DEchora.exe; do
  objcopy_as "$stage/$f" --only-keep-debug "$stage/$f" "$symbols/$f.debug"
  objcopy_as "$stage/$f" --strip-debug --add-gnu-debuglink="$symbols/$f.debug" "$stage/$f"
done

crlf() { sed 's/\r*$/\r/'; }

# The tool copies this to 3DEchora.ini at its first start and reads both with
# the Windows profile functions, for which lines starting with ';' are
# comments; lines before the first section belong to no game.
crlf > "$stage/3DEchora.dat" <<'DAT'
; 3D Echora's starting game list: empty. 3DEchora.exe copies it to
; 3DEchora.ini at its first start and keeps the games you add there.
; A game, for a list made in advance (GamePath: the folder of its .exe):
;   [Game name]
;   GamePath=C:\Games\Game
;   Enabled=0
DAT

# The keys, defaults and ranges of the proxy's table (kSettingKeys in
# proxy/settings.h, in its order; the tests SettingsAgree.* compare).
crlf > "$stage/MRDSOUND.INI" <<'INI'
; Settings of DSOUND.dll, read from the folder of the game's .exe.
; Copy this file there with DSOUND.dll and mrv_oal.dll to change a setting
; (3DEchora.exe writes its own). Every key below is at its default; a
; missing file or key gives the default too. Remove the ';' to set one.
[DSOUND]
; Buffers the library serves at once (offered as 3D hardware buffers), 0-64.
;MAXBUFS=64
; Chunks the write cursor leads the play cursor at Play (20 ms at most), 3-20.
;BUFFERS=4
; Chunk length in ms (how often notifications are looked for), 5-30.
;BUFSIZE=10
; 1: buffers created with DSBCAPS_LOCDEFER stay with the system DirectSound.
;NODEFER=0
; 1: no buffer goes to the library (to compare with the system's sound).
;NOOAL=0
; The library's output buffer in ms, 20-300, in tens.
;OALBUFSIZE=60
; The least the library keeps queued at the output in ms, 20-OALBUFSIZE.
;OALLOWSIZE=30
INI

# The README's player part as plain text, under the version that the
# proxy's version block gives (what a player sees in DSOUND.dll's
# properties).
version=$(sed -n 's/^ *VALUE "ProductVersion", "\([^"]*\)".*/\1/p' proxy/quillon.rc)
[ -n "$version" ] || { echo "package: no ProductVersion in proxy/quillon.rc"; exit 1; }
python3 scripts/player_readme.py README.md "$version" | crlf > "$stage/README-PLAYER.txt"

python3 - "$stage" build/package/mrv-win32.zip <<'PY'
import os, sys, zipfile
stage, out = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
    for name in sorted(os.listdir(stage)):
        z.write(os.path.join(stage, name), name)
PY
echo "package: wrote build/package/mrv-win32.zip (symbols in $symbols)"
