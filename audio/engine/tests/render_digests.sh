#!/bin/bash
# Compares what every render path renders at two revisions of the engine: the
# working tree and <base>. Builds the engine tests of both with one preset
# (the base unpacked by `git archive`, its engine tests replaced by this
# tree's render_paths_test.cpp and the support header it includes), runs
# RenderPaths in both with MRV_RENDER_DIGESTS set, and compares the two lists
# of digests, one line per path and format.
#
#   audio/engine/tests/render_digests.sh <base-revision> [preset]
#
# preset: native (default), native32 (runs under qemu), tsan or win64 (runs
# under Wine). Exit status 0 when every case rendered the same bytes at both
# revisions; the differing lines otherwise. The builds stay in
# build/render-digests for the next run.
set -euo pipefail

base=${1:?usage: render_digests.sh <base-revision> [preset]}
preset=${2:-native}
root=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
work=$root/build/render-digests
mkdir -p "$work"

rm -rf "$work/base-src"
mkdir -p "$work/base-src"
git -C "$root" archive "$(git -C "$root" rev-parse --verify "$base^{commit}")" | tar -x -C "$work/base-src"
rm -f "$work/base-src/audio/engine/tests/"*_test.cpp
cp "$root/audio/engine/tests/render_paths_test.cpp" "$root/audio/engine/tests/engine_test_support.h" \
    "$work/base-src/audio/engine/tests/"

digests() { # <source tree> <output file>
    local tree=$1 out=$2 log=$2.log
    (
        cd "$tree"
        if ! { cmake --preset "$preset" && cmake --build --preset "$preset" --target mrv_engine_tests -j4; } \
            >"$log" 2>&1; then
            tail -n 30 "$log" >&2
            echo "the engine tests of $tree do not build (all of it in $log)" >&2
            exit 2
        fi
        if [ "$preset" = win64 ]; then
            # shellcheck disable=SC1091
            source scripts/wine-env.sh "build/$preset" >/dev/null 2>&1 # the sink is not needed here
            trap mrv_wine_stop EXIT
        fi
        rm -f "$out"
        GTEST_FILTER='RenderPaths.*' MRV_RENDER_DIGESTS=$out \
            ctest --test-dir "build/$preset" -R '^mrv_engine_tests$' --output-on-failure >>"$log" 2>&1 ||
            echo "RenderPaths failed in $tree (see $log); its digests are still compared" >&2
    )
    [ -s "$out" ] || { echo "no digests from $tree (see $log)" >&2; exit 2; }
}

digests "$work/base-src" "$work/$preset-base.txt"
digests "$root" "$work/$preset-tree.txt"
if cmp -s "$work/$preset-base.txt" "$work/$preset-tree.txt"; then
    echo "$preset: the same bytes in all $(wc -l <"$work/$preset-tree.txt") cases at $base and in the working tree"
else
    diff "$work/$preset-base.txt" "$work/$preset-tree.txt" || true
    exit 1
fi
