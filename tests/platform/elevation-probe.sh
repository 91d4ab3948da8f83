#!/bin/sh
# Stand-in for a program started with administrator rights: records who it runs as, its
# arguments and the variables that matter to an elevated copy of the tool, says so on its
# standard output, then exits.
# Usage: elevation-probe <record file> <exit code> [arguments...]
# Run through sudo, it writes only into an existing plain file of the invoking user.
PATH="$PATH:/usr/bin:/bin"
out="$1"
code="$2"
[ -n "$out" ] || exit 99
if [ -n "$SUDO_UID" ]; then
    if [ -L "$out" ] || [ ! -f "$out" ] || [ "$(stat -c %u "$out")" != "$SUDO_UID" ]; then
        echo "elevation-probe: $out is not a plain file of the invoking user" >&2
        exit 98
    fi
fi
shift 2
{
    echo "euid=$(id -u)"
    for arg in "$@"; do
        echo "arg=$arg"
    done
    for name in XDG_CONFIG_DIRS XDG_CONFIG_HOME TMPDIR QT_QPA_PLATFORM DISPLAY XAUTHORITY HOME; do
        if eval "[ -n \"\${$name+set}\" ]"; then
            eval "echo \"$name=\$$name\""
        fi
    done
} >"$out"
echo "probe-output: euid $(id -u)"
exit "${code:-0}"
