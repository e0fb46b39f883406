#!/usr/bin/env bash
# run_gtest_test.sh <run_gtest.sh> <folder for reports> <command...>
# The verdict of run_gtest.sh on a probe program (verdict_probe.cpp) that
# passes, fails, crashes, or ends with status 0 in the middle of its tests:
# only the first may pass, and a filter that matches no test does not.
set -u
runner="$1"; report="$2/verdict_probe.xml"; shift 2
failed=0
expect() {
    local want="$1" mode="$2" got=0
    shift 2
    MRV_PROBE="$mode" bash "$runner" "$report" "$@" >/dev/null 2>&1 || got=1
    if [ "$got" -ne "$want" ]; then
        echo "FAILED: probe '$mode' $*: run_gtest.sh said $([ "$got" -eq 0 ] && echo pass || echo fail)"
        failed=1
    else
        echo "ok: probe '$mode' $* $([ "$want" -eq 0 ] && echo passes || echo fails)"
    fi
}
expect 0 pass "$@"
expect 1 fail "$@"
expect 1 crash "$@"
expect 1 exit0 "$@"
expect 1 pass "$@" --gtest_filter=Nothing.*
exit $failed
