#!/bin/sh
# Builds the AC-3 fuzz target with clang (libFuzzer, AddressSanitizer, UBSan;
# every UBSan report aborts) and runs it over the seed corpus for a fixed
# number of executions. Fails on any finding: a crash, a sanitizer report, a
# leak or a timeout. Findings land in <build>/findings; add each one to
# tests as a regression case (and to corpus/).
# Usage: run_fuzz.sh [--build | --run] [executions] [build-dir]
#   --build only builds the target, --run only runs the one built before
#   (scripts/test.sh builds it beside other work and runs it later).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../../.." && pwd)
step=all
case "${1:-}" in --build | --run) step=${1#--}; shift ;; esac
runs=${1:-200000}
build=${2:-$root/build/fuzz}
mkdir -p "$build/findings" "$build/corpus"
srcs="$here/ac3_fuzz.cpp $root/audio/effects/ac3/*.cpp $root/audio/primitives/alloc.cpp"
if [ "$step" != run ]; then
  # shellcheck disable=SC2086
  clang++ -std=c++20 -O1 -g -I"$root" -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
    -ffp-contract=off $srcs -o "$build/ac3_fuzz"
fi
[ "$step" != build ] || exit 0
# New inputs go to a scratch corpus; the committed seeds stay as they are.
cp "$here"/corpus/* "$build/corpus/"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  "$build/ac3_fuzz" -runs="$runs" -seed=1 -max_len=8192 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$build/findings/" "$build/corpus"
