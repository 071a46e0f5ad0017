#!/usr/bin/env bash
# Makes an AppImage of a built tree: the AppImage runtime followed by a
# squashfs image of an AppDir holding what the tree's package holds in
# /usr/lib/palavero (stripped and marked as the package's is, with
# bundle-type "appimage"), the launcher, the icon and AppRun.
# Usage: scripts/appimage.sh RUNTIME BUILD_DIR OUTPUT
# PALAVERO_SQUASHFS_COMPRESSION: mksquashfs's compression options, for
# test images that are made often; the release's by default.
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: $0 RUNTIME BUILD_DIR OUTPUT" >&2; exit 2; }
runtime=$(realpath "$1")
build=$(realpath "$2")
output=$(realpath "$3")
cd "$(dirname "$0")/.."

# zstd in 1 MiB blocks: the image is read at every start and unpacked
# through the mount, and zstd unpacks about ten times as fast as xz. For
# 0.1.7 (.deb 29.1 MB) the image is 36.1 MB, 1.24 × the .deb, and the
# lesson shows 0.1 to 0.25 s after the installed package's; xz made it
# 31.7 MB and 1.3 s late. Smaller blocks and level 22 cost size and gained
# no time, lz4 gains a little and is 1.74 × the .deb (bench/package.mjs
# measures such choices given as other files).
compression=(${PALAVERO_SQUASHFS_COMPRESSION:--comp zstd -Xcompression-level 19 -b 1M})

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/usr" >/dev/null
appdir=$work/AppDir
mv "$work/usr/lib/palavero" "$appdir"
# The root installer serves the .deb and .rpm; an AppImage is replaced in
# place by its user.
rm "$appdir/palavero-install-update"
cmake -DBUNDLE_DIR="$appdir" -DBUNDLE_TYPE=appimage -DSTRIP=strip "-DBUNDLE_PROGRAMS=palavero;node" -P cmake/prepare_bundle.cmake
cp "$work/usr/share/applications/palavero.desktop" "$appdir/palavero.desktop"
cp "$work/usr/share/icons/hicolor/256x256/apps/palavero.png" "$appdir/palavero.png"
ln -s palavero.png "$appdir/.DirIcon"
# A link, so the program's own path is inside APPDIR: it is the AppImage's
# program by that, and finds its files beside itself.
ln -s palavero "$appdir/AppRun"

mksquashfs "$appdir" "$work/image" -noappend -all-root -no-progress -quiet "${compression[@]}"
cat "$runtime" "$work/image" >"$output.part"
chmod 755 "$output.part"
mv "$output.part" "$output"
