#!/bin/sh
# The desktop entry makes the installed executable the handler of orvane: links.
#   scheme_registration_test.sh <executable> <desktop entry>
set -eu
executable="$1"
entry="$2"
data="$(mktemp -d)"
trap 'rm -rf "$data"' EXIT
mkdir -p "$data/applications" "$data/config" "$data/bin"
cp "$entry" "$data/applications/"
ln -s "$executable" "$data/bin/orvane-desktop"
update-desktop-database "$data/applications"
desktop-file-validate "$data/applications/$(basename "$entry")"
answer="$(PATH="$data/bin:$PATH" XDG_DATA_HOME="$data" XDG_DATA_DIRS="$data" XDG_CONFIG_HOME="$data/config" \
  gio mime x-scheme-handler/orvane)"
echo "$answer"
echo "$answer" | grep -q "Default application for .x-scheme-handler/orvane.: $(basename "$entry")"
