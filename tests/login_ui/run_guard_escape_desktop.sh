#!/usr/bin/env bash
# Escape in the password-protection dialog, played on a desktop: kdrm-launcher on a copy of the
# sample client (the login step and the server choice, the SSO account) on a private Xvfb with
# no window manager, against kdrm-ssoserver asking for a mobile token; driven only by XTEST
# input through xdotool, each key's press and release sent apart, the pointer parked away from
# every window before a key:
#  - the account and the password are typed, the agreement ticked, "登录" clicked;
#  - the dialog shows: Escape is its cancel, so the box "用户取消密保验证" (caption 提示)
#    opens and the launcher stays; Enter closes the box; nothing was answered to the server;
#  - the main window's × ends the launcher.
#   run_guard_escape_desktop.sh <build tree> <source tree> <assembled client> <scratch folder>
set -euo pipefail
build=$1 source=$2 client=$3 work=$4
bin=$build/bin

. "$source/tests/login_ui/sso_desktop.sh"
begin_run "$client" "$work"
also_show=("$work/sso.out")
sso_client "$client"

# Alice's mobile token: the server's time 1700000000 (big-endian) then the rest of the item;
# the answer that would pass is 654321.
umask 077
cat >"$work/sso-accounts.json" <<JSON
{
  "services": {"26": 1000, "2102017": 500},
  "accounts": [{"uin": 10001, "texts": ["10001"], "nick": "Alice", "password_md5": "$md5",
                "guard": {"proposed": 4, "items": [{"id": 4, "use": 2, "content": "6553f10072657374"}],
                          "answer": {"method": 4, "bytes": "06363534333231"}}}]
}
JSON
umask 022
start_sso_server "$build" "$client" "$work" "$work/sso-accounts.json" || fail "no SSO server"

start_xvfb "$work" 1600x1200x24 || fail "Xvfb did not start"
unset KDRM_SCREEN

"$bin/kdrm-launcher" "$client" >"$work/out.txt" 2>&1 &
host=$!


main=$(window_id '*登录器') || true
[ -n "$main" ] || fail "the main window never showed"
for _ in $(seq 600); do
  grep -Eq '^[^ ]+ show 2( |$)' "$client/plugins/plugins.record" 2>/dev/null && break
  alive || break
  sleep 0.1
done
grep -Eq '^[^ ]+ show 2( |$)' "$client/plugins/plugins.record" 2>/dev/null ||
  fail "the login panel never showed"
sleep 2

# The account, the password, the agreement, then "登录" (a player's pace).
click "$main" 150 114
xdotool type --delay 80 10001
sleep 2
click "$main" 180 148
xdotool type --delay 80 "$password"
sleep 1
click "$main" 105 202
click "$main" 148 237

# The server asks for the token (event 6532): the dialog comes up in the main window.
for _ in $(seq 300); do
  grep -q -- "-> event 6532" "$work/sso.out" 2>/dev/null && break
  sleep 0.1
done
grep -q -- "-> event 6532" "$work/sso.out" || fail "the server never asked for the token"
sleep 2
alive || fail "the launcher ended before the dialog"

key Escape
box=$(window_id '提示' 10) || true
alive || fail "Escape in the password-protection dialog ended the launcher"
[ -n "$box" ] || fail "Escape did not cancel the dialog (no box told of it)"
key Return
gone=0
for _ in $(seq 50); do
  xdotool search --onlyvisible --name '.' 2>/dev/null | grep -qx "$box" || { gone=1; break; }
  sleep 0.1
done
[ "$gone" = 1 ] || fail "Enter did not close the box"
sleep 1
alive || fail "the launcher ended after the box"
grep -q "^op=guard" "$work/sso.out" && fail "an answer went to the server"

# The main window's ×: the launcher ends.
click "$main" 740 36
launcher_ends "the main window's × did not end the launcher"
grep -q '\[KdrmMessageBox\]caption=.* text=用户取消密保验证$' "$work/out.txt" ||
  fail "the box did not tell of the cancel"
grep -q "^window failure" "$work/out.txt" && fail "the windows recorded a failure"
echo "Escape cancelled the password protection, the launcher stayed; it exited with $code at its ×"
