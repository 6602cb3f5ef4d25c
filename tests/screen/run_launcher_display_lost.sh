#!/usr/bin/env bash
# The launcher on a private Xvfb whose server goes away while a window shows: the run ends
# with the host's own status for a lost display (69), not a quit code or 0, and one line
# saying so.
#   run_launcher_display_lost.sh <kdrm-launcher> <assembled client> <scratch folder>
set -euo pipefail
launcher=$1 client=$2 work=$3

rm -rf "$work"
mkdir -p "$work"
cp -r "$client" "$work/client"
rm -rf "$work/client/log"

. "$(dirname "$0")/xvfb.sh"
xvfb=
host=
cleanup() {
  [ -n "$host" ] && kill "$host" 2>/dev/null || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup EXIT
start_xvfb "$work" 1280x1024x24 || { echo "Xvfb did not start"; exit 1; }
unset KDRM_SCREEN

# A fresh login starts at the server selection, which waits for the player. The modal run
# the lost display cuts short leaves that window's objects behind at exit: not what this
# test looks at, so the leak check does not turn the exit into an abort.
ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 \
  "$launcher" "$work/client" -q 10001 -k 00112233445566778899aabbccddeeff -s 0a0b0c0d0e0f \
  -t "$(date +%s)" -v 1.0.0 >"$work/out.txt" 2>&1 &
host=$!
window_id 选择服务器 60 >/dev/null ||
  { echo "the server selection never showed"; cat "$work/out.txt"; exit 1; }

kill "$xvfb"
wait "$xvfb" 2>/dev/null || true
code=0
for _ in $(seq 600); do
  kill -0 "$host" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$host" 2>/dev/null; then
  echo "the launcher did not end after its display went away"
  cat "$work/out.txt"
  exit 1
fi
wait "$host" || code=$?
host=
cat "$work/out.txt"
[ "$code" = 69 ] || { echo "the launcher exited with $code, not 69"; exit 1; }
grep -q '^kdrm-launcher: the display went away; the run was ended$' "$work/out.txt" ||
  { echo "no line said the display went away"; exit 1; }
echo "the launcher exited with 69 after its display went away"
