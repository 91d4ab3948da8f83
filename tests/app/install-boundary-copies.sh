#!/bin/sh
# ctest fixture, run as root: root-owned copies of the built tool where the sudoers rules of
# tests/platform/setup-sudo-test.sh name them. Exit 77 (skipped) when not root.
set -e
[ "$(id -u)" = 0 ] || exit 77
tool="$1"
dir=/usr/local/libexec/zr-tests/boundary
for kind in setenv plain; do
    install -d -m 0755 -o root -g root "$dir/$kind"
    install -m 0755 -o root -g root "$tool" "$dir/$kind/VuzorevoRozid"
    # The tool's own Languages folder beside it, as an installation has it.
    rm -rf "$dir/$kind/Languages"
    cp -r "$(dirname "$tool")/../Languages" "$dir/$kind/Languages"
    chown -R root:root "$dir/$kind/Languages"
    chmod -R go-w "$dir/$kind/Languages"
done
