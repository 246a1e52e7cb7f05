#!/usr/bin/env bash
# The desktop program's memory and processor use, measured on the real program in a desktop session
# as a person has one: an X server (Xvfb), a session bus with the accessibility bus (the
# accessibility bridge stays on: this never sets NO_AT_BRIDGE), a window manager (Openbox) and a
# tray (trayer).
#
# Two measures, each of a start with a fresh home folder in a desktop session of its own
# (tests/desktop/x-session --wm):
# 1. at rest after the start: build/bin/orvela, once the main window is shown and the splash gone;
# 2. at rest after use: build/bin/orvela-memory-run (the same program, whose main page makes
#    ORVELA_MEMORY_ROUNDS recordings of a task in Mousepad, done by a person on an input device of
#    their own, each followed by a replay of its pattern, the pill shown for both); skipped when it
#    is not built.
# After a few seconds of rest each measures, for the program and every process below it (WebKit's
# web and network processes, …):
# - the proportional set size (PSS, from /proc/PID/smaps_rollup) per process and in total, beside
#   RSS and the private part (which, unlike PSS, does not depend on what other processes of the
#   machine share with it);
# - the processor time used over an idle window (CPU seconds / wall seconds).
# The second measure also reports the program's own PSS after each round.
# The program is ended with SIGTERM (its data flush) afterwards.
#
# Exit code 0 when every bound holds, 1 when one does not or a measure failed. The bounds: the
# total PSS at most ORVELA_MEMORY_LIMIT_MB; the program's own PSS after the last round at most
# ORVELA_MEMORY_GROWTH_MB above its PSS after the first; idle CPU at most ORVELA_IDLE_CPU_LIMIT
# percent of one core.
#
# Usage: bench/memory.sh [PATH_TO_ORVELA]   (orvela-memory-run is looked for beside it)
# Environment: ORVELA_MEMORY_LIMIT_MB (350), ORVELA_MEMORY_GROWTH_MB (20), ORVELA_IDLE_CPU_LIMIT (1.0),
# ORVELA_MEMORY_ROUNDS (10), ORVELA_IDLE_SECONDS (10), ORVELA_SETTLE_SECONDS (5).
set -uo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
program="${1:-$root/build/bin/orvela}"
limit_mb="${ORVELA_MEMORY_LIMIT_MB:-350}"
growth_mb="${ORVELA_MEMORY_GROWTH_MB:-20}"
cpu_limit="${ORVELA_IDLE_CPU_LIMIT:-1.0}"
rounds="${ORVELA_MEMORY_ROUNDS:-10}"
idle_seconds="${ORVELA_IDLE_SECONDS:-10}"
settle_seconds="${ORVELA_SETTLE_SECONDS:-5}"

if [ "${2:-}" != "--inner" ]; then
  if [ ! -x "$program" ]; then
    echo "memory: no program at $program (build it: scripts/build release orvela)" >&2
    exit 1
  fi
  for tool in Xvfb openbox trayer mousepad xwininfo xprop; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      echo "memory: $tool is missing (scripts/install-deps installs it)" >&2
      exit 1
    fi
  done
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
  # Runs one measure ($1: the program, $2: what it does) in a fresh home folder.
  measure() {
    rm -rf "$work/home"
    mkdir -p "$work/home"
    env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME -u NO_AT_BRIDGE \
      HOME="$work/home" GSETTINGS_BACKEND=memory ORVELA_MEMORY_ROUNDS="$rounds" \
      "$root/tests/desktop/x-session" --wm -- "$0" "$1" --inner "$work" "$2" 2>&1 |
      grep -vE '^(dbus-daemon|SpiRegistry)'
    return "${PIPESTATUS[0]}"
  }
  measure "$program" start
  code=$?
  runner="$(dirname "$program")/orvela-memory-run"
  if [ -x "$runner" ]; then
    measure "$runner" use
    [ $? -ne 0 ] && code=1
  else
    echo "memory: $runner is not built: no measure after use"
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

others=()
finish() {
  local i p
  if kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid"
    for ((i = 0; i < 300; i++)); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$pid" 2>/dev/null && kill -KILL "$pid"
  fi
  wait "$pid" 2>/dev/null
  for p in "${others[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
}

# The tray, as a desktop panel has one.
trayer --edge top --align right --widthtype request --height 24 >"$work/trayer.log" 2>&1 &
others+=($!)

# The task's program: Mousepad, in a home folder of its own; the person clicks into its text area.
if [ "$phase" = use ]; then
  mkdir -p "$work/home/task"
  HOME="$work/home/task" mousepad --disable-server >"$work/mousepad.log" 2>&1 &
  others+=($!)
  geometry=""
  for ((i = 0; i < 100; i++)); do
    geometry="$(xwininfo -name "Untitled 1 - Mousepad" 2>/dev/null)" && break
    geometry=""
    sleep 0.1
  done
  if [ -z "$geometry" ]; then
    echo "memory: Mousepad's window did not show" >&2
    cat "$work/mousepad.log" >&2
    for p in "${others[@]}"; do kill "$p" 2>/dev/null; done
    exit 1
  fi
  x="$(awk '/Absolute upper-left X/ {print $NF}' <<<"$geometry")"
  y="$(awk '/Absolute upper-left Y/ {print $NF}' <<<"$geometry")"
  w="$(awk '/Width:/ {print $NF}' <<<"$geometry")"
  h="$(awk '/Height:/ {print $NF}' <<<"$geometry")"
  export ORVELA_MEMORY_CLICK="$((x + w / 2)),$((y + h / 2))"
fi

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
if [ "$phase" = use ]; then
  what="at rest after $rounds recordings and replays of a task in Mousepad"
  if ! wait_for "orvela-memory-run: (done|failed)" $((120 + rounds * 120)) ||
     grep -q "orvela-memory-run: failed" "$log"; then
    echo "memory: the recordings and replays did not run: $(grep -o 'orvela-memory-run: .*' "$log" | tail -1)" >&2
    finish
    exit 1
  fi
  grep -o 'orvela-memory-run: round .*' "$log" | cut -c1-200 | sed 's/^/  /'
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
if ! kill -0 "$pid" 2>/dev/null; then
  echo "memory: FAIL: the program ended before it was measured" >&2
  tail -20 "$log" >&2
  finish
  exit 1
fi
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
  failed=1
fi
if [ "$phase" = use ]; then
  first="$(grep -oE 'orvela-memory-run: round 1: pss [0-9]+' "$log" | awk '{print $NF}')"
  last="$(grep -oE 'orvela-memory-run: round [0-9]+: pss [0-9]+' "$log" | tail -1 | awk '{print $NF}')"
  if [ -z "$first" ] || [ -z "$last" ]; then
    echo "memory: FAIL: the program's size after the rounds is not known"
    failed=1
  else
    printf 'memory: the program grew %.1f MB from the first round to the last (%.1f MB to %.1f MB; limit %s MB)\n' \
      "$(mb $((last - first)))" "$(mb "$first")" "$(mb "$last")" "$growth_mb"
    if [ $((last - first)) -gt $((growth_mb * 1024)) ]; then
      echo "memory: FAIL: the program grew more than $growth_mb MB with use"
      failed=1
    fi
  fi
fi
if [ "$(echo "100 * $used / $hz / (($end_ns - $start_ns) / 1000000000) > $cpu_limit" | bc -l)" = 1 ]; then
  echo "memory: FAIL: idle CPU is over $cpu_limit % of one core"
  failed=1
fi
[ "$failed" -ne 0 ] && exit 1
echo "memory: ok"
