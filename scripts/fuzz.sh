#!/bin/sh
# Builds the libFuzzer targets of fuzz/ with clang (address and undefined-behaviour
# sanitizers) in build-fuzz/ and runs each for the given number of seconds (60 by default).
# Fails on the first finding; its reproducer is left in build-fuzz/findings/<target>/.
# Usage: scripts/fuzz.sh [seconds] [target...]     e.g. scripts/fuzz.sh 600 fuzz_zip
set -e
cd "$(dirname "$0")/.."
SECONDS_PER_TARGET="${1:-60}"
[ $# -gt 0 ] && shift
BUILD="${ZR_FUZZ_BUILD_DIR:-build-fuzz}"
CLANG=clang++-14
command -v "$CLANG" >/dev/null 2>&1 || CLANG=clang++

# -O1 and line tables only, as fuzzers are usually built: quicker to build, stack traces intact.
CXX="$CLANG" cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Fuzz -DCMAKE_CXX_FLAGS_FUZZ="-O1 -gline-tables-only" \
    -DZR_BUILD_FUZZ=ON -DZR_BUILD_TESTS=OFF -DZR_BUILD_BENCH=OFF -DZR_SANITIZE=OFF >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target fuzzers

TARGETS="$*"
[ -n "$TARGETS" ] || TARGETS="fuzz_strings fuzz_catalogue fuzz_compatibility fuzz_statusfile fuzz_version fuzz_hwr
fuzz_zip fuzz_http fuzz_signedsums"

# Nothing a target does may reach the real settings, home or temporary folders.
SANDBOX="$(mktemp -d "${TMPDIR:-/tmp}/zr-fuzz-run-XXXXXX")"
trap 'rm -rf "$SANDBOX"' EXIT
mkdir -p "$SANDBOX/home" "$SANDBOX/config" "$SANDBOX/xdg" "$SANDBOX/tmp"
export HOME="$SANDBOX/home" XDG_CONFIG_HOME="$SANDBOX/config" XDG_CONFIG_DIRS="$SANDBOX/xdg" TMPDIR="$SANDBOX/tmp"
export QT_QPA_PLATFORM=offscreen QT_LOGGING_RULES="*.warning=false"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}" UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"

failed=""
for target in $TARGETS; do
    name="${target#fuzz_}"
    corpus="$BUILD/corpus/$name"
    findings="$BUILD/findings/$target"
    mkdir -p "$corpus" "$findings"
    echo "== $target: $SECONDS_PER_TARGET s"
    # The checked-in seeds stay as they are; what the run learns goes to the build folder.
    if ! "$BUILD/fuzz/$target" -max_total_time="$SECONDS_PER_TARGET" -timeout=25 -rss_limit_mb=4096 \
        -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" "fuzz/corpus/$name" \
        >"$BUILD/findings/$target.log" 2>&1; then
        echo "!! $target: finding, see $BUILD/findings/$target.log and $findings/"
        tail -n 40 "$BUILD/findings/$target.log"
        failed="$failed $target"
        continue
    fi
    grep -E "^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)" "$BUILD/findings/$target.log" |
        tr '\n' ' '
    echo
done
if [ -n "$failed" ]; then
    echo "fuzzing found problems in:$failed"
    exit 1
fi
echo "no findings"
