#!/bin/sh
# Instructions per second of audio of a scene program under callgrind: the
# difference between a 4-second and a 2-second run, halved, so that start-up
# (buffer generation, tables) and the output the render thread runs ahead
# drop out (docs/performance.md).
#
#   bench/scene/instructions.sh <scene program> [scene options but --seconds]
#
# e.g. bench/scene/instructions.sh build/bench/bench/scene/scene --sources 64 --eax hangar
set -e
program=${1:?usage: instructions.sh <scene program> [scene options]}
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for seconds in 2 4; do
    valgrind --tool=callgrind --callgrind-out-file="$work/cg$seconds.out" "$program" "$@" --seconds "$seconds" \
        >"$work/run$seconds.log" 2>&1 || { cat "$work/run$seconds.log" >&2; exit 1; }
done
collected() { sed -n 's/^summary: //p' "$1"; }
echo $((($(collected "$work/cg4.out") - $(collected "$work/cg2.out")) / 2))
