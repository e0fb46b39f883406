#!/usr/bin/env bash
# run_gtest.sh <report.xml> <command...>
# Runs a GoogleTest program (the command, with an emulator in front where
# there is one) and passes only on GoogleTest's own verdict: the program's XML
# report written and complete, at least one test run, no failure and no
# error, and the program's exit status 0.
#
# The exit status alone is not a verdict: under Wine a program that crashes
# can end with status 0, having printed nothing of GoogleTest's, and every
# test after the crash never ran. GoogleTest writes its report only once the
# last test has run, so a missing or unfinished report is a failure.
#
# A program still running after MRV_TEST_TIME_LIMIT seconds (840 by default,
# below the 900 s that scripts/test.sh gives CTest for each test, which would
# kill this runner with it and leave nothing said) is stopped, and the runner
# names the test that was running: the last one GoogleTest started and did
# not finish. So does a time limit of the command's own (`timeout 120 ...`).
set -u
[ $# -ge 2 ] || { echo "usage: run_gtest.sh <report.xml> <command...>" >&2; exit 2; }
report="$1"; shift
rm -f "$report"
mkdir -p "$(dirname "$report")"
# Relative to the working folder: a Windows program under Wine reads a
# relative path as the host does, an absolute host path it would not.
relative=$(realpath -m --relative-to="$PWD" "$report")
out=$(mktemp); trap 'rm -f "$out"' EXIT
source "$(dirname "$0")/once_more.sh"
limit="${MRV_TEST_TIME_LIMIT:-840}"
started=$SECONDS
run_once_more "$out" timeout -k 10 "$limit" "$@" "--gtest_output=xml:$relative"
cat "$out"

verdict() { echo "run_gtest: $*" >&2; exit 1; }
# The test GoogleTest started last, when no line of its end followed. Names
# are compared whole (they hold '/' and '.'), and looked for anywhere in a
# line: Wine's lines end in CR LF, and a message of Wine's may come first.
running_test() {
  awk '{ sub(/\r$/, "") }
       match($0, /\[ RUN      \] [^ ]+/) { name = substr($0, RSTART + 13, RLENGTH - 13); running = 1; next }
       match($0, /\[ +(OK|FAILED|SKIPPED) +\] [^ ]+/) {
         done = substr($0, RSTART, RLENGTH); sub(/^\[[^]]*\] /, "", done); sub(/,$/, "", done)
         if (done == name) running = 0
       }
       END { if (running) print name; exit !running }' "$out"
}
if [ "$status" -eq 124 ] || { [ "$status" -eq 137 ] && [ $((SECONDS - started)) -ge "$limit" ]; }; then
  if test=$(running_test); then
    verdict "killed at its time limit while running $test"
  fi
  verdict "killed at its time limit, with no test running (status $status)"
fi
[ -s "$report" ] || verdict "no GoogleTest report ($report): the program ended before its last test (status $status)"
# The report's root element and its closing tag: a program that died while
# the report was written leaves no closing tag.
grep -q '</testsuites>' "$report" || verdict "the GoogleTest report is unfinished ($report)"
root=$(grep -m1 -o '<testsuites [^>]*>' "$report") || verdict "the GoogleTest report has no testsuites element ($report)"
attr() { sed -n -E "s/.* $1=\"([0-9]+)\".*/\1/p" <<<"$root"; }
tests=$(attr tests); failures=$(attr failures); errors=$(attr errors)
[ -n "$tests" ] && [ -n "$failures" ] && [ -n "$errors" ] || verdict "the GoogleTest report has no counts ($report)"
[ "$tests" -gt 0 ] || verdict "no test ran (a filter that matches nothing?)"
[ "$failures" -eq 0 ] && [ "$errors" -eq 0 ] || verdict "$failures of $tests tests failed, $errors errors"
[ "$status" -eq 0 ] || verdict "every test passed, but the program ended with status $status"
exit 0
