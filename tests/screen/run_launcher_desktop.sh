#!/usr/bin/env bash
# The whole launcher on a copy of the sample client under a private Xvfb, driven only by
# xdotool (no answers file): the server choice (first row, Next), the update step (Next) and
# the launch step (Give up), each found by its title once it shows.
#   run_launcher_desktop.sh <kdrm-launcher> <assembled client> <scratch folder>
set -euo pipefail
launcher=$1 client=$2 work=$3

rm -rf "$work"
mkdir -p "$work"
cp -r "$client" "$work/client"
rm -rf "$work/client/log"
rm -f "$work/client"/*.record

Xvfb -displayfd 5 -screen 0 1600x1200x24 -nolisten tcp 5>"$work/display" 2>/dev/null &
xvfb=$!
host=
cleanup() {
  [ -n "$host" ] && kill "$host" 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup EXIT
for _ in $(seq 200); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
[ -s "$work/display" ] || { echo "Xvfb did not start"; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"
unset KDRM_SCREEN

"$launcher" "$work/client" -q 10001 -k 00112233445566778899aabbccddeeff -s 0a0b0c0d0e0f \
  -t "$(date +%s)" -v 1.0.0 >"$work/out.txt" 2>&1 &
host=$!

# Waits for the visible window of that title and acts on it.
on() {
  local title=$1
  shift
  echo "window: $title"
  timeout 60 xdotool search --sync --onlyvisible --name "^$title\$" "$@" >/dev/null ||
    { echo "the window \"$title\" never showed"; cat "$work/out.txt"; exit 1; }
}
on "Choose a server" mousemove --window %1 60 70 click 1 sleep 0.3 \
  mousemove --window %1 357 298 click 1
on "Update \\(demo step\\)" mousemove --window %1 357 170 click 1
on "Launch \\(demo step\\)" mousemove --window %1 257 170 click 1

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
echo "the launcher exited with $code"
