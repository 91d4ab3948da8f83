#!/bin/bash
# Builds the release configuration and runs the benchmarks, one part after the other:
#  - start-up: the tool to its first painted dialog against a bare Qt dialog with three
#    100-item combo boxes, for 1, 10 and 50 products x 100 languages (CPU time of interleaved
#    runs; instructions counted by callgrind);
#  - listing: a product's installed languages, 10 / 100 / 1000 / 3000 against a master
#    catalogue of the same size;
#  - download: from nginx on loopback through the download manager, against curl and wget:
#    one 1 GiB file and 200 files of 1 MiB (scripts/bench-download.sh).
# ZR_BENCH_PARTS picks parts ("startup listing download", the default); ZR_BENCH_ROUNDS sets the
# start-up rounds (default 21); ZR_BENCH_INSTRUCTIONS=0 leaves out the callgrind runs.
set -e
cd "$(dirname "$0")/.."
PARTS="${ZR_BENCH_PARTS:-startup listing download}"
part() { case " $PARTS " in *" $1 "*) return 0 ;; *) return 1 ;; esac; }
scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j"$(nproc)" --target bench_installedlanguages bench_startup bench_download
echo "Machine: $(nproc) cores,$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2), $(uname -sr)"
echo
if part startup; then
    INSTRUCTIONS="--instructions"
    [ "${ZR_BENCH_INSTRUCTIONS:-1}" = 0 ] && INSTRUCTIONS=""
    build-release/bench/bench_startup build-release/bin/VuzorevoRozid build-release/bench/bench_baredialog \
        "${ZR_BENCH_ROUNDS:-21}" $INSTRUCTIONS
    echo
fi
if part listing; then
    build-release/bench/bench_installedlanguages 10 100 1000 3000
    echo
fi
part download || exit 0
# One 1 GiB file and 200 files of 1 MiB, against curl and wget.
exec scripts/bench-download.sh "${ZR_BENCH_DOWNLOAD_ROUNDS:-3}"
