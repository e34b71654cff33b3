#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those that are missing.
# Idempotent: when everything is present it runs no apt command at all.
set -euo pipefail

packages=(cmake g++ ninja-build zlib1g-dev libgtest-dev libgmock-dev libbenchmark-dev
          ccache lld libantlr4-runtime-dev libsqlite3-dev libpcre2-dev pkg-config)

missing_packages() {
    missing=()
    for p in "${packages[@]}"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$p")
        fi
    done
}

missing_packages
if ((${#missing[@]} == 0)); then
    exit 0
fi

if [[ $(id -u) -ne 0 ]]; then
    echo "setup: installing ${missing[*]}"
    echo "setup: root is needed to install packages" >&2
    exit 1
fi
# Set-ups started together (a build and a test run on a fresh machine) take
# turns; the later one then finds what the first installed. The package
# manager's own locks, held by anything else, are waited for too.
exec 9>/var/lock/qobdb-setup.lock
flock 9
missing_packages
if ((${#missing[@]} == 0)); then
    exit 0
fi
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
wait_for_locks=(-o DPkg::Lock::Timeout=600)
apt-get "${wait_for_locks[@]}" update -qq
apt-get "${wait_for_locks[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
