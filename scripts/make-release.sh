#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the release: the Windows bundle, one zip with korvex5.8_omp-32.exe, korvex5.8-32.exe,
# korvex5.8_omp-64.exe, Pelorun.exe, README.txt and the licences side by side; the Debian
# packages korvex_<version>_amd64.deb and korvex-fleet_<version>_amd64.deb; and SHA256SUMS of
# them.
#   scripts/make-release.sh [output directory]     (default: build/release)
# The output directory gets these files and nothing else: the build trees are made afresh in
# a directory of their own under TMPDIR (else /tmp), removed when the script ends. Every time
# stamp in the zip and the packages is the commit's date (SOURCE_DATE_EPOCH, which CPack
# honours in the zip, the packages' archives and their gzip headers), and the umask is 022,
# so the same commit gives the same bytes; the programs do not depend on the trees' place.
# Files of other releases in the output directory are left as they are; this release's are
# replaced.
# The 64-bit program comes from an x86-64 build, the others from an i686 build; the i686
# build's package takes in the x86-64 tree's programs (KORVEX_PACKAGE_WITH), so CPack writes
# one zip. The Debian packages come from a native build (cpack -G DEB), and lintian checks
# them. Tests are not built here; scripts/test-all.sh runs them.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
out=${1:-build/release}
# The modes in the zip and the packages are the install rules', whatever the caller's umask.
umask 022
mkdir -p "$out"
out=$(cd "$out" && pwd)
trees=$(mktemp -d "${TMPDIR:-/tmp}/korvex-release.XXXXXX")
trap 'rm -rf "$trees"' EXIT

bash scripts/install-deps.sh all

SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
export SOURCE_DATE_EPOCH
commit=$(git rev-parse --short HEAD)
if ! git diff --quiet HEAD -- 2>/dev/null; then
  echo "make-release.sh: warning: the working tree differs from $commit; the files are not" \
       "that commit's" >&2
fi
echo "Release of $commit, time stamps $(date -u -d "@$SOURCE_DATE_EPOCH" '+%Y-%m-%d %H:%M:%S UTC')"

cmake --preset mingw64 -B "$trees/mingw64" -DKORVEX_BUILD_TESTS=OFF
cmake --build "$trees/mingw64"
cmake --preset mingw32 -B "$trees/mingw32" -DKORVEX_BUILD_TESTS=OFF \
      -DKORVEX_PACKAGE_WITH="$trees/mingw64"
cmake --build "$trees/mingw32"
# CPack writes into a directory of its own, with its staging trees; only the zip leaves it.
(cd "$trees/mingw32" && cpack -G ZIP -B "$trees/zip")
zips=("$trees"/zip/korvex-*-windows.zip)
if [ ${#zips[@]} -ne 1 ] || [ ! -f "${zips[0]}" ]; then
  echo "make-release.sh: cpack made not one zip: ${zips[*]}" >&2
  exit 1
fi
zip=$out/$(basename "${zips[0]}")
mv -f "${zips[0]}" "$zip"
echo "Release bundle: ${zip#"$root"/}"
python3 - "$zip" <<'PY'
import sys, zipfile
names = zipfile.ZipFile(sys.argv[1]).namelist()
for n in names:
    print("  " + n)
wanted = ["korvex5.8_omp-32.exe", "korvex5.8-32.exe", "korvex5.8_omp-64.exe", "Pelorun.exe",
          "README.txt", "LICENSE.txt", "LICENSE-winpthreads.txt"]
missing = [w for w in wanted if not any(n.endswith("/" + w) or n == w for n in names)]
if missing:
    sys.exit("missing from the bundle: " + ", ".join(missing))
PY

cmake --preset linux -B "$trees/linux" -DKORVEX_BUILD_TESTS=OFF
cmake --build "$trees/linux"
(cd "$trees/linux" && cpack -G DEB -B "$trees/debs")
shopt -s nullglob  # korvex-fleet is made only where Open MPI is installed
made=("$trees"/debs/korvex_*_amd64.deb "$trees"/debs/korvex-fleet_*_amd64.deb)
shopt -u nullglob
[ ${#made[@]} -gt 0 ] || { echo "make-release.sh: cpack made no Debian package" >&2; exit 1; }
lintian --fail-on error,warning "${made[@]}"
debs=()
for deb in "${made[@]}"; do
  mv -f "$deb" "$out/"
  deb=$out/$(basename "$deb")
  debs+=("$deb")
  echo "Debian package: ${deb#"$root"/}"
  dpkg-deb -f "$deb" Package Version Depends Suggests | sed 's/^/  /'
done

(cd "$out" && sha256sum "$(basename "$zip")" "${debs[@]##*/}" > SHA256SUMS)
echo "Checksums: ${out#"$root"/}/SHA256SUMS"
sed 's/^/  /' "$out/SHA256SUMS"
