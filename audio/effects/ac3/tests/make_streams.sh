#!/bin/sh
# Makes the AC-3 test streams: deterministic tone mixes (raw s16le at 48 kHz)
# and their AC-3 encodings by ffmpeg, wrapped as IEC 61937 bursts (-f spdif).
# Usage: make_streams.sh <out-dir>. Without ffmpeg it makes nothing, and the
# tests that need the streams skip.
set -eu
out=$1
command -v ffmpeg >/dev/null 2>&1 || { echo "make_streams: no ffmpeg, stream tests will skip"; exit 0; }
mkdir -p "$out"
ff() { ffmpeg -hide_banner -loglevel error -nostdin -y "$@"; }

# Frequencies share no short period, so the delay search finds one lag. The
# 9.8 and 11.2 kHz tones sit in both channels in phase, where coupling carries
# them with per-channel coordinates.
two='0.30*sin(2*PI*441.7*t)+0.15*sin(2*PI*2903.1*t)+0.08*sin(2*PI*9871.3*t)+0.05*sin(2*PI*11213.9*t)|0.25*sin(2*PI*663.2*t)+0.10*sin(2*PI*4127.9*t)+0.04*sin(2*PI*9871.3*t)+0.08*sin(2*PI*11213.9*t)'
six='0.25*sin(2*PI*441.7*t)+0.05*sin(2*PI*9871.3*t)|0.25*sin(2*PI*553.1*t)+0.03*sin(2*PI*9871.3*t)|0.25*sin(2*PI*663.2*t)+0.04*sin(2*PI*9871.3*t)|0.30*sin(2*PI*47.3*t)|0.25*sin(2*PI*771.9*t)+0.05*sin(2*PI*3301.7*t)|0.25*sin(2*PI*883.3*t)+0.02*sin(2*PI*9871.3*t)'
ff -f lavfi -i "aevalsrc=$two:s=48000:d=3" -f s16le -c:a pcm_s16le "$out/in2.raw"
ff -f lavfi -i "aevalsrc=$six:s=48000:d=3:c=5.1" -f s16le -c:a pcm_s16le "$out/in6.raw"
for br in 128 192 384; do
  for cpl in 0 1; do
    ff -f s16le -ar 48000 -ac 2 -i "$out/in2.raw" -c:a ac3 -b:a ${br}k -channel_coupling $cpl -f spdif "$out/s2_${br}_cpl${cpl}.spdif"
  done
done
for br in 256 448; do
  for cpl in 0 1; do
    ff -f s16le -ar 48000 -ac 6 -channel_layout 5.1 -i "$out/in6.raw" -c:a ac3 -b:a ${br}k -channel_coupling $cpl -f spdif "$out/s6_${br}_cpl${cpl}.spdif"
  done
done
# 3/2+LFE with chosen centre and surround mix levels, for the downmixes; the
# last one also carries the extended bsi (bsid 6) with Lo/Ro preferred and
# its own Lt/Rt and Lo/Ro levels.
mix() { name=$1; shift; ff -f s16le -ar 48000 -ac 6 -channel_layout 5.1 -i "$out/in6.raw" -c:a ac3 -b:a 448k "$@" -f spdif "$out/$name.spdif"; }
mix mix_c1_s0 -center_mixlev 0.595 -surround_mixlev 0.707
mix mix_c0_s1 -center_mixlev 0.707 -surround_mixlev 0.5
mix mix_c2_s2_x -center_mixlev 0.5 -surround_mixlev 0 -dmix_mode loro -loro_cmixlev 0.841 -loro_surmixlev 0.595 \
  -ltrt_cmixlev 1.0 -ltrt_surmixlev 0.707
