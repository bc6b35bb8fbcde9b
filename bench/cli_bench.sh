#!/usr/bin/env bash
# cli_bench.sh [BIN_DIR] [WORK_DIR]: the command-line program as a whole process against its
# peers, side by side with hyperfine (medians, warm page cache), on a made-up catalogue of a
# million works and on the sample library:
#   count                 its peak memory against the index file's size, and its time against
#                         cat of the index (all cores, and one core with taskset)
#   list --sort KEY       against GNU sort of the same lines (LC_ALL=C and the bg_BG locale)
#   list --sort KEY --limit 10   against count
#   rebuild               against sqlite3 .import of the same export files
#   count of the sample   against sqlite3 :memory: 'select 1'
# BIN_DIR defaults to build/release/bin; WORK_DIR (kept between runs) to /tmp/pf-cli-bench.
set -euo pipefail
bin=$(readlink -f "${1:-build/release/bin}")
work=${2:-/tmp/pf-cli-bench}
here=$(cd "$(dirname "$0")/.." && pwd)
cli="$bin/pavrenta.filter-cli"
for tool in hyperfine sqlite3 taskset; do
    command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 1; }
done
lib="$work/lib1m"
if [ ! -f "$lib/pavrenta.filter.ttx" ]; then
    mkdir -p "$lib"
    "$bin/gen_library" --works 1000000 --out "$lib"
    cp "$here/data/pavrenta.filter.ini" "$lib/"
    "$cli" --dir "$lib" rebuild >/dev/null
fi
sample="$work/sample"
if [ ! -f "$sample/pavrenta.filter.ttx" ]; then
    mkdir -p "$sample"
    cp -r "$here/data/sample/." "$sample/"
    cp "$here/data/pavrenta.filter.ini" "$sample/"
    "$cli" --dir "$sample" rebuild >/dev/null
fi
index="$lib/pavrenta.filter.ttx"
median() { # json file, command index -> median in ms
    python3 -c "import json,sys; r=json.load(open(sys.argv[1]))['results'][int(sys.argv[2])]; print('%.1f' % (1000*r['median']))" "$1" "$2"
}
compare() { # label, peer command, our command
    local json="$work/last.json"
    hyperfine -N -w 3 -r "${runs:-10}" --export-json "$json" "$2" "$3" >/dev/null 2>&1
    local peer ours
    peer=$(median "$json" 0)
    ours=$(median "$json" 1)
    python3 -c "import sys; print('%-40s peer %8s ms  ours %8s ms  ratio %.2f' % (sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[3]) / float(sys.argv[2])))" "$1" "$peer" "$ours"
}

# The table in memory: the peak of a count process, against the index file.
peak=$( { /usr/bin/time -f %M "$cli" --dir "$lib" count >/dev/null; } 2>&1 | tail -n 1)
python3 -c "import sys; print('count peak memory %.0f MB, %.2f times the index file' % (int(sys.argv[1]) / 1024, int(sys.argv[1]) * 1024 / int(sys.argv[2])))" "$peak" "$(stat -c %s "$index")"

compare "count, 1M (against cat)" "cat $index" "$cli --dir $lib count"
compare "count, 1M, one core (against cat)" "taskset -c 0 cat $index" "taskset -c 0 $cli --dir $lib count"

# The same lines as the list prints, for sort to order.
"$cli" --dir "$lib" list > "$work/lines.txt"
locale=C
locale -a 2>/dev/null | grep -qi '^bg_BG.utf8$' && locale=bg_BG.UTF-8
for key in author title serie label year type rating added; do
    runs=5 compare "list --sort $key, 1M (against LC_ALL=C sort)" \
        "env LC_ALL=C sort -o /dev/null $work/lines.txt" "$cli --dir $lib list --sort $key"
done
runs=5 compare "LC_ALL=$locale sort against LC_ALL=C sort" \
    "env LC_ALL=C sort -o /dev/null $work/lines.txt" "env LC_ALL=$locale sort -o /dev/null $work/lines.txt"
compare "list --sort author --limit 10 (against count)" \
    "$cli --dir $lib count" "$cli --dir $lib list --sort author --limit 10"

# sqlite3 imports every export file into a table of its own (no join).
import="$work/import.sql"
: > "$import"
for f in "$lib"/*.csv; do
    name=$(basename "$f" .csv)
    fields=$(head -n 1 "$f" | awk -F'\t' '{print NF}')
    columns=$(seq -s, -f 'c%g' 1 "$fields")
    printf 'create table %s(%s);\n' "$name" "$columns" >> "$import"
done
printf '.mode tabs\n' >> "$import"
for f in "$lib"/*.csv; do
    printf '.import %s %s\n' "$f" "$(basename "$f" .csv)" >> "$import"
done
rebuilt="$work/rebuilt"
mkdir -p "$rebuilt"
for f in "$lib"/*.csv; do ln -f "$f" "$rebuilt/"; done
cp "$here/data/pavrenta.filter.ini" "$rebuilt/"
runs=3 compare "rebuild, 1M (against sqlite3 .import)" \
    "sh -c 'rm -f $work/import.db; sqlite3 $work/import.db < $import'" "$cli --dir $rebuilt rebuild"
peak=$( { /usr/bin/time -f %M "$cli" --dir "$rebuilt" rebuild >/dev/null; } 2>&1 | tail -n 1)
csv=$(cat "$lib"/*.csv | wc -c)
python3 -c "import sys; print('rebuild peak memory %.0f MB, %.2f times the export files' % (int(sys.argv[1]) / 1024, int(sys.argv[1]) * 1024 / int(sys.argv[2])))" "$peak" "$csv"

runs=100 compare "count of the sample (against sqlite3 select 1)" \
    "sqlite3 :memory: 'select 1'" "$cli --dir $sample count"
