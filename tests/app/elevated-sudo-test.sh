#!/bin/sh
# The elevated copy as an ordinary user reaches it: zrtest runs root-owned copies of the tool
# through the real sudo (NOPASSWD rules, one with SETENV; tests/platform/setup-sudo-test.sh)
# and tries to hand it Qt options, its own configuration folders and a umask of 000.
# Run as root by ctest; exit 77 (skipped) where that set-up is missing.
set -u
here="$(cd "$(dirname "$0")" && pwd)"
boundary=/usr/local/libexec/zr-tests/boundary
setenv_copy="$boundary/setenv/VuzorevoRozid"
plain_copy="$boundary/plain/VuzorevoRozid"

skip() {
    echo "skipped: $1" >&2
    exit 77
}
[ "$(id -u)" = 0 ] || skip "not root"
id zrtest >/dev/null 2>&1 || skip "no account zrtest"
[ -x /usr/bin/sudo ] || skip "no sudo"
[ -f /etc/sudoers.d/zr-tests-boundary ] || skip "tests/platform/setup-sudo-test.sh has not run"
[ -x "$setenv_copy" ] && [ -x "$plain_copy" ] || skip "the fixture did not install the copies"
runuser -u zrtest -- /usr/bin/sudo -n -l "$plain_copy" >/dev/null 2>&1 || skip "the sudoers rules do not apply"

passed=0
failed=0
ok() {
    passed=$((passed + 1))
    echo "ok: $1"
}
bad() {
    failed=$((failed + 1))
    echo "FAIL: $1"
}

work="$(mktemp -d /tmp/zr-boundary-XXXXXX)"
chmod 0755 "$work"
xvfb_pid=""
copy_pid=""
cleanup() {
    [ -n "$copy_pid" ] && kill "$copy_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# As zrtest, with a small environment of its own; the arguments follow "--".
as_user() {
    runuser -u zrtest -- env -i PATH=/usr/bin:/bin HOME="$user" "$@"
}

# Root's side: a machine-wide settings folder and a handwriting folder only root can change,
# a staged package and the server catalogue (as the dialog leaves them).
root_config="$work/root-config"
root_hwr="$work/root-hwr"
staging="$work/staging"
server="$work/server"
mkdir -p "$root_config" "$root_hwr" "$staging/resources/de_AT" "$server"
hwr_setting() {
    printf '[Software]\nZORVA%%20Technologies\\MyScript\\MyScriptPath=%s/\n' "$1" >"$2/ZORVA Technologies.conf"
}
hwr_setting "$root_hwr" "$root_config"
printf '<HWRLanguages xmlVersion="1.0"/>\n' >"$root_hwr/hwrlanguages.xml"
printf 'austrian alphabet' >"$staging/resources/de_AT/de_AT-ak.res"
{
    printf '<HWRLanguages xmlVersion="1.0"><Language ID="0C07" Code="de_AT" EnglishName="German (Austria)"'
    printf ' NativeName="Deutsch (Österreich)" Version="2.1"/></HWRLanguages>\n'
} >"$server/hwrlanguages.xml"
chmod -R go-w "$work"

# The user's side: configuration folders and a handwriting folder zrtest can write.
user="$work/user"
mkdir -p "$user/config-dirs" "$user/config-home" "$user/hwr" "$user/plugins"
hwr_setting "$user/hwr" "$user/config-dirs"
printf '<HWRLanguages xmlVersion="1.0"/>\n' >"$user/hwr/hwrlanguages.xml"
printf '[Software]\nZORVA%%20Technologies\\ProxyInformation\\HttpProxyHost=proxy.example\n' \
    >"$user/config-home/ZORVA Technologies.conf"
chown -R zrtest "$user"

# 1. Qt's own options never reach the application object of the root copy.
for copy in "$setenv_copy" "$plain_copy"; do
    for option in "-platformpluginpath $user/plugins -platform evil" "--platform offscreen" "-style windows" \
        "-stylesheet $user/x.qss" "-reverse" "-qwindowgeometry 10x10" "-session x" "-plugin evdevmouse" \
        "-display :9" "-graphicssystem raster"; do
        # shellcheck disable=SC2086
        err="$(as_user timeout 30 /usr/bin/sudo -n "$copy" --elevated --updatelang $option en_US 2>&1 >/dev/null)"
        code=$?
        if [ "$code" != 0 ] && [ "$code" != 124 ] && echo "$err" | grep -q "refused option"; then
            ok "$(basename "$(dirname "$copy")"): $option refused"
        else
            bad "$(basename "$(dirname "$copy")"): $option not refused (exit $code): $err"
        fi
    done
done

# 2. Configuration folders handed over by the caller. With SETENV the user can pass
# XDG_CONFIG_DIRS/XDG_CONFIG_HOME: the install child still takes the handwriting folder from
# the root-only folder named by --system-config.
as_user /usr/bin/sudo -n XDG_CONFIG_DIRS="$user/config-dirs" XDG_CONFIG_HOME="$user/config-home" \
    "$setenv_copy" --system-config "$root_config" --install-hwr-package "$staging" "$server" >"$work/out" 2>&1
code=$?
if [ "$code" = 0 ] && [ -f "$root_hwr/resources/de_AT/de_AT-ak.res" ] && [ ! -e "$user/hwr/resources" ]; then
    ok "user XDG_CONFIG_DIRS/XDG_CONFIG_HOME ignored, root-only --system-config used"
else
    bad "install went elsewhere (exit $code): $(cat "$work/out")"
fi

# A --system-config the user can write is refused (the system default is used instead).
for copy in "$setenv_copy" "$plain_copy"; do
    as_user /usr/bin/sudo -n "$copy" --system-config "$user/config-dirs" --install-hwr-package "$staging" "$server" \
        >"$work/out" 2>&1
    code=$?
    if [ "$code" != 0 ] && grep -q "refused.*--system-config" "$work/out" && [ ! -e "$user/hwr/resources" ]; then
        ok "$(basename "$(dirname "$copy")"): user-writable --system-config refused"
    else
        bad "$(basename "$(dirname "$copy")"): user-writable --system-config used (exit $code): $(cat "$work/out")"
    fi
done

# 3. The dialog copy on a real display, started with umask 000 (sudo passes it on for these
# rules): its umask is 022, it starts no D-Bus session daemon, a proxy chosen in it is handed
# back, and the user's settings file stays as it was (tst_elevatedboundary stores a hand-back
# as the caller through the real sudo).
display=""
for n in 81 82 83 84 85 86 87 88 89; do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    display=":$n"
    break
done
# Without dbus-launch (dbus-x11) no copy could start a session bus, and the D-Bus check would
# prove nothing.
if [ -z "$display" ] || ! command -v Xvfb >/dev/null 2>&1 || ! command -v xdotool >/dev/null 2>&1 ||
    ! command -v dbus-launch >/dev/null 2>&1; then
    bad "no free display, or no Xvfb, xdotool or dbus-launch for the dialog checks (scripts/install-deps.sh)"
else
    Xvfb "$display" -ac -nolisten tcp -screen 0 800x600x24 >/dev/null 2>&1 &
    xvfb_pid=$!
    i=0
    while [ ! -e "/tmp/.X11-unix/X${display#:}" ] && [ $i -lt 100 ]; do
        sleep 0.1
        i=$((i + 1))
    done
    settings="$user/config-home/ZORVA Technologies.conf"
    before="$(cat "$settings")"
    daemons_before="$(pgrep -u 0 -x dbus-daemon | sort)"
    runuser -u zrtest -- sh -c 'umask 000; exec env -i PATH=/usr/bin:/bin HOME="$1" DISPLAY="$2" \
        XDG_CONFIG_HOME="$1/config-home" /usr/bin/sudo -n XDG_CONFIG_HOME="$1/config-home" \
        XDG_CONFIG_DIRS="$1/config-dirs" "$3" --elevated --system-config "$4" --updatelang en_US' \
        sh "$user" "$display" "$setenv_copy" "$root_config" >"$work/gui-out" 2>&1 &
    i=0
    while [ -z "$copy_pid" ] && [ $i -lt 300 ]; do
        copy_pid="$(pgrep -u 0 -f "^$setenv_copy --elevated" | head -n 1)"
        [ -z "$copy_pid" ] && sleep 0.1
        i=$((i + 1))
    done
    if [ -z "$copy_pid" ]; then
        bad "the dialog copy did not start: $(cat "$work/gui-out")"
    else
        umask_seen="$(awk '/^Umask:/ {print $2}' "/proc/$copy_pid/status")"
        [ "$umask_seen" = "0022" ] && ok "umask 000 caller: root copy runs with 0022" ||
            bad "root copy runs with umask $umask_seen"
        # Once a window is up the application object has met the session bus, if it ever will.
        if DISPLAY="$display" timeout 60 xdotool search --sync --onlyvisible --name '.' >/dev/null 2>&1; then
            daemons_after="$(pgrep -u 0 -x dbus-daemon | sort)"
            [ "$daemons_before" = "$daemons_after" ] && ok "no root D-Bus session daemon started" ||
                bad "a root dbus-daemon appeared: $daemons_after"
        else
            bad "no window of the dialog copy within 60 s: $(cat "$work/gui-out")"
        fi
        # A proxy chosen in the copy's "Connection Options..." (clicked at their places in the
        # English dialogs) comes back on its standard output when the copy ends.
        export DISPLAY="$display"
        dialog="$(xdotool search --onlyvisible --name '^Vuzorevo Rozid$' | head -n 1)"
        if [ -n "$dialog" ]; then
            xdotool mousemove --window "$dialog" 80 285 click 1
            options="$(timeout 20 xdotool search --sync --onlyvisible --name '^Connection Options$' | head -n 1)"
            if [ -n "$options" ]; then
                xdotool mousemove --window "$options" 16 65 click 1
                xdotool mousemove --window "$options" 146 96 click 1 type --delay 10 proxy.lan
                xdotool mousemove --window "$options" 249 96 click 1 key ctrl+a type --delay 10 3128
                xdotool mousemove --window "$options" 147 183 click 1
            fi
            xdotool mousemove --window "$dialog" 195 285 click 1
        fi
        unset DISPLAY
        i=0
        while kill -0 "$copy_pid" 2>/dev/null && [ $i -lt 300 ]; do
            sleep 0.1
            i=$((i + 1))
        done
        if kill -0 "$copy_pid" 2>/dev/null; then
            bad "the dialog copy did not end when its dialog was closed"
            kill "$copy_pid" 2>/dev/null
        fi
        copy_pid=""
        handed="$(sed -n 's/^zr-proxy-settings: //p' "$work/gui-out" | base64 -d 2>/dev/null)"
        if [ "$handed" = "$(printf 'HttpProxyHost=proxy.lan\nHttpProxyPort=3128')" ]; then
            ok "the proxy chosen in the root dialog is handed back on its output"
        else
            bad "no proxy handed back: $(cat "$work/gui-out")"
        fi
        daemons_after="$(pgrep -u 0 -x dbus-daemon | sort)"
        [ "$daemons_before" = "$daemons_after" ] && ok "no root D-Bus session daemon left" ||
            bad "a root dbus-daemon is left: $daemons_after"
    fi
    owner="$(stat -c %U "$settings")"
    if [ "$owner" = zrtest ] && [ "$(cat "$settings")" = "$before" ] &&
        [ -z "$(find "$user" ! -user zrtest -print)" ]; then
        ok "the user's settings file kept its owner and content"
    else
        bad "the user's folder changed: owner $owner; $(find "$user" ! -user zrtest -print)"
    fi
fi

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
