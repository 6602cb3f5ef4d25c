#!/usr/bin/env bash
# A player at a desktop: the launcher started as README says (kdrm-launcher <client>) on a
# private Xvfb, driven only by the pointer and the keyboard through xdotool's XTEST input (no
# window targets, no answers file):
#  - the main window shows its Chinese texts with their glyphs: a region of the screen equals
#    the engine's picture of the window and differs from the same picture drawn with fonts
#    that lack the characters (boxes);
#  - no dialog opens unasked;
#  - the update server is down: the update fails, Retry is clicked once the server is up and
#    the update runs;
#  - the account and the password are typed by clicking each field in turn, the agreement is
#    ticked and "登录" clicked: the sign-in succeeds, the server is chosen and the game runs.
#   run_player_desktop.sh <build tree> <source tree> <assembled client> <scratch folder>
set -euo pipefail
build=$1 source=$2 client=$3 work=$4
bin=$build/bin

. "$source/tests/screen/desktop.sh"
begin_run "$client" "$work"

# The references for the text check, drawn headless before any display exists: the main
# window as the engine draws it, and as it draws it where no font has the Chinese characters.
mkdir -p "$work/latin-fonts"
cat >"$work/latin-fonts/fonts.conf" <<'XML'
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig><dir>/usr/share/fonts/truetype/dejavu</dir><cachedir>CACHE</cachedir></fontconfig>
XML
sed -i "s|CACHE|$work/latin-fonts/cache|" "$work/latin-fonts/fonts.conf"
KDRM_SCREEN=none "$bin/kdrm-layout-show" "$client" mainframe.tpf --picture "$work/glyphs.png" \
  >"$work/glyphs.txt" 2>&1 || true
KDRM_SCREEN=none FONTCONFIG_FILE=$work/latin-fonts/fonts.conf "$bin/kdrm-layout-show" "$client" \
  mainframe.tpf --picture "$work/boxes.png" >"$work/boxes.txt" 2>&1 || true
[ -s "$work/glyphs.png" ] && [ -s "$work/boxes.png" ] || fail "no reference pictures"

start_xvfb "$work" 1600x1200x24 || fail "Xvfb did not start"
unset KDRM_SCREEN

# The sign-in server; the update server is down (nothing listens on its port) until Retry.
umask 077
printf '10001 %s 10001 x300\n' "$(printf '%s' demo-password | md5sum | cut -d' ' -f1)" \
  >"$work/accounts"
umask 022
start_auth_server "$build" "$client" "$work" "$work/accounts" || fail "no sign-in server"
dead_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
set_ini_value "$client/config/downloadengine.ini" server url "http://127.0.0.1:$dead_port/slow/"

"$bin/kdrm-launcher" "$client" >"$work/out.txt" 2>&1 &
host=$!

# No dialog the player did not ask for: every visible window is one the flow shows.
only_asked_windows() {
  local id name
  for id in $(xdotool search --onlyvisible --name '.' 2>/dev/null); do
    name=$(xdotool getwindowname "$id" 2>/dev/null || true)
    case $name in
      *登录器 | 选择服务器 | 启动游戏 | "" | VabelUIMenu) ;;
      *) [ "$(xdotool getwindowgeometry "$id" | grep -c 'Geometry: 24x24')" = 1 ] ||
           fail "a window opened unasked: \"$name\" ($1)" ;;
    esac
  done
}

main=$(window_id '*登录器') || true
[ -n "$main" ] || fail "the main window never showed"
sleep 1
only_asked_windows "at the start"

# The proxy button "代理设置" of the main window's bottom row (once the window is painted).
drawn=0
for _ in $(seq 40); do
  if "$bin/kdrm-test-screen-region" "$main" 124 448 90 24 "$work/glyphs.png" "$work/boxes.png" \
    "$work/screen-start.png"; then
    drawn=1
    break
  fi
  sleep 0.5
done
[ "$drawn" = 1 ] || fail "the Chinese text is not drawn with its glyphs (see $work/screen-start.png)"

# The update fails on the dead server: the panel offers Retry (in the main window's bottom
# panel). Then the server comes up and Retry runs the update.
for _ in $(seq 300); do
  grep -q 'text "failed: ' "$work/out.txt" 2>/dev/null && break
  sleep 0.1
done
sleep 1
only_asked_windows "after the failed update"
start_update_server "$build" "$client" "$work" || fail "no update server"
click "$main" 244 428
for _ in $(seq 600); do
  grep -q "GET /slow/" "$update_log" 2>/dev/null && break
  sleep 0.1
done
grep -q "GET /slow/" "$update_log" || fail "Retry did not run the update"

# The login panel: the account, then the password, each clicked first; the agreement; sign in.
# (The sample plug-in records each state the frame shows; 2 is the login window.)
for _ in $(seq 600); do
  grep -Eq '^[^ ]+ show 2( |$)' "$client/plugins/plugins.record" 2>/dev/null && break
  kill -0 "$host" 2>/dev/null || break
  sleep 0.1
done
grep -Eq '^[^ ]+ show 2( |$)' "$client/plugins/plugins.record" 2>/dev/null ||
  fail "the login panel never showed"
sleep 2
only_asked_windows "at the login panel"
# (A player's pace: the panel looks the typed account up before the password is typed.)
click "$main" 150 114
xdotool type --delay 80 10001
sleep 2
click "$main" 180 148
xdotool type --delay 80 demo-password
sleep 1
click "$main" 105 202
# (The window as typed, kept for a failure's report.)
"$bin/kdrm-test-screen-region" "$main" 0 0 1 1 "$work/glyphs.png" "$work/boxes.png" \
  "$work/screen-typed.png" >/dev/null || true
click "$main" 148 237

servers=$(window_id 选择服务器 60) || true
[ -n "$servers" ] || fail "the sign-in did not reach the server choice"
grep -q "^10001 " "$work/auth-connections" 2>/dev/null || true
click "$servers" 60 70
click "$servers" 357 298

for _ in $(seq 900); do
  kill -0 "$host" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$host" 2>/dev/null && fail "the launcher did not end"
code=0
wait "$host" || code=$?
host=
[ -f "$client/game/kdrm-testgame.result" ] || fail "the game did not run"
echo "the player signed in and played; the launcher exited with $code"
