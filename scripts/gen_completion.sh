#!/usr/bin/env bash
# gen_completion.sh PROGRAM OUT: the bash completion of the command-line program, made from the
# words the program itself lists (--completion-words), so it follows its option table.
set -euo pipefail
program=$1 out=$2
words=$("$program" --completion-words)
{
    cat <<'HEAD'
# bash completion for pavrenta.filter-cli (generated from the program's option table)
_pavrenta_filter_cli() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} command="" i words
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
            --dir) ((i++)) ;;
            -*) ;;
            *) command=${COMP_WORDS[i]}; break ;;
        esac
    done
    case $prev in
        --dir | --dir-source | --dir-target)
            COMPREPLY=($(compgen -d -- "$cur"))
            return
            ;;
    esac
    # The book that convert takes and its EPUB are files.
    if [ "$command" = convert ] && [[ $cur != -* ]]; then
        COMPREPLY=($(compgen -f -- "$cur"))
        return
    fi
    case $command in
HEAD
    commands=""
    while read -r command options; do
        if [ "$command" = "-" ]; then
            global=$options
            continue
        fi
        commands+=" $command"
        printf '        %s) words="%s" ;;\n' "$command" "$options"
    done <<< "$words"
    printf '        "") words="%s%s" ;;\n' "$global" "$commands"
    cat <<'TAIL'
        *) words="" ;;
    esac
    COMPREPLY=($(compgen -W "$words" -- "$cur"))
}
complete -F _pavrenta_filter_cli pavrenta.filter-cli
TAIL
} > "$out.tmp"
mv "$out.tmp" "$out"
