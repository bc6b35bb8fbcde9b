#!/usr/bin/env bash
# sample.sh BUILD_DIR: lays out the sample library as a program folder in BUILD_DIR/sample:
# the programs, the shipped INI file, the sample export files and work files, and an index.
# The marker file "portable" keeps the programs in this folder, as on a stick.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
dest="$build/sample"
mkdir -p "$dest"
for exe in pavrenta.filter pavrenta.filter-cli; do
    [ -x "$build/bin/$exe" ] && cp -f "$build/bin/$exe" "$dest/"
done
touch "$dest/portable"
if [ -d data/sample ]; then
    cp -rf data/sample/. "$dest/"
fi
[ -f data/pavrenta.filter.ini ] && [ ! -f "$dest/pavrenta.filter.ini" ] && cp data/pavrenta.filter.ini "$dest/"
# The index is made from the export files by the program's own rebuild, once: by the
# command-line program when it has the command, else by the small tool that runs the same core.
if [ ! -f "$dest/pavrenta.filter.ttx" ] && [ -f "$dest/text.csv" ]; then
    if [ -x "$dest/pavrenta.filter-cli" ] && "$dest/pavrenta.filter-cli" --help 2>&1 | grep -qw rebuild; then
        "$dest/pavrenta.filter-cli" --dir "$dest" rebuild >/dev/null || true
    elif [ -x "$build/bin/rebuild_folder" ]; then
        "$build/bin/rebuild_folder" "$dest" >/dev/null 2>&1 || true
    fi
fi
echo "$dest"
