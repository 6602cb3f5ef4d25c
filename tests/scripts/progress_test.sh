#!/usr/bin/env bash
# scripts/lib/progress.sh as the desktop and demo scripts use it, on ninja's output of builds
# that did everything, nothing, or stopped: the progress ends on a line of what the build did.
# Not on a terminal here, so each run's lines are the tenths of the way and its last line.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/scripts/lib/progress.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/kdrm-progress-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

nothing_to_do() {
  printf '%s\n' '[0/2] Re-checking globbed directories...' 'ninja: no work to do.'
}
built() {
  printf '%s\n' '[0/2] Re-checking globbed directories...' '[1/2] Building C object a.o' \
    '[2/2] Linking C executable a'
}
# Two runs in one step: the client assembled after a build with nothing to do.
two_runs() {
  nothing_to_do
  printf '%s\n' '[1/3] Building C object b.o' '[2/3] Linking C executable b' '[3/3] Assembling'
}
stopped() {
  printf '%s\n' '[1/4] Building C object c.o' 'FAILED: d.o' 'ninja: build stopped: subcommand failed.'
}
steps() {
  build_step "Building"
  "$1"
}

failures=0
# case | what the terminal shows (without the time taken)
while IFS='|' read -r name expected; do
  out=$( (build_with_progress "$work/$name.log" steps "$name") 2>/dev/null | sed -E 's/, [0-9]+m [0-9]{2}s//')
  if [ "$out" != "$(printf '%b' "$expected")" ]; then
    printf 'FAIL %s: the terminal showed\n%s\n--- instead of\n%b\n' "$name" "$out" "$expected"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
done <<'CASES'
nothing_to_do|  Building\n    up to date: nothing to build
built|  Building\n     50% (1 of 2)\n    100% (2 of 2)
two_runs|  Building\n    up to date: nothing to build\n     33% (1 of 3)\n     66% (2 of 3)\n    100% (3 of 3)
stopped|  Building\n     25% (1 of 4)\n     25% (1 of 4): stopped
CASES
[ "$failures" -eq 0 ]
