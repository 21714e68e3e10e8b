#!/bin/sh
# Installs the build into a scratch prefix and checks the bundle: the launcher, its
# modules and bundle.json in lib/orvane-desktop/, bin/orvane-desktop a symbolic link to
# the launcher that starts the installed shell, and a desktop entry that starts the
# link and makes it the handler of orvane: links.
#   installed_bundle_test.sh <build dir> <scratch dir> <update key file>
set -eu
build="$1"
scratch="$2"
key_file="$3"
prefix="$scratch/prefix"
rm -rf "$scratch"
mkdir -p "$scratch/config"
cmake --install "$build" --prefix "$prefix" >"$scratch/install.log"

fail() { echo "FAIL: $*" >&2; exit 1; }
bundle="$prefix/lib/orvane-desktop"
for file in orvane-desktop liborvane-shell.so liborvane-gtk.so bundle.json; do
  [ -f "$bundle/$file" ] || fail "$bundle/$file missing"
done
[ -x "$bundle/orvane-desktop" ] || fail "the launcher is not executable"
# The update installer, which pkexec starts: no special bits, and the key the context trusts built in.
installer="$bundle/orvane-install-update"
[ -f "$installer" ] && [ -x "$installer" ] || fail "$installer missing or not executable"
[ "$(stat -c %a "$installer")" = 755 ] || fail "the installer's mode is $(stat -c %a "$installer")"
key="$(cat "$key_file")"
grep -qF "$key" "$build/desktop/context/build_app_context.cpp" || fail "the context does not trust $key_file"
grep -qF "$key" "$installer" || fail "the installer does not carry the key of $key_file"
status=0
"$installer" 2>/dev/null || status=$?
[ "$status" = 2 ] || fail "the installer without arguments ended with status $status"
[ -L "$prefix/bin/orvane-desktop" ] || fail "bin/orvane-desktop is not a symbolic link"
[ "$(readlink -f "$prefix/bin/orvane-desktop")" = "$(readlink -f "$bundle/orvane-desktop")" ] ||
  fail "bin/orvane-desktop does not lead to the bundle's launcher"
expected='{"identifier": "com.orvane.desktop", "executable": "orvane-desktop", "version": "1.0.2"}'
[ "$(cat "$bundle/bundle.json")" = "$expected" ] || fail "bundle.json is $(cat "$bundle/bundle.json")"
[ ! -e "$(dirname "$(readlink -f "$build/desktop/orvane-desktop")")/bundle.json" ] ||
  fail "the build tree must not look like a bundle"

entry="$prefix/share/applications/orvane-desktop.desktop"
grep -qx "Exec=$prefix/bin/orvane-desktop %u" "$entry" || fail "the entry does not start the link: $(grep Exec "$entry")"
desktop-file-validate "$entry"
grep -qx "Icon=orvane-desktop" "$entry" || fail "the entry names no icon of the theme"
for size in 32 48 64 128 256; do
  icon="$prefix/share/icons/hicolor/${size}x${size}/apps/orvane-desktop.png"
  [ -f "$icon" ] || fail "$icon missing"
  # PNG signature, then the IHDR chunk with the width and height.
  [ "$(od -An -tx1 -j16 -N8 "$icon" | tr -d ' \n')" = "$(printf '%08x%08x' "$size" "$size")" ] ||
    fail "$icon is not ${size}x${size}"
done
update-desktop-database "$prefix/share/applications"
answer="$(XDG_DATA_HOME="$prefix/share" XDG_DATA_DIRS="$prefix/share" XDG_CONFIG_HOME="$scratch/config" \
  gio mime x-scheme-handler/orvane)"
echo "$answer"
echo "$answer" | grep -q "Default application for .x-scheme-handler/orvane.: orvane-desktop.desktop"

# Started through the link, the launcher loads the installed shell: an application URL
# that does not parse stops it in the shell's own start-up.
status=0
env -u DISPLAY ORVANE_BACKEND=headless DESKTOP_APP_URL="not a url" HOME="$scratch" \
  "$prefix/bin/orvane-desktop" 2>"$scratch/stderr" || status=$?
cat "$scratch/stderr"
[ "$status" = 101 ] || fail "the installed program ended with status $status"
grep -q 'DESKTOP_APP_URL must be a valid URL' "$scratch/stderr" || fail "the installed shell did not run"
echo "installed bundle: ok"
