#!/bin/bash
# The install rules and the Debian package, checked from outside as an administrator sees them.
#   package-test.sh prefix <build folder> <source folder> <cmake> <cpack> <version>
#       `cmake --install` staged through DESTDIR: every file lands below the prefix given, the
#       desktop entry starts the program installed there, the program finds the maker's libraries.
#   package-test.sh deb <the same arguments>
#       cpack -G DEB, dpkg -i into a fresh root (never the real one), the file list, the control
#       fields, then the installed program started offscreen on a throwaway installation.
# Needs dpkg-dev (dpkg-shlibdeps) and binutils; scripts/install-deps.sh installs them.
set -u
MODE="$1"
BUILD="$2"
SOURCE="$3"
CMAKE="$4"
CPACK="$5"
VERSION="$6"
PACKAGE=vuzorevorozid
PREFIX="/opt/ZORVA Technologies"
APPDIR=VuzorevoRozid

T="$(mktemp -d)"
trap 'rm -rf "$T"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
check_file() { [ -f "$1" ] || fail "missing $1"; }

# check_entry <desktop file> <program path>: the entry and its two update actions start <program path>.
check_entry() {
    local entry="$1" program="$2"
    check_file "$entry"
    [ -f "$entry" ] || return
    grep -qx '\[Desktop Entry\]' "$entry" || fail "$entry: no [Desktop Entry] group"
    grep -qx "Exec=\"$program\"" "$entry" || fail "$entry: Exec does not start \"$program\": $(grep '^Exec=' "$entry")"
    grep -qx 'Icon=vuzorevorozid' "$entry" || fail "$entry: Icon is not the installed vuzorevorozid icon"
    grep -qx 'Actions=UpdateLanguages;UpdateHandwriting;' "$entry" || fail "$entry: the update actions are not listed"
    local action option
    for action in UpdateLanguages:--updatelang UpdateHandwriting:--updatehwr; do
        option="${action#*:}"
        action="${action%%:*}"
        # The lines of the action's group, up to the next group.
        awk -v group="[Desktop Action $action]" '$0 == group { on = 1; next } /^\[/ { on = 0 } on' "$entry" \
            > "$T/action"
        grep -q '^Name=.' "$T/action" || fail "$entry: action $action has no Name"
        grep -qx "Exec=\"$program\" $option" "$T/action" || fail "$entry: action $action does not run $option"
    done
}

# check_metainfo <file>: the software-centre metadata is there and valid (when the validator is installed).
METAINFO=com.zorvatech.vuzorevorozid.metainfo.xml
check_metainfo() {
    check_file "$1"
    [ -f "$1" ] && command -v appstreamcli > /dev/null || return 0
    appstreamcli validate --no-net "$1" > "$T/appstream.log" 2>&1 || fail "$1: $(cat "$T/appstream.log")"
}

# check_program_files <root of the tool's folder>
check_program_files() {
    local tool="$1" code
    [ -x "$tool/bin/VuzorevoRozid" ] || fail "missing program $tool/bin/VuzorevoRozid"
    check_file "$tool/Languages/languages.xml"
    for code in de_DE fr_FR ar_SA; do
        check_file "$tool/Languages/$code.xml"
        check_file "$tool/Languages/$code/VuzorevoRozid.strings"
    done
    # The maker's shared libraries sit in <prefix>/common/lib.
    if [ -x "$tool/bin/VuzorevoRozid" ]; then
        readelf -d "$tool/bin/VuzorevoRozid" | grep -E 'R(UN)?PATH' | grep -qF "[\$ORIGIN/../../common/lib]" ||
            fail "run-time path of the installed program is not \$ORIGIN/../../common/lib"
    fi
}

check_prefix_install() {
    # DESTDIR keeps even a faulty rule away from the real system: whatever escapes the prefix lands in the stage.
    local prefix="/opt/Test Prefix" stage="$T/stage"
    if ! DESTDIR="$stage" "$CMAKE" --install "$BUILD" --prefix "$prefix" > "$T/install.log" 2>&1; then
        cat "$T/install.log" >&2
        fail "cmake --install failed"
        return
    fi
    local outside
    outside="$(find "$stage" -mindepth 1 ! -type d | grep -vF "$stage$prefix/" || true)"
    [ -z "$outside" ] || fail "written outside the prefix: $outside"
    check_program_files "$stage$prefix/$APPDIR"
    check_entry "$stage$prefix/share/applications/vuzorevorozid.desktop" "$prefix/$APPDIR/bin/VuzorevoRozid"
    check_file "$stage$prefix/share/icons/hicolor/32x32/apps/vuzorevorozid.png"
    check_metainfo "$stage$prefix/share/metainfo/$METAINFO"
    check_file "$stage$prefix/share/polkit-1/actions/com.zorva.vuzorevorozid.update.policy"
}

check_package() {
    command -v dpkg-shlibdeps > /dev/null || {
        echo "dpkg-shlibdeps not found: install dpkg-dev (scripts/install-deps.sh)" >&2
        exit 1
    }
    # -B: the staging and the package in the throwaway folder, nothing left in the build folder but the
    # install manifests.
    if ! (cd "$BUILD" && "$CPACK" -G DEB -B "$T/cpack") > "$T/cpack.log" 2>&1; then
        cat "$T/cpack.log" >&2
        fail "cpack -G DEB failed"
        return
    fi
    local deb
    deb="$(ls "$T/cpack/"*.deb 2> /dev/null)"
    if [ "$(echo "$deb" | wc -l)" != 1 ] || [ ! -f "$deb" ]; then
        fail "expected one .deb, got: $deb"
        return
    fi
    [ "$(basename "$deb")" = "${PACKAGE}_${VERSION}_$(dpkg --print-architecture).deb" ] ||
        fail "package file name $(basename "$deb")"

    # A fresh root with an empty dpkg database; --force-depends because the root has no libraries.
    local root="$T/root" force=(--force-depends)
    mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
    : > "$root/var/lib/dpkg/status"
    : > "$root/var/lib/dpkg/available"
    [ "$(id -u)" = 0 ] || force+=(--force-not-root)
    # dpkg looks for ldconfig and start-stop-daemon on PATH.
    if ! PATH="$PATH:/usr/sbin:/sbin" dpkg --root="$root" --log=/dev/null "${force[@]}" -i "$deb" > "$T/dpkg.log" 2>&1; then
        cat "$T/dpkg.log" >&2
        fail "dpkg -i into a fresh root failed"
        return
    fi
    dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Status}\n' "$PACKAGE" | grep -qx 'install ok installed' ||
        fail "$PACKAGE is not installed in the fresh root"
    # The files match the package's checksums.
    if ! dpkg --root="$root" -V "$PACKAGE" > "$T/verify.log" 2>&1 || [ -s "$T/verify.log" ]; then
        fail "dpkg -V: $(cat "$T/verify.log")"
    fi

    field() { dpkg-query --admindir="$root/var/lib/dpkg" -W -f="\${$1}" "$PACKAGE"; }
    [ "$(field Version)" = "$VERSION" ] || fail "Version $(field Version), expected $VERSION"
    [ -n "$(field Maintainer)" ] || fail "no Maintainer"
    [ "$(field Section)" = utils ] || fail "Section $(field Section)"
    [ -n "$(field Description)" ] || fail "no Description"
    # Dependencies from the linked libraries: Qt's widgets among them, and each one a package this
    # machine, which built and runs the program, has installed.
    local depends dependency
    depends="$(field Depends)"
    echo "$depends" | grep -q 'libqt6widgets6' || fail "Depends lacks Qt's widgets library: $depends"
    for dependency in $(echo "$depends" | tr ',|' '\n' | sed 's/(.*//; s/:.*//' | tr -d ' '); do
        dpkg-query -W -f='${Status}\n' "$dependency" 2> /dev/null | grep -q 'ok installed' ||
            fail "Depends names $dependency, which is not installed here"
    done

    # What dpkg installed, and nothing else: the program below the prefix, the menu files for the desktop.
    dpkg --root="$root" -L "$PACKAGE" > "$T/list"
    local path
    local action=/usr/share/polkit-1/actions/com.zorva.vuzorevorozid.update.policy
    for path in "$PREFIX/$APPDIR/bin/VuzorevoRozid" "$PREFIX/$APPDIR/Languages/languages.xml" \
        /usr/share/applications/vuzorevorozid.desktop /usr/share/icons/hicolor/32x32/apps/vuzorevorozid.png \
        "/usr/share/metainfo/$METAINFO" "$action"; do
        grep -qxF "$path" "$T/list" || fail "dpkg -L lacks $path"
    done
    while IFS= read -r path; do
        case "$path" in
        /opt | /usr | /usr/share | /usr/share/applications | /usr/share/icons | /usr/share/icons/hicolor | \
            /usr/share/icons/hicolor/32x32 | /usr/share/icons/hicolor/32x32/apps | "$PREFIX" | "$PREFIX/$APPDIR" | \
            "$PREFIX/$APPDIR"/* | /usr/share/applications/vuzorevorozid.desktop | \
            /usr/share/icons/hicolor/32x32/apps/vuzorevorozid.png | /usr/share/metainfo | \
            "/usr/share/metainfo/$METAINFO" | /usr/share/polkit-1 | /usr/share/polkit-1/actions | "$action") ;;
        *) fail "unexpected path in the package: $path" ;;
        esac
    done < "$T/list"
    check_program_files "$root$PREFIX/$APPDIR"
    check_entry "$root/usr/share/applications/vuzorevorozid.desktop" "$PREFIX/$APPDIR/bin/VuzorevoRozid"
    check_metainfo "$root/usr/share/metainfo/$METAINFO"
    # The polkit action names the installed program (tst_polkitaction reads it as XML).
    grep -qF ">$PREFIX/$APPDIR/bin/VuzorevoRozid</annotate>" "$root$action" ||
        fail "$action does not name $PREFIX/$APPDIR/bin/VuzorevoRozid"
    [ "$failures" = 0 ] || return

    # The installed program on a throwaway installation of the maker's products, offscreen; it quits once
    # its dialog has painted, so a clean start ends with 0 well before the timeout.
    local demo="$T/demo"
    sh "$SOURCE/scripts/demo-install.sh" "$demo" "$root$PREFIX/$APPDIR" > /dev/null || {
        fail "demo installation failed"
        return
    }
    mkdir -m 700 "$demo/runtime"
    local code=0
    env -i PATH="$PATH" LANG=C.UTF-8 ${ASAN_OPTIONS:+ASAN_OPTIONS="$ASAN_OPTIONS"} \
        ${UBSAN_OPTIONS:+UBSAN_OPTIONS="$UBSAN_OPTIONS"} HOME="$demo/home" XDG_CONFIG_HOME="$demo/home/.config" \
        XDG_CONFIG_DIRS="$demo/etc-xdg" XDG_RUNTIME_DIR="$demo/runtime" TMPDIR="$demo/tmp" \
        QT_QPA_PLATFORM=offscreen ZR_BENCH_EXIT_AFTER_PAINT=1 \
        timeout 60 "$root$PREFIX/$APPDIR/bin/VuzorevoRozid" > "$T/run.log" 2>&1 || code=$?
    [ "$code" = 0 ] || fail "the installed program ended with $code (124: still running after 60 s)"
    # The tool's own warnings carry its logging categories.
    if grep -q '^zr\.' "$T/run.log"; then
        fail "the installed program warned"
    fi
    [ "$failures" = 0 ] || cat "$T/run.log" >&2
}

case "$MODE" in
prefix) check_prefix_install ;;
deb) check_package ;;
*)
    echo "usage: $0 prefix|deb <build folder> <source folder> <cmake> <cpack> <version>" >&2
    exit 2
    ;;
esac
if [ "$failures" != 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "all checks passed"
