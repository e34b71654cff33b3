#!/usr/bin/env bash
# Formats the hand-written C++ sources in place with the root .clang-format
# (clang-format 14 or later). The generated Cypher* grammar sources are left as
# generated; AntlrBridge.* beside them is ours and is formatted. Not part of the
# build, the tests or CI.
#   scripts/format.sh [--check] [dir...]
# Directories default to src, bench, tests and examples (those present). With
# --check, lists the files that would change and exits non-zero if there are
# any, without touching them.
set -euo pipefail
cd "$(dirname "$0")/.."
style=file:$PWD/.clang-format

check=0
if [[ ${1:-} == --check ]]; then
    check=1
    shift
fi

dirs=("$@")
if ((${#dirs[@]} == 0)); then
    for d in src bench tests examples; do
        [[ -d $d ]] && dirs+=("$d")
    done
fi

# The grammar folder's own .clang-format disables formatting there, so the
# root style is passed explicitly and the generated files are filtered out.
mapfile -d '' files < <(find "${dirs[@]}" -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' -o -name '*.cc' \) \
    ! -path 'src/parser/cypher/grammar/Cypher*' -print0 | sort -z)

if ((check)); then
    status=0
    for f in "${files[@]}"; do
        if ! clang-format --style="$style" "$f" | cmp -s - "$f"; then
            echo "$f"
            status=1
        fi
    done
    exit $status
fi
printf '%s\0' "${files[@]}" | xargs -0 -n 50 clang-format -i --style="$style"
