# Sourced by the scripts that set up and build a tree before they run (scripts/desktop,
# scripts/demo, scripts/demo-steps). A first build takes many minutes on a small machine: the
# terminal shows how far it has got while its whole output goes to a log.
#
#   build_step <what comes next>
#       (inside the command below) names the next step on the terminal, e.g. "configuring".
#   build_with_progress <log> <command or function> [args...]
#       runs the command under "set -euo pipefail" with its output and errors in <log> (made
#       afresh). The terminal shows each build_step, the set-up's own lines ("setup:
#       installing ..."), and ninja's "[done/total]" as one line that updates in place, with the
#       percentage and the time taken so far (not on a terminal: a line at every tenth of the
#       way), which ends on what the run did: "100% (n of n)", "up to date: nothing to build",
#       or the count where it stopped. When the command fails, the end of the log goes to
#       stderr and the script exits 1.
#       Call it as a command of its own, not in an "if" or before "||": there bash would ignore
#       "set -e" inside the command.

build_step() {
  printf 'build step: %s\n' "$*"
}

build_with_progress() {
  local log=$1 status errexit=false
  shift
  mkdir -p "$(dirname "$log")"
  : >"$log"
  [[ $- == *e* ]] && errexit=true
  set +e
  # ninja's status in the form the reader below knows, whatever the user's NINJA_STATUS says.
  (set -euo pipefail; export NINJA_STATUS='[%f/%t] '; "$@") 2>&1 | tee -a "$log" | _progress_show
  status=${PIPESTATUS[0]}
  if $errexit; then set -e; fi
  if [ "$status" -ne 0 ]; then
    echo "$(basename "$0"): the set-up or the build failed (exit status $status); the end of ${log#"$PWD"/}:" >&2
    tail -n 40 "$log" >&2
    exit 1
  fi
}

# Reads the build's output and prints what the terminal shows of it. Each ninja run ends on
# what it did: "up to date" when it had nothing to do, its last count when it stopped short.
_progress_show() {
  local line tty=false open=false start=$SECONDS width=80 done=0 total=0 percent shown=-1 status
  local running=false
  if [ -t 1 ]; then
    tty=true
    width=$(tput cols 2>/dev/null || echo 80)
  fi
  while IFS= read -r line; do
    case $line in
    "build step: "*)
      _progress_finish
      _progress_end_line
      printf '  %s\n' "${line#build step: }"
      continue ;;
    setup:*)
      _progress_end_line
      printf '  %s\n' "$line"
      continue ;;
    "ninja: no work to do.")
      $running || { running=true; done=0; total=0; }
      _progress_finish "up to date: nothing to build"
      continue ;;
    esac
    [[ $line =~ ^\[([0-9]+)/([0-9]+)\]\ (.*)$ ]] || continue
    # A count that goes back is the next ninja run of the same step.
    if $running && [ "${BASH_REMATCH[1]}" -lt "$done" ]; then _progress_finish; fi
    running=true
    done=${BASH_REMATCH[1]} total=${BASH_REMATCH[2]}
    [ "$total" -gt 0 ] || continue
    percent=$((100 * done / total))
    _progress_status
    if $tty; then
      # One line, rewritten: the status and as much of the current step as fits.
      line="    $status  ${BASH_REMATCH[3]}"
      printf '\r\033[K%s' "${line:0:$((width - 1))}"
      open=true
    elif [ "$done" -gt 0 ] && [ "$done" -lt "$total" ] && [ $((percent / 10)) -gt "$shown" ]; then
      shown=$((percent / 10))
      printf '    %s\n' "$status"
    fi
  done
  _progress_finish
  _progress_end_line
}

# The status of _progress_show's current run: percentage, counts, time so far.
_progress_status() {
  printf -v status '%3d%% (%d of %d), %dm %02ds' "$percent" "$done" "$total" \
    $(((SECONDS - start) / 60)) $(((SECONDS - start) % 60))
}

# Ends _progress_show's current ninja run, if any, on a line of what it did: the words given,
# or the final count (100% when every step ran).
_progress_finish() {
  $running || return 0
  running=false
  if [ $# -gt 0 ]; then
    status=$1
  else
    [ "$total" -gt 0 ] || return 0
    percent=$((100 * done / total))
    _progress_status
    [ "$done" -ge "$total" ] || status="$status: stopped"
  fi
  if $tty; then printf '\r\033[K    %s\n' "$status"; else printf '    %s\n' "$status"; fi
  open=false
  shown=-1
  done=0
  total=0
}

# Ends _progress_show's updating line (its "open"), so that what comes next has a line of its own.
_progress_end_line() {
  if $open; then printf '\n'; open=false; fi
}
