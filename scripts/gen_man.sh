#!/usr/bin/env bash
# gen_man.sh PROGRAM VERSION SUMMARY OUT [bg|en]: a manual page made from the program's --help,
# so the page always shows the options the program takes. The help's last paragraph, the folder
# of the machine that builds, is left out; the page explains the choice of folder instead.
#   bg  (the default) the help as it is, in Bulgarian, for share/man/bg/man1
#   en  a short page for share/man/man1: the synopsis and the command names from the program,
#       a description, and the way to the Bulgarian page, where every option is explained
# An OUT that ends in .gz is compressed as Debian's policy asks (best, no name or time).
set -euo pipefail
program=$1 version=$2 summary=$3 out=$4 language=${5:-bg}
name=$(basename "$program")
trap 'rm -f "$out.tmp" "$out.gz.tmp"' EXIT
help=$("$program" --help | sed '/^Папка на програмата: /,$d')
# Backslashes are roff's escape; a line that begins with a dot or quote would be a request.
# A plain "-" may print as a hyphen, which a shell does not take for a minus.
roff_text() {
    sed -e 's/\\/\\e/g' -e 's/-/\\-/g' -e "s/^\\([.']\\)/\\\\\\&\\1/"
}
if [ "$name" = pavrenta.filter ]; then other=pavrenta.filter-cli; else other=pavrenta.filter; fi

english_page() {
    echo '.\" -*- coding: UTF-8 -*-'
    echo ".TH \"$(echo "$name" | tr '[:lower:]' '[:upper:]')\" 1 \"\" \"pavrenta.filter $version\" \"User Commands\""
    echo ".SH NAME"
    echo "$name \\- $summary"
    echo ".SH SYNOPSIS"
    # The usage line of the help (on the line of "Употреба:" or the next), its placeholders in
    # English; a word the table does not know (a Cyrillic letter's first byte is D0 to D4)
    # stops the build rather than reach the page.
    local usage
    usage=$(printf '%s\n' "$help" |
        awk '/^Употреба:/ { sub(/^Употреба: */, ""); if ($0 != "") { print; exit } next_line = 1; next }
             next_line { sub(/^ +/, ""); print; exit }' |
        sed -e 's/ПАПКА/FOLDER/g' -e 's/КОМАНДА/COMMAND/g' -e 's/ОПЦИИ/OPTIONS/g')
    if [ -z "$usage" ] || LC_ALL=C grep -q $'[\xd0-\xd4]' <<< "$usage"; then
        echo "gen_man.sh: no English synopsis for $name from: $usage" >&2
        exit 1
    fi
    printf '%s\n' "$usage" | roff_text
    echo ".SH DESCRIPTION"
    cat <<'TEXT'
For readers who keep an offline mirror of a large online library of Bulgarian texts: the
programs load the library's catalogue into an index, mark works by include and except
criteria, and copy, move or download their files under names made from templates,
transliterated to Latin letters if asked, with FB2 files packed by 7-Zip.
TEXT
    if [ "$name" = pavrenta.filter ]; then
        cat <<'TEXT'
.B pavrenta.filter
is the desktop program; its windows are in Bulgarian.
.B /rebuild
builds the index anew from the library's export files.
TEXT
    else
        echo ".B $name"
        echo "does the same without a window. Its commands (each takes"
        echo ".BR \\-\\-help ):"
        "$program" --completion-words | awk '$1 != "-" { print $1 }' | paste -sd ' ' |
            sed -e 's/ /, /g' -e 's/$/./' | roff_text
    fi
    echo ".PP"
    echo "Every option is explained in Bulgarian in"
    echo ".B $name \\-\\-help"
    echo "and in the Bulgarian manual page:"
    echo ".BR \"man \\-L bg $name\" ."
}

bulgarian_page() {
    echo '.\" -*- coding: UTF-8 -*-'
    echo ".TH \"$(echo "$name" | tr '[:lower:]' '[:upper:]')\" 1 \"\" \"pavrenta.filter $version\" \"Команди на потребителя\""
    echo ".SH ИМЕ"
    echo "$name \\- $summary"
    echo ".SH ОПИСАНИЕ"
    echo ".nf"
    printf '%s\n' "$help" | roff_text
    echo ".fi"
    echo ".SH ФАЙЛОВЕ"
    cat <<'TEXT'
Папката на програмата съдържа индекса pavrenta.filter.ttx, основния INI файл
pavrenta.filter.ini, потребителския INI файл pavrenta.filter.user.ini, файловете за импорт на
библиотеката, дневника на грешките pavrenta.filter.err и експортирания списък
pavrenta.filter.log. Това е папката, посочена с
.BR \-\-dir ,
иначе папката в
.BR PAVRENTA_FILTER_DIR ,
иначе папката на изпълнимия файл, ако в нея има индекс или файл
.IR portable ,
иначе
.I $XDG_DATA_HOME/pavrenta.filter
.RI ( ~/.local/share/pavrenta.filter ,
ако XDG_DATA_HOME не е зададена), която се създава при първото ползване с копие на
доставения
.IR share/pavrenta.filter/pavrenta.filter.ini .
TEXT
    echo ".SH СРЕДА"
    echo ".TP"
    echo ".B PAVRENTA_FILTER_DIR"
    echo "папката на програмата, когато няма \\-\\-dir"
    echo ".TP"
    echo ".B XDG_DATA_HOME"
    echo "къде е потребителската папка с данни pavrenta.filter"
    echo ".SH ВИЖТЕ СЪЩО"
    echo ".BR $other (1)"
}

# The English page's files and environment.
english_files() {
    echo ".SH FILES"
    cat <<'TEXT'
The program folder holds the index pavrenta.filter.ttx, the main INI file pavrenta.filter.ini,
the user INI file pavrenta.filter.user.ini, the library's export files, the error log
pavrenta.filter.err and the list export pavrenta.filter.log. It is the folder named by
.BR \-\-dir ,
else the folder named by
.BR PAVRENTA_FILTER_DIR ,
else the executable's folder when it holds the index or a file named
.IR portable ,
else
.I $XDG_DATA_HOME/pavrenta.filter
.RI ( ~/.local/share/pavrenta.filter
when XDG_DATA_HOME is not set), which is created on first use with a copy of the shipped
.IR share/pavrenta.filter/pavrenta.filter.ini .
TEXT
    echo ".SH ENVIRONMENT"
    echo ".TP"
    echo ".B PAVRENTA_FILTER_DIR"
    echo "the program folder, when no \\-\\-dir is given"
    echo ".TP"
    echo ".B XDG_DATA_HOME"
    echo "where the per-user data folder pavrenta.filter lies"
    echo ".SH SEE ALSO"
    echo ".BR $other (1)"
}

case $language in
    bg) bulgarian_page > "$out.tmp" ;;
    en) { english_page; english_files; } > "$out.tmp" ;;
    *) echo "gen_man.sh: no language $language" >&2; exit 2 ;;
esac
case $out in
    *.gz) gzip -9n < "$out.tmp" > "$out.gz.tmp" && rm "$out.tmp" && mv "$out.gz.tmp" "$out" ;;
    *) mv "$out.tmp" "$out" ;;
esac
