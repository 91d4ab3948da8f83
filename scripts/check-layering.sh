#!/bin/bash
# Fails when a module includes a header of a module it must not depend on, or names a
# project header without its module. Modules depend one way:
# common <- settings <- languages <- downloader <- updates, hwr <- app, with platform
# (event-loop bridging, elevated launching) below settings, and the product registry
# (registry, which reads the host's catalogues) between downloader and the update dialogs.
cd "$(dirname "$0")/.."
declare -A allowed=(
    [common]="common"
    [platform]="platform common"
    [settings]="settings platform common"
    [languages]="languages settings platform common"
    [registry]="registry downloader languages settings platform common"
    [downloader]="downloader languages settings platform common"
    [updates]="updates registry downloader languages settings platform common"
    [hwr]="hwr downloader languages settings platform common"
    [app]="app registry updates hwr downloader languages settings platform common"
)
status=0
for module in common platform settings languages registry downloader updates hwr app; do
    [ -d "$module" ] || continue
    for file in "$module"/*.h "$module"/*.cpp; do
        [ -f "$file" ] || continue
        while IFS= read -r included; do
            target="${included%/*}"
            ok=0
            for a in ${allowed[$module]}; do [ "$a" = "$target" ] && ok=1; done
            if [ "$ok" = 0 ]; then
                echo "$file: includes $included, but $module may not depend on $target"
                status=1
            fi
        done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\(\(common\|settings\|platform\|languages\|downloader\|updates\|hwr\|app\|registry\)\/[^"]*\)".*/\1/p' "$file")
    done
done
# Every project header is included with its module, so the module order above can be read
# off the include lines alone.
headers="$(for m in common platform settings languages registry downloader updates hwr app; do
    for h in "$m"/*.h; do [ -f "$h" ] && basename "$h"; done
done)"
while IFS= read -r line; do
    file="${line%%:*}"
    name="$(sed -n 's/.*#[[:space:]]*include[[:space:]]*"\([^"/]*\.h\)".*/\1/p' <<< "$line")"
    if [ -n "$name" ] && grep -qx "$name" <<< "$headers"; then
        echo "$file: includes \"$name\" without its module folder"
        status=1
    fi
done < <(grep -rn --include='*.h' --include='*.cpp' '#[[:space:]]*include[[:space:]]*"[^"/]*\.h"' \
    common platform settings languages registry downloader updates hwr app tests bench fuzz 2>/dev/null)
[ "$status" = 0 ] && echo "layering: every include names its module and follows the module order"
exit $status
