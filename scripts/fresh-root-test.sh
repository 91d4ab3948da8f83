#!/bin/sh
# Runs the README's commands as a newcomer would: in a brand-new minimal Debian 12 root
# (debootstrap --variant=minbase), on a fresh clone of this checkout's HEAD. First the test
# command (scripts/test.sh), then the run command (scripts/run.sh, offscreen, quitting after
# its first paint). Catches a package that the development machines happen to have and a
# fresh system lacks. Slow (it installs and builds everything): not part of CI.
#
# Usage (as root): scripts/fresh-root-test.sh [test|run|both] [-- extra arguments for scripts/test.sh]
#   ZR_FRESH_CACHE   folder of the cached root tarball (default /var/cache/zr-fresh-root)
#   ZR_FRESH_MIRROR  Debian mirror (default http://deb.debian.org/debian)
#   ZR_FRESH_KEEP=1  keep the root afterwards (its path is printed)
set -eu
[ "$(id -u)" = 0 ] || { echo "run as root (debootstrap, chroot and mounts need it)" >&2; exit 1; }
what="${1:-both}"
case "$what" in test|run|both) ;; *) echo "usage: $0 [test|run|both]" >&2; exit 2 ;; esac
[ $# -gt 0 ] && shift
[ "${1:-}" = "--" ] && shift

src="$(cd "$(dirname "$0")/.." && pwd)"
cache="${ZR_FRESH_CACHE:-/var/cache/zr-fresh-root}"
mirror="${ZR_FRESH_MIRROR:-http://deb.debian.org/debian}"
tarball="$cache/bookworm-minbase.tar"

if ! command -v debootstrap >/dev/null 2>&1; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap >/dev/null
fi

# The root is made once and kept as a tarball: later runs start from the same fresh state.
if [ ! -s "$tarball" ]; then
    mkdir -p "$cache"
    stage="$(mktemp -d "$cache/stage.XXXXXX")"
    echo "== debootstrap minbase bookworm (once, cached in $tarball)"
    debootstrap --variant=minbase bookworm "$stage" "$mirror" >"$cache/debootstrap.log" 2>&1 ||
        { tail -20 "$cache/debootstrap.log" >&2; rm -rf "$stage"; exit 1; }
    tar -C "$stage" -cf "$tarball.new" .
    mv "$tarball.new" "$tarball"
    rm -rf "$stage"
fi

root="$(mktemp -d /var/tmp/zr-fresh-root.XXXXXX)"
mounted=""
cleanup() {
    for m in $mounted; do umount -l "$root$m" 2>/dev/null || true; done
    # Servers a test left behind inside the root keep nothing mounted once it is unmounted.
    if [ "${ZR_FRESH_KEEP:-0}" = 1 ]; then
        echo "root kept in $root"
    else
        rm -rf "$root"
    fi
}
trap cleanup EXIT INT TERM

tar -C "$root" -xf "$tarball"
# mktemp made the folder 0700, and it is the new root's "/": ordinary accounts must get through.
chmod 0755 "$root"
for m in /proc /sys /dev /dev/pts; do
    mkdir -p "$root$m"
    case "$m" in
    /proc) mount -t proc proc "$root$m" ;;
    /sys) mount -t sysfs sysfs "$root$m" ;;
    /dev/pts) mount -t devpts -o newinstance,ptmxmode=0666 devpts "$root$m" ;;
    *) mount --bind "$m" "$root$m" ;;
    esac
    mounted="$m $mounted"
done
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
printf 'deb %s bookworm main\ndeb %s bookworm-updates main\n' "$mirror" "$mirror" >"$root/etc/apt/sources.list"

# A clean clone, as CI makes: what is not committed is not tested.
git clone -q "$src" "$root/src/vuzorevorozid"
echo "== clone of $(git -C "$src" rev-parse --short HEAD) in $root/src/vuzorevorozid"

in_root() {
    chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        LANG=C.UTF-8 TERM=dumb /bin/sh -c "cd /src/vuzorevorozid && $1"
}

# Runs one of the README's commands in the root; the first failure decides the exit code.
status=0
step() {
    echo "== the README's $1 command: $2"
    start=$(date +%s)
    code=0
    in_root "$2" || code=$?
    echo "== $1 command: exit $code after $(($(date +%s) - start)) s"
    [ "$status" = 0 ] && status=$code
    return 0
}
[ "$what" != run ] && step test "scripts/test.sh $*"
# Offscreen, quitting after its first paint; the guard time covers its own build.
[ "$what" != test ] && step run "QT_QPA_PLATFORM=offscreen ZR_BENCH_EXIT_AFTER_PAINT=1 timeout 3600 scripts/run.sh en_US"
exit "$status"
