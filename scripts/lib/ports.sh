# Helpers for the demo scripts that start servers on free loopback ports and tell the client.
# Source it: . scripts/lib/ports.sh

# set_ini_value FILE SECTION KEY VALUE: sets KEY=VALUE in [SECTION] of the ini FILE (made
# when missing; the section is appended when it has none), keeping every other line.
set_ini_value() {
  local file=$1 section=$2 key=$3 value=$4
  [ -f "$file" ] || : >"$file"
  python3 - "$file" "$section" "$key" "$value" <<'PY'
import sys
path, section, key, value = sys.argv[1:5]
raw = open(path, 'rb').read()
bom = raw.startswith(b'\xef\xbb\xbf')
text = raw[3:].decode('utf-8') if bom else raw.decode('utf-8')
newline = '\r\n' if '\r\n' in text else '\n'
lines = text.splitlines()
out, current, done = [], None, False
for line in lines:
    stripped = line.strip()
    if stripped.startswith('[') and stripped.endswith(']'):
        if current is not None and current.lower() == section.lower() and not done:
            out.append(f'{key}={value}')
            done = True
        current = stripped[1:-1]
    elif current is not None and current.lower() == section.lower() and '=' in stripped \
            and stripped.split('=', 1)[0].strip().lower() == key.lower() and not done:
        out.append(f'{key}={value}')
        done = True
        continue
    out.append(line)
if not done:
    if current is None or current.lower() != section.lower():
        out.append(f'[{section}]')
    out.append(f'{key}={value}')
data = newline.join(out) + newline
open(path, 'wb').write((b'\xef\xbb\xbf' if bom else b'') + data.encode('utf-8'))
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
