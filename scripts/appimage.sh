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

# xz in 1 MiB blocks with the x86 filter: the only choice that keeps the
# AppImage within 10 % of the .deb. For 0.1.7 (.deb 29.1 MB) the image is
# 31.0 MB; zstd at level 19 or 22 in 1 MiB blocks gives 35.4 MB, and in
# 128 KiB blocks 39.2 MB. Node's 107 MB are most of it either way. The
# price is xz's slower unpacking through the mount, which the runtime
# softens (blocks kept, the program and Node unpacked ahead).
compression=(${PALAVERO_SQUASHFS_COMPRESSION:--comp xz -b 1M -Xbcj x86})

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
