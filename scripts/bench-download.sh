#!/bin/bash
# Download benchmark: the download manager with the resumable transfer against curl and wget,
# side by side in one run, from nginx on loopback into memory-backed storage:
#  - one 1 GiB file;
#  - 200 files of 1 MiB, one after another in one process (connections reused where the
#    client can).
# Our client runs twice: as it is, and verified as the download facade verifies with a keyring
# in place (the folder's SHA256SUMS and its signature fetched and checked with gpgv, then the
# SHA-256 of every file compared).
# Prints wall time, throughput, CPU time (user + system) and peak resident memory per client.
# Usage: scripts/bench-download.sh [rounds]   (expects build-release/bench/bench_download)
set -e
cd "$(dirname "$0")/.."
ROUNDS="${1:-3}"
BENCH=build-release/bench/bench_download
[ -x "$BENCH" ] || { echo "build $BENCH first (scripts/bench.sh does)"; exit 1; }
command -v /usr/bin/time >/dev/null || { echo "needs GNU time (Debian package time)"; exit 1; }

BASE=/tmp
[ -d /dev/shm ] && BASE=/dev/shm
WORK="$(mktemp -d "$BASE/zr-bench-XXXXXX")"
trap 'kill $NGINX_PID 2>/dev/null || true; gpgconf --homedir "$WORK/gpg" --kill gpg-agent 2>/dev/null || true; rm -rf "$WORK"' EXIT
mkdir -p "$WORK/www/m" "$WORK/nginx" "$WORK/out"
head -c 1073741824 /dev/urandom > "$WORK/www/big.bin"
PORT=18180
while (echo > "/dev/tcp/127.0.0.1/$PORT") 2>/dev/null; do PORT=$((PORT + 1)); done
for i in $(seq 1 200); do
    head -c 1048576 /dev/urandom > "$WORK/www/m/f$i.bin"
    echo "http://127.0.0.1:$PORT/m/f$i.bin"
done > "$WORK/list.txt"
# Signed as a maker signs its host, with a throwaway key that is the only one trusted.
mkdir -m 700 "$WORK/gpg"
GPG=(gpg --batch --quiet --homedir "$WORK/gpg" --pinentry-mode loopback --passphrase '')
"${GPG[@]}" --quick-gen-key 'bench <bench@example.invalid>' ed25519 sign never
"${GPG[@]}" --export > "$WORK/trusted.gpg"
for folder in "$WORK/www" "$WORK/www/m"; do
    (cd "$folder" && sha256sum -- *.bin > SHA256SUMS && "${GPG[@]}" --detach-sign -o SHA256SUMS.gpg SHA256SUMS)
done
USER_LINE=""
[ "$(id -u)" = 0 ] && USER_LINE="user root;"
cat > "$WORK/nginx/nginx.conf" <<CONF
$USER_LINE
daemon off; master_process off; worker_processes 1; pid $WORK/nginx/pid; error_log $WORK/nginx/error.log;
events { worker_connections 64; }
http { access_log off; sendfile on; keepalive_requests 1000; client_body_temp_path $WORK/nginx/b;
  proxy_temp_path $WORK/nginx/p; fastcgi_temp_path $WORK/nginx/f; uwsgi_temp_path $WORK/nginx/u;
  scgi_temp_path $WORK/nginx/s;
  server { listen 127.0.0.1:$PORT; root $WORK/www; } }
CONF
/usr/sbin/nginx -p "$WORK/nginx" -e "$WORK/nginx/error.log" -c "$WORK/nginx/nginx.conf" &
NGINX_PID=$!
for _ in $(seq 50); do (echo > "/dev/tcp/127.0.0.1/$PORT") 2>/dev/null && break; sleep 0.1; done
URL="http://127.0.0.1:$PORT/big.bin"

CURL_MANY=()
for i in $(seq 1 200); do CURL_MANY+=(-o "$WORK/out/cm/f$i.bin" "http://127.0.0.1:$PORT/m/f$i.bin"); done

# name, bytes, command...: one line "name  wall s  MB/s  CPU s  peak MB"
measure() {
    local name="$1" bytes="$2"
    shift 2
    rm -rf "$WORK/out"
    mkdir -p "$WORK/out/m" "$WORK/out/cm" "$WORK/out/w"
    /usr/bin/time -o "$WORK/time.txt" -f "%e %U %S %M" "$@" >/dev/null 2>&1
    read -r wall user sys peak < "$WORK/time.txt"
    awk -v n="$name" -v b="$bytes" -v w="$wall" -v u="$user" -v s="$sys" -v p="$peak" \
        'BEGIN { printf "%-28s %7.2f s %8.1f MB/s  CPU %5.2f s  peak %6.1f MB\n", n, w, b / w / 1e6, u + s, p / 1024 }'
}

cat "$WORK/www/big.bin" "$WORK"/www/m/* > /dev/null # everything from the page cache
echo "download benchmark: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs)"
for round in $(seq 1 "$ROUNDS"); do
    echo "round $round"
    measure "1 GiB: curl" 1073741824 curl -s -o "$WORK/out/c.bin" "$URL"
    measure "1 GiB: wget" 1073741824 wget -q -O "$WORK/out/w.bin" "$URL"
    measure "1 GiB: ours" 1073741824 "$BENCH" "$URL" "$WORK/out/o.bin"
    measure "1 GiB: ours, verified" 1073741824 "$BENCH" --verify "$WORK/trusted.gpg" "$URL" "$WORK/out/o.bin"
    measure "200 x 1 MiB: curl" 209715200 curl -s "${CURL_MANY[@]}"
    measure "200 x 1 MiB: wget" 209715200 wget -q -i "$WORK/list.txt" -P "$WORK/out/w"
    measure "200 x 1 MiB: ours" 209715200 "$BENCH" --many "$WORK/list.txt" "$WORK/out/m"
    measure "200 x 1 MiB: ours, verified" 209715200 "$BENCH" --verify "$WORK/trusted.gpg" --many "$WORK/list.txt" \
        "$WORK/out/m"
done
