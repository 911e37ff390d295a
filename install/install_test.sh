#!/bin/sh
# Installs the build in $1 into a scratch prefix and checks what a clinic
# gets: the programs, the launchers, the help pages and the two desktop
# entries; then runs each launcher from there with a scratch home, which
# must set up its folder with the pages and reach its program.
set -eu
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix="$scratch/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null

fail() { echo "install: $*" >&2; exit 1; }
for file in bin/halvenor-server bin/halvenor-client \
            libexec/halvenor/HalvenorServer libexec/halvenor/HalvenorClient \
            libexec/halvenor/HalvenorXlsReader; do
  [ -x "$prefix/$file" ] || fail "$file is missing or not executable"
done
for page in "$build"/server/program/server_help/*.htm "$build"/server/program/help/*.htm \
            "$build"/client/program/client_help/*.htm; do
  folder=$(basename "$(dirname "$page")")
  [ -f "$prefix/share/halvenor/help/$folder/$(basename "$page")" ] || fail "help page $folder/$(basename "$page") is missing"
done
for entry in halvenor-server halvenor-client; do
  desktop="$prefix/share/applications/$entry.desktop"
  [ -f "$desktop" ] || fail "$entry.desktop is missing"
  grep -q "^Exec=$entry\$" "$desktop" || fail "$entry.desktop does not start $entry"
  grep -q "^Type=Application\$" "$desktop" || fail "$entry.desktop is not an application"
done

# The launchers, moved with the prefix: each finds its program and sets up
# its folder under the home it is given.
mv "$prefix" "$scratch/moved"
prefix="$scratch/moved"
home="$scratch/home"
mkdir -p "$home"
HOME=$home "$prefix/bin/halvenor-server" --help | grep -q "HalvenorServer" || fail "halvenor-server does not reach HalvenorServer"
[ -f "$home/Halvenor/server_help/index.htm" ] && [ -f "$home/Halvenor/help/index.htm" ] || fail "the server's pages are not in its folder"
HOME=$home QT_QPA_PLATFORM=offscreen "$prefix/bin/halvenor-client" --help | grep -q "HalvenorClient" || fail "halvenor-client does not reach HalvenorClient"
[ -f "$home/Halvenor/client/client_help/index.htm" ] || fail "the client's pages are not in its folder"
echo "install: complete"
