#!/bin/bash
# Installs what is missing, builds, and starts the tool. On a machine without an
# installation of the maker's products (no machine-wide product definitions), it lays out
# a throwaway demo installation (scripts/demo-install.sh) with a download host served by
# nginx on loopback, and points the tool at it; nothing touches the real /etc/xdg,
# ~/.config or /opt then. ZR_DEMO=1 forces the demo. Arguments go to the tool (a locale
# such as de_DE or ar_SA, --updatelang or --updatehwr).
# The demo host is signed with a demo key made at set-up, and that key is the demo's trusted
# keyring, so updates are verified as with a real maker's host.
# ZR_DEMO_DIR=<folder> keeps the demo installation there and reopens it on the next run, with
# what its updates installed. ZR_DEMO_PROTECTED=1 lays its machine-wide part (settings and
# products) out owned by root in a folder only root can change, as a real installation is
# (asking sudo once when not root), so updates run in an elevated copy (the user's password)
# that accepts that settings folder.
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

SUDO=""
[ "$(id -u)" = 0 ] || SUDO="sudo"
port_in_use() { (echo > "/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
if [ -n "$ZR_DEMO_DIR" ] && [ -f "$ZR_DEMO_DIR/host-port" ]; then
    # The catalogues there name the host with its port: it is served on that port again.
    DEMO="$(cd "$ZR_DEMO_DIR" && pwd)"
    PORT="$(cat "$DEMO/host-port")"
    if port_in_use "$PORT"; then
        echo "Port $PORT of the demo host in $DEMO is in use (is that demo still running?)." >&2
        exit 1
    fi
    # The tool as just built (the build replaces the program rather than rewriting it).
    if [ -f "$DEMO/system-dir" ]; then
        SYSTEM="$(cat "$DEMO/system-dir")"
        $SUDO install -m 0755 -o root -g root "$BUILD/bin/VuzorevoRozid" \
            "$SYSTEM/opt/ZORVA Technologies/VuzorevoRozid/bin/VuzorevoRozid"
    else
        T="$DEMO/opt/ZORVA Technologies/VuzorevoRozid/bin"
        MODE="$(stat -c %a "$T")"
        chmod u+w "$T"
        ln -f "$BUILD/bin/VuzorevoRozid" "$T/VuzorevoRozid" 2>/dev/null || cp -f "$BUILD/bin/VuzorevoRozid" "$T/"
        chmod "$MODE" "$T"
    fi
else
    if [ -n "$ZR_DEMO_DIR" ]; then
        mkdir -p -m 700 "$ZR_DEMO_DIR"
        DEMO="$(cd "$ZR_DEMO_DIR" && pwd)"
    else
        DEMO="$(mktemp -d /tmp/vuzorevo-demo-XXXXXX)"
    fi
    PORT=18080
    while port_in_use "$PORT"; do PORT=$((PORT + 1)); done
    if [ -n "$ZR_DEMO_PROTECTED" ]; then
        # Laid out by root in a folder of root's below /tmp, then the user's part (home, tmp)
        # moved into the demo folder: the elevated copy takes a machine-wide settings folder
        # only when nobody but root can change anything on its path.
        echo "Laying out the machine-wide part of the demo as root (sudo may ask for your password)."
        SYSTEM="$($SUDO sh -c '
            set -e
            umask 022
            system="$(mktemp -d /tmp/vuzorevo-demo-system-XXXXXX)"
            chmod 0755 "$system"
            ZR_DEMO_INSTALL_TOOL=1 ZR_DEMO_SIGN=1 "$1/scripts/demo-install.sh" "$system" "$2" "$3" >/dev/null
            tool="$system/opt/ZORVA Technologies/VuzorevoRozid/bin/VuzorevoRozid"
            rm -f "$tool"
            install -m 0755 -o root -g root "$2/bin/VuzorevoRozid" "$tool"
            # The signing key goes with the host, which the user serves; root keeps only its public half.
            mv "$system/home" "$system/tmp" "$system/demo-key" "$4/"
            chown -R "$5" "$4/home" "$4/tmp" "$4/demo-key"
            chown -R root:root "$system"
            chmod -R go-w "$system"
            echo "$system"' sh "$(pwd)" "$BUILD" "http://127.0.0.1:$PORT/" "$DEMO" "$(id -u):$(id -g)")"
        echo "$SYSTEM" > "$DEMO/system-dir"
    else
        ZR_DEMO_INSTALL_TOOL=1 ZR_DEMO_SIGN=1 scripts/demo-install.sh "$DEMO" "$BUILD" "http://127.0.0.1:$PORT/"
    fi
    mkdir -p -m 700 "$DEMO/runtime"
    echo "$PORT" > "$DEMO/host-port"
fi
BASE="$DEMO"
[ -f "$DEMO/system-dir" ] && BASE="$(cat "$DEMO/system-dir")"
# Signed with the demo's key, whose public half is the demo's machine-wide keyring.
SIGNER=""
[ -d "$DEMO/demo-key" ] && SIGNER="$DEMO/demo-key"
scripts/serve-host.sh "$DEMO/host" "$PORT" "$BUILD/tests/support/zr_hosttree" ${SIGNER:+"$SIGNER"} > "$DEMO/host.log" 2>&1 &
HOST_PID=$!
trap 'kill $HOST_PID 2>/dev/null || true' EXIT
echo "Demo installation: $DEMO (download host http://127.0.0.1:$PORT/)"
[ -z "$ZR_DEMO_DIR" ] || echo "ZR_DEMO_DIR=$DEMO reopens it."
[ "$BASE" = "$DEMO" ] || echo "Its machine-wide part (root's): $BASE"
HOME="$DEMO/home" XDG_CONFIG_HOME="$DEMO/home/.config" XDG_CONFIG_DIRS="$BASE/etc-xdg" \
XDG_RUNTIME_DIR="$DEMO/runtime" TMPDIR="$DEMO/tmp" "$BASE/opt/ZORVA Technologies/VuzorevoRozid/bin/VuzorevoRozid" "$@"
