#!/usr/bin/env bash
# sample.sh BUILD_DIR: lays out the sample library as a program folder in BUILD_DIR/sample:
# the programs, the shipped INI file, the sample export files and work files, and an index.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
dest="$build/sample"
mkdir -p "$dest"
for exe in pavrenta.filter pavrenta.filter-cli; do
    [ -x "$build/bin/$exe" ] && cp -f "$build/bin/$exe" "$dest/"
done
if [ -d data/sample ]; then
    cp -rf data/sample/. "$dest/"
fi
[ -f data/pavrenta.filter.ini ] && [ ! -f "$dest/pavrenta.filter.ini" ] && cp data/pavrenta.filter.ini "$dest/"
# The index is made from the export files by the program's own rebuild, once.
if [ ! -f "$dest/pavrenta.filter.ttx" ] && [ -f "$dest/text.csv" ] && "$dest/pavrenta.filter-cli" --help >/dev/null 2>&1; then
    "$dest/pavrenta.filter-cli" --dir "$dest" rebuild >/dev/null || true
fi
echo "$dest"
