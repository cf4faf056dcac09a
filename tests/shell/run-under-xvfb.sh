#!/bin/sh
# Runs a Windows program under Wine on a private virtual X display.
#   run-under-xvfb.sh <wine-run.sh> <program.exe> [arguments...]
#
# GUI runs get a Wine prefix of their own, inside the one of the test run
# (so that it goes when that does), with its own wineserver: the display is
# kept until every Wine process of the run has ended, without waiting for the
# console suites running beside it, and no window of theirs shares the
# desktop. One GUI run at a time holds the prefix.
set -eu
wine_run=$1
shift
base=${WINEPREFIX:-${TMPDIR:-/tmp}/symbridge-wine-$(id -u)}
mkdir -p "$base"
WINEPREFIX=$base/gui-prefix
export WINEPREFIX
exec flock "$base/gui-prefix.lock" xvfb-run -a -s "-screen 0 1024x768x24" sh -c '
  wine_run=$1; shift
  # Windows left to a window manager wait for it (seconds each, and there
  # is none on this display) whenever they are hidden or destroyed: let Wine
  # place them itself. wine-run.sh makes the prefix on first use.
  if ! grep -qs "\"Managed\"=\"N\"" "$WINEPREFIX/user.reg"; then
    "$wine_run" reg add "HKCU\\Software\\Wine\\X11 Driver" /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
    wineserver -w
  fi
  "$wine_run" "$@"
  rc=$?
  wineserver -w
  exit $rc
' sh "$wine_run" "$@"
