#!/usr/bin/env bash
# package.sh: builds the release programs and makes the Debian package from them; prints the
# package's path (build/package/pavrenta.filter_VERSION_ARCH.deb).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh >&2
scripts/build.sh release >&2
rm -rf build/package
mkdir -p build/package
(cd build/release && cpack -G DEB -B "$PWD/../package" >&2)
ls build/package/*.deb
