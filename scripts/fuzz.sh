#!/usr/bin/env bash
# Builds the fuzz targets with libFuzzer, AddressSanitizer and UBSan into
# build-fuzz/ and runs each from its seeds for SECONDS (default 60), one
# after another; prints a line per target and fails if any found a fault.
# Usage: scripts/fuzz.sh [SECONDS] [TARGET...]
# A target's corpus grows in build-fuzz/corpus/<target>/ (the seeds in
# fuzz/corpus/ stay as they are); an input that crashed or broke a
# property is kept in build-fuzz/findings/<target>/, which ./test replays.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
[ $# -gt 0 ] && shift
[[ "$seconds" =~ ^[0-9]+$ ]] || { echo "usage: $0 [SECONDS] [TARGET...]" >&2; exit 2; }

scripts/deps.sh fuzz
# clang 16's tools first: the sanitizers' reports name functions and lines.
export PATH=/usr/lib/llvm-16/bin:$PATH
# -O1 and assertions kept: libFuzzer's usual build.
cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" -DPALAVERO_FUZZ=ON -DPALAVERO_APP=OFF -DPALAVERO_STAGE=OFF \
  -DBUILD_TESTING=OFF >/dev/null
mapfile -t known <build-fuzz/fuzz/targets.txt
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${known[@]}")
for name in "${targets[@]}"; do
  printf '%s\n' "${known[@]}" | grep -qx -- "$name" || { echo "no fuzz target $name (${known[*]})" >&2; exit 2; }
done
cmake --build build-fuzz --parallel 2 --target "${targets[@]}"

# GLib's complaints about how it is called are faults too.
export G_DEBUG=fatal-criticals
failed=0
for name in "${targets[@]}"; do
  corpus=build-fuzz/corpus/$name findings=build-fuzz/findings/$name log=build-fuzz/logs/$name.log
  mkdir -p "$corpus" "$findings" build-fuzz/logs
  cp -n fuzz/corpus/"$name"/* "$corpus"/
  before=$(find "$findings" -type f | wc -l)
  status=0
  "build-fuzz/fuzz/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$findings/" "$corpus" >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  found=$(($(find "$findings" -type f | wc -l) - before))
  printf '%-17s %10s inputs %7s/s  corpus %5s  findings %s\n' "$name" "${runs:-?}" "${rate:-?}" \
    "$(find "$corpus" -type f | wc -l)" "$found"
  if [ "$status" -ne 0 ] || [ "$found" -gt 0 ]; then
    failed=1
    echo "  $name: exit status $status; its output is in $log, the input in $findings/" >&2
  fi
done
exit $failed
