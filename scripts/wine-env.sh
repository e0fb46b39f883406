# Source this: `source scripts/wine-env.sh [build-dir]` (default build/win64).
#
# Gives Wine a private prefix and a private HOME under the build folder, starts a
# persistent wineserver so each test process starts fast, and routes ALSA's
# default device into a WAV file through the `file` plugin over `null`, so Wine's
# WASAPI offers one 48 kHz stereo render endpoint whose output lands on disk.
# The WAV file is $MRV_WAV, read when a program opens the device, so each test
# can point it somewhere of its own.
# Call mrv_wine_stop (or let the EXIT trap of the caller do it) when done.

mrv_wine_root="$(cd "${1:-build/win64}" 2>/dev/null && pwd || echo "$PWD/${1:-build/win64}")/wine"
mkdir -p "$mrv_wine_root/home"

export WINEPREFIX="$mrv_wine_root/prefix"
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
export MRV_WINE64=/usr/lib/wine/wine64
export WINESERVER=/usr/lib/wine/wineserver64
export HOME="$mrv_wine_root/home"
export MRV_WAV="${MRV_WAV:-$mrv_wine_root/out.wav}"
# Wine checks that the prefix belongs to the user; HOME must be ours too.
export XDG_RUNTIME_DIR="$mrv_wine_root/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

cat > "$HOME/.asoundrc" <<'ASOUND'
# Wine renders float; the file plugin would label float samples as integer
# PCM, so convert to 32-bit integers (exact for samples within full scale).
pcm.!default {
    type plug
    slave {
        pcm "mrvsink"
        format S32_LE
    }
}
pcm.mrvsink {
    type file
    slave.pcm "null"
    file {
        @func getenv
        vars [ MRV_WAV ]
        default "/dev/null"
    }
    format "wav"
}
ASOUND

if [ ! -f "$WINEPREFIX/system.reg" ]; then
    "$MRV_WINE64" wineboot -i >/dev/null 2>&1
    "$WINESERVER" -w
    # Only ALSA: no sound server runs here.
    "$MRV_WINE64" reg add 'HKCU\Software\Wine\Drivers' /v Audio /d alsa /f >/dev/null 2>&1
fi
"$WINESERVER" -p30 >/dev/null 2>&1 </dev/null &
disown 2>/dev/null || true
# The first Wine process starts the on-demand system services, which inherit
# its output and keep it open until the server ends: start them here, with
# output to /dev/null, so no test's output pipe is held open after it exits.
"$MRV_WINE64" cmd.exe /c exit >/dev/null 2>&1 </dev/null || true

mrv_wine_stop() { "$WINESERVER" -k >/dev/null 2>&1 || true; }
