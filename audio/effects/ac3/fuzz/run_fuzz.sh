#!/bin/sh
# Builds the AC-3 fuzz target with clang (libFuzzer, AddressSanitizer, UBSan;
# every UBSan report aborts) and runs it over the seed corpus for a fixed
# number of executions. Fails on any finding: a crash, a sanitizer report, a
# leak or a timeout. Findings land in <build>/findings; add each one to
# tests as a regression case (and to corpus/).
# Usage: run_fuzz.sh [executions] [build-dir]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../../.." && pwd)
runs=${1:-200000}
build=${2:-$root/build/fuzz}
mkdir -p "$build/findings" "$build/corpus"
srcs="$here/ac3_fuzz.cpp $root/audio/effects/ac3/*.cpp $root/audio/primitives/alloc.cpp"
# shellcheck disable=SC2086
clang++ -std=c++20 -O1 -g -I"$root" -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -ffp-contract=off $srcs -o "$build/ac3_fuzz"
# New inputs go to a scratch corpus; the committed seeds stay as they are.
cp "$here"/corpus/* "$build/corpus/"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  "$build/ac3_fuzz" -runs="$runs" -seed=1 -max_len=8192 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$build/findings/" "$build/corpus"
