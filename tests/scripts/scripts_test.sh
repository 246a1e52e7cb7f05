#!/usr/bin/env bash
# Tests of the repository's scripts and of the pages' embedding step, each in a scratch folder.
#   scripts_test.sh run-display ROOT          scripts/run without a desktop
#   scripts_test.sh frontend-stamp ROOT       scripts/build-frontend builds the pages only when an
#                                             input changed
#   scripts_test.sh embed-unchanged EMBED     embed-assets leaves an output that would not change
#   scripts_test.sh tsan-census ROOT          tests/tsan-census-run runs the cases of the census
#   scripts_test.sh deps-one-question ROOT    scripts/install-deps asks the package database once
#   scripts_test.sh build-configures-once ROOT  scripts/build configures a tree again only when its
#                                             options changed
set -uo pipefail
what="$1"
arg="$2"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
failures=0
check() {  # check NAME EXPECTED ACTUAL
  if [ "$2" = "$3" ]; then
    echo "ok: $1"
  else
    echo "FAILED: $1: expected '$2', got '$3'"
    failures=$((failures + 1))
  fi
}

# A folder of stand-ins for every command that could install or build: each one notes its name
# and fails, so nothing is installed or built by accident.
stand_ins() {
  mkdir -p "$scratch/bin"
  for c in apt-get apt sudo dpkg-query cmake ninja npm node make c++ g++; do
    printf '#!/bin/sh\necho %s >> "%s/calls"\nexit 1\n' "$c" "$scratch" > "$scratch/bin/$c"
    chmod +x "$scratch/bin/$c"
  done
}

case "$what" in
  run-display)
    stand_ins
    # display variables | expected exit | whether anything is tried
    while read -r display wayland want_exit want_calls; do
      [ "$display" = - ] && display=
      [ "$wayland" = - ] && wayland=
      name="DISPLAY='$display' WAYLAND_DISPLAY='$wayland'"
      rm -f "$scratch/calls"
      env -u DISPLAY -u WAYLAND_DISPLAY ${display:+DISPLAY=$display} \
        ${wayland:+WAYLAND_DISPLAY=$wayland} PATH="$scratch/bin:$PATH" \
        "$arg/scripts/run" > "$scratch/out" 2>&1 < /dev/null
      code=$?
      calls=no
      [ -s "$scratch/calls" ] && calls=yes
      if [ "$want_calls" = no ]; then
        check "$name: exit code" "$want_exit" "$code"
        check "$name: says what to do" yes \
          "$(grep -q 'needs a graphical desktop' "$scratch/out" && grep -q 'xvfb-run' "$scratch/out" && echo yes || echo no)"
      else
        # With a display it goes on to the installation, which the stand-ins refuse.
        check "$name: fails at the stand-ins" 1 "$([ "$code" -ne 0 ] && echo 1 || echo 0)"
        check "$name: no desktop message" no \
          "$(grep -q 'needs a graphical desktop' "$scratch/out" && echo yes || echo no)"
      fi
      check "$name: tries to install or build" "$want_calls" "$calls"
    done <<'CASES'
- - 1 no
:99 - x yes
- wayland-0 x yes
CASES
    ;;

  frontend-stamp)
    # A small copy of the repository: the script, the VERSION file and a front end whose npm is a
    # stand-in that notes each build and writes a page.
    root="$scratch/repo"
    mkdir -p "$root/scripts" "$root/frontend/src" "$root/frontend/node_modules" "$scratch/bin"
    cp "$arg/scripts/build-frontend" "$root/scripts/"
    echo 1.2.3 > "$root/VERSION"
    echo '{}' > "$root/frontend/package.json"
    echo '{}' > "$root/frontend/package-lock.json"
    echo 'export default {};' > "$root/frontend/vite.config.ts"
    echo 'export const a = 1;' > "$root/frontend/src/a.ts"
    echo '<p>' > "$root/frontend/index.html"
    touch -d '2000-01-01' "$root/frontend/package-lock.json"
    echo '{}' > "$root/frontend/node_modules/.package-lock.json"
    cat > "$scratch/bin/npm" <<STUB
#!/bin/sh
echo "npm \$*" >> "$scratch/calls"
if [ "\$1" = run ]; then rm -rf dist && mkdir dist && echo page > dist/index.html; fi
STUB
    chmod +x "$scratch/bin/npm"
    builds() { grep -c '^npm run' "$scratch/calls" 2>/dev/null || true; }
    build() { PATH="$scratch/bin:$PATH" "$root/scripts/build-frontend" > /dev/null 2>&1; }
    # step | change before it | builds so far
    while IFS='|' read -r step change want; do
      pushd "$root" > /dev/null && eval "$change" && popd > /dev/null
      build
      check "$step: exit code" 0 "$?"
      check "$step: builds so far" "$want" "$(builds)"
    done <<'CASES'
first build|:|1
nothing changed|:|1
the same bytes written again|touch frontend/src/a.ts|1
a source changed|echo 'export const a = 2;' > frontend/src/a.ts|2
nothing changed after it|:|2
a new source|echo 'export const b = 1;' > frontend/src/b.ts|3
a page changed|echo '<p>x' > frontend/index.html|4
the configuration changed|echo '// c' >> frontend/vite.config.ts|5
the version changed|echo 1.2.4 > VERSION|6
the built pages removed|rm -rf frontend/dist|7
forced|export ORVELA_FRONTEND_REBUILD=1|8
CASES
    unset ORVELA_FRONTEND_REBUILD
    # A changed lock installs the packages again, and the pages are built again.
    : > "$scratch/calls"
    echo '{"x":1}' > "$root/frontend/package-lock.json"
    build
    check "the lock changed: installs" 1 "$(grep -c '^npm ci' "$scratch/calls")"
    check "the lock changed: builds" 1 "$(builds)"
    # A failed build leaves no stamp: the next run builds again.
    touch -d '2000-01-01' "$root/frontend/package-lock.json"
    : > "$scratch/calls"
    printf '#!/bin/sh\necho "npm $*" >> "%s/calls"\nexit 1\n' "$scratch" > "$scratch/bin/npm"
    echo 'export const a = 3;' > "$root/frontend/src/a.ts"
    build
    check "a failed build: exit code" 1 "$?"
    build
    check "after a failed build: builds again" 2 "$(builds)"
    ;;

  embed-unchanged)
    dist="$scratch/dist"
    out="$scratch/assets.cpp"
    mkdir -p "$dist"
    for page in index splash recorder; do echo "<p>$page</p>" > "$dist/$page.html"; done
    "$arg" "$dist" "$out"
    check "first run: exit code" 0 "$?"
    touch -d '2000-01-01' "$out"
    before="$(stat -c %Y "$out")"
    touch "$dist/index.html"
    "$arg" "$dist" "$out"
    check "same pages: exit code" 0 "$?"
    check "same pages: the output keeps its time" "$before" "$(stat -c %Y "$out")"
    echo '<p>changed</p>' > "$dist/index.html"
    "$arg" "$dist" "$out"
    check "changed page: exit code" 0 "$?"
    check "changed page: the output is written" yes \
      "$([ "$(stat -c %Y "$out")" != "$before" ] && echo yes || echo no)"
    ;;
  tsan-census)
    # A stand-in test program that prints the filter it was given.
    program="$scratch/prog_tests"
    printf '#!/bin/sh\necho "$1"\n' > "$program"
    chmod +x "$program"
    census="$scratch/census"
    mkdir -p "$census"
    run() {  # run CENSUS FILTER: the filter the program got, or the wrapper's exit code
      local out code
      out="$(ORVELA_THREAD_CENSUS="$1" "$arg/tests/tsan-census-run" "$program" "$2" 2>/dev/null)"
      code=$?
      if [ "$code" -ne 0 ]; then echo "exit $code"; else grep -- '--gtest_filter=' <<<"$out" || echo "not run"; fi
    }
    check "no census: every case" "--gtest_filter=*-Slow.*" "$(run "" '*-Slow.*')"
    check "no list for the program: every case" "--gtest_filter=*" "$(run "$census" '*')"
    : > "$census/prog_tests.txt"
    check "an empty list: nothing runs" "not run" "$(run "$census" '*')"
    printf 'B.Two\nA.One\nB.Two\nP/Typed/0.Case/1\nnot a case; rm -rf /\n' > "$census/prog_tests.txt"
    check "the listed cases, once each, in order, with the cases left out" \
      "--gtest_filter=A.One:B.Two:P/Typed/0.Case/1-Slow.*" "$(run "$census" '*-Slow.*')"
    check "a filter that names cases is refused" "exit 2" "$(run "$census" 'A.*')"
    ln -sf /etc/passwd "$scratch/link.txt"
    rm "$census/prog_tests.txt"
    ln -s "$scratch/link.txt" "$census/prog_tests.txt"
    check "a list that is a link is not read: every case" "--gtest_filter=*" "$(run "$census" '*')"
    ;;
  deps-one-question)
    # A package database that has every package: one question answers for all of them, and
    # nothing is installed. One that lacks two: those two, and only they, are installed.
    mkdir -p "$scratch/bin"
    cat > "$scratch/bin/dpkg-query" <<STUB
#!/bin/sh
echo "dpkg-query" >> "$scratch/calls"
shift 2
for p in "\$@"; do
  if grep -qx "\$p" "$scratch/missing"; then
    echo "dpkg-query: no packages found matching \$p" >&2
  else
    printf '%s install ok installed\\n' "\$p"
  fi
done
STUB
    printf 'mousepad\nzenity\n' > "$scratch/missing"
    cat > "$scratch/bin/apt-get" <<STUB
#!/bin/sh
echo "apt-get \$*" >> "$scratch/calls"
STUB
    printf '#!/bin/sh\nexec "$@"\n' > "$scratch/bin/sudo"
    chmod +x "$scratch/bin/"*
    PATH="$scratch/bin:$PATH" "$arg/scripts/install-deps" > "$scratch/out" 2>&1
    check "two missing: exit code" 0 "$?"
    check "two missing: one question" 1 "$(grep -c '^dpkg-query' "$scratch/calls")"
    check "two missing: they are installed" "apt-get install -y -qq --no-install-recommends mousepad zenity" \
      "$(grep '^apt-get install' "$scratch/calls")"
    # Every package there.
    : > "$scratch/missing"
    : > "$scratch/calls"
    PATH="$scratch/bin:$PATH" "$arg/scripts/install-deps" > "$scratch/out" 2>&1
    check "all there: exit code" 0 "$?"
    check "all there: one question" 1 "$(grep -c '^dpkg-query' "$scratch/calls")"
    check "all there: nothing installed" 0 "$(grep -c '^apt-get' "$scratch/calls")"
    ;;
  build-configures-once)
    # A copy of the build script whose cmake and page build are stand-ins: a build with the same
    # options configures once; other options configure again.
    root="$scratch/repo"
    mkdir -p "$root/scripts" "$scratch/bin"
    cp "$arg/scripts/build" "$root/scripts/"
    printf '#!/bin/sh\nexit 0\n' > "$root/scripts/build-frontend"
    cat > "$scratch/bin/cmake" <<STUB
#!/bin/sh
if [ "\$1" = -S ]; then
  echo configure >> "$scratch/calls"
  mkdir -p "\$4" && touch "\$4/CMakeCache.txt"
else
  echo build >> "$scratch/calls"
fi
STUB
    chmod +x "$root/scripts/"* "$scratch/bin/cmake"
    configures() { grep -c '^configure' "$scratch/calls" 2>/dev/null || true; }
    b() { env -u CMAKE_CXX_COMPILER_LAUNCHER PATH="$scratch/bin:$PATH" "$@" "$root/scripts/build" release orvela > /dev/null 2>&1; }
    b env
    check "first build: configures" 1 "$(configures)"
    b env
    check "same options: no new configuration" 1 "$(configures)"
    b env ORVELA_BUILD_BENCH=OFF
    check "other options: configures again" 2 "$(configures)"
    b env ORVELA_BUILD_BENCH=OFF
    check "the same other options: no new configuration" 2 "$(configures)"
    rm "$root/build/CMakeCache.txt"
    b env ORVELA_BUILD_BENCH=OFF
    check "no cache: configures again" 3 "$(configures)"
    check "every run builds" 5 "$(grep -c '^build' "$scratch/calls")"
    ;;
  *) echo "unknown test: $what"; exit 2 ;;
esac

echo "$failures failed"
[ "$failures" -eq 0 ]
