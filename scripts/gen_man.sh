#!/usr/bin/env bash
# gen_man.sh PROGRAM VERSION SUMMARY OUT: a manual page made from the program's --help, so the
# page always shows the options the program takes. The help's last paragraph, the folder of
# the machine that builds, is left out; the page explains the choice of folder instead.
set -euo pipefail
program=$1 version=$2 summary=$3 out=$4
name=$(basename "$program")
help=$("$program" --help | sed '/^Папка на програмата: /,$d')
{
    echo '.\" -*- coding: UTF-8 -*-'
    echo ".TH \"$(echo "$name" | tr '[:lower:]' '[:upper:]')\" 1 \"\" \"pavrenta.filter $version\" \"User Commands\""
    echo ".SH NAME"
    echo "$name \\- $summary"
    echo ".SH DESCRIPTION"
    echo ".nf"
    # Backslashes are roff's escape; a line that begins with a dot or quote would be a request.
    # A plain "-" may print as a hyphen, which a shell does not take for a minus.
    printf '%s\n' "$help" | sed -e 's/\\/\\e/g' -e 's/-/\\-/g' -e "s/^\\([.']\\)/\\\\\\&\\1/"
    echo ".fi"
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
    if [ "$name" = pavrenta.filter ]; then echo ".BR pavrenta.filter-cli (1)"; else echo ".BR pavrenta.filter (1)"; fi
} > "$out.tmp"
mv "$out.tmp" "$out"
