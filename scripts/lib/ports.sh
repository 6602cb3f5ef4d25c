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

# Client files a demo changes for its servers (their ports, certificates, remembered server)
# are kept as they were and put back by restore_demo_files, so that build/client never points
# at servers that are gone once the demo ended.
demo_kept_files=()
demo_kept_copies=()

# keep_demo_file FILE: keeps FILE's bytes (or that it was missing), once per file.
keep_demo_file() {
  local file i copy
  file=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
  for i in "${demo_kept_files[@]}"; do
    [ "$i" = "$file" ] && return 0
  done
  copy=$(mktemp "${TMPDIR:-/tmp}/kdrm-kept.XXXXXX")
  if [ -f "$file" ]; then cp -p "$file" "$copy"; else rm -f "$copy"; fi
  demo_kept_files+=("$file")
  demo_kept_copies+=("$copy")
}

# restore_demo_files: puts every kept file back as it was (a file that was missing is removed).
restore_demo_files() {
  local i file copy
  for i in "${!demo_kept_files[@]}"; do
    file=${demo_kept_files[$i]}
    copy=${demo_kept_copies[$i]}
    if [ -f "$copy" ]; then
      mv -f "$copy" "$file"
    else
      rm -f "$file"
    fi
  done
  demo_kept_files=()
  demo_kept_copies=()
}

# Sets key=value in [section] of an ini file (made when missing), adding the key (or the
# section) when missing;
# the file keeps its byte-order mark and its line ends. The change is written to a temporary
# file beside it and renamed over it. restore_demo_files puts the file back.
#   set_ini_value "$client/config/commonconfig.cfg" VQosCfg port 40123
set_ini_value() {
  keep_demo_file "$1"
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

# start_demo_server WORK NAME WHAT PATTERN COMMAND...: runs COMMAND as a demo server (its input
# the pipe WORK/NAME.in, its output WORK/NAME.out and .err) and waits for a line of its output
# matching PATTERN, which it sets in server_line; WHAT names it in the error when none comes.
start_demo_server() {
  local work=$1 name=$2 what=$3 pattern=$4 fd
  shift 4
  rm -f "$work/$name.in"
  mkfifo "$work/$name.in"
  "$@" <"$work/$name.in" >"$work/$name.out" 2>"$work/$name.err" &
  demo_server_pids+=($!)
  exec {fd}>"$work/$name.in"
  demo_server_fds+=("$fd")
  server_line=$(wait_for_line "$work/$name.out" "$pattern") || {
    echo "$what did not start:" >&2
    cat "$work/$name.err" >&2
    return 1
  }
}

# start_page_server BUILD WORK NAME WWW [--redirect PATH TARGET]...: nginx (kdrm-test-nginx)
# on a free port of 127.0.0.1 serves WWW ("/slow/" at 64 KiB/s), each PATH answered 302 to
# TARGET; its files in WORK/NAME*. Sets page_port and page_log (nginx's access log).
start_page_server() {
  local build=$1 work=$2 name=$3 www
  www=$(cd "$4" && pwd)
  shift 4
  mkdir -p "$work/$name"
  start_demo_server "$work" "$name" "nginx ($name)" '^port [0-9]+$' \
    "$build/bin/kdrm-test-nginx" "$work/$name" "$www" "$@" || return 1
  page_port=${server_line#port }
  page_log=$work/$name/access.log
  return 0
}

# start_update_server BUILD CLIENT WORK [WWW]: nginx (start_page_server) serves WWW (default
# BUILD/update-www, the sample update tree; "/slow/" at 64 KiB/s); its "/slow/" address goes
# into CLIENT's config/downloadengine.ini, and the client's game is put back to the version the
# sample client ships (a previous run updated it). Sets update_port and update_log (nginx's
# access log).
start_update_server() {
  local build client work=$3 www=${4:-$1/update-www} root
  build=$(cd "$1" && pwd)
  client=$(cd "$2" && pwd)
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  [ -x "$build/bin/kdrm-test-nginx" ] && [ -f "$build/update-www/slow/manifest.ini" ] ||
    cmake --build "$build" --target kdrm-test-nginx update-tree >/dev/null
  start_page_server "$build" "$work" nginx "$www" || return 1
  update_port=$page_port
  update_log=$page_log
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
  local build client work=$3 accounts=$4 root
  build=$(cd "$1" && pwd)
  client=$(cd "$2" && pwd)
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  auth_log=$work/auth-connections
  : >"$auth_log"
  start_demo_server "$work" auth "the authentication server" '^kdrm-authserver listening' \
    "$build/bin/kdrm-authserver" --key "$root/testbed/kdrm-authserver/test-only-demo-key.pem" \
    --listen 127.0.0.1:0 --same-port 127.0.0.2 --same-port 127.0.0.3 \
    --accounts "$accounts" --public-key "$work/auth-public.pem" --connection-log "$auth_log" ||
    return 1
  auth_port=$(listening_port "kdrm-authserver listening " "$server_line")
  [ -n "$auth_port" ] || return 1
  keep_demo_file "$client/config/APServer.xml"
  keep_demo_file "$client/config/APServerdynamic.ini"
  sed -i "s/port1=\"[0-9]*\"/port1=\"$auth_port\"/" "$client/config/APServer.xml"
  rm -f "$client/config/APServerdynamic.ini"
  return 0
}

# start_sso_server BUILD CLIENT WORK ACCOUNTS: kdrm-ssoserver on a free port of 127.0.0.1 with
# the accounts of the JSON file ACCOUNTS (see kdrm-ssoserver --help), TLS with a certificate
# made for this run; its port and certificate go into CLIENT's SSOPlatform.ini. Sets sso_port
# and sso_log (the server's request log, secrets masked).
start_sso_server() {
  local build client work=$3 accounts=$4
  build=$(cd "$1" && pwd)
  client=$(cd "$2" && pwd)
  keep_demo_file "$client/ssoserver.pem"
  start_demo_server "$work" sso "the SSO server" '^kdrm-ssoserver listening' \
    "$build/bin/kdrm-ssoserver" --accounts "$accounts" --certificate-out "$client/ssoserver.pem" ||
    return 1
  sso_port=${server_line##*:}
  sso_log=$work/sso.out
  set_ini_value "$client/SSOPlatform.ini" Server Port "$sso_port"
  set_ini_value "$client/SSOPlatform.ini" Server Certificate ssoserver.pem
  return 0
}

# stop_demo_servers: ends every server started above and waits for it (the client's files
# still name them: restore_demo_files puts those back).
stop_demo_servers() {
  local fd pid
  for fd in "${demo_server_fds[@]}"; do exec {fd}>&- 2>/dev/null || true; done
  for pid in "${demo_server_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  demo_server_fds=()
  demo_server_pids=()
}

