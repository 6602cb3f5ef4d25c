#!/usr/bin/env bash
# The automatic-login dialog played on a desktop: kdrm-launcher on a copy of the sample client
# (the login step and the server choice, the SSO account) against kdrm-ssoserver, on a private
# Xvfb with no window manager, driven only by XTEST input through xdotool, each key's press and
# release sent apart, the pointer parked away from every window before a key:
#  - a first start signs Alice (10001) in with 记住帐号 and 记住密码 ticked (headless, answered);
#  - another client of the platform (a second copy under another service) signs Bob (10002) in
#    and stays (headless, answered): the platform offers what other clients keep signed in;
#  - the second start, on the screen: 自动登录 with the agreement unticked brings its prompt,
#    Enter closes it and leaves the keys on the agreement box, Space ticks it; 自动登录 opens the
#    dialog; Tab Tab to 取消 and Enter held there declines once: no ticket is asked for;
#  - 自动登录 again and Enter on the list signs Bob in; the server choice shows; Enter goes on.
#   run_auto_login_desktop.sh <build tree> <source tree> <assembled client> <scratch folder>
set -euo pipefail
build=$1 source=$2 client=$3 work=$4
bin=$build/bin

. "$source/tests/login_ui/sso_desktop.sh"
begin_run "$client" "$work"
also_show=("$work/sso.out" "$work/other.txt")
other=
sso_client "$client"

umask 077
cat >"$work/sso-accounts.json" <<JSON
{
  "services": {"26": 1000, "27": 1000, "2102017": 500},
  "accounts": [{"uin": 10001, "texts": ["10001"], "nick": "Alice", "password_md5": "$md5"},
               {"uin": 10002, "texts": ["10002"], "nick": "Bob", "password_md5": "$md5"}]
}
JSON
# answers FILE ACCOUNT CHECKS SERVER-CHOICE-BUTTON: a headless run's sign-in.
answers() {
  cat >"$1" <<JSON
{"answers": [
  {"on": "shown", "layout": "Container_Login.tpf",
   "type": {"C1_Uin_Edt": "$2", "C1_Pass_Edt": "$password"},
   "check": {$3}, "click": "C1_Login_Btn", "times": 1},
  {"layout": "Dlg_ServerSelect.tpf", "click": "$4", "times": 0}
]}
JSON
}
umask 022
start_sso_server "$build" "$client" "$work" "$work/sso-accounts.json" || fail "no SSO server"
tickets() { grep -c '^op=ticket' "$work/sso.out" || true; }
# server_said PATTERN: whether the server's log shows PATTERN within 15 s; the server writes
# its log out on a tick, so a line may follow the request it tells of by a moment.
server_said() {
  for _ in $(seq 150); do
    grep -q -- "$1" "$work/sso.out" && return 0
    sleep 0.1
  done
  return 1
}

# The other client: the same files under service 27.
cp -r "$client" "$work/other"
set_ini_value "$work/other/config/commonconfig.cfg" Service id 0x1B

# The first start: Alice, remembered; the server choice's 下一步 ends the flow.
answers "$work/first.json" 10001 \
  '"C1_License_Chk": true, "C1_RememberUin_Chk": true, "C1_RememberPass_Chk": true' Button_Next
code=0
timeout 120 "$bin/kdrm-launcher" --headless --answers "$work/first.json" "$client" \
  >"$work/first.txt" 2>&1 || code=$?
[ "$code" = 2 ] || { also_show+=("$work/first.txt"); fail "the first start ended with $code"; }
server_said 'dwServiceID:u32=26,strAccount:string(5)="10001"' ||
  fail "the first start did not sign Alice in"
rm -f "$client/plugins/plugins.record"

# The other client signs Bob in and goes back to its login panel, where it stays.
answers "$work/other.json" 10002 '"C1_License_Chk": true' Button_Back
"$bin/kdrm-launcher" --headless --answers "$work/other.json" "$work/other" >"$work/other.txt" 2>&1 &
other=$!
for _ in $(seq 300); do
  grep -Eq '^[^ ]+ changed 2( |$)' "$work/other/plugins/plugins.record" 2>/dev/null && break
  sleep 0.1
done
grep -Eq '^[^ ]+ changed 2( |$)' "$work/other/plugins/plugins.record" 2>/dev/null ||
  fail "the other client did not sign Bob in and come back"
server_said 'dwServiceID:u32=27,strAccount:string(5)="10002"' ||
  fail "the other client's sign-in did not reach the server"

start_xvfb "$work" 1600x1200x24 || fail "Xvfb did not start"
unset KDRM_SCREEN
"$bin/kdrm-launcher" "$client" >"$work/out.txt" 2>&1 &
host=$!
trap 'kill "$other" 2>/dev/null || true; end_run' EXIT

# wait_shown N: the flow's step N showed (the sample plug-in records it).
wait_shown() {
  for _ in $(seq 300); do
    grep -Eq "^[^ ]+ show $1( |\$)" "$client/plugins/plugins.record" 2>/dev/null && return 0
    alive || return 1
    sleep 0.1
  done
  return 1
}

main=$(window_id '*登录器') || true
[ -n "$main" ] || fail "the main window never showed"
wait_shown 2 || fail "the login panel never showed"
sleep 1

# 自动登录 with the agreement unticked: its prompt; Enter closes it, Space ticks the box.
click "$main" 252 237
box=$(window_id '提示' 10) || true
[ -n "$box" ] || fail "自动登录 brought no agreement prompt"
key Return
sleep 0.5
key space
# 自动登录: the dialog, its list taking the keys; Tab Tab to 取消, Enter held there.
click "$main" 252 237
sleep 0.5
key Tab
key Tab
before=$(tickets)
xdotool mousemove 1590 1190 sleep 0.3 keydown Return sleep 1.5 keyup Return sleep 1
alive || fail "Enter held on 取消 ended the launcher"
sleep 0.5  # a ticket asked for would be in the server's log by now
[ "$(tickets)" = "$before" ] && ! grep -q "^op=ticket.*dwServiceID:u32=26,strAccount:string(5)=\"10002\"" "$work/sso.out" ||
  fail "Enter held on 取消 signed someone in"

# 自动登录 again, Enter on the list: Bob is signed in, the server choice shows.
click "$main" 252 237
sleep 0.5
key Return
wait_shown 3 || fail "Enter in the automatic-login dialog signed nobody in"
server_said 'dwServiceID:u32=26,strAccount:string(5)="10002",cCredentialType:u8=0' ||
  fail "the automatic login was not Bob's, without a password"
sleep 1
key Return
launcher_ends "下一步 did not end the flow"
[ "$code" = 2 ] || fail "the launcher exited with $code"
grep -q "^window failure" "$work/out.txt" && fail "the windows recorded a failure"
echo "Enter held on 取消 declined once; the automatic login signed Bob in; the launcher exited with $code"
