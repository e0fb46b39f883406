#!/bin/sh
# Builds the scene program of another revision of this tree (unpacked by
# `git archive`, `bench` preset) into build/scene-<commit>, once, and prints
# its path: how a change is measured beside the tree before it
# (docs/performance.md). The revision must have this tree's bench/scene (the
# program and the endpoint it drains); for 9ca476c, from before them, see
# bench/scene/before/build.sh.
#
#   bench/scene/revision.sh <revision>
set -e
revision=${1:?usage: revision.sh <revision>}
root=$(git rev-parse --show-toplevel)
commit=$(git -C "$root" rev-parse --short --verify "$revision^{commit}")
out="$root/build/scene-$commit"
program="$out/build/bench/bench/scene/scene"
if [ ! -x "$program" ]; then
    rm -rf "$out"
    mkdir -p "$out"
    git -C "$root" archive "$commit" | tar -x -C "$out"
    (cd "$out" && cmake --preset bench >/dev/null && cmake --build --preset bench --target scene_bench >/dev/null)
fi
echo "$program"
