#!/bin/sh
# Runs a Windows program of the build under Wine, quietly and without the
# Mono and Gecko set-up. The prefix comes from WINEPREFIX; without one, a
# prefix beside the build is made once and reused.
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
if [ -z "${WINEPREFIX:-}" ]; then
  WINEPREFIX="${TMPDIR:-/tmp}/symbridge-wine-$(id -u)"
  export WINEPREFIX
fi
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i >/dev/null 2>&1
  wineserver -w
fi
exec wine "$@"
