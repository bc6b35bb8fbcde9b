#!/usr/bin/env bash
# epub_bench.sh [BIN_DIR] [WORK_DIR]: the FB2 to EPUB conversion as the user meets it, against
# its peers, side by side with hyperfine (medians, warm page cache):
#   copy --convert-epub of 2,000 sample-sized books (a made-up library: each work's FB2 file
#                         as in the sample mirror, titles and text of its own, every other one
#                         with a cover)  against the same copy with --compress-fb2 (a 7-Zip
#                         process a book), and against a shell loop of pandoc -f fb2 -t epub3
#                         over the same books (its failures counted and shown)
#   convert of a 50 MB FB2 with pictures  its peak memory against the book's size, and its time
#                         against 7-Zip packing the same book
# BIN_DIR defaults to build/release/bin; WORK_DIR (kept between runs) to /tmp/pf-epub-bench.
# BOOKS (2000) is the library's size; PANDOC_BOOKS (all of them) how many of its first books
# the pandoc loop takes, set against a copy of the same works (the loop runs one book after
# the other, about 0.1 s a book). Needs hyperfine, pandoc, 7-Zip and python3
# (apt-get install hyperfine pandoc 7zip); none of them is needed by the program or its tests.
set -euo pipefail
bin=$(readlink -f "${1:-build/release/bin}")
work=${2:-/tmp/pf-epub-bench}
here=$(cd "$(dirname "$0")/.." && pwd)
cli="$bin/pavrenta.filter-cli"
books=${BOOKS:-2000}
pandocBooks=${PANDOC_BOOKS:-$books}
for tool in hyperfine pandoc python3 /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 1; }
done
command -v 7za >/dev/null || command -v 7z >/dev/null || { echo "needs 7-Zip" >&2; exit 1; }
mkdir -p "$work"
work=$(readlink -f "$work")
lib="$work/lib$books"
if [ ! -f "$lib/pavrenta.filter.ttx" ]; then
    rm -rf "$lib"
    mkdir -p "$lib"
    "$bin/gen_library" --works "$books" --out "$lib" --fb2 "$books"
    cp "$here/data/pavrenta.filter.ini" "$lib/"
    "$cli" --dir "$lib" rebuild >/dev/null
fi
big="$work/big.fb2"
[ -f "$big" ] || python3 "$here/bench/big_fb2.py" "$big" 50
out="$work/out"
median() { # json file, command index -> median in ms
    python3 -c "import json,sys; r=json.load(open(sys.argv[1]))['results'][int(sys.argv[2])]; print('%.1f' % (1000*r['median']))" "$1" "$2"
}
measure() { # runs, command -> median in ms; $prepare (the target folder removed) before each run
    local json="$work/last.json"
    hyperfine -N -w "${warmup:-1}" -r "$1" --prepare "${prepare:-rm -rf $out}" \
        --export-json "$json" "$2" >/dev/null
    median "$json" 0
}
ratio() { # label, peer ms, our ms
    python3 -c "import sys; print('%-52s peer %9s ms  ours %8s ms  ratio %.3f' % (sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[3]) / float(sys.argv[2])))" "$1" "$2" "$3"
}
load() { echo "load average $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors ($1)"; }
load start

# Every work is copied under the shipped target template; repeats of a name are numbered, so
# each book gives one file.
copy=("$cli" --dir "$lib" copy --dir-source "$lib/mirror" --source-format '<01000>\<ID5>'
      --dir-target "$out" --create-target --copy-doubled-files)
quoted=$(printf "%q " "${copy[@]}")
for mode in --compress-fb2 --convert-epub; do
    rm -rf "$out"
    counts=$("${copy[@]}" "$mode")
    echo "copy $mode:" $counts
done
packed=$(measure 3 "$quoted --compress-fb2")
converted=$(measure 5 "$quoted --convert-epub")
ratio "copy --convert-epub, $books books (against --compress-fb2)" "$packed" "$converted"

# The loop a user would write: one pandoc a book, a failure counted and passed over.
find "$lib/mirror" -name '*.fb2' | sort | sed -n "1,${pandocBooks}p" >"$work/books.txt"
cat >"$work/pandoc_loop.sh" <<EOF
#!/bin/sh
mkdir -p "$out"
failed=0
while read -r book; do
    name=\${book##*/}
    pandoc -f fb2 -t epub3 -o "$out/\${name%.fb2}.epub" "\$book" 2>/dev/null ||
        failed=\$((failed + 1))
done <"$work/books.txt"
echo "\$failed" >"$work/pandoc_failed.txt"
EOF
chmod +x "$work/pandoc_loop.sh"
looped=$(warmup=0 measure 1 "$work/pandoc_loop.sh")
echo "pandoc failed on $(cat "$work/pandoc_failed.txt") of $pandocBooks books"
if [ "$pandocBooks" = "$books" ]; then
    same=$converted
else
    same=$(measure 5 "$quoted --convert-epub --number 1-$pandocBooks")
fi
ratio "copy --convert-epub, $pandocBooks books (against pandoc loop)" "$looped" "$same"

# The large book: the peak of one convert process against the book's size, and its time.
epub="$out/big.epub"
mkdir -p "$out"
peak=$( { /usr/bin/time -f %M "$cli" convert "$big" "$epub" >/dev/null; } 2>&1 | tail -n 1)
python3 -c "import sys; k, b = int(sys.argv[1]), int(sys.argv[2]); print('convert of a %.1f MiB FB2: peak memory %.1f MiB, %.2f times the book; bound 2x + 64 MiB = %.1f MiB' % (b / 2**20, k / 1024, k * 1024 / b, (2 * b + 64 * 2**20) / 2**20))" "$peak" "$(stat -c %s "$big")"
echo "the EPUB: $(stat -c %s "$epub") bytes"
packer=$(command -v 7za || command -v 7z)
bigConverted=$(prepare="rm -f $epub" measure 3 "$cli convert $big $epub")
bigPacked=$(warmup=0 prepare="rm -f $out/big.fb2.zip" measure 1 \
    "$packer a -spd -- $out/big.fb2.zip $big")
ratio "convert of the large book (against 7-Zip packing it)" "$bigPacked" "$bigConverted"
load end
