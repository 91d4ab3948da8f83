#!/bin/sh
# Runs a test executable as the ordinary account "zrtest" when called as root (the account
# is made by scripts/test.sh and .ci/run). Exit 77 (skipped) when that is not possible.
if [ "$(id -u)" != 0 ]; then
    exec "$@"
fi
if ! id zrtest >/dev/null 2>&1 || ! command -v runuser >/dev/null 2>&1; then
    echo "no ordinary account 'zrtest' to run as; skipped" >&2
    exit 77
fi
exec runuser -u zrtest -- env TMPDIR=/tmp "$@"
