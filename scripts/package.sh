#!/usr/bin/env bash
# Builds the stripped release and makes build-release/packages/palavero_<version>_amd64.deb,
# palavero-<version>-1.x86_64.rpm and Palavero-<version>-x86_64.AppImage.
#
# PALAVERO_UPDATER_PUBKEY: the release signing key the package's updater
# trusts, as the base64 text of the minisign public key file (what the
# configuration holds). Required: a key generated on the build machine must
# never end up in a package.
# PALAVERO_REPOSITORY_KEY: an armored OpenPGP secret key file; with it,
# scripts/repository.sh adds the packages to build-release/repository, the
# signed apt and rpm repositories. PALAVERO_REPOSITORY_URL: the address that
# folder is served at; with it, the packages carry its key and source and
# keep themselves current from there.
set -euo pipefail
cd "$(dirname "$0")/.."

refuse() {
  echo "$0: $*" >&2
  exit 2
}
[ -n "${PALAVERO_UPDATER_PUBKEY:-}" ] ||
  refuse "PALAVERO_UPDATER_PUBKEY is not set: set it to the base64 text of the release's minisign public key file (base64 -w0 minisign.pub)"
# A comment line, then "Ed", an 8-byte key id and a 32-byte Ed25519 key.
key_text=$(printf '%s' "$PALAVERO_UPDATER_PUBKEY" | base64 -d 2>/dev/null) ||
  refuse "PALAVERO_UPDATER_PUBKEY is not base64 text"
key_line=$(printf '%s\n' "$key_text" | sed -n 2p)
[ "$(printf '%s' "$key_line" | base64 -d 2>/dev/null | head -c 2)" = Ed ] &&
  [ "$(printf '%s' "$key_line" | base64 -d 2>/dev/null | wc -c)" -eq 42 ] ||
  refuse "PALAVERO_UPDATER_PUBKEY is not a minisign public key file in base64"
[ -z "${PALAVERO_REPOSITORY_KEY:-}" ] || [ -f "$PALAVERO_REPOSITORY_KEY" ] ||
  refuse "PALAVERO_REPOSITORY_KEY: no file $PALAVERO_REPOSITORY_KEY"
[ -z "${PALAVERO_REPOSITORY_URL:-}" ] || [ -n "${PALAVERO_REPOSITORY_KEY:-}" ] ||
  refuse "PALAVERO_REPOSITORY_URL is set without PALAVERO_REPOSITORY_KEY: the packages would name a repository without its key"

scripts/deps.sh package
mkdir -p build-release
printf '%s' "$PALAVERO_UPDATER_PUBKEY" | base64 -d >build-release/release-updater-key.pub
repository_files=
if [ -n "${PALAVERO_REPOSITORY_URL:-}" ]; then
  scripts/repository.sh build-release/repository  # the key and source the packages carry
  repository_files=$PWD/build-release/repository
fi
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DPALAVERO_UPDATER_PUBKEY_FILE="$PWD/build-release/release-updater-key.pub" -DPALAVERO_APPIMAGE=ON \
  -DPALAVERO_REPOSITORY_FILES="$repository_files" >/dev/null
cmake --build build-release
(cd build-release && cpack)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-release/CMakeCache.txt)
scripts/appimage.sh build-release/appimage/runtime build-release "build-release/packages/Palavero-$version-x86_64.AppImage"
ls -l build-release/packages/*.deb build-release/packages/*.rpm build-release/packages/*.AppImage
[ -z "${PALAVERO_REPOSITORY_KEY:-}" ] || scripts/repository.sh build-release/repository \
  "build-release/packages/palavero_${version}_amd64.deb" "build-release/packages/palavero-$version-1.x86_64.rpm"
