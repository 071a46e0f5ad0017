#!/usr/bin/env bash
# Builds the stripped release and makes build-release/packages/palavero_<version>_amd64.deb
# and palavero-<version>-1.x86_64.rpm.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh package
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build-release
(cd build-release && cpack)
ls -l build-release/packages/*.deb build-release/packages/*.rpm
