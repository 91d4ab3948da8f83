#!/bin/sh
# Run as root by scripts/test.sh: lets the ordinary test account "zrtest" run, as root through
# the real sudo and asking for its password every time, one probe program and the tool as built
# in this source tree (build-ci and build-asan). The password is new on every run and readable
# by zrtest alone. No rule here carries SETENV: the tool passes no variables through sudo.
set -e
[ "$(id -u)" = 0 ] || exit 0
id zrtest >/dev/null 2>&1 || exit 0
command -v visudo >/dev/null 2>&1 || exit 0
here="$(cd "$(dirname "$0")" && pwd)"
source_dir="$(cd "$here/../.." && pwd)"
dir=/usr/local/libexec/zr-tests
install -d -m 0755 -o root -g root "$dir"
install -m 0755 -o root -g root "$here/elevation-probe.sh" "$dir/elevation-probe"

password="$(head -c 24 /dev/urandom | base64 | tr -d '/+=')"
echo "zrtest:$password" | chpasswd
rm -f "$dir/zrtest-password"
(umask 077 && printf '%s\n' "$password" >"$dir/zrtest-password")
chown zrtest "$dir/zrtest-password"
chmod 0400 "$dir/zrtest-password"

# A path as one sudoers word: backslash before the characters sudoers gives a meaning.
sudoers_word() {
    printf '%s' "$1" | sed 's/[\\ ,:=!#"()]/\\&/g'
}
tool_ci="$(sudoers_word "$source_dir/build-ci/bin/VuzorevoRozid")"
tool_asan="$(sudoers_word "$source_dir/build-asan/bin/VuzorevoRozid")"

rule="$(mktemp)"
cat >"$rule" <<RULE
# Written by tests/platform/setup-sudo-test.sh for the elevated-launch tests.
Defaults:zrtest timestamp_timeout=0, passwd_tries=3
zrtest ALL=(root) $dir/elevation-probe, $tool_ci, $tool_asan
RULE
visudo -cf "$rule" >/dev/null
install -m 0440 -o root -g root "$rule" /etc/sudoers.d/zr-tests
rm -f "$rule"

# Boundary tests: zrtest may run root-owned copies of the tool (installed by the ctest fixture
# tests/app/install-boundary-copies.sh) without a password, once with SETENV and once without,
# as an administrator who lets users update languages would set it up. sudo passes the
# caller's umask through for them, so the tool's own umask is what the tests see. A probe that
# prints what such a copy hands back tests the caller's side of the proxy hand-back.
boundary=/usr/local/libexec/zr-tests/boundary
install -d -m 0755 -o root -g root "$boundary"
install -m 0755 -o root -g root "$here/../app/handback-probe.sh" "$boundary/handback-probe"
rule="$(mktemp)"
cat >"$rule" <<RULE
# Written by tests/platform/setup-sudo-test.sh for the elevated-boundary tests.
Defaults!$boundary/setenv/VuzorevoRozid, $boundary/plain/VuzorevoRozid umask=0777
zrtest ALL=(root) NOPASSWD:SETENV: $boundary/setenv/VuzorevoRozid
zrtest ALL=(root) NOPASSWD: $boundary/plain/VuzorevoRozid
zrtest ALL=(root) NOPASSWD:SETENV: $boundary/handback-probe
RULE
visudo -cf "$rule" >/dev/null
install -m 0440 -o root -g root "$rule" /etc/sudoers.d/zr-tests-boundary
rm -f "$rule"
