# wait_until SECONDS COMMAND...: runs COMMAND every 0.1 s until it succeeds
# (0) or SECONDS have passed (1). The one bounded wait of the scripts, for
# what happens in another process; never a fixed pause.
wait_until() {
  local limit=$1 deadline
  shift
  deadline=$(($(date +%s%N) + limit * 1000000000))
  until "$@"; do
    [ "$(date +%s%N)" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

# process_gone PID: the process has exited (or was never there).
process_gone() { ! kill -0 "$1" 2>/dev/null; }

# wait_exited SECONDS PID: waits for the process to exit; 1 when it still
# runs after SECONDS.
wait_exited() { wait_until "$1" process_gone "$2"; }
