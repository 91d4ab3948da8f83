#!/bin/bash
# validate-metadata.sh desktop|appstream <source folder>: the desktop entry as the install writes it (below a
# prefix with a blank) passes desktop-file-validate; the software-centre metadata passes appstreamcli and names
# that entry as its launchable. Exit 77 (skipped) when the validator is not installed.
set -u
mode="$1"
source="$2"
metainfo="$source/resources/metainfo/com.zorvatech.vuzorevorozid.metainfo.xml"
T="$(mktemp -d)"
trap 'rm -rf "$T"' EXIT

case "$mode" in
desktop)
    command -v desktop-file-validate > /dev/null || { echo "desktop-file-validate not installed" >&2; exit 77; }
    entry="$T/vuzorevorozid.desktop"
    sed -e 's|@CMAKE_INSTALL_PREFIX@|/opt/ZORVA Technologies|g' -e 's|@ZR_INSTALL_APPDIR@|VuzorevoRozid|g' \
        "$source/app/vuzorevorozid.desktop.in" > "$entry"
    if grep -q '@' "$entry"; then
        echo "unreplaced placeholder: $(grep '@' "$entry")" >&2
        exit 1
    fi
    # Hints count as failures too: the validator prints nothing for a clean entry.
    out="$(desktop-file-validate "$entry" 2>&1)"
    code=$?
    [ "$code" = 0 ] && [ -z "$out" ] || { echo "$out" >&2; exit 1; }
    ;;
appstream)
    command -v appstreamcli > /dev/null || { echo "appstreamcli not installed" >&2; exit 77; }
    appstreamcli validate --no-net "$metainfo" || exit 1
    id="$(sed -n 's|.*<id>\(.*\)</id>.*|\1|p' "$metainfo")"
    [ "$(basename "$metainfo")" = "$id.metainfo.xml" ] || { echo "file name does not match the id $id" >&2; exit 1; }
    grep -q '<launchable type="desktop-id">vuzorevorozid.desktop</launchable>' "$metainfo" ||
        { echo "the launchable is not the installed desktop entry" >&2; exit 1; }
    grep -q '<screenshot' "$metainfo" || { echo "no screenshot" >&2; exit 1; }
    for action in "Update Languages" "Update Handwriting"; do
        grep -q "$action" "$metainfo" || { echo "the action \"$action\" is not described" >&2; exit 1; }
        grep -qx "Name=$action" "$source/app/vuzorevorozid.desktop.in" ||
            { echo "the desktop entry has no action \"$action\"" >&2; exit 1; }
    done
    ;;
*)
    echo "usage: $0 desktop|appstream <source folder>" >&2
    exit 2
    ;;
esac
