#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the release: the Windows bundle, one zip with korvex5.8_omp-32.exe, korvex5.8-32.exe,
# korvex5.8_omp-64.exe, Pelorun.exe, README.txt and the licences side by side; the Debian packages
# korvex_<version>_amd64.deb and korvex-fleet_<version>_amd64.deb; and SHA256SUMS of them.
#   scripts/make-release.sh [output directory]     (default: build/release)
# The 64-bit program comes from an x86-64 build, the others from an i686 build; the i686
# build's package takes in the x86-64 tree's programs (KORVEX_PACKAGE_WITH), so CPack writes
# one zip. The Debian packages come from a native build (cpack -G DEB), and lintian checks
# them. Tests are not built here; scripts/test-all.sh runs them.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
out=${1:-build/release}
mkdir -p "$out"
out=$(cd "$out" && pwd)

bash scripts/install-deps.sh all

cmake --preset mingw64 -B "$out/mingw64" -DKORVEX_BUILD_TESTS=OFF
cmake --build "$out/mingw64"
cmake --preset mingw32 -B "$out/mingw32" -DKORVEX_BUILD_TESTS=OFF \
      -DKORVEX_PACKAGE_WITH="$out/mingw64"
cmake --build "$out/mingw32"
(cd "$out/mingw32" && cpack -G ZIP -B "$out")

zip=$(ls "$out"/korvex-*-windows.zip)
echo "Release bundle: ${zip#"$root"/}"
python3 - "$zip" <<'PY'
import sys, zipfile
names = zipfile.ZipFile(sys.argv[1]).namelist()
for n in names:
    print("  " + n)
wanted = ["korvex5.8_omp-32.exe", "korvex5.8-32.exe", "korvex5.8_omp-64.exe", "README.txt",
          "LICENSE.txt", "LICENSE-winpthreads.txt"]
missing = [w for w in wanted if not any(n.endswith("/" + w) or n == w for n in names)]
if missing:
    sys.exit("missing from the bundle: " + ", ".join(missing))
PY

cmake --preset linux -B "$out/linux" -DKORVEX_BUILD_TESTS=OFF
cmake --build "$out/linux"
rm -f "$out"/korvex_*_amd64.deb "$out"/korvex-fleet_*_amd64.deb
(cd "$out/linux" && cpack -G DEB -B "$out")
shopt -s nullglob  # korvex-fleet is made only where Open MPI is installed
debs=("$out"/korvex_*_amd64.deb "$out"/korvex-fleet_*_amd64.deb)
shopt -u nullglob
[ ${#debs[@]} -gt 0 ] || { echo "make-release.sh: cpack made no Debian package" >&2; exit 1; }
lintian --fail-on error,warning "${debs[@]}"
for deb in "${debs[@]}"; do
  echo "Debian package: ${deb#"$root"/}"
  dpkg-deb -f "$deb" Package Version Depends Recommends | sed 's/^/  /'
done

(cd "$out" && sha256sum "$(basename "$zip")" "${debs[@]##*/}" > SHA256SUMS)
echo "Checksums: ${out#"$root"/}/SHA256SUMS"
sed 's/^/  /' "$out/SHA256SUMS"
