# Port helpers of the demos, sourced by their scripts.

# The port of a server's first line "<prefix><ip>:<port>[ ...]"; empty when the line differs.
#   port=$(listening_port "qos-peer listening " "$line")
listening_port() {
  local prefix=$1 line=$2
  case $line in
    "$prefix"*) ;;
    *) return 0 ;;
  esac
  line=${line#"$prefix"}
  line=${line%% *}
  line=${line##*:}
  case $line in
    '' | *[!0-9]*) return 0 ;;
  esac
  printf '%s\n' "$line"
}

# Sets key=value in [section] of an ini file (made when missing), adding the key (or the
# section) when missing;
# the file keeps its byte-order mark and its line ends. The change is written to a temporary
# file beside it and renamed over it.
#   set_ini_value "$client/config/commonconfig.cfg" VQosCfg port 40123
set_ini_value() {
  [ -f "$1" ] || : >"$1"
  python3 - "$@" <<'PY'
import os, sys, tempfile
path, section, key, value = sys.argv[1:5]
raw = open(path, "rb").read()
bom = raw.startswith(b"\xef\xbb\xbf")
text = raw[3:].decode("utf-8") if bom else raw.decode("utf-8")
eol = "\r\n" if "\r\n" in text else "\n"
lines = text.split(eol)
current, section_at, done = None, None, False
for i, line in enumerate(lines):
    s = line.strip()
    if s.startswith("[") and s.endswith("]"):
        if current is not None and current.lower() == section.lower() and not done:
            lines.insert(i, key + "=" + value)
            done = True
            break
        current = s[1:-1]
        if current.lower() == section.lower():
            section_at = i
        continue
    if (current is not None and current.lower() == section.lower() and "=" in s
            and not s.startswith(";") and s.split("=", 1)[0].strip().lower() == key.lower()):
        lines[i] = line.split("=", 1)[0].strip() + "=" + value
        done = True
        break
if not done:
    if section_at is None:
        while lines and lines[-1] == "":
            lines.pop()
        lines += ["", "[" + section + "]"]
    lines.append(key + "=" + value)
    if lines[-1] != "":
        lines.append("")
out = eol.join(lines).encode("utf-8")
fd, tmp = tempfile.mkstemp(dir=os.path.dirname(os.path.abspath(path)), prefix=".ini.")
with os.fdopen(fd, "wb") as f:
    f.write((b"\xef\xbb\xbf" if bom else b"") + out)
os.chmod(tmp, os.stat(path).st_mode & 0o777)
os.replace(tmp, path)
PY
}

# wait_for_line FILE PATTERN: waits (at most 10 s) until FILE has a line matching the
# extended regular expression PATTERN and prints it.
wait_for_line() {
  local file=$1 pattern=$2
  for _ in $(seq 100); do
    if grep -Eq "$pattern" "$file" 2>/dev/null; then
      grep -E -m1 "$pattern" "$file"
      return 0
    fi
    sleep 0.1
  done
  return 1
}

# The demos' servers. Each runs until the script that started it ends: it reads its standard
# input from a pipe that only that script holds open (closed by stop_demo_servers, or by the
# script's end), and its output goes to a file of the work folder.
demo_server_pids=()
demo_server_fds=()

# start_update_server BUILD CLIENT WORK [WWW]: nginx (kdrm-test-nginx) on a free port of
# 127.0.0.1 serves WWW (default BUILD/update-www, the sample update tree; "/slow/" at 64 KiB/s);
# its "/slow/" address goes into CLIENT's config/downloadengine.ini, and the client's game is
# put back to the version the sample client ships (a previous run updated it). Sets
# update_port and update_log (nginx's access log).
start_update_server() {
  local build client work=$3 www=${4:-$1/update-www} root fd line
  build=$(cd "$1" && pwd)
  client=$(cd "$2" && pwd)
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  [ -x "$build/bin/kdrm-test-nginx" ] && [ -f "$build/update-www/slow/manifest.ini" ] ||
    cmake --build "$build" --target kdrm-test-nginx update-tree >/dev/null
  www=$(cd "$www" && pwd)
  mkdir -p "$work/nginx"
  rm -f "$work/nginx.in"
  mkfifo "$work/nginx.in"
  "$build/bin/kdrm-test-nginx" "$work/nginx" "$www" \
    <"$work/nginx.in" >"$work/nginx.out" 2>"$work/nginx.err" &
  demo_server_pids+=($!)
  exec {fd}>"$work/nginx.in"
  demo_server_fds+=("$fd")
  line=$(wait_for_line "$work/nginx.out" '^port [0-9]+$') || {
    echo "the update server did not start:" >&2
    cat "$work/nginx.err" >&2
    return 1
  }
  update_port=${line#port }
  update_log=$work/nginx/access.log
  set_ini_value "$client/config/downloadengine.ini" server url "http://127.0.0.1:$update_port/slow/"
  rm -rf "$client/game" "$client/ClientBack"
  cp -r "$root/client/game" "$client/game"
  # The test game the build places in the game folder.
  [ -x "$build/bin/kdrm-testgame" ] && cp "$build/bin/kdrm-testgame" "$client/game/kdrm-testgame"
  return 0
}

# start_auth_server BUILD CLIENT WORK ACCOUNTS: kdrm-authserver on a free port shared by
# 127.0.0.1, .2 and .3, signing with the test-only key whose public half the client holds,
# with the accounts of the file ACCOUNTS ("account md5hex uid ticket", see kdrm-authserver
# --help); the port goes into CLIENT's config/APServer.xml and the remembered server is
# forgotten. Sets auth_port and auth_log (one line per connection: address port fault).
start_auth_server() {
  local build client work=$3 accounts=$4 root fd line
  build=$(cd "$1" && pwd)
  client=$(cd "$2" && pwd)
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  rm -f "$work/auth.in"
  mkfifo "$work/auth.in"
  auth_log=$work/auth-connections
  : >"$auth_log"
  "$build/bin/kdrm-authserver" --key "$root/testbed/kdrm-authserver/test-only-demo-key.pem" \
    --listen 127.0.0.1:0 --same-port 127.0.0.2 --same-port 127.0.0.3 \
    --accounts "$accounts" --public-key "$work/auth-public.pem" --connection-log "$auth_log" \
    <"$work/auth.in" >"$work/auth.out" 2>"$work/auth.err" &
  demo_server_pids+=($!)
  exec {fd}>"$work/auth.in"
  demo_server_fds+=("$fd")
  line=$(wait_for_line "$work/auth.out" '^kdrm-authserver listening') || {
    echo "the authentication server did not start:" >&2
    cat "$work/auth.err" >&2
    return 1
  }
  auth_port=$(listening_port "kdrm-authserver listening " "$line")
  [ -n "$auth_port" ] || return 1
  sed -i "s/port1=\"[0-9]*\"/port1=\"$auth_port\"/" "$client/config/APServer.xml"
  rm -f "$client/config/APServerdynamic.ini"
  return 0
}

# stop_demo_servers: ends every server started above and waits for it.
stop_demo_servers() {
  local fd pid
  for fd in "${demo_server_fds[@]}"; do exec {fd}>&- 2>/dev/null || true; done
  for pid in "${demo_server_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  demo_server_fds=()
  demo_server_pids=()
}

# use_demo_fonts DIR: the windows draw with one "sans-serif" face; when the machine has
# WenQuanYi Micro Hei, a fontconfig file in DIR makes it that face so the Chinese texts of the
# pictures show (FONTCONFIG_FILE is exported for the programs the script starts).
use_demo_fonts() {
  fc-list 2>/dev/null | grep -q "WenQuanYi Micro Hei" || return 0
  cat >"$1/fonts.conf" <<'XML'
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <include ignore_missing="yes">/etc/fonts/fonts.conf</include>
  <alias binding="strong"><family>sans-serif</family><prefer><family>WenQuanYi Micro Hei</family></prefer></alias>
</fontconfig>
XML
  export FONTCONFIG_FILE=$1/fonts.conf
}
