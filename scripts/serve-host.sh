#!/bin/bash
# Lays out the demo download host tree in <folder> and serves it with nginx on loopback:
#   serve-host.sh <folder> <port> <hosttree tool> [<gnupg home>]
# With a gnupg home every served folder gets SHA256SUMS and SHA256SUMS.gpg by its key.
# Runs in the foreground until stopped. The tree is laid out once, before nginx starts: new
# content goes under new names (versions in pack names and folders), never over a served file.
set -e
ROOT="$1"; PORT="$2"; HOSTTREE="$3"; SIGNER="$4"
[ -n "$ROOT" ] && [ -n "$PORT" ] && [ -x "$HOSTTREE" ] || { echo "usage: $0 <folder> <port> <zr_hosttree>" >&2; exit 2; }
mkdir -p "$ROOT/www" "$ROOT/nginx"
if [ -n "$SIGNER" ]; then
    "$HOSTTREE" "$ROOT/www" "http://127.0.0.1:$PORT/" --sign "$SIGNER"
else
    "$HOSTTREE" "$ROOT/www" "http://127.0.0.1:$PORT/"
fi
USER_LINE=""
[ "$(id -u)" = 0 ] && USER_LINE="user root;"
cat > "$ROOT/nginx/nginx.conf" <<CONF
$USER_LINE
daemon off;
master_process off;
worker_processes 1;
pid $ROOT/nginx/nginx.pid;
error_log $ROOT/nginx/error.log;
events { worker_connections 128; }
http {
  access_log $ROOT/nginx/access.log;
  client_body_temp_path $ROOT/nginx/body;
  proxy_temp_path $ROOT/nginx/proxy;
  fastcgi_temp_path $ROOT/nginx/fastcgi;
  uwsgi_temp_path $ROOT/nginx/uwsgi;
  scgi_temp_path $ROOT/nginx/scgi;
  types { application/xml xml; application/gzip gz; application/zip zip; }
  default_type application/octet-stream;
  sendfile on;
  server { listen 127.0.0.1:$PORT; root "$ROOT/www"; location / { } }
}
CONF
exec /usr/sbin/nginx -p "$ROOT/nginx" -e "$ROOT/nginx/error.log" -c "$ROOT/nginx/nginx.conf"
