#!/usr/bin/env python3
"""Where the launcher host's resident memory goes (used by bench/launch_memory/run --smaps).

  smaps.py sample <pid file> <client dir> <out dir>
      waits for the pid file, then until the process ends reads its /proc/<pid>/status and
      smaps every few milliseconds: keeps the smaps of the highest VmRSS seen (peak.smaps) and
      one at each new line of the client's log (at<line>.smaps), and writes timeline.txt
      (seconds, VmRSS, VmHWM, log lines so far, the last one). Touches <out dir>/ready once
      it runs, so that the host starts after it.
  smaps.py report <smaps file> [<count>]
      the resident kB of that snapshot by kind (each of our modules; system libraries brought
      in by only one of them, or shared; heap, anonymous maps, shared memory, fonts...), then
      the largest single mappings.
  smaps.py compare <smaps file A> <smaps file B>
      where B's resident memory differs from A's, by kind (100 kB or more), then B's font
      files one by one.
"""
import collections
import glob
import os
import re
import subprocess
import sys
import time

MAP_LINE = re.compile(r"^([0-9a-f]+)-([0-9a-f]+) (\S+) (\S+) (\S+) (\d+)\s*(.*)$")
OURS = re.compile(r"(\.dll|\.ocx|\.exe|/libkdrm\.so|/libkdrm_platform\.so|/kdrm-launcher)$")


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "replace")
    except OSError:
        return None


def sample(pid_file, client, out):
    os.makedirs(out, exist_ok=True)
    open(os.path.join(out, "ready"), "w").close()
    deadline = time.monotonic() + 60
    while True:
        text = read(pid_file)
        if text and text.strip():
            break
        if time.monotonic() > deadline:
            print("smaps.py: no host started", file=sys.stderr)
            return
        time.sleep(0.0005)
    pid = int(text)
    start = time.monotonic()
    timeline, best, seen_lines, log = [], 0, -1, None
    while True:
        status = read(f"/proc/{pid}/status")
        if not status or "VmRSS" not in status:
            break
        rss = int(re.search(r"VmRSS:\s+(\d+)", status).group(1))
        hwm = int(re.search(r"VmHWM:\s+(\d+)", status).group(1))
        if log is None:
            found = glob.glob(os.path.join(client, "log", "kdrm_*.log"))
            log = found[0] if found else None
        lines = (read(log) or "").splitlines() if log else []
        last = re.sub(r"^\S+ \S+ \S+ \[P\d+\]\[T\d+\]", "", lines[-1]) if lines else ""
        timeline.append("%7.3f %7d %7d %4d %s" % (time.monotonic() - start, rss, hwm,
                                                   len(lines), last[:120]))
        if rss > best or len(lines) != seen_lines:
            smaps = read(f"/proc/{pid}/smaps")
            if smaps:
                if rss > best:
                    best = rss
                    with open(os.path.join(out, "peak.smaps"), "w") as f:
                        f.write(smaps)
                if len(lines) != seen_lines:
                    with open(os.path.join(out, "at%04d.smaps" % len(lines)), "w") as f:
                        f.write(smaps)
            seen_lines = len(lines)
        time.sleep(0.002)
    with open(os.path.join(out, "timeline.txt"), "w") as f:
        f.write("\n".join(timeline) + "\n")
    # The client copy may go with the run: which module needs which library is kept here.
    peak = os.path.join(out, "peak.smaps")
    if os.path.exists(peak):
        with open(os.path.join(out, "owners.txt"), "w") as f:
            for lib, users in sorted(owners_of(mappings(peak)).items()):
                f.write("%s\t%s\n" % (lib, " ".join(users)))


def mappings(path):
    """(name, start, end, {field: kB}) of each mapping of a smaps file."""
    result, current = [], None
    for line in open(path, encoding="utf-8", errors="replace"):
        m = MAP_LINE.match(line)
        if m:
            current = (m.group(7).strip() or "[anon]", int(m.group(1), 16), int(m.group(2), 16), {})
            result.append(current)
            continue
        m = re.match(r"^(\w+):\s+(\d+) kB", line)
        if m and current is not None:
            current[3][m.group(1)] = int(m.group(2))
    return result


def needed(module):
    """The real paths of the libraries a module needs, directly or not (ldd)."""
    try:
        out = subprocess.run(["ldd", module], capture_output=True, text=True, check=False).stdout
    except OSError:
        return set()
    return {os.path.realpath(m.group(1)) for m in re.finditer(r"=> (/\S+)", out)}


def owners_of(maps):
    """For each system library, the names of our mapped modules that need it."""
    owners = collections.defaultdict(list)
    for module in sorted({n for n, _, _, _ in maps if n.startswith("/") and OURS.search(n)}):
        for lib in needed(module):
            owners[lib].append(os.path.basename(module))
    return owners


def kind(name, owners):
    if not name.startswith("/"):
        return name if name != "[anon]" else "anonymous maps (malloc's large blocks, stacks...)"
    if OURS.search(name):
        return "ours: " + os.path.basename(name)
    # The runtime folder's kdrm/, or /dev/shm/kdrm-<uid>/ without one.
    if re.search(r"/kdrm(-\d+)?/shm\.", name):
        return "shared memory (the game's block)"
    if "/fonts/" in name:
        return "font files"
    if "fontconfig" in name:
        return "fontconfig caches"
    users = owners.get(os.path.realpath(name), [])
    # The platform loads these itself (xlib_loader.cc) when a display opens.
    if not users and re.search(r"/lib(xcb|xkbcommon)[-.]", name):
        return "system libraries the screen loads (X, keyboard)"
    if "kdrm-launcher" in users:
        return "system libraries the host itself needs"
    if len(users) == 1:
        return "system libraries only " + users[0] + " needs"
    if 1 < len(users) <= 3:
        return "system libraries " + ", ".join(sorted(users)) + " need"
    if not users:
        return "the dynamic loader" if "/ld-linux" in name else "other files"
    return "system libraries that more of our modules need"


def kept_owners(path, maps):
    """The owners.txt the sampler kept beside a snapshot, or the owners found now."""
    kept = os.path.join(os.path.dirname(path), "owners.txt")
    if not os.path.exists(kept):
        return owners_of(maps)
    owners = {}
    for line in open(kept, encoding="utf-8"):
        lib, _, users = line.rstrip("\n").partition("\t")
        owners[lib] = users.split()
    return owners


def by_kind_of(path):
    maps = mappings(path)
    owners = kept_owners(path, maps)
    counts = collections.Counter()
    for name, _, _, fields in maps:
        counts[kind(name, owners)] += fields.get("Rss", 0)
    return counts


def compare(path_a, path_b):
    a, b = by_kind_of(path_a), by_kind_of(path_b)
    print("resident %d kB, then %d kB: %+d kB" % (sum(a.values()), sum(b.values()),
                                                  sum(b.values()) - sum(a.values())))
    rows = sorted(set(a) | set(b), key=lambda k: -(b[k] - a[k]))
    for k in rows:
        if abs(b[k] - a[k]) >= 100:
            print("  %+7d kB  %s (%d kB, then %d kB)" % (b[k] - a[k], k, a[k], b[k]))
    fonts = collections.Counter()
    for name, _, _, fields in mappings(path_b):
        if name.startswith("/") and "/fonts/" in name:
            fonts[os.path.basename(name)] += fields.get("Rss", 0)
    for name, rss in fonts.most_common():
        maps = sum(1 for n, _, _, _ in mappings(path_b) if os.path.basename(n) == name)
        print("  font file %s: %d kB resident in %d mapping%s" % (name, rss, maps,
                                                                  "s" if maps > 1 else ""))


def report(path, count):
    maps = mappings(path)
    owners = kept_owners(path, maps)
    by_kind, by_name = collections.Counter(), collections.Counter()
    for name, start, end, fields in maps:
        rss = fields.get("Rss", 0)
        by_kind[kind(name, owners)] += rss
        if name == "[anon]":
            name = "[anon %d kB map]" % ((end - start) // 1024)
        by_name[name] += rss
    print("resident %d kB in %s" % (sum(by_kind.values()), path))
    print("by kind:")
    for k, v in by_kind.most_common():
        if v:
            print("  %7d kB  %s" % (v, k))
    print("largest mappings:")
    for k, v in by_name.most_common(count):
        print("  %7d kB  %s" % (v, k if not k.startswith("/") else os.path.basename(k)))


def main(argv):
    if len(argv) == 5 and argv[1] == "sample":
        sample(argv[2], argv[3], argv[4])
    elif len(argv) == 4 and argv[1] == "compare":
        compare(argv[2], argv[3])
    elif len(argv) in (3, 4) and argv[1] == "report":
        report(argv[2], int(argv[3]) if len(argv) == 4 else 15)
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
