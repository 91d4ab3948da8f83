#!/bin/sh
# Every ELF executable and shared object below the build folder: no empty RUNPATH/RPATH entry
# (the dynamic loader reads one as the working folder) and no relative one but $ORIGIN's.
set -u
build="$1"
checked=0
failed=0
bad_files=0
for f in $(find "$build" -type f \( -perm -u+x -o -name '*.so*' \) ! -path '*/CMakeFiles/*' 2>/dev/null); do
    [ "$(head -c 4 "$f" | od -An -c | tr -d ' ')" = "177ELF" ] || continue
    checked=$((checked + 1))
    paths="$(readelf -d "$f" 2>/dev/null | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]$/\2/p')"
    [ -z "$paths" ] && continue
    before=$failed
    for list in $paths; do
        case ":$list:" in
        *::*)
            echo "FAIL: $f has an empty search path entry: [$list]"
            failed=$((failed + 1))
            continue
            ;;
        esac
        for entry in $(echo "$list" | tr ':' ' '); do
            case "$entry" in
            /* | '$ORIGIN' | '$ORIGIN/'*) ;;
            *)
                echo "FAIL: $f has a relative search path entry: $entry"
                failed=$((failed + 1))
                ;;
            esac
        done
    done
    [ "$failed" -gt "$before" ] && bad_files=$((bad_files + 1))
done
if [ "$checked" = 0 ]; then
    echo "FAIL: no built executable found below $build"
    exit 1
fi
echo "$((checked - bad_files)) passed, $bad_files failed"
[ "$failed" = 0 ]
