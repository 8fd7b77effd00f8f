#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Takes screenshots of Pelorun under Wine on a private X server, for a person to look at:
#   pelorun_dialog.png        the main dialog as it opens, caption drawn by Wine
#   pelorun_system_menu.png   the dialog with its system menu open (the About entry last)
#   pelorun_run_multi.png     the console of "Run Multi Threaded" with the benchmark's report
#   pelorun_run_single.png    the console of "Run Single Threaded" with the report
#
#   scripts/screenshots.sh [mingw32 build directory] [output directory]
#
# The build directory (default build/mingw32) must hold a built mingw32 tree, tests
# included (bin/Pelorun.exe, the two 32-bit benchmarks, tests/dialog_helper.exe). The
# screenshots go to the output directory (default <build>/screenshots). The script uses a
# Wine prefix of its own, <build>/screenshots-prefix (made on first use, about 1.3 GB), so
# that it never disturbs a test session, and keeps Wine's temporary files in
# <build>/screenshots-tmp; KX_SCREENSHOT_PREFIX names another prefix. The X server takes a
# display that is free when it starts.
# Under Wine 8 on Xvfb a process's second top-level window (the About box) paints black, so
# the About box is not photographed; the dialog tests check it through the running window.
set -euo pipefail

build=$(cd "${1:-build/mingw32}" && pwd)
out=${2:-$build/screenshots}
prefix=${KX_SCREENSHOT_PREFIX:-$build/screenshots-prefix}
helper=$build/tests/dialog_helper.exe
report_wait_s=300

for file in "$build/bin/Pelorun.exe" "$build/bin/korvex5.8_omp-32.exe" \
            "$build/bin/korvex5.8-32.exe" "$helper"; do
  if [ ! -f "$file" ]; then
    echo "screenshots.sh: $file is missing; build the mingw32 preset first" >&2
    exit 1
  fi
done
for tool in Xvfb xdotool xwd convert wine wineserver; do
  command -v "$tool" >/dev/null || { echo "screenshots.sh: $tool is not installed" >&2; exit 1; }
done
mkdir -p "$out"
out=$(cd "$out" && pwd)

# Debian's Wine makes the prefix's server directory (wine-XXXXXX) in the temporary directory.
export TMPDIR=$build/screenshots-tmp
mkdir -p "$TMPDIR"
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
work=$(mktemp -d)
xvfb_pid=
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
cp "$build/bin/Pelorun.exe" "$build/bin/korvex5.8_omp-32.exe" "$build/bin/korvex5.8-32.exe" "$work"
cd "$work"

# A fresh X server (Xvfb keeps the pixels of closed windows on the root window), on a display
# no other server holds: Xvfb writes its number to fd 3 once it accepts connections.
Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$work/display" </dev/null >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.1
done
number=$(tr -dc 0-9 <"$work/display")
if [ -z "$number" ] || ! kill -0 "$xvfb_pid" 2>/dev/null; then
  echo "screenshots.sh: the X server did not start" >&2
  exit 1
fi
export DISPLAY=:$number
xdotool getdisplaygeometry >/dev/null || { echo "screenshots.sh: no X server on $DISPLAY" >&2; exit 1; }

# The session boots with the display up, or no window appears.
wineserver -p </dev/null >/dev/null 2>&1 || true
wine wineboot </dev/null >/dev/null 2>&1
# The helper writes through the C run time in text mode: CR LF line ends.
help() { wine "$helper" "$@" | tr -d '\r'; }

shot() {  # shot <file> [crop geometry]
  xwd -root -silent -out "$work/screen.xwd"
  if [ $# -gt 1 ]; then
    convert "$work/screen.xwd" -crop "$2" +repage "$out/$1"
  else
    convert "$work/screen.xwd" "$out/$1"
  fi
  echo "$out/$1"
}

start_pelorun() {
  wine Pelorun.exe </dev/null >/dev/null 2>&1 &
  help wait Pelorun
  pid=$(help state Pelorun | awk -F'\t' '$1 == "pid" { print $2 }')
  sleep 1  # let it paint
}

dialog_crop() {  # the dialog's rectangle with a margin, as convert's geometry
  help state Pelorun | awk -F'\t' '$1 == "rect" {
    printf "%dx%d+%d+%d\n", $4 - $2 + 40, $5 - $3 + 40, $2 - 20, $3 - 20 }'
}

click() {  # click <control id>
  local x y
  read -r x y < <(help where Pelorun "$1")
  xdotool mousemove "$x" "$y" click 1
}

run_and_shoot() {  # run_and_shoot <run button id> <file>
  click "$1"
  local waited=0
  until help console-text "$pid" "$work/console.txt" >/dev/null 2>&1 &&
        grep -q "Solution Validates" "$work/console.txt"; do
    sleep 1
    waited=$((waited + 1))
    if [ "$waited" -ge "$report_wait_s" ]; then
      echo "screenshots.sh: no report in the console" >&2
      exit 1
    fi
  done
  sleep 1
  shot "$2"
  help console-close "$pid"
  until help responsive Pelorun 5000 >/dev/null; do sleep 0.5; done
}

# Wine draws the captions when it manages the windows itself; its menus then paint black.
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
start_pelorun
shot pelorun_dialog.png "$(dialog_crop)"
run_and_shoot 1016 pelorun_run_multi.png
run_and_shoot 1019 pelorun_run_single.png
help close Pelorun
help gone Pelorun

# Without a window manager and without Wine's own management the system menu paints.
wine reg delete 'HKCU\Software\Wine\X11 Driver' /v Managed /f >/dev/null 2>&1
start_pelorun
read -r x y < <(help where Pelorun 1)
xdotool mousemove "$((x - 60))" "$((y + 200))"
xdotool key alt+space
sleep 1
shot pelorun_system_menu.png "$(dialog_crop)"
xdotool key Escape  # closes the menu
sleep 0.5
xdotool key Escape  # leaves menu mode
sleep 0.5
help close Pelorun
help gone Pelorun
