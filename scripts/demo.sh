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
sox "$out/scene.wav" -n spectrogram -x 1200 -y 400 -z 90 -t "scene demo: music bed, effect moving left to right" \
  -o "$out/scene.png"
echo "demo: wrote $out/scene.wav and $out/scene.png"
