#!/bin/sh
# Builds the scene benchmark of the library as it was before its hot paths
# were reworked (commit 9ca476c), with this tree's benchmark program and
# endpoint stand-in patched in (harness.patch), so that "before" and "after"
# in the README differ only in the library. The program lands in
# build/scene-before/build/bench/bench/scene/scene.
set -e
root=$(git rev-parse --show-toplevel)
out="$root/build/scene-before"
rm -rf "$out"
mkdir -p "$out"
git -C "$root" archive 9ca476c | tar -x -C "$out"
git -C "$out" init -q  # so that git apply takes paths from here
(cd "$out" && git apply "$root/bench/scene/before/harness.patch")
cd "$out"
cmake --preset bench > /dev/null
cmake --build --preset bench --target scene_bench
echo "$out/build/bench/bench/scene/scene"
