#!/usr/bin/env bash
# run_gtest_test.sh <run_gtest.sh> <folder for reports> <command...>
# The verdict of run_gtest.sh on a probe program (verdict_probe.cpp) that
# passes, fails, crashes, ends with status 0 in the middle of its tests,
# ends with status 3 after a clean report, leaves its report cut short, or
# hangs in a test until the runner's time limit stops it: only the first may
# pass, a filter that matches no test does not, and every failure says why
# (a hang names the test that was running). The runner's line is looked for
# anywhere in a line: Wine may have begun one of its own messages ("wine
# client error:2a0: ") on the same stream without ending it.
set -u
runner="$1"; report="$2/verdict_probe.xml"; shift 2
failed=0
# expect <0 or 1> <probe mode> <what the runner says, a regular expression> [arguments...]
expect() {
    local want="$1" mode="$2" why="$3" got=0 out
    shift 3
    out=$(MRV_PROBE="$mode" bash "$runner" "$report" "$@" 2>&1) || got=1
    if [ "$got" -ne "$want" ]; then
        echo "FAILED: probe '$mode' $*: run_gtest.sh said $([ "$got" -eq 0 ] && echo pass || echo fail)"
    elif [ -n "$why" ] && ! grep -Eq "$why" <<<"$out"; then
        echo "FAILED: probe '$mode' $*: run_gtest.sh did not say why (/$why/)"
    else
        echo "ok: probe '$mode' $* $([ "$want" -eq 0 ] && echo passes || echo "fails (/$why/)")"
        return
    fi
    failed=1
    tail -n 5 <<<"$out" | sed 's/^/    /'
}
expect 0 pass "" "$@"
expect 1 fail "run_gtest: 1 of 3 tests failed" "$@"
expect 1 crash "run_gtest: no GoogleTest report" "$@"
expect 1 exit0 "run_gtest: no GoogleTest report" "$@"
expect 1 status3 "run_gtest: every test passed, but the program ended with status 3" "$@"
expect 1 cut "run_gtest: the GoogleTest report is unfinished" "$@"
MRV_TEST_TIME_LIMIT=5 expect 1 hang "run_gtest: killed at its time limit while running Probe\.Second" "$@"
expect 1 pass "run_gtest: no test ran" "$@" --gtest_filter=Nothing.*
exit $failed
