# Sourced by scripts/demo: starts a private Xvfb server for the demo unless a
# display is already usable, and stops it on exit.
start_xserver() {
  if [[ -n "${DISPLAY:-}" ]] && xdpyinfo >/dev/null 2>&1; then
    return
  fi
  local n
  for n in $(seq 90 120); do
    [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]] && continue
    # -noreset: a server that starts over when its last client leaves turns
    # away whoever connects meanwhile.
    Xvfb ":$n" -noreset -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
    ZQ_XVFB_PID=$!
    export DISPLAY=":$n"
    for _ in $(seq 50); do
      xdpyinfo >/dev/null 2>&1 && break
      sleep 0.1
    done
    trap stop_xserver EXIT
    return
  done
  echo "no free X display number for Xvfb" >&2
  return 1
}

# A window manager in the private server, as on a desktop: GNUstep asks it
# for the size of window decorations and complains at length without one.
start_window_manager() {
  if [[ -n "${ZQ_XVFB_PID:-}" ]] && command -v openbox >/dev/null; then
    openbox >/dev/null 2>&1 &
    ZQ_WM_PID=$!
    for _ in $(seq 50); do
      xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
      sleep 0.1
    done
  fi
}

stop_xserver() {
  kill ${ZQ_WM_PID:-} ${ZQ_XVFB_PID:-} 2>/dev/null || true
}
