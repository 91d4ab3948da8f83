#!/bin/bash
# Installs what is missing, builds, and starts the tool. On a machine without an
# installation of the maker's products (no machine-wide product definitions), it lays out
# a throwaway demo installation (scripts/demo-install.sh) with a download host served by
# nginx on loopback, and points the tool at it; nothing touches the real /etc/xdg,
# ~/.config or /opt then. ZR_DEMO=1 forces the demo. Arguments go to the tool (a locale
# such as de_DE or ar_SA, or --updatelang).
set -e
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j"$(nproc)" --target VuzorevoRozid zr_languages_data zr_hosttree
BUILD="$(pwd)/build-release"

if [ -z "$DISPLAY" ] && [ -z "$WAYLAND_DISPLAY" ]; then
    echo "No display: starting the tool without a window (QT_QPA_PLATFORM=offscreen)."
    export QT_QPA_PLATFORM=offscreen
fi

if [ -z "$ZR_DEMO" ] && [ -f "/etc/xdg/ZORVA Technologies/Vuzorevo Rozid.conf" ]; then
    exec "$BUILD/bin/VuzorevoRozid" "$@"
fi

DEMO="$(mktemp -d /tmp/vuzorevo-demo-XXXXXX)"
PORT=18080
while (echo > "/dev/tcp/127.0.0.1/$PORT") 2>/dev/null; do PORT=$((PORT + 1)); done
ZR_DEMO_INSTALL_TOOL=1 scripts/demo-install.sh "$DEMO" "$BUILD" "http://127.0.0.1:$PORT/"
mkdir -m 700 "$DEMO/runtime"
scripts/serve-host.sh "$DEMO/host" "$PORT" "$BUILD/tests/support/zr_hosttree" > "$DEMO/host.log" 2>&1 &
HOST_PID=$!
trap 'kill $HOST_PID 2>/dev/null || true' EXIT
echo "Demo installation: $DEMO (download host http://127.0.0.1:$PORT/)"
HOME="$DEMO/home" XDG_CONFIG_HOME="$DEMO/home/.config" XDG_CONFIG_DIRS="$DEMO/etc-xdg" \
XDG_RUNTIME_DIR="$DEMO/runtime" TMPDIR="$DEMO/tmp" "$DEMO/opt/ZORVA Technologies/VuzorevoRozid/bin/VuzorevoRozid" "$@"
