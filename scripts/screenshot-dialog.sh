#!/usr/bin/env bash
# Takes the screenshots shown in the README: runs the Windows program under
# Wine on a virtual display, with sample names typed in by the test driver,
# photographs the screen and keeps just the dialog (with --refusal: after OK,
# with the refusal box for the include that is not there held over it; with
# --warnings: after OK on an include with risks, with the box of its
# warnings held over it).
#   scripts/screenshot-dialog.sh [--refusal|--warnings] [windows build dir] [output.png]
# Needs the Windows build with its tests (cmake --preset windows && cmake --build --preset windows)
# and Wine's fonts (fonts-wine).
set -euo pipefail
cd "$(dirname "$0")/.."
scenario=show
default_out=docs/dialog.png
if [ "${1:-}" = "--refusal" ]; then
  scenario=showrefusal
  default_out=docs/refusal.png
  shift
elif [ "${1:-}" = "--warnings" ]; then
  scenario=showwarnings
  default_out=docs/warnings.png
  shift
fi
build=$(realpath "${1:-build/windows}")
out=${2:-$default_out}
exe=$build/shell/Symbridge.exe
driver=$build/tests/shell/shell_wine_driver.exe
for f in "$exe" "$driver"; do
  [ -f "$f" ] || { echo "error: no $f (build the windows preset first)" >&2; exit 1; }
done
marlett=/usr/share/wine/fonts/marlett.ttf
[ -f "$marlett" ] || { echo "error: no $marlett (install fonts-wine)" >&2; exit 1; }
export marlett
mkdir -p "$(dirname "$out")"
out=$(realpath "$out")

export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# The Wine prefix of the GUI tests, one run at a time.
base=${WINEPREFIX:-${TMPDIR:-/tmp}/symbridge-wine-$(id -u)}
mkdir -p "$base"
export WINEPREFIX=$base/gui-prefix
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

flock "$base/gui-prefix.lock" xvfb-run -a -s "-screen 0 800x600x24" bash -c '
  set -euo pipefail
  exe=$1 driver=$2 out=$3 work=$4 scenario=$5
  caption="Symbridge,Replace  proto C by undecorate SYSCALL"
  # The window that must be up before the picture is taken.
  case $scenario in
    showrefusal) waitfor="Nom de Fichier Incorrecte" ;;
    showwarnings) waitfor="Symbridge: warnings for Tool_geom.txt" ;;
    *) waitfor=$caption ;;
  esac
  [ -f "$WINEPREFIX/system.reg" ] || { wineboot -i >/dev/null 2>&1; wineserver -w; }
  # Wine draws the caption buttons with the glyphs of its Marlett font, which
  # this Wine does not take from fonts-wine by itself: without it the close
  # box is the letter "r".
  fonts=$WINEPREFIX/drive_c/windows/Fonts
  mkdir -p "$fonts"
  [ -f "$fonts/marlett.ttf" ] || cp "$marlett" "$fonts/"
  # Inside a Wine desktop of its own, Wine draws the frame and caption bar
  # itself (a bare X server has no window manager to draw them).
  wine explorer /desktop=symbridge,800x600 "$driver" "$exe" "$scenario" "$work/done" >"$work/driver.log" 2>&1 &
  runner=$!
  found=""
  for _ in $(seq 1 300); do
    if grep -q "dialog ready" "$work/driver.log" 2>/dev/null &&
       xdotool search --name "^${waitfor}\$" >/dev/null 2>&1; then found=1; break; fi
    sleep 0.1
  done
  if [ -n "$found" ]; then
    # Let it finish painting before the picture is taken.
    sleep 1
    import -window root "$work/screen.png"
    # The desktop is one plain colour around the centred dialog: trimming
    # it leaves the dialog, frame included.
    convert "$work/screen.png" -trim +repage "$out"
  fi
  # The driver ends the dialog with Quitter once told to (or after a minute).
  touch "$work/done"
  wait "$runner" || true
  timeout 60 wineserver -w || true
  if [ -z "$found" ]; then
    echo "error: the dialog did not appear" >&2
    cat "$work/driver.log" >&2
    exit 1
  fi
' bash "$exe" "$driver" "$out" "$work" "$scenario"
echo "wrote $out"
