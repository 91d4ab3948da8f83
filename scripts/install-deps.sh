#!/bin/sh
# Installs the Debian 12 packages the build, the tests and the demo need (when missing).
set -e
PACKAGES="cmake g++ make pkg-config qt6-base-dev libtinyxml-dev libboost-dev libboost-thread-dev libzip-dev
libicu-dev libarchive-dev zip tar nginx tinyproxy openssl xvfb xdotool imagemagick curl wget time sudo valgrind
clang libclang-rt-14-dev apache2 lighttpd dpkg-dev file procps gpgv gnupg libssl-dev desktop-file-utils appstream
dbus-x11"
missing=""
for p in $PACKAGES; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
SUDO=""
[ "$(id -u)" != 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
# nginx must not start a system-wide server on installation; tests start their own.
made_policy=""
if [ ! -e /usr/sbin/policy-rc.d ]; then
    $SUDO sh -c 'printf "#!/bin/sh\nexit 101\n" > /usr/sbin/policy-rc.d && chmod +x /usr/sbin/policy-rc.d'
    made_policy=1
fi
$SUDO apt-get install -y -qq --no-install-recommends $missing
[ -n "$made_policy" ] && $SUDO rm -f /usr/sbin/policy-rc.d
exit 0
