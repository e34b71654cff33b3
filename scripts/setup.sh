#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those that are missing.
# Idempotent: when everything is present it runs no apt command at all.
set -euo pipefail

packages=(cmake g++ ninja-build zlib1g-dev libgtest-dev libgmock-dev libbenchmark-dev
          ccache lld libantlr4-runtime-dev libsqlite3-dev libpcre2-dev pkg-config)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

if ((${#missing[@]} == 0)); then
    exit 0
fi

echo "setup: installing ${missing[*]}"
if [[ $(id -u) -ne 0 ]]; then
    echo "setup: root is needed to install packages" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
