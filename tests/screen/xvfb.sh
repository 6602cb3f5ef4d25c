# Sourced by the screen scripts. start_xvfb DIR GEOMETRY starts a private Xvfb (no TCP, the
# first free display, its number written to DIR/display), sets `xvfb` to its pid and exports
# DISPLAY; it returns 1 when the server did not answer within 20 s. The caller's EXIT trap
# kills "$xvfb".
start_xvfb() {
  Xvfb -displayfd 5 -screen 0 "$2" -nolisten tcp 5>"$1/display" 2>/dev/null &
  xvfb=$!
  for _ in $(seq 200); do
    [ -s "$1/display" ] && break
    sleep 0.1
  done
  [ -s "$1/display" ] || return 1
  export DISPLAY=":$(head -n1 "$1/display")"
}

# window_id TITLE-PATTERN [SECONDS]: the visible window whose title matches the shell pattern,
# waiting for it (xdotool's own search does not match Chinese titles reliably).
window_id() {
  local id
  for _ in $(seq $((${2:-60} * 5))); do
    for id in $(xdotool search --onlyvisible --name '.' 2>/dev/null || true); do
      # shellcheck disable=SC2053
      [[ $(xdotool getwindowname "$id" 2>/dev/null) == $1 ]] && { echo "$id"; return 0; }
    done
    sleep 0.2
  done
  return 1
}
