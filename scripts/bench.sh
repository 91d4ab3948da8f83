#!/bin/bash
# Builds the release configuration and runs the benchmarks:
#  - language listing: 100 languages against a 100-language master catalogue;
#  - download: a 1 GiB file from nginx on loopback, with the resumable transfer and with curl.
set -e
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j"$(nproc)" --target bench_installedlanguages bench_download
build-release/bench/bench_installedlanguages 50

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
