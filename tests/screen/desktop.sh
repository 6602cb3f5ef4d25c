# Sourced by the scripts that play kdrm-launcher on a private desktop, once `source` names the
# source tree: brings in the demo servers' and the X server's helpers.
. "$source/scripts/lib/ports.sh"
. "$source/tests/screen/xvfb.sh"

xvfb=
host=

# Files a failure shows whole after the launcher's output (the servers' logs).
also_show=()

# begin_run CLIENT WORK: WORK emptied, CLIENT copied to WORK/client without its log, records
# and saved settings (`client` names the copy), and everything the run starts ended at exit.
begin_run() {
  rm -rf "$2"
  mkdir -p "$2"
  cp -r "$1" "$2/client"
  rm -rf "$2/client/log"
  rm -f "$2/client"/*.record "$2/client/config/settings.dat"
  client=$2/client
  trap end_run EXIT
}

# The launcher ($host) and the X server ($xvfb) first, as they hold the demo servers' input
# pipes open too.
end_run() {
  [ -n "$host" ] && kill "$host" 2>/dev/null || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  stop_demo_servers
  # The kept copies live in the temporary folder: put back, none is left there.
  restore_demo_files
  wait 2>/dev/null || true
}

# fail WHY: ends the run as failed, with the launcher's last output and the files of `also_show`.
fail() {
  local file
  echo "FAILED: $*"
  [ -f "$work/out.txt" ] && tail -n 60 "$work/out.txt"
  for file in "${also_show[@]}"; do
    [ -f "$file" ] && { echo "$file:"; cat "$file"; }
  done
  exit 1
}

# click WID X Y: a click of the pointer at a point of the window (XTEST, like a player).
click() {
  local X Y WIDTH HEIGHT SCREEN WINDOW
  eval "$(xdotool getwindowgeometry --shell "$1")"
  xdotool mousemove $((X + $2)) $((Y + $3)) sleep 0.2 click 1 sleep 0.3
}
