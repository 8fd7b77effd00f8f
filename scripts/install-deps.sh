#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages the builds and tests need, when they are missing.
#   scripts/install-deps.sh native   compilers and tools for the native build and its tests,
#                                    the Debian packages' tools (dpkg-shlibdeps, lintian, man,
#                                    debootstrap for the fresh root they are installed in)
#                                    and the format and lint checks' (clang-format,
#                                    clang-tidy, black, flake8, shellcheck)
#   scripts/install-deps.sh all      also MinGW-w64, Wine (with 32-bit support) and Xvfb
#   scripts/install-deps.sh bench    also the benchmark peers and the plotting library
# Runs apt-get as root, or through sudo.
set -euo pipefail

what=${1:-all}
native=(cmake ninja-build g++ g++-multilib googletest python3 clang libclang-rt-14-dev
        nlohmann-json3-dev python3-matplotlib python3-scipy openmpi-bin libopenmpi-dev
        dpkg-dev lintian man-db debootstrap clang-format clang-tidy black flake8 shellcheck)
windows=(g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64
         mingw-w64-tools wine wine32:i386 wine64 xvfb xdotool imagemagick x11-apps zip)
bench=(mbw sysbench python3-matplotlib)

case "$what" in
  native) wanted=("${native[@]}") ;;
  all) wanted=("${native[@]}" "${windows[@]}") ;;
  bench) wanted=("${native[@]}" "${bench[@]}") ;;
  *) echo "usage: $0 native|all|bench" >&2; exit 2 ;;
esac

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
for pkg in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
if printf '%s\n' "${missing[@]}" | grep -q ':i386$'; then
  as_root dpkg --add-architecture i386
fi
# Another install on the machine may hold dpkg's lock: wait for it rather than fail.
lock_wait=(-o DPkg::Lock::Timeout=900)
as_root apt-get "${lock_wait[@]}" update -q
as_root env DEBIAN_FRONTEND=noninteractive apt-get "${lock_wait[@]}" install -y -q "${missing[@]}"
