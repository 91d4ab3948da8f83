#!/bin/sh
# Builds the release configuration and runs the benchmarks.
set -e
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j"$(nproc)" --target bench_installedlanguages
build-release/bench/bench_installedlanguages 50
