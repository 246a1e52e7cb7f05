#!/usr/bin/env bash
# The desktop program's memory and processor use at rest, measured on the real program.
#
# Two measures, each of a start under Xvfb with a fresh home folder and a session bus of its own:
# 1. at rest after the start: build/bin/orvela, once the main window is shown and the splash gone;
# 2. at rest after one recording and one replay: build/bin/orvela-memory-run (the same program,
#    whose main page makes a recording of three frames with the pill shown, then replays a pattern of
#    two steps put in the data folder beforehand, pill shown); skipped when it is not built.
# After a few seconds of rest each measures, for the program and every process below it (WebKit's
# web and network processes, …):
# - the proportional set size (PSS, from /proc/PID/smaps_rollup) per process and in total, beside
#   RSS and the private part (which, unlike PSS, does not depend on what other processes of the
#   machine share with it);
# - the processor time used over an idle window (CPU seconds / wall seconds).
# The program is ended with SIGTERM (its data flush) afterwards.
#
# Exit code 0 when every total is at most the limit, 1 when one is over it or a measure failed.
#
# Usage: bench/memory.sh [PATH_TO_ORVELA]   (orvela-memory-run is looked for beside it)
# Environment: ORVELA_MEMORY_LIMIT_MB (450), ORVELA_IDLE_SECONDS (10), ORVELA_SETTLE_SECONDS (5).
set -uo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
program="${1:-$root/build/bin/orvela}"
limit_mb="${ORVELA_MEMORY_LIMIT_MB:-450}"
idle_seconds="${ORVELA_IDLE_SECONDS:-10}"
settle_seconds="${ORVELA_SETTLE_SECONDS:-5}"

# The pattern that the second measure replays: two steps that only look at the desktop.
pattern_id="20250314093000000"
step='{"ts":1741944600000,"duration_ms":400,"window_title":"Program Manager","url":null,"action_type":"read","typed_text":null,"typed_keys":[],"click_count":0,"middle_click_count":0,"right_click_count":0,"click_labels":[],"scroll_count":0,"click_x":null,"click_y":null,"drag_to_x":null,"drag_to_y":null,"drag_path":[]}'
pattern='{"id":"'"$pattern_id"'","task_hint":"Memory","auto_name":"Memory","recorded_at":"14 Mar 2025, 09:30","time_of_day":"Morning","steps":['"$step,$step"'],"variables":[],"total_duration_ms":2000,"confidence":0.5,"app_sequence":["Program Manager"],"dominant_app":"Program Manager","task_type":"Memory","recording_count":1,"stability_score":1.0}'

if [ "${2:-}" != "--inner" ]; then
  if [ ! -x "$program" ]; then
    echo "memory: no program at $program (build it: scripts/build release orvela)" >&2
    exit 1
  fi
  if ! command -v xvfb-run >/dev/null 2>&1; then
    echo "memory: xvfb-run is missing (scripts/install-deps installs it)" >&2
    exit 1
  fi
  # A session bus of its own, as a desktop session has (without one, GLib tries to start one again
  # and again, which would be measured too).
  bus=()
  if command -v dbus-run-session >/dev/null 2>&1; then
    bus=(dbus-run-session --)
  else
    echo "memory: note: dbus-run-session is missing: measured without a session bus" >&2
  fi
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
  # Runs one measure ($1: the program, $2: what it does) in a fresh home folder.
  measure() {
    rm -rf "$work/home" "$work/run"
    mkdir -p "$work/home"
    mkdir -m 700 "$work/run"
    if [ "$2" = recording ]; then
      mkdir -m 700 -p "$work/home/Orvela" "$work/home/Orvela/patterns"
      (umask 077 && printf '%s\n' "$pattern" >"$work/home/Orvela/patterns/$pattern_id.json")
    fi
    env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME -u DBUS_SESSION_BUS_ADDRESS \
      HOME="$work/home" XDG_RUNTIME_DIR="$work/run" NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory \
      xvfb-run -a -s "-screen 0 1920x1080x24" "${bus[@]}" "$0" "$1" --inner "$work" "$2" 2>&1 |
      grep -vE '^(dbus-daemon|SpiRegistry)'
  }
  measure "$program" start
  code=$?
  runner="$(dirname "$program")/orvela-memory-run"
  if [ -x "$runner" ]; then
    measure "$runner" recording
    [ $? -ne 0 ] && code=1
  else
    echo "memory: $runner is not built: no measure after a recording and a replay"
  fi
  exit "$code"
fi

work="$3"
phase="$4"
log="$work/orvela.log"

# Waits up to $2 seconds for a line of the log matching the pattern $1.
wait_for() {
  local pattern="$1" limit="$2" i
  for ((i = 0; i < limit * 10; i++)); do
    grep -qsE -- "$pattern" "$log" && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# The program and every process below it, one id a line.
tree() {
  local queue=("$pid") p c
  while [ "${#queue[@]}" -gt 0 ]; do
    p="${queue[0]}"
    queue=("${queue[@]:1}")
    [ -d "/proc/$p" ] || continue
    echo "$p"
    for c in $(cat /proc/"$p"/task/*/children 2>/dev/null); do queue+=("$c"); done
  done
}

# The name of a process: its program file's name.
name_of() {
  local cmd
  cmd="$(tr '\0' ' ' <"/proc/$1/cmdline" 2>/dev/null | awk '{print $1}')"
  if [ -n "$cmd" ]; then basename "$cmd"; else cat "/proc/$1/comm" 2>/dev/null; fi
}

# "PSS RSS PRIVATE" of a process, in kB.
sizes_kb() {
  awk '/^Pss:/ {p = $2} /^Rss:/ {r = $2} /^Private_(Clean|Dirty):/ {u += $2}
       END {if (p != "") print p, r, u}' "/proc/$1/smaps_rollup" 2>/dev/null
}

# User and system time of a process, in clock ticks (the 14th and 15th fields; the command name
# before them may hold spaces).
ticks_of() {
  sed -E 's/^.*\) //' "/proc/$1/stat" 2>/dev/null | awk '{print $12 + $13}'
}

finish() {
  local i
  if kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid"
    for ((i = 0; i < 300; i++)); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$pid" 2>/dev/null && kill -KILL "$pid"
  fi
  wait "$pid" 2>/dev/null
}

ORVELA_SHELL_TRACE=1 "$program" >"$log" 2>&1 &
pid=$!

if ! wait_for "window main shown" 60; then
  echo "memory: the main window was not shown" >&2
  tail -20 "$log" >&2
  finish
  exit 1
fi
wait_for "window splash destroyed" 10 || echo "memory: note: the splash is still there"
what="at rest after the start"
if [ "$phase" = recording ]; then
  what="at rest after one recording and one replay"
  if ! wait_for "orvela-memory-run: (done|failed)" 180 || grep -q "orvela-memory-run: failed" "$log"; then
    echo "memory: the recording and replay did not run: $(grep -o 'orvela-memory-run: .*' "$log" | head -1)" >&2
    finish
    exit 1
  fi
fi
sleep "$settle_seconds"

# Processor use over the idle window, of every process that was there at both ends.
declare -A before spent
for p in $(tree); do before[$p]="$(ticks_of "$p")"; done
start_ns="$(date +%s%N)"
sleep "$idle_seconds"
end_ns="$(date +%s%N)"
used=0
for p in $(tree); do
  now="$(ticks_of "$p")"
  if [ -n "${before[$p]:-}" ] && [ -n "$now" ]; then
    spent[$p]=$((now - before[$p]))
    used=$((used + spent[$p]))
  fi
done
hz="$(getconf CLK_TCK)"
mb() { echo "$1 / 1024" | bc -l; }

total=0 total_rss=0 total_private=0
failed=0
echo "memory: $what: the program and its processes (PSS, RSS, private; CPU in the idle window)"
for p in $(tree); do
  read -r kb rss private <<<"$(sizes_kb "$p")"
  if [ -z "${kb:-}" ]; then
    echo "memory: the memory of process $p ($(name_of "$p")) could not be read" >&2
    failed=1
    continue
  fi
  total=$((total + kb)) total_rss=$((total_rss + rss)) total_private=$((total_private + private))
  printf '  %-22s pid %-8s PSS %6.1f MB  RSS %6.1f MB  private %6.1f MB  CPU %5.2f s\n' \
    "$(name_of "$p")" "$p" "$(mb "$kb")" "$(mb "$rss")" "$(mb "$private")" \
    "$(echo "${spent[$p]:-0} / $hz" | bc -l)"
done
printf 'memory: total PSS %.1f MB (limit %s MB), RSS %.1f MB, private %.1f MB\n' "$(mb "$total")" \
  "$limit_mb" "$(mb "$total_rss")" "$(mb "$total_private")"
printf 'memory: idle CPU %.2f s in %.1f s (%.1f %% of one core)\n' \
  "$(echo "$used / $hz" | bc -l)" "$(echo "($end_ns - $start_ns) / 1000000000" | bc -l)" \
  "$(echo "100 * $used / $hz / (($end_ns - $start_ns) / 1000000000)" | bc -l)"

finish
[ "$failed" -ne 0 ] && exit 1
if [ "$total" -gt $((limit_mb * 1024)) ]; then
  echo "memory: FAIL: the total PSS is over $limit_mb MB"
  exit 1
fi
echo "memory: ok"
