#!/usr/bin/env bash
# The desktop program's memory and processor use at rest, measured on the real program.
#
# Starts the program under Xvfb with a fresh home folder, waits until the main window is shown and
# the splash is gone, lets it settle, and then measures, for the program and every process below it
# (WebKit's web and network processes, their sandbox, …):
# - the proportional set size (PSS, from /proc/PID/smaps_rollup), per process and in total;
# - the processor time they use over an idle window (CPU seconds / wall seconds).
# Ends the program with SIGTERM (its data flush) afterwards.
#
# Exit code 0 when the total is at most the limit, 1 when it is over it or the measure failed.
#
# Usage: bench/memory.sh [PATH_TO_ORVELA]
# Environment: ORVELA_MEMORY_LIMIT_MB (450), ORVELA_IDLE_SECONDS (10), ORVELA_SETTLE_SECONDS (5).
set -uo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
program="${1:-$root/build/bin/orvela}"
limit_mb="${ORVELA_MEMORY_LIMIT_MB:-450}"
idle_seconds="${ORVELA_IDLE_SECONDS:-10}"
settle_seconds="${ORVELA_SETTLE_SECONDS:-5}"

if [ "${2:-}" != "--inner" ]; then
  if [ ! -x "$program" ]; then
    echo "memory: no program at $program (build it: scripts/build release orvela)" >&2
    exit 1
  fi
  if ! command -v xvfb-run >/dev/null 2>&1; then
    echo "memory: xvfb-run is missing (scripts/install-deps installs it)" >&2
    exit 1
  fi
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
  mkdir -p "$work/home"
  mkdir -m 700 "$work/run"
  # A session bus of its own, as a desktop session has (without one, GLib tries to start one again
  # and again, which would be measured too).
  bus=()
  if command -v dbus-run-session >/dev/null 2>&1; then
    bus=(dbus-run-session --)
  else
    echo "memory: note: dbus-run-session is missing: measured without a session bus" >&2
  fi
  env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME -u DBUS_SESSION_BUS_ADDRESS \
    HOME="$work/home" XDG_RUNTIME_DIR="$work/run" NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory \
    xvfb-run -a -s "-screen 0 1920x1080x24" "${bus[@]}" "$0" "$program" --inner "$work"
  exit $?
fi

work="$3"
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

# The name of a process: its program file's name (bwrap's child shows its real program).
name_of() {
  local cmd
  cmd="$(tr '\0' ' ' <"/proc/$1/cmdline" 2>/dev/null | awk '{print $1}')"
  [ -n "$cmd" ] && basename "$cmd" || cat "/proc/$1/comm" 2>/dev/null
}

# "PSS RSS USS" of a process in kB: USS (its private pages) does not depend on what other processes
# of the machine share with it, PSS does.
sizes_kb() {
  awk '/^Pss:/ {p = $2} /^Rss:/ {r = $2} /^Private_(Clean|Dirty):/ {u += $2}
       END {if (p != "") print p, r, u}' "/proc/$1/smaps_rollup" 2>/dev/null
}

# User and system time of a process, in clock ticks.
ticks_of() {
  # The fields after the command name (which may hold spaces): utime is the 14th field.
  sed -E 's/^.*\) //' "/proc/$1/stat" 2>/dev/null | awk '{print $12 + $13}'
}

finish() {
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
sleep "$settle_seconds"

# Processor use over the idle window, from every process that was there at both ends.
declare -A before
for p in $(tree); do before[$p]="$(ticks_of "$p")"; done
start_ns="$(date +%s%N)"
sleep "$idle_seconds"
end_ns="$(date +%s%N)"
used=0
declare -A spent
for p in $(tree); do
  now="$(ticks_of "$p")"
  if [ -n "${before[$p]:-}" ] && [ -n "$now" ]; then
    spent[$p]=$((now - before[$p]))
    used=$((used + spent[$p]))
  fi
done
hz="$(getconf CLK_TCK)"

mb() { echo "$1 / 1024" | bc -l; }
total=0 total_rss=0 total_uss=0
failed=0
echo "memory: the program and its processes, idle after start (PSS, RSS, private; CPU in the idle window)"
for p in $(tree); do
  read -r kb rss uss <<<"$(sizes_kb "$p")"
  if [ -z "${kb:-}" ]; then
    echo "memory: the memory of process $p ($(name_of "$p")) could not be read" >&2
    failed=1
    continue
  fi
  total=$((total + kb)) total_rss=$((total_rss + rss)) total_uss=$((total_uss + uss))
  printf '  %-22s pid %-8s PSS %6.1f MB  RSS %6.1f MB  private %6.1f MB  CPU %5.2f s\n' \
    "$(name_of "$p")" "$p" "$(mb "$kb")" "$(mb "$rss")" "$(mb "$uss")" "$(echo "${spent[$p]:-0} / $hz" | bc -l)"
done
printf 'memory: total PSS %.1f MB (limit %s MB), RSS %.1f MB, private %.1f MB\n' "$(mb "$total")" \
  "$limit_mb" "$(mb "$total_rss")" "$(mb "$total_uss")"
printf 'memory: idle CPU %.2f s in %.1f s (%.1f %% of one core)\n' \
  "$(echo "$used / $hz" | bc -l)" "$(echo "($end_ns - $start_ns) / 1000000000" | bc -l)" \
  "$(echo "100 * $used / $hz / (($end_ns - $start_ns) / 1000000000)" | bc -l)"

finish
if [ "$failed" -ne 0 ]; then exit 1; fi
if [ "$total" -gt $((limit_mb * 1024)) ]; then
  echo "memory: FAIL: the total is over $limit_mb MB"
  exit 1
fi
echo "memory: ok"
