#!/usr/bin/env bash
# Builds the release packages with the commands README.md shows for it (the
# lines between its package-commands markers, run exactly as written) and
# checks them as a user would meet them: the files each holds, the .deb
# installed by dpkg into a scratch root, `cmake --install`, find_package
# finding each package's configuration, and both programs of the zip
# answering --version under Wine. Needs a Wine prefix in WINEPREFIX.
set -euo pipefail
cd "$(dirname "$0")/.."
# The README's commands build without -j; the environment says how wide.
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 4)}
version=$(sed -n 's/^project(Symbridge VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "error: no version in CMakeLists.txt" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/symbridge-packages.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "error: $*" >&2; exit 1; }
expect_version() {  # program-name, command...
  local name=$1; shift
  local got
  got=$("$@" | tr -d '\r')
  [ "$got" = "$name $version" ] || fail "'$*' says '$got', not '$name $version'"
}
holds() {  # listing, name...
  local listing=$1; shift
  for f in "$@"; do
    grep -qE "[ /]$f\$" <<<"$listing" || fail "the package lacks $f"
  done
}
# A project that names PREFIX in CMAKE_PREFIX_PATH finds the package by
# find_package(Symbridge), which must give PROGRAM as Symbridge::symbridge-cli.
finds_package() {  # prefix, program
  local consumer=$work/consumer
  rm -rf "$consumer"
  mkdir -p "$consumer"
  cat >"$consumer/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.25)
project(FindsSymbridge NONE)
find_package(Symbridge $version REQUIRED)
if(NOT COMMAND symbridge_generate_include)
  message(FATAL_ERROR "the package gives no symbridge_generate_include")
endif()
get_target_property(cli Symbridge::symbridge-cli IMPORTED_LOCATION)
file(WRITE "\${CMAKE_BINARY_DIR}/cli.txt" "\${cli}")
EOF
  cmake -S "$consumer" -B "$consumer/build" -DCMAKE_PREFIX_PATH="$1" >"$work/consumer.log" 2>&1 ||
    { cat "$work/consumer.log" >&2; fail "find_package(Symbridge) with CMAKE_PREFIX_PATH=$1 failed"; }
  local got
  got=$(cat "$consumer/build/cli.txt")
  [ "$got" -ef "$2" ] || fail "find_package(Symbridge) under $1 gives '$got', not $2"
}

echo "== the README's package commands"
commands=$(sed -n '/^<!-- package-commands -->$/,/^<!-- \/package-commands -->$/p' README.md | sed -n 's/^    //p')
[ -n "$commands" ] || fail "README.md shows no commands between its package-commands markers"
echo "$commands"
bash -euo pipefail -c "$commands" >"$work/package-commands.log" 2>&1 ||
  { tail -n 40 "$work/package-commands.log" >&2; fail "the README's package commands failed"; }

echo "== .deb"
deb=build/native/symbridge_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "no $deb"
contents=$(dpkg-deb -c "$deb")
echo "$contents"
holds "$contents" usr/bin/symbridge-cli usr/bin/symbridge usr/share/man/man1/symbridge-cli.1 \
  usr/share/man/man1/symbridge.1 usr/share/doc/symbridge/copyright usr/share/symbridge/cmake/Symbridge.cmake \
  usr/lib/cmake/Symbridge/SymbridgeConfig.cmake usr/lib/cmake/Symbridge/SymbridgeConfigVersion.cmake
root=$work/root
if [ "$(id -u)" -eq 0 ]; then
  # Installed by dpkg itself into an empty root; the libraries it depends on
  # are those of this machine, which the programs are then run with.
  mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/log"
  touch "$root/var/lib/dpkg/status"
  dpkg --root="$root" --force-depends -i "$deb" >/dev/null
else
  dpkg-deb -x "$deb" "$root"
fi
expect_version symbridge-cli "$root/usr/bin/symbridge-cli" --version
expect_version symbridge "$root/usr/bin/symbridge" --version
finds_package "$root/usr" "$root/usr/bin/symbridge-cli"
for option in -o --report -v --verbose --help --version "EXIT STATUS"; do
  grep -qF -- "$(sed 's/-/\\-/g' <<<"$option")" "$root/usr/share/man/man1/symbridge-cli.1" ||
    fail "the manual page does not tell $option"
done

echo "== cmake --install"
cmake --install build/native --prefix "$work/prefix" >/dev/null
expect_version symbridge-cli "$work/prefix/bin/symbridge-cli" --version
for page in symbridge-cli.1 symbridge.1; do
  [ -f "$work/prefix/share/man/man1/$page" ] || fail "cmake --install put no manual page $page"
done
finds_package "$work/prefix" "$work/prefix/bin/symbridge-cli"

echo "== zip"
zip=build/windows/Symbridge-$version-win32.zip
[ -f "$zip" ] || fail "no $zip"
contents=$(unzip -l "$zip")
echo "$contents"
dir=Symbridge-$version-win32
holds "$contents" "$dir/Symbridge.exe" "$dir/symbridge-cli.exe" "$dir/README.txt" "$dir/LICENSE.txt" \
  "$dir/cmake/Symbridge.cmake" "$dir/cmake/SymbridgeConfig.cmake" "$dir/cmake/SymbridgeConfigVersion.cmake"
unzip -q "$zip" -d "$work/zip"
finds_package "$work/zip/$dir" "$work/zip/$dir/symbridge-cli.exe"
readme=$work/zip/$dir/README.txt
lf=$(tr -cd '\n' <"$readme" | wc -c)
cr=$(tr -cd '\r' <"$readme" | wc -c)
crlf=$(grep -c $'\r$' "$readme" || true)
[ "$lf" -gt 20 ] && [ "$lf" -eq "$crlf" ] && [ "$cr" -eq "$crlf" ] ||
  fail "README.txt does not end every line with CR LF ($lf LF, $cr CR, $crlf CR LF)"
grep -q "dumpbin /HEADERS" "$readme" || fail "README.txt lacks the user guide"
expect_version symbridge wine "$work/zip/$dir/Symbridge.exe" --version
expect_version symbridge-cli wine "$work/zip/$dir/symbridge-cli.exe" --version
echo "packages checked: $deb, $zip"
