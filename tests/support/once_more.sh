# Sourced by the scripts that start test programs.
# run_once_more <log> <command...>: runs the command with its output to <log>
# and its status in $status. A program that failed having printed nothing
# (every test program prints a first line: GoogleTest's, a game's "started",
# the tool driver's answer) never ran: Wine could not start it, on a busy
# machine one start in some hundreds. That says nothing of the program: it
# runs once more, said on stderr. A run that timed out (124) is not repeated.
run_once_more() {
  local log="$1"; shift
  status=0
  "$@" >"$log" 2>&1 || status=$?
  if [ "$status" != 0 ] && [ "$status" != 124 ] && ! grep -q '[^[:space:]]' "$log"; then
    echo "did not start (status $status, nothing printed), once more: $*" >&2
    status=0
    "$@" >"$log" 2>&1 || status=$?
  fi
}
