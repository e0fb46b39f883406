#!/usr/bin/env bash
# demo.sh: builds the win64 products and plays the two demos under Wine, with
# the audio going to WAV files in demo-out/:
#  1. the DirectSound game (demo/ds_demo.cpp) through DSOUND.dll (the proxy)
#     -> mrv_oal.dll -> WASAPI: ds_demo.wav, its spectrogram ds_demo.png and
#     the drone's level on each ear, ds_drone-levels.png;
#  2. the OpenAL scene (demo/scene_demo.cpp) played by mrv_oal.dll directly:
#     scene.wav, scene.png and effect-levels.png.
# Each is judged as its end-to-end test judges it (tests/e2e/run_with_sink.sh,
# which says why it fails): a fault that Wine reports, a status other than 0
# or an empty WAV fails the demo; the DirectSound game's WAV must also pass
# the end-to-end tests' DsDemo checks (the drone's level follows it round, and
# it never breaks off while the rest plays on).
set -euo pipefail
source "$(dirname "$0")/prepare.sh" win64
# mrv_sink: the clocked WAV sink that Wine plays into (scripts/wine-env.sh).
cmake --build --preset win64 --target ds_demo_files ds_checks scene_demo mrv_sink -j 4
mkdir -p demo-out
out="$root/demo-out"
rm -f "$out"/ds_demo.wav* "$out"/ds_demo.png "$out"/ds_drone-levels.png "$out"/scene.wav* "$out/scene.png"

# Levels of one frequency band on each ear, every 50 ms: "<t> <left dB> <right dB>".
band_levels() {
  sox "$1" -t dat - sinc "$2" rate 8k 2>/dev/null | awk '
    /^;/ {next}
    { l += $2 * $2; r += $3 * $3; if (++n == 400) { t += 0.05
        printf "%.2f %.1f %.1f\n", t, 10*log((l/n)+1e-12)/log(10), 10*log((r/n)+1e-12)/log(10); l = r = n = 0 } }'
}
# How long the WAV plays and how many periods the sink waited for Wine.
report_pace() {
  echo "demo: $(basename "$1") plays $(sox --i -D "$1") s; the sink waited through $(awk '/^late_periods/ {print $2}' "$1.pace") late periods"
}
plot_levels() { # <levels file> <png> <title>
  gnuplot <<PLOT
set terminal png size 1200,400
set output "$2"
set title "$3"
set xlabel "time in the WAV (s)"
set ylabel "dBFS"
set yrange [-60:0]
plot "$1" using 1:2 with lines title "left", "" using 1:3 with lines title "right"
PLOT
}

(
  source scripts/wine-env.sh build/win64
  trap mrv_wine_stop EXIT
  # The game loads the proxy beside it; the proxy loads Wine's own DirectSound
  # from the system directory for everything it passes through.
  export WINEDLLOVERRIDES="mscoree,mshtml=;dsound=n,b"
  # What the plot below shows, checked: the music, the drone's circle on
  # each ear, the tune.
  bash tests/e2e/run_with_sink.sh "$out/ds_demo.wav" build/win64/demo/ds_demo.exe \
    --check build/win64/tests/e2e/ds_checks.exe --gtest_filter='DsDemo.*'
) || { echo "demo: the DirectSound demo failed (why is said above)"; exit 1; }
report_pace "$out/ds_demo.wav"
sox "$out/ds_demo.wav" -n spectrogram -x 1200 -y 400 -z 90 \
  -t "DirectSound demo: music bed, circling drone, swinging beacon, streamed tune" -o "$out/ds_demo.png"
# The drone's 1.6 kHz: no other sound of the scene lies near it.
band_levels "$out/ds_demo.wav" 1500-1700 > "$out/ds_drone-levels.txt"
plot_levels "$out/ds_drone-levels.txt" "$out/ds_drone-levels.png" \
  "1.6 kHz drone level on each ear (dBFS, 50 ms windows): it circles the listener from the left"

(
  source scripts/wine-env.sh build/win64
  trap mrv_wine_stop EXIT
  bash tests/e2e/run_with_sink.sh "$out/scene.wav" build/win64/demo/scene_demo.exe
) || { echo "demo: the OpenAL scene demo failed (why is said above)"; exit 1; }
report_pace "$out/scene.wav"
sox "$out/scene.wav" -n spectrogram -x 1200 -y 400 -z 90 -t "scene demo: music bed, effect circling the listener, a concert hall from half way round" \
  -o "$out/scene.png"
# Where the effect is: the level of its 1 kHz band on each ear, every 50 ms.
band_levels "$out/scene.wav" 900-1100 > "$out/effect-levels.txt"
plot_levels "$out/effect-levels.txt" "$out/effect-levels.png" \
  "1 kHz effect level on each ear (dBFS, 50 ms windows): it circles the listener"
echo "demo: wrote $out/ds_demo.wav, ds_demo.png, ds_drone-levels.png, scene.wav, scene.png and effect-levels.png"
