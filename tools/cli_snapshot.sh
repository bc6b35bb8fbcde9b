#!/usr/bin/env bash
# cli_snapshot.sh CLI SAMPLE_FOLDER OUT
#   Copies SAMPLE_FOLDER (a program folder with index, INI files, mirror/) to a scratch folder,
#   runs a table of pavrenta.filter-cli commands there and writes each command's stdout, stderr
#   and exit code into OUT (one file per command), plus the written list export, the copied
#   files (names and content of unpacked files, names of archives) and the error log.
#   Compare two runs with: diff -r OUT_A OUT_B
# Example: tools/cli_snapshot.sh build/release/bin/pavrenta.filter-cli build/release/sample /tmp/snap
set -uo pipefail
cli=$(readlink -f "$1"); src=$(readlink -f "$2"); out=$3
rm -rf "$out"; mkdir -p "$out"
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
cp -r "$src" "$work/pf"; dir="$work/pf"
rm -f "$dir/pavrenta.filter.err" "$dir/pavrenta.filter.log" "$dir/pavrenta.filter" "$dir/pavrenta.filter-cli"
n=0
run() { # name args...
    local name=$1; shift
    n=$((n+1))
    local f; f=$(printf '%s/%02d-%s' "$out" "$n" "$name")
    (cd "$work" && "$cli" --dir "$dir" "$@" >"$f.out" 2>"$f.err"; echo $? >"$f.rc")
    # paths of the scratch folder differ between runs
    sed -i "s#$work#WORK#g" "$f.out" "$f.err"
}
run count count
run count-label count --label фантастика
run count-year count --year 1950-1970
run count-author-not count --author-not А*
run count-rating count --rating 3-5 --rating-number 1-
run count-bad-date count --date-added-begin 99.99.9999
for k in author title serie label year type rating added; do
    run list-$k list --sort $k
    run list-$k-limit list --sort $k --limit 7
done
run list-template list --template '<ID>: <AUTHOR> - <TITLE> <RATING_1> <RATING_2> <VOTES>'
run list-criteria list --label фантастика --year 1900-2000 --sort year
for form in plain mobi target; do
    run export-$form export --form $form
    cp "$dir/pavrenta.filter.log" "$out/export-$form.log" 2>/dev/null
done
run dry-default copy --dry-run
run dry-mirror copy --dry-run --dir-source "$dir/mirror" --source-format '<01000>\<ID5>' --dir-target "$work/t0"
run dry-translit copy --dry-run --dir-source "$dir/mirror" --source-format '<01000>\<ID5>' --dir-target "$work/t0" --target-transliterate --target-space-replace
run copy-pack copy --number 1-40 --dir-source "$dir/mirror" --source-format '<01000>\<ID5>' --dir-target "$work/t1" --compress-fb2 --create-target
run copy-doubled copy --number 1-40 --dir-source "$dir/mirror" --source-format '<01000>\<ID5>' --dir-target "$work/t1" --copy-doubled-files
run copy-plain copy --number 1-40 --dir-source "$dir/mirror" --source-format '<01000>\<ID5>' --dir-target "$work/t2" --create-target
[ -f "$dir/pavrenta.filter.err" ] && sed "s#$work#WORK#g" "$dir/pavrenta.filter.err" | sed -E 's/[0-9]{2}\.[0-9]{2}\.[0-9]{4} [0-9:]+/DATE/g' > "$out/error-log.txt"
for t in t1 t2; do
    [ -d "$work/$t" ] || continue
    (cd "$work/$t" && find . -type f | LC_ALL=C sort > "$out/files-$t.txt"
     find . -type f ! -name '*.zip' -print0 | LC_ALL=C sort -z | xargs -0 -r md5sum > "$out/sums-$t.txt"
     find . -name '*.zip' | LC_ALL=C sort | while IFS= read -r z; do echo "$z"; 7za l -slt "$z" | grep -E '^(Path|Size|CRC) = ' ; done > "$out/zips-$t.txt" 2>/dev/null)
done
run expand expand --work 12 '<FL>\<AUTHOR>\<SERIE>\<AUTHOR> - <SL> - <SN.> <TITLE>'
run expand-norm expand --work 12 --normalize '<FL>\<AUTHOR>\<TITLE> <RATING_1>'
run expand-bad expand --work 999999 '<TITLE>'
run settings settings
run match1 match --numeric 1990-2000 1995
run match2 match 'ал*' 'Алена'
run help --help
exit 0
