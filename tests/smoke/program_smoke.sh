#!/usr/bin/env bash
# Smoke test of the desktop program under Xvfb, with a fresh home folder.
#
# Starts the program with the shell's trace (ORVELA_SHELL_TRACE) and its test action
# (ORVELA_SMOKE_QUIT: five seconds after the main window is shown, the main page calls quit_app
# through its own bridge), and checks:
# - the three windows: the splash (300 x 380, centred, undecorated, above, off the taskbar) shown at
#   once; the main window (1000 x 720, at least 800 x 600, undecorated) hidden at start, then
#   shown and centred; the recorder pill (720 x 100) hidden, above, off the taskbar;
# - a call from a page answered;
# - quit_app ends the program with exit code 0, the exit flush and the clean-shutdown marker;
# - the data folder that the first start made is private (0700), however open the umask (the
#   first start runs with umask 000), and so is everything the program put in it (folders 0700,
#   files 0600; the web views' own files sit inside the private "webview" folder);
# - a restart asked for by the page starts the program file by the path it was started from, with
#   the same arguments, even when that file was replaced meanwhile (ORVELA_SMOKE_RESTART);
# - the measuring program (orvela-shell-bench: the program with a measure of a call's round trip)
#   measures, prints its figure and ends with exit code 0.
# When the program embeds its pages, the main page shows the main window and closes the splash;
# without them, a second start of the program (handed over to the running one) brings the main
# window up instead.
#
# Usage: program_smoke.sh PATH_TO_ORVELA PATH_TO_ORVELA_SHELL_BENCH
set -uo pipefail

program="${1:?usage: program_smoke.sh PATH_TO_ORVELA PATH_TO_ORVELA_SHELL_BENCH}"
bench="${2:?usage: program_smoke.sh PATH_TO_ORVELA PATH_TO_ORVELA_SHELL_BENCH}"

if [ "${3:-}" != "--inner" ]; then
  for tool in xvfb-run xwininfo xprop; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      echo "program_smoke: $tool is missing (scripts/install-deps installs it)" >&2
      exit 1
    fi
  done
  # Without a display the program says so in one line and ends with exit code 1.
  message="$(env -u DISPLAY -u WAYLAND_DISPLAY HOME=/nonexistent "$program" 2>&1)"
  code=$?
  expected="Orvela needs a graphical desktop: no display was found (DISPLAY and WAYLAND_DISPLAY are not set)."
  if [ "$code" -ne 1 ] || [ "$message" != "$expected" ]; then
    echo "FAIL: without a display: exit code $code, output: $message"
    exit 1
  fi
  echo "ok: without a display: exit code 1 and one line"
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
  mkdir -p "$work/home"
  mkdir -m 700 "$work/run"
  env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME -u DBUS_SESSION_BUS_ADDRESS \
    HOME="$work/home" XDG_RUNTIME_DIR="$work/run" NO_AT_BRIDGE=1 \
    xvfb-run -a -s "-screen 0 1920x1080x24" "$0" "$program" "$bench" --inner "$work"
  exit $?
fi

work="$4"
log="$work/orvela.log"
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
pass() { echo "ok: $*"; }

# Waits up to $2 seconds for a line of the log matching the pattern $1.
wait_for() {
  local pattern="$1" limit="$2" i
  for ((i = 0; i < limit * 10; i++)); do
    if grep -qsE -- "$pattern" "$log"; then return 0; fi
    sleep 0.1
  done
  return 1
}

# Waits up to a minute for the program ($pid) to end, then ends it with the failure $1; sets $code
# to its exit code.
wait_end() {
  local i
  for ((i = 0; i < 600; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    fail "$1"
    kill -TERM "$pid"
  fi
  wait "$pid"
  code=$?
}

# The X window of a title and a size ("300x380"), as "ID GEOMETRY".
x_window() {
  xwininfo -root -tree | grep -F "\"$1\": (\"orvela\"" | grep -E " $2\+" | awk '{print $1, $(NF-1)}' | head -1
}

check_window() {  # name title size position(+x+y) above(yes/no) skip(yes/no) [min size]
  local name="$1" title="$2" size="$3" pos="$4" above="$5" skip="$6" min="${7:-}"
  local found id geometry props
  found="$(x_window "$title" "$size")"
  if [ -z "$found" ]; then
    fail "$name: no window \"$title\" of $size on the screen"
    xwininfo -root -tree | grep -v "has no name" | sed 's/^/    /'
    return
  fi
  id="${found%% *}"
  geometry="${found#* }"
  props="$(xprop -id "$id")"
  [ "$geometry" = "$size$pos" ] && pass "$name at $geometry" || fail "$name at $geometry, not $size$pos"
  if grep -q "_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0" <<<"$props"; then
    pass "$name undecorated"
  else
    fail "$name is decorated"
  fi
  local has_above=no has_skip=no
  grep -q "_NET_WM_STATE_ABOVE" <<<"$props" && has_above=yes
  grep -q "_NET_WM_STATE_SKIP_TASKBAR" <<<"$props" && has_skip=yes
  [ "$has_above" = "$above" ] && pass "$name above: $above" || fail "$name above: $has_above"
  [ "$has_skip" = "$skip" ] && pass "$name off the taskbar: $skip" || fail "$name off the taskbar: $has_skip"
  if [ -n "$min" ]; then
    if grep -q "minimum size: ${min/x/ by }" <<<"$props"; then
      pass "$name at least $min"
    else
      fail "$name has no minimum size of $min"
    fi
  fi
}

start_ns=$(date +%s%N)
[ -e "$HOME/Orvela" ] && fail "the home folder is not fresh"
(umask 000 && ORVELA_SHELL_TRACE=1 ORVELA_SMOKE_QUIT=5000 exec "$program") >"$log" 2>&1 &
pid=$!

if ! wait_for "window splash shown" 30; then
  fail "the splash was not shown"
  kill -TERM "$pid" 2>/dev/null
  wait "$pid"
  cat "$log"
  exit 1
fi
pass "splash shown at start"
check_window splash Orvela 300x380 +810+350 yes yes

grep -qE "window main created 1000x720 min 800x600 visible=false decorated=false resizable=true" "$log" &&
  pass "main window made hidden, 1000x720, at least 800x600" || fail "main window not made as defined"
grep -qE "window recorder created 720x100 min none visible=false decorated=false resizable=false transparent=true above=true skip_taskbar=true" "$log" &&
  pass "recorder pill made hidden, 720x100, above, off the taskbar" || fail "recorder pill not made as defined"
grep -qE "window recorder pill style" "$log" && pass "recorder pill styled" || fail "recorder pill not styled"
grep -q "window main shown" "$log" && fail "main window shown before the page asked"

pages="$(grep -oE "context Orvela [^,]+, [0-9]+ page files" "$log" | grep -oE "[0-9]+ page files" | cut -d' ' -f1)"
if [ "${pages:-0}" -gt 0 ]; then
  # The main page shows its window after its start-up reveal and closes the splash.
  if wait_for "window main shown" 30; then
    pass "the main page showed the main window"
  else
    fail "the main window was not shown"
  fi
  wait_for "window splash destroyed" 10 && pass "splash closed" || fail "splash still there after the main window was shown"
else
  echo "note: this build embeds no pages; a second start brings the main window up"
  sleep 2.5
  grep -q "window main shown" "$log" && fail "main window shown without pages"
  HOME="$HOME" "$program" >"$work/second.log" 2>&1
  second=$?
  [ "$second" -eq 0 ] && pass "second start handed over (exit code 0)" || fail "second start ended with $second"
  wait_for "window main shown" 10 && pass "the running instance showed its main window" || fail "the main window was not shown"
fi
check_window main Orvela 1000x720 +460+180 no no 800x600

# The test action: the main page calls quit_app, and the program ends.
wait_end "the program did not end after quit_app"
[ "$code" -eq 0 ] && pass "exit code 0" || fail "exit code $code"
grep -q "call main quit_app" "$log" && pass "the main page called quit_app" || fail "no quit_app call"
grep -q "Zorvik: quit_app INVOKED" "$log" && pass "quit_app ran" || fail "quit_app did not run"
grep -qE 'reply [a-z]+ [^ ]+ \{"ok"' "$log" && pass "a page's call was answered" || fail "no call was answered"
grep -q "Zorvik: exit event" "$log" && pass "exit flush ran" || fail "no exit flush"
[ -f "$HOME/Orvela/brain1/.stopped" ] && pass "clean-shutdown marker written" || fail "no clean-shutdown marker"

# The data folder and what the program made in it are the user's alone.
mode="$(stat -c %a "$HOME/Orvela" 2>&1)"
[ "$mode" = "700" ] && pass "data folder made private (700)" || fail "data folder mode $mode, not 700"
mode="$(stat -c %a "$HOME/Orvela/webview" 2>&1)"
[ "$mode" = "700" ] && pass "page storage folder private (700)" || fail "page storage folder mode $mode, not 700"
open_entries="$(find "$HOME/Orvela" -path "$HOME/Orvela/webview" -prune -o \
  \( -type d ! -perm 700 -o ! -type d ! -perm 600 \) -printf '%m %p\n')"
[ -z "$open_entries" ] && pass "everything in the data folder is private" ||
  fail "not private in the data folder: $open_entries"

loaded_ms="$(grep -oE '\+[0-9]+ms page main loaded' "$log" | head -1 | grep -oE '[0-9]+')"
shown_ms="$(grep -oE '\+[0-9]+ms window main shown' "$log" | head -1 | grep -oE '[0-9]+')"
echo "figure: from the program's start: main page loaded at ${loaded_ms:-?} ms, main window shown at ${shown_ms:-?} ms"
echo "total run: $((($(date +%s%N) - start_ns) / 1000000)) ms"

# The measuring program: the same program with a measure of a call's round trip from the main page;
# it ends by itself once the measure is made.
"$bench" >"$work/bench.log" 2>&1 &
pid=$!
wait_end "the measuring program did not end"
if [ "$code" -eq 0 ] && grep -qE "orvela-shell: bench get_processing_status x1000: mean" "$work/bench.log"; then
  pass "the measuring program measured and ended"
  grep -E "orvela-shell: bench" "$work/bench.log" | sed 's/^orvela-shell: /figure: /'
else
  fail "the measuring program (exit code $code): $(cat "$work/bench.log")"
fi

# A restart asked for by the page (as after an installed update) starts the program by the path it
# was started from: a copy of the program whose file is replaced while it runs starts the new file.
mkdir -p "$work/installed"
cp "$program" "$work/installed/orvela"
log="$work/restart.log"
ORVELA_SHELL_TRACE=1 ORVELA_SMOKE_RESTART=1000 "$work/installed/orvela" --from-test >"$log" 2>&1 &
pid=$!
wait_for "window splash shown" 30 || fail "the copy did not start"
printf '#!/bin/sh\nprintf "%%s\\n" "$0" "$@" > "%s"\n' "$work/restarted" >"$work/installed/orvela.new"
chmod +x "$work/installed/orvela.new"
mv "$work/installed/orvela.new" "$work/installed/orvela"
wait_end "the copy neither restarted nor ended"
grep -qF "call main plugin:process|restart" "$log" && pass "the main page asked for a restart" ||
  fail "no restart call"
grep -q "Orvela: restarting" "$log" && pass "the program restarted" || fail "no restart"
expected="$(printf '%s\n%s' "$work/installed/orvela" "--from-test")"
if [ "$code" -eq 0 ] && [ "$(cat "$work/restarted" 2>/dev/null)" = "$expected" ]; then
  pass "the restart started the replaced program file, with the same arguments"
else
  fail "the restart did not start the replaced file (exit code $code, it wrote: $(cat "$work/restarted" 2>&1))"
fi

if [ "$failures" -gt 0 ]; then
  echo "--- program log ---"
  cat "$work/orvela.log"
  echo "--- program log of the restarted copy ---"
  cat "$work/restart.log"
  echo "$failures check(s) failed"
  exit 1
fi
echo "program smoke: all checks passed"
