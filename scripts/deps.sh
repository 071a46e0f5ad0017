#!/usr/bin/env bash
# Installs the Debian packages a step needs, only those missing.
# Usage: scripts/deps.sh build|test|package|fuzz
set -euo pipefail

build=(cmake ninja-build g++ pkg-config libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev
  nlohmann-json3-dev libfmt-dev libasio-dev libbrotli-dev brotli libsodium-dev minisign libenchant-2-dev
  desktop-file-utils xdg-utils librsvg2-bin icnsutils icoutils nodejs npm xvfb xauth
  hunspell-en-us hunspell-ru)
# mutter and XWayland: GNOME in the end-to-end tests; dnf reads the signed
# rpm repository in the package tests.
test=(libgtest-dev libbenchmark-dev openbox xcompmgr xdotool x11-utils imagemagick locales-all openssl
  webkit2gtk-driver xserver-xorg-core xserver-xorg-video-dummy x11-xserver-utils libxml2-utils polkitd
  dbus-daemon at-spi2-core libatk-adaptor python3-pyatspi mutter xwayland dnf)
# The AppImage: mksquashfs, the runtime's static libraries, and fusermount3 to run it.
# The signed repositories: apt-ftparchive, createrepo_c, gpg and rpmsign.
package=(dpkg-dev rpm lintian file squashfs-tools libfuse3-dev libsquashfuse-dev liblzo2-dev liblz4-dev libzstd-dev
  liblzma-dev zlib1g-dev fuse3 apt-utils createrepo-c gnupg xz-utils)
# libFuzzer, the sanitizers' runtimes and their symbolizer; clang 16 is the
# first that builds libstdc++'s std::expected.
fuzz=(clang-16 libclang-rt-16-dev llvm-16)

case "${1:-build}" in
  build) wanted=("${build[@]}") ;;
  test) wanted=("${build[@]}" "${test[@]}" "${package[@]}") ;;
  package) wanted=("${build[@]}" "${package[@]}") ;;
  fuzz) wanted=("${build[@]}" "${fuzz[@]}") ;;
  *) echo "usage: $0 build|test|package|fuzz" >&2; exit 2 ;;
esac

missing=()
for package in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
# Node may come from elsewhere than Debian's package; any node and npm will do.
if command -v node >/dev/null && command -v npm >/dev/null; then
  missing=("${missing[@]/nodejs}"); missing=("${missing[@]/npm}")
fi
read -r -a missing <<<"${missing[*]}"
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
