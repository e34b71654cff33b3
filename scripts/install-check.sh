#!/usr/bin/env bash
# Installs a Release build into a scratch prefix and builds the example host
# against the installed files only, once through pkg-config and once through
# find_package, then runs both with no run-time path of their own: each route
# must name the library's folder. The pkg-config host's run path must be
# <prefix>/lib itself, and both hosts must still start once the build-time
# files (lib/pkgconfig, lib/cmake, include) are removed from the prefix. The
# library reports the version the package was installed as.
# Usage: install-check.sh <release build dir>.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build/release}
prefix=$build_dir/install-check
rm -rf "$prefix"
cmake --install "$build_dir" --prefix "$prefix" >/dev/null
prefix=$(cd "$prefix" && pwd)
libdir=$(cd "$(dirname "$(find "$prefix" -name qobdb.pc)")/.." && pwd)

export PKG_CONFIG_PATH=$libdir/pkgconfig
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -o "$prefix/host-pkgconfig" examples/example_host.c \
   $(pkg-config --cflags --libs qobdb)
cmake -S examples/installed -B "$prefix/host-cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$prefix/host-cmake" >/dev/null

run_hosts() {
    for host in "$prefix/host-pkgconfig" "$prefix/host-cmake/example_host"; do
        rm -f "$prefix/check.qob" "$prefix/check.qob-wal"
        env -u LD_LIBRARY_PATH "$host" "$prefix/check.qob" >/dev/null
    done
}
run_hosts

# The library reports the version the package was installed as.
version=$(pkg-config --modversion qobdb)
rm -f "$prefix/check.qob" "$prefix/check.qob-wal"
banner=$(env -u LD_LIBRARY_PATH "$prefix/host-pkgconfig" "$prefix/check.qob" | sed -n 1p)
if [[ $banner != "qob $version: "* ]]; then
    echo "install-check: the package is version $version, the library reports '$banner'" >&2
    exit 1
fi

runpath=$(readelf -d "$prefix/host-pkgconfig" | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]$/\2/p')
if [ "$runpath" != "$libdir" ]; then
    echo "install-check: the pkg-config host's run path is '$runpath', expected '$libdir'" >&2
    exit 1
fi

rm -rf "$libdir/pkgconfig" "$libdir/cmake" "$prefix/include"
run_hosts
echo "install-check: the installed header, library, pkg-config file and CMake package build a host that runs from <prefix>/lib alone"
