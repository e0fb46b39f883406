# Source this: `source scripts/wine-env.sh [build-dir]` (default build/win64).
#
# Gives Wine a private prefix and a private HOME under the build folder, starts a
# persistent wineserver so each test process starts fast, and makes ALSA's
# default device the clocked WAV sink (tests/sink/mrv_sink.c, an ALSA plugin
# that the build makes in <build-dir>/tests/sink), so Wine's WASAPI offers one
# 48 kHz stereo render endpoint that plays like a sound card and records
# into a file:
#  - it takes frames at 48000 a second by the clock, and every frame that it
#    takes goes to the WAV file $MRV_WAV (read when a program opens the
#    device, so each test points it somewhere of its own), as 32-bit integer
#    PCM;
#  - when the writer (Wine's audio driver) is late, it waits for it instead of
#    recording silence, and counts the period ticks it waited through (a
#    program that renders late is another matter: Wine's driver plays
#    silence in its place, as Windows does, and that is recorded);
#  - streams of one process that play at once are mixed into the file;
#  - beside the WAV, "$MRV_WAV.pace" says what a test may report, one
#    "key value" a line: `frames N`, `late_periods N`, `period_frames N`.
# Call mrv_wine_stop (or let the EXIT trap of the caller do it) when done.

mrv_build_dir="$(cd "${1:-build/win64}" 2>/dev/null && pwd || echo "$PWD/${1:-build/win64}")"
mrv_wine_root="$mrv_build_dir/wine"
export MRV_SINK_PLUGIN="$mrv_build_dir/tests/sink/libasound_module_pcm_mrvsink.so"
[ -f "$MRV_SINK_PLUGIN" ] || echo "wine-env: $MRV_SINK_PLUGIN is not built yet: Wine has no audio device until it is" >&2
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

cat > "$HOME/.asoundrc" <<ASOUND
pcm_type.mrvsink {
    lib "$MRV_SINK_PLUGIN"
}
# Wine renders float; the sink takes 32-bit integers (exact for samples
# within full scale).
pcm.!default {
    type plug
    slave {
        pcm "mrvsink"
        format S32_LE
    }
}
pcm.mrvsink {
    type mrvsink
    file {
        @func getenv
        vars [ MRV_WAV ]
        default "/dev/null"
    }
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
