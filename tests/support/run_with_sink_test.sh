#!/usr/bin/env bash
# run_with_sink_test.sh <run_with_sink.sh> <folder for the WAV> <wasapi_tone.exe> <wav_checks.exe>
# The verdict of run_with_sink.sh on a player (wasapi_tone) that writes its
# audio to the sink and then ends well, faults, ends with a status of its
# own or plays nothing, and on checks that run no test: only the clean runs
# may pass, a skip (77) stays a skip, and every failure says why. A fault
# after the audio is the case a status cannot tell: under Wine a division by
# zero ends with status 0 once its debugger has printed the fault, and
# without the debugger only Wine's own line says what happened. Needs
# scripts/wine-env.sh sourced.
set -u
runner="$1"; wav="$2/run_with_sink_probe.wav"; player="$3"; checks="$4"
failed=0
# expect <0, 77 or fail> <what the runner says, a regular expression> <player and check arguments...>
expect() {
    local want="$1" why="$2" status=0 got out
    shift 2
    out=$(bash "$runner" "$wav" "$player" "$@" 2>&1) || status=$?
    case $status in 0|77) got=$status;; *) got=fail;; esac
    if [ "$got" != "$want" ]; then
        echo "FAILED: wasapi_tone${*:+ $*}: run_with_sink.sh ended with status $status, wanted $want"
    elif [ -n "$why" ] && ! grep -Eq "$why" <<<"$out"; then
        echo "FAILED: wasapi_tone${*:+ $*}: run_with_sink.sh did not say why (/$why/)"
    else
        echo "ok: wasapi_tone${*:+ $*}: $want${why:+ (/$why/)}"
        return
    fi
    failed=1
    tail -n 5 <<<"$out" | sed 's/^/    /'
}
expect 0 ""
expect 0 "" --check "$checks" "--gtest_filter=SinkSelfTest.*"
expect fail "^run_with_sink: Wine reports a fault in .*(division|divide) by zero" divide
WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-};winedbg.exe=d" \
expect fail "^run_with_sink: Wine reports a fault in .*Unhandled division by zero" divide
expect fail "^run_with_sink: Wine reports a fault in .*page fault" null
expect fail "^run_with_sink: wasapi_tone.exe ended with status 3$" status3
expect 77 "^run_with_sink: wasapi_tone.exe skipped" status77
expect fail "^run_with_sink: the sink wrote nothing" none
expect fail "^run_gtest: no test ran" --check "$checks" "--gtest_filter=Nothing.*"
exit $failed
