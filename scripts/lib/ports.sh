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
