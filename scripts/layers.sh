#!/usr/bin/env bash
# Prints the include graph of src/ between its folders and fails when an arrow points from
# a lower layer to a higher one, or sideways between two folders of one layer (a screen
# never includes another screen). Also fails when the Qt-free layers include Qt. Reads
# #include "..." lines of the sources and headers and the custom widgets' headers of the
# designer forms. Run from anywhere: scripts/layers.sh (ctest runs it as the test "layers").
set -euo pipefail
cd "$(dirname "$0")/../src"

# The layers, top first; folders on one line form one layer.
layers=(
    "shell"
    "journal_view config_view"
    "screen_common"
    "report"
    "archive port_doctor"
    "model"
    "link"
)
# Plain C++ and POSIX: no Qt header of any kind.
qt_free="archive port_doctor model link"

declare -A rank
for ((i = 0; i < ${#layers[@]}; i++)); do
    for folder in ${layers[i]}; do
        rank[$folder]=$((${#layers[@]} - i))
    done
done

status=0
for dir in */; do
    folder=${dir%/}
    if [[ -z ${rank[$folder]:-} ]]; then
        echo "layers: src/$folder has no layer: add it to the list in scripts/layers.sh" >&2
        status=1
    fi
done

# One line per include: "from to file:line text", where `to` is the folder the included
# file lies in (a name without a folder is the including file's own folder).
includes() {
    grep -rnE '^\s*#\s*include\s*"[^"]+"' --include='*.h' --include='*.cpp' . |
        sed -E 's|^\./([^/]+)/([^:]+):([0-9]+):.*#\s*include\s*"([^"]+)".*|\1 \4 \1/\2:\3|'
    grep -rnE '<header[^>]*>[^<]+</header>' --include='*.ui' . |
        sed -E 's|^\./([^/]+)/([^:]+):([0-9]+):.*<header[^>]*>([^<]+)</header>.*|\1 \4 \1/\2:\3|'
}

declare -A arrows
while read -r from included where; do
    path=$included
    case $included in
    ../*) path=${included#../} ;;
    */*) ;;
    *) [[ -e $from/$included ]] && path=$from/$included ;;
    esac
    to=${path%%/*}
    [[ $path == */* && -d $to && -e $path ]] || continue # generated, or outside src/
    [[ $to == "$from" ]] && continue
    arrows["$from $to"]=$((${arrows["$from $to"]:-0} + 1))
    if [[ -n ${rank[$from]:-} && -n ${rank[$to]:-} ]] && ((rank[$from] <= rank[$to])); then
        echo "layers: src/$where includes \"$included\": src/$from may not include src/$to" >&2
        status=1
    fi
done < <(includes)

for folder in $qt_free; do
    if found=$(grep -rnE '^\s*#\s*include\s*<Q' --include='*.h' --include='*.cpp' "$folder"); then
        echo "layers: src/$folder is Qt-free, but:" >&2
        echo "$found" | sed 's/^/    src\//' >&2
        status=1
    fi
done

echo "Layers of src/, top first (an arrow points only to a lower layer):"
for ((i = 0; i < ${#layers[@]}; i++)); do
    echo "  $((${#layers[@]} - i)) ${layers[i]}"
done
echo "Include graph of src/ (folder -> folder: includes):"
for ((i = 0; i < ${#layers[@]}; i++)); do
    for from in ${layers[i]}; do
        line=""
        for ((j = 0; j < ${#layers[@]}; j++)); do
            for to in ${layers[j]}; do
                count=${arrows["$from $to"]:-}
                [[ -n $count ]] && line+="${line:+, }$to ($count)"
            done
        done
        echo "  $from -> ${line:-(nothing)}"
    done
done
if ((status == 0)); then
    echo "No arrow from a lower layer to a higher one."
else
    echo "layers: the rule is broken (see above)" >&2
fi
exit $status
