#!/bin/bash
# Builds the release configuration and runs the benchmarks, one part after the other:
#  - start-up: the tool to its first painted dialog against a bare Qt dialog with three
#    100-item combo boxes, for 1, 10 and 50 products x 100 languages (CPU time of interleaved
#    runs; instructions counted by callgrind);
#  - listing: a product's installed languages, 10 / 100 / 1000 / 3000 against a master
#    catalogue of the same size;
#  - download: a 1 GiB file from nginx on loopback, with the resumable transfer and with curl.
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

WORK="$(mktemp -d /tmp/zr-bench-XXXXXX)"
trap 'kill $NGINX_PID 2>/dev/null || true; rm -rf "$WORK"' EXIT
mkdir -p "$WORK/www" "$WORK/nginx"
# Both clients write to memory-backed storage when there is one, so the disk's write-back
# does not decide the figures.
OUT="$WORK/out"
[ -d /dev/shm ] && OUT="$(mktemp -d /dev/shm/zr-bench-XXXXXX)"
mkdir -p "$OUT"
trap 'kill $NGINX_PID 2>/dev/null || true; rm -rf "$WORK" "$OUT"' EXIT
head -c 1073741824 /dev/urandom > "$WORK/www/big.bin"
PORT=18180
while (echo > "/dev/tcp/127.0.0.1/$PORT") 2>/dev/null; do PORT=$((PORT + 1)); done
USER_LINE=""
[ "$(id -u)" = 0 ] && USER_LINE="user root;"
cat > "$WORK/nginx/nginx.conf" <<CONF
$USER_LINE
daemon off; master_process off; worker_processes 1; pid $WORK/nginx/pid; error_log $WORK/nginx/error.log;
events { worker_connections 64; }
http { access_log off; sendfile on; client_body_temp_path $WORK/nginx/b; proxy_temp_path $WORK/nginx/p;
  fastcgi_temp_path $WORK/nginx/f; uwsgi_temp_path $WORK/nginx/u; scgi_temp_path $WORK/nginx/s;
  server { listen 127.0.0.1:$PORT; root $WORK/www; } }
CONF
/usr/sbin/nginx -p "$WORK/nginx" -e "$WORK/nginx/error.log" -c "$WORK/nginx/nginx.conf" &
NGINX_PID=$!
sleep 1
URL="http://127.0.0.1:$PORT/big.bin"
cat "$WORK/www/big.bin" > /dev/null  # both clients read it from the page cache
curl -s -o /dev/null "$URL"
for round in 1 2 3 4 5; do
    start=$(date +%s.%N)
    curl -s -o "$OUT/curl.bin" "$URL"
    end=$(date +%s.%N)
    echo "curl: $(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.2f s = %.1f MB/s", e - s, 1073741824 / (e - s) / 1e6 }')"
    rm -f "$OUT/curl.bin"
    build-release/bench/bench_download "$URL" "$OUT/ours.bin"
    rm -f "$OUT/ours.bin"
done
