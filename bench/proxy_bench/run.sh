#!/usr/bin/env bash
# bench/proxy_bench/run.sh [build-dir] [proxy_bench options...]
# Runs the proxy benchmark of a win64 build (default build/win64) under Wine:
# DSOUND.dll beside it is the proxy (dsound=n,b), the sink writes nowhere,
# and the CPU time of this prefix's Wine server is counted beside the
# process's (--server-stat), since Wine serves events and waits there.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build/win64
if [ $# -gt 0 ] && [ -d "$1" ]; then build="$1"; shift; fi
# shellcheck source=/dev/null
source scripts/wine-env.sh "$build" >/dev/null 2>&1
# The server of this prefix works in /tmp/wine-*/server-<device>-<inode of
# the prefix>, both in hex.
server_dir="$(printf 'server-%x-%x' $(stat -c '%d %i' "$WINEPREFIX"))"
server=""
for pid in $(pgrep -x wineserver64 || true); do
    case "$(readlink "/proc/$pid/cwd" 2>/dev/null)" in */"$server_dir") server=$pid ;; esac
done
stat_args=()
if [ -n "$server" ]; then stat_args=(--server-stat "Z:/proc/$server/stat"); else echo "no Wine server found: its time is not counted" >&2; fi
# The benchmark ends its output with `end status=N`; Wine may end a program
# that crashed with status 0, so a run without that line was cut short.
log="$(mktemp)"
trap 'rm -f "$log"; mrv_wine_stop' EXIT
status=0
MRV_WAV=/dev/null WINEDLLOVERRIDES='mscoree,mshtml=;dsound=n,b' \
    "$MRV_WINE64" "$build/bench/proxy_bench/proxy_bench.exe" "${stat_args[@]}" "$@" 2>&1 | tee "$log" || status=$?
end=$(tr -d '\r' < "$log" | grep -E '^end status=[0-9]+' | tail -n 1 || true)
if [ -z "$end" ]; then
    echo "proxy_bench ended early (status $status, no end line): its figures are incomplete" >&2
    grep -E -m1 'Unhandled (page fault|exception|illegal instruction|stack overflow|division by zero)' "$log" >&2 || true
    exit 1
fi
exit "${end#end status=}"
