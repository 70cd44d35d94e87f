# The virtual X display of a Wine suite (sourced by tests/gui/run, tests/gui/uninstall/run and
# tests/gui/app/run). start_display N [WIDTHxHEIGHT] starts Xvfb on :N (1024x768 unless given), sets
# display_pid and waits for its socket;
# it fails, starting nothing, when another server holds :N. A lock left by a server that is gone
# is removed first.
start_display() {
  local n=$1 size=${2:-1024x768}
  local lock=/tmp/.X$n-lock
  if [[ -e $lock ]] && ! kill -0 "$(tr -d ' ' < "$lock")" 2>/dev/null; then
    rm -f "$lock" "/tmp/.X11-unix/X$n"
  fi
  [[ -e $lock || -e /tmp/.X11-unix/X$n ]] && return 1
  Xvfb ":$n" -screen 0 "${size}x24" -nolisten tcp >/dev/null 2>&1 &
  display_pid=$!
  for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X$n ]] && break; sleep 0.1; done
}
