#!/usr/bin/env bash
# Configures once and builds the program into build/stage/.
set -euo pipefail
cd "$(dirname "$0")/.."
# Configuring again is quick and picks up packages installed since.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build
