#!/bin/sh
# Runs the cases of a GoogleTest executable in few processes while CTest still sees each case.
#
#   gtest-batch.sh list  <exe> <list-file>
#       writes the exe's --gtest_list_tests output (at build time).
#   gtest-batch.sh run   <exe> <results-file> <filter> <shard> <shards> <seconds>
#       runs one shard of the cases matching <filter> in one process and writes a line per
#       case: "ok", "skip", "fail" or "crash", a tab, the case's name. A run that does not end
#       cleanly (a sanitizer abort, a leak found at exit, a time-out) vouches for no case: only
#       what failed is written, every other case then runs alone. Exits 0 unless the exe is
#       missing, so the cases' own tests decide.
#   gtest-batch.sh check <exe> <results-prefix> <case>
#       one case's CTest test: passes at once when a run newer than the exe passed it, else
#       runs the case alone in its own process, so a failing case shows its own output and
#       sanitizer report. A case that failed in the shared run but passes alone fails too:
#       a case before it left state behind.
set -u
tab='	' # a tab

case $1 in
list)
  exe=$2 out=$3
  if ! "$exe" --gtest_list_tests >"$out.tmp" 2>&1; then
    cat "$out.tmp" >&2
    echo "gtest-batch: $exe --gtest_list_tests failed" >&2
    rm -f "$out.tmp"
    exit 1
  fi
  mv "$out.tmp" "$out"
  ;;

run)
  exe=$2 results=$3 filter=$4 shard=$5 shards=$6 seconds=$7
  [ -x "$exe" ] || { echo "gtest-batch: $exe is not built" >&2; exit 1; }
  mkdir -p "$(dirname "$results")"
  log=${results%.results}.log
  rm -f "$results" "$log"
  GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$shard \
    timeout -k 10 "$seconds" "$exe" --gtest_filter="$filter" >"$log" 2>&1
  rc=$?
  awk -v rc="$rc" -v tab="$tab" '
    function result(kind, line,   rest) {
      rest = substr(line, 14)
      if (running == "" || index(rest, running) != 1) return 0
      rest = substr(rest, length(running) + 1)
      if (rest != "" && rest !~ /^[ ,]/) return 0
      out[++n] = kind tab running
      running = ""
      return 1
    }
    /^\[ RUN      \] / { running = substr($0, 14); next }
    /^\[       OK \] / { result("ok", $0); next }
    /^\[  FAILED  \] / { result("fail", $0); next }
    /^\[  SKIPPED \] / { result("skip", $0); next }
    /^\[==========\] [0-9]+ tests? from .* ran\./ { done = 1 }
    END {
      if (running != "") out[++n] = "crash" tab running
      clean = rc == 0 || (rc == 1 && done)
      for (i = 1; i <= n; i++)
        if (clean || out[i] ~ /^(fail|crash)\t/) print out[i]
    }' "$log" >"$results.tmp"
  mv "$results.tmp" "$results"
  ok=$(grep -c "^ok$tab" "$results")
  echo "gtest-batch: shard $shard of $shards of $(basename "$exe"): exit $rc, $ok cases passed"
  grep -v "^ok$tab" "$results" | sed 's/^/gtest-batch: /'
  case $rc in
    0) ;;
    124|137) echo "gtest-batch: the run was stopped after ${seconds}s; the cases it did not finish run alone" ;;
    *) echo "gtest-batch: failed cases and those the run did not vouch for run alone; its output: $log" ;;
  esac
  exit 0
  ;;

check)
  exe=$2 prefix=$3 name=$4
  status= from=
  # Read without a process of its own: there are many cases and each check is one. An empty
  # prefix: the case always runs alone.
  for results in $prefix.results; do
    [ -n "$prefix" ] && [ -f "$results" ] && [ "$results" -nt "$exe" ] || continue
    while IFS= read -r line; do
      if [ "${line#*"$tab"}" = "$name" ]; then
        status=${line%%"$tab"*} from=${results%.results}.log
        break 2
      fi
    done <"$results"
  done
  case $status in
  ok)
    echo "[       OK ] $name (in the shared run: $from)"
    exit 0 ;;
  skip)
    awk -v name="$name" 'index($0, "[ RUN      ] " name) == 1 && length($0) == 13 + length(name) { on = 1 }
      on { print } on && /^\[  SKIPPED \] / { exit }' "$from"
    exit 0 ;;
  esac
  "$exe" --gtest_filter="$name"
  rc=$?
  if [ "$rc" -eq 0 ] && [ -n "$status" ]; then
    echo "gtest-batch: its run in one process with the cases before it:"
    awk -v name="$name" 'index($0, "[ RUN      ] " name) == 1 && length($0) == 13 + length(name) { on = 1 }
      on { print } on && /^\[  FAILED  \] / { exit }' "$from"
    if [ "$status" = crash ]; then
      echo "gtest-batch: $name ended the shared run ($from) but passes alone: a case before it left state behind"
    else
      echo "gtest-batch: $name failed in the shared run ($from) but passes alone: a case before it left state behind"
    fi
    exit 1
  fi
  exit "$rc"
  ;;

*)
  echo "usage: gtest-batch.sh list|run|check ..." >&2
  exit 2 ;;
esac
