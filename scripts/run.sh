#!/bin/sh
# Installs what is missing, builds, and starts the tool against a throwaway settings
# sandbox, so nothing touches the real /etc/xdg or ~/.config. Extra arguments go to the
# tool (for example a locale such as de_DE, or --updatelang).
set -e
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j"$(nproc)" --target VuzorevoRozid zr_languages_data
SANDBOX="$(mktemp -d /tmp/vuzorevo-demo-XXXXXX)"
mkdir -p "$SANDBOX/home/.config" "$SANDBOX/etc-xdg" "$SANDBOX/tmp"
echo "Sandbox: $SANDBOX"
# Tell the tool where its own catalogue and translations are (normally the installer's job).
TOOL_DIR="$(pwd)/build-release"
printf '[Software]\nZORVA%%20Technologies\\Vuzorevo%%20Rozid\\Path=%s\n' "$TOOL_DIR" \
    > "$SANDBOX/etc-xdg/ZORVA Technologies.conf"
mkdir -p "$SANDBOX/etc-xdg/ZORVA Technologies"
printf '[General]\nPath=%s\n' "$TOOL_DIR" > "$SANDBOX/etc-xdg/ZORVA Technologies/Vuzorevo Rozid.conf"
if [ -z "$DISPLAY" ] && [ -z "$WAYLAND_DISPLAY" ]; then
    echo "No display: starting the tool without a window (QT_QPA_PLATFORM=offscreen)."
    export QT_QPA_PLATFORM=offscreen
fi
HOME="$SANDBOX/home" XDG_CONFIG_HOME="$SANDBOX/home/.config" XDG_CONFIG_DIRS="$SANDBOX/etc-xdg" \
XDG_RUNTIME_DIR="$SANDBOX/tmp" TMPDIR="$SANDBOX/tmp" exec build-release/bin/VuzorevoRozid "$@"
