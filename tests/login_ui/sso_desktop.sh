# Sourced by the login window's desktop scripts once `source` names the source tree: the
# desktop helpers, then what these scripts share.
. "$source/tests/screen/desktop.sh"

password=demo-password
md5=$(printf '%s' "$password" | md5sum | cut -d' ' -f1)

# sso_client CLIENT: CLIENT runs the login step and the server choice on the SSO account; the
# platform keeps its state in the run's folder.
sso_client() {
  set_ini_value "$1/config/commonconfig.cfg" client uimodules "2,0x2000007;3,0x2000006;"
  set_ini_value "$1/config/commonconfig.cfg" AuthAccount ID 0x2000017
  export XDG_CONFIG_HOME=$work/appdata
}

# key NAME: the pointer parked in an empty corner, then the key pressed and released apart.
key() {
  xdotool mousemove 1590 1190 sleep 0.3 keydown "$1" sleep 0.3 keyup "$1" sleep 0.3
}
alive() { kill -0 "$host" 2>/dev/null; }
# launcher_ends WHY: waits (20 s at most) for the launcher to end, else the run fails with WHY;
# its exit status in `code`.
launcher_ends() {
  for _ in $(seq 200); do
    alive || break
    sleep 0.1
  done
  alive && fail "$1"
  code=0
  wait "$host" || code=$?
  host=
}
