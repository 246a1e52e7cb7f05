#!/usr/bin/env bash
# The desktop's accessibility while the desktop program runs, in a session of its own (x-session: a
# private session bus with the accessibility bus, and a window manager): on from the program's start
# to its end, and the person's value (off, then on) after a quit from the main page, after SIGTERM
# and SIGHUP, after a restart asked for by the page, and after a kill (SIGKILL) and the next start
# and quit.
#
# Usage: x-session --wm -- program_a11y.sh PATH_TO_ORVELA
set -uo pipefail

program="${1:?usage: program_a11y.sh PATH_TO_ORVELA}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export HOME="$work/home"
mkdir -p "$HOME"
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
pass() { echo "ok: $*"; }

switch_get() {
  gdbus call --session -d org.a11y.Bus -o /org/a11y/bus -m org.freedesktop.DBus.Properties.Get \
    org.a11y.Status IsEnabled 2>&1 | sed -n 's/^(<\(true\|false\)>,)$/\1/p'
}
switch_set() {
  gdbus call --session -d org.a11y.Bus -o /org/a11y/bus -m org.freedesktop.DBus.Properties.Set \
    org.a11y.Status IsEnabled "<$1>" >/dev/null
}

# Whether the process has a handler for the signal (its number).
catches() {
  local mask
  mask="$(sed -n 's/^SigCgt:[[:space:]]*//p' "/proc/$pid/status" 2>/dev/null)"
  [ -n "$mask" ] && (( (0x$mask >> ($1 - 1)) & 1 ))
}

# Starts the program file $1 with the variables given after it (ORVELA_SMOKE_QUIT=MS: the main page
# quits after MS ms; ORVELA_SMOKE_RESTART=MS: it asks for a restart), and waits up to a minute until
# its start is done (its clean-shutdown marker looked at, after the switch) and its signal handlers
# are in.
runs=0
start() {
  local file="$1"
  shift
  runs=$((runs + 1))
  log="$work/run-$runs.log"
  (exec env "$@" "$file") >"$log" 2>&1 &
  pid=$!
  local i
  for ((i = 0; i < 600; i++)); do
    if grep -qsE "cleared .stopped marker|previous session may have crashed|first start with this data folder" "$log" && catches 15 &&
      catches 1; then
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  return 1
}

# Waits up to a minute for the program to end (then kills it).
wait_end() {
  local i
  for ((i = 0; i < 600; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    fail "$1: the program did not end"
    kill -KILL "$pid"
  fi
  wait "$pid" 2>/dev/null
}

expect() {  # what value, when
  local now
  now="$(switch_get)"
  [ "$now" = "$1" ] && pass "$2: $1" || fail "$2: ${now:-not readable}, not $1"
}

# A restart starts the program file again by its path: here a copy, replaced while it runs by a
# program that does nothing, so that only the restarting program can have put the switch back.
mkdir -p "$work/installed"
for person in false true; do
  for end in quit TERM HUP KILL restart; do
    what="the person's $person, ended by $end"
    switch_set "$person" || fail "$what: the switch cannot be set"
    case "$end" in
      quit) start "$program" ORVELA_SMOKE_QUIT=4000 || fail "$what: the start did not finish" ;;
      restart)
        cp "$program" "$work/installed/orvela"
        start "$work/installed/orvela" ORVELA_SMOKE_RESTART=4000 || fail "$what: the start did not finish"
        printf '#!/bin/sh\nexit 0\n' >"$work/installed/orvela.new"
        chmod +x "$work/installed/orvela.new"
        mv "$work/installed/orvela.new" "$work/installed/orvela"
        ;;
      *) start "$program" || fail "$what: the start did not finish" ;;
    esac
    expect true "$what, while the program runs"
    case "$end" in
      quit) wait_end "$what" ;;
      restart)
        wait_end "$what"
        grep -q "Orvela: restarting" "$log" || fail "$what: the program did not restart"
        ;;
      KILL)
        kill -KILL "$pid"
        wait_end "$what"
        expect true "$what, right after the kill"
        start "$program" ORVELA_SMOKE_QUIT=3000 || fail "$what: the next start did not finish"
        expect true "$what, while the next start runs"
        wait_end "$what, the next start"
        ;;
      *)
        kill "-$end" "$pid"
        wait_end "$what"
        ;;
    esac
    expect "$person" "$what, after the end"
    [ -e "$HOME/Orvela/desktop_accessibility.json" ] && fail "$what: the note is left behind"
  done
done

if [ "$failures" -gt 0 ]; then
  for f in "$work"/run-*.log; do
    echo "--- $f"
    cat "$f"
  done
  echo "$failures failed"
  exit 1
fi
echo "all passed"
