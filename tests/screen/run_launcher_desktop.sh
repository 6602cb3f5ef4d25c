#!/usr/bin/env bash
# The whole launcher on a copy of the sample client under a private Xvfb, driven only by
# xdotool (no answers file): the player picks the server (first row, Next) in its window,
# found by its title once it shows; the second update then runs against nginx on the sample
# update tree, and the launch window starts the test game, whose end ends the run.
#   run_launcher_desktop.sh <kdrm-launcher> <assembled client> <scratch folder> \
#                           <kdrm-test-nginx> <update tree>
set -euo pipefail
launcher=$1 client=$2 work=$3 nginx=$4 www=$5

rm -rf "$work"
mkdir -p "$work"
cp -r "$client" "$work/client"
rm -rf "$work/client/log"
rm -f "$work/client"/*.record

. "$(dirname "$0")/xvfb.sh"
xvfb=
host=
cleanup() {
  exec 4>&- 2>/dev/null || true
  [ -n "$host" ] && kill "$host" 2>/dev/null || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup EXIT
start_xvfb "$work" 1600x1200x24 || { echo "Xvfb did not start"; exit 1; }

# nginx serves the update until this script closes its input.
mkfifo "$work/nginx.in"
"$nginx" "$work/nginx" "$www" <"$work/nginx.in" >"$work/nginx.out" 2>&1 &
exec 4>"$work/nginx.in"
for _ in $(seq 300); do
  grep -q '^port ' "$work/nginx.out" && break
  sleep 0.1
done
port=$(sed -n 's/^port //p' "$work/nginx.out")
[ -n "$port" ] || { echo "nginx did not start"; cat "$work/nginx.out"; exit 1; }
sed -i "s|^url=.*|url=http://127.0.0.1:$port/slow/|" "$work/client/config/downloadengine.ini"
unset KDRM_SCREEN

"$launcher" "$work/client" -q 10001 -k 00112233445566778899aabbccddeeff -s 0a0b0c0d0e0f \
  -t "$(date +%s)" -v 1.0.0 >"$work/out.txt" 2>&1 &
host=$!

# Waits for the visible window of that title, then gives the input through XTEST as a
# player's hand would (no window target: that would be XSendEvent, which the screen ignores),
# "@X,Y" standing for the point X,Y of that window.
on() {
  local title=$1 X= Y= a p id
  shift
  echo "window: $title"
  id=$(window_id "$title" 60) || true
  [ -n "$id" ] && eval "$(xdotool getwindowgeometry --shell "$id")"
  [ -n "$X" ] || { echo "the window \"$title\" never showed"; cat "$work/out.txt"; exit 1; }
  for a do
    case $a in
      @*,*) p=${a#@}; set -- "$@" "$((X + ${p%,*}))" "$((Y + ${p#*,}))" ;;
      *) set -- "$@" "$a" ;;
    esac
    shift
  done
  xdotool "$@" >/dev/null || { echo "xdotool failed on \"$title\""; exit 1; }
}
on 选择服务器 mousemove @60,70 click 1 sleep 0.3 mousemove @357,298 click 1

code=0
for _ in $(seq 600); do
  kill -0 "$host" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$host" 2>/dev/null; then
  echo "the launcher did not end"; cat "$work/out.txt"; exit 1
fi
wait "$host" || code=$?
host=
cat "$work/out.txt"
grep -q "screen: showing windows on display $DISPLAY" "$work/out.txt" ||
  { echo "the windows were not on the display"; exit 1; }
grep -q "^application: run returned" "$work/out.txt" || { echo "the run did not return"; exit 1; }
grep -q "^report: id 14 " "$work/out.txt" || { echo "no report of the launch step"; exit 1; }
[ -f "$work/client/game/kdrm-testgame.result" ] || { echo "the game did not run"; exit 1; }
echo "the launcher exited with $code"
