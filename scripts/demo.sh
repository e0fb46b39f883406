#!/usr/bin/env bash
# demo.sh: builds the win64 products and plays the OpenAL scene demo under
# Wine, with the audio going to demo-out/scene.wav; draws its spectrogram to
# demo-out/scene.png.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash scripts/setup.sh
export CCACHE_DIR="${CCACHE_DIR:-$root/build/ccache}"
cmake --preset win64 >/dev/null
cmake --build --preset win64 --target scene_demo -j 4
mkdir -p demo-out
out="$root/demo-out"
rm -f "$out/scene.wav" "$out/scene.png"
(
  source scripts/wine-env.sh build/win64
  trap mrv_wine_stop EXIT
  export MRV_WAV="$out/scene.wav"
  cd build/win64/demo
  timeout 120 "$MRV_WINE64" scene_demo.exe
)
[ -s "$out/scene.wav" ] || { echo "demo: nothing was played into $out/scene.wav"; exit 1; }
sox "$out/scene.wav" -n spectrogram -x 1200 -y 400 -z 90 -t "scene demo: music bed, effect circling the listener, a concert hall from half way round" \
  -o "$out/scene.png"
# Where the effect is: the level of its 1 kHz band on each ear, every 50 ms.
sox "$out/scene.wav" -t dat - sinc 900-1100 rate 8k 2>/dev/null | awk '
  /^;/ {next}
  { l += $2 * $2; r += $3 * $3; if (++n == 400) { t += 0.05
      printf "%.2f %.1f %.1f\n", t, 10*log((l/n)+1e-12)/log(10), 10*log((r/n)+1e-12)/log(10); l = r = n = 0 } }
' > "$out/effect-levels.txt"
gnuplot <<PLOT
set terminal png size 1200,400
set output "$out/effect-levels.png"
set title "1 kHz effect level on each ear (dBFS, 50 ms windows): it circles the listener"
set xlabel "time in the WAV (s)"
set ylabel "dBFS"
set yrange [-60:0]
plot "$out/effect-levels.txt" using 1:2 with lines title "left", "" using 1:3 with lines title "right"
PLOT
echo "demo: wrote $out/scene.wav, $out/scene.png and $out/effect-levels.png"
