#!/bin/sh
# Installs what is missing, builds with warnings as errors and runs the whole test suite.
# Usage: scripts/test.sh [preset]   (ci by default; "asan" for the sanitizer build)
set -e
cd "$(dirname "$0")/.."
PRESET="${1:-ci}"
scripts/install-deps.sh
# The machine-wide fallback of the settings store only shows for an ordinary user.
if [ "$(id -u)" = 0 ] && ! id zrtest >/dev/null 2>&1; then
    useradd --no-create-home --shell /usr/sbin/nologin zrtest
fi
# The elevated-launch tests drive the real sudo as that account (a password and one sudoers rule).
tests/platform/setup-sudo-test.sh
cmake --preset "$PRESET" >/dev/null
cmake --build --preset "$PRESET" -j"$(nproc)"
# An ordinary account must be able to run the test executables in the build tree.
if [ "$(id -u)" = 0 ]; then
    dir="$(pwd)"
    while [ "$dir" != "/" ]; do chmod o+x "$dir" 2>/dev/null || true; dir="$(dirname "$dir")"; done
fi
ctest --preset "$PRESET" -j"$(nproc)"
# A few seconds of each fuzz target (clang, own build folder), so that they keep building
# and the seeds stay clean; scripts/fuzz.sh with a longer time for real fuzzing.
scripts/fuzz.sh "${ZR_FUZZ_SECONDS:-5}"
