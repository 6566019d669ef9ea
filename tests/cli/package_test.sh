#!/usr/bin/env bash
# Builds the Debian package once and checks it: the files it installs, its
# control fields, the desktop entry and AppStream metadata it ships, lintian's
# verdict, and that the kelvo-cli inside runs from the unpacked tree.
# Usage: package_test.sh BUILD_DIR HAS_WINDOW(0|1)
set -euo pipefail
build=$(cd "$1" && pwd)
has_window=${2:-1}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "package test: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$scratch/out" > "$scratch/cpack.log" 2>&1) || { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$scratch"/out/kelvo_*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || fail "no .deb in $scratch/out"

listing=$(dpkg-deb -c "$deb" | awk '{print $NF}')
expected=(
  ./usr/bin/kelvo-cli
  ./usr/share/applications/org.kelvo.Kelvo.desktop
  ./usr/share/metainfo/org.kelvo.Kelvo.metainfo.xml
  ./usr/share/icons/hicolor/scalable/apps/org.kelvo.Kelvo.svg
  ./usr/share/icons/hicolor/48x48/apps/org.kelvo.Kelvo.png
  ./usr/share/icons/hicolor/256x256/apps/org.kelvo.Kelvo.png
  ./usr/share/bash-completion/completions/kelvo-cli
  ./usr/share/man/man1/kelvo.1.gz
  ./usr/share/man/man1/kelvo-cli.1.gz
  ./usr/share/doc/kelvo/copyright
  ./usr/share/doc/kelvo/changelog.gz
)
[ "$has_window" = 1 ] && expected+=(./usr/bin/kelvo)
for f in "${expected[@]}"; do
  grep -qxF "$f" <<<"$listing" || fail "$f is missing from the package; it holds:"$'\n'"$listing"
done
if grep -q -e '^\./usr/local' -e '/build/' <<<"$listing"; then fail "stray paths in the package"; fi

control=$(dpkg-deb -f "$deb")
grep -qx 'Section: graphics' <<<"$control" || fail "wrong section:"$'\n'"$control"
grep -qx 'Package: kelvo' <<<"$control" || fail "wrong package name"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libpng16-16 libsqlite3-0 libstdc++6; do
  grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib: $depends"
done

# The summary, then a long description that does not repeat it, with no
# list separators leaking in from the build files.
description=$(dpkg-deb -f "$deb" Description)
summary=$(head -n 1 <<<"$description")
[ "$summary" = "clean up enlarged pixel art" ] || fail "wrong summary: $summary"
if tail -n +2 <<<"$description" | grep -qF -e "$summary" -e ';'; then
  fail "the long description repeats the summary or holds a stray ';':"$'\n'"$description"
fi

# Any error or warning fails; --fail-on makes lintian's status say so.
# A build without the window program (the sanitizer builds) packs a desktop
# entry whose command is missing, which lintian rightly flags: such a package
# is never shipped, so only the whole one is held to lintian.
if [ "$has_window" = 1 ]; then
  lintian --fail-on error,warning --no-tag-display-limit "$deb" > "$scratch/lintian.log" 2>&1 ||
    { cat "$scratch/lintian.log" >&2; fail "lintian reports errors or warnings"; }
fi

root="$scratch/root"
dpkg-deb -x "$deb" "$root"
entry="$root/usr/share/applications/org.kelvo.Kelvo.desktop"
desktop-file-validate "$entry"
# File managers offer "Open With Kelvo" for these types and hand the files over.
grep -qx 'Exec=kelvo %F' "$entry" || fail "the desktop entry does not pass files to kelvo"
grep -qx 'MimeType=image/png;image/jpeg;image/bmp;image/webp;image/gif;' "$entry" ||
  fail "the desktop entry does not declare the image types"
zcat "$root/usr/share/doc/kelvo/changelog.gz" | head -n 1 | grep -qF "kelvo (1.3.0)" ||
  fail "the changelog does not start with this version"
appstreamcli validate --no-net "$root/usr/share/metainfo/org.kelvo.Kelvo.metainfo.xml" > "$scratch/appstream.log" 2>&1 ||
  { cat "$scratch/appstream.log" >&2; fail "appstream metadata does not validate"; }
version=$("$root/usr/bin/kelvo-cli" --version)
[ "$version" = "kelvo-cli 1.3.0" ] || fail "unexpected version: $version"
file "$root/usr/bin/kelvo-cli" | grep -q ', stripped' || fail "kelvo-cli is not stripped"
echo "package test: $(basename "$deb") ok"
