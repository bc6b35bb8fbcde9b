#!/usr/bin/env bash
# gen_completion.sh PROGRAM OUT: the bash completion of the command-line program, made from the
# words the program itself lists (--completion-words), so it follows its option table: the
# options of each command, and after an option that takes a value, what that value can be.
set -euo pipefail
program=$1 out=$2
words=$("$program" --completion-words)
{
    cat <<'HEAD'
# bash completion for pavrenta.filter-cli (generated from the program's option table)

# REPLY: the word as the shell will read it, its quotes and backslashes taken out and, with a
# second argument, a leading "~/" made the home folder. Nothing in it is run.
_pavrenta_filter_cli_dequote() {
    local word=$1 out="" quote="" c i
    [[ -n ${2-} && ($word == "~" || $word == "~/"*) ]] && word=$HOME${word:1}
    for ((i = 0; i < ${#word}; i++)); do
        c=${word:i:1}
        if [[ $quote == "'" ]]; then
            [[ $c == "'" ]] && quote="" || out+=$c
        elif [[ $c == "\\" ]] && ((i + 1 < ${#word})); then
            # Inside double quotes a backslash escapes only these.
            [[ $quote == '"' && ${word:i+1:1} != [\$\`\"\\] ]] && out+=$c
            ((i++))
            out+=${word:i:1}
        elif [[ $c == "'" && -z $quote ]]; then
            quote=$c
        elif [[ $c == '"' ]]; then
            [[ -z $quote ]] && quote=$c || quote=""
        else
            out+=$c
        fi
    done
    REPLY=$out
}

# COMPREPLY: the values of one kind that begin with cur, each with prefix before it.
_pavrenta_filter_cli_value() {
    local kind=$1 typed=$2 prefix=$3 dir=$4 cur program name quoted c
    _pavrenta_filter_cli_dequote "$typed"
    cur=$REPLY
    COMPREPLY=()
    case $kind in
        "") ;;
        @folders | @files)
            compopt -o filenames 2> /dev/null
            [[ $kind == @folders ]] && kind=-d || kind=-f
            mapfile -t COMPREPLY < <(compgen "$kind" -- "$cur")
            ;;
        @filters)
            # The program reads them from the folder it would use for this line: its --dir,
            # else PAVRENTA_FILTER_DIR, else its own folder or the data folder.
            _pavrenta_filter_cli_dequote "${COMP_WORDS[0]}" home
            program=$REPLY
            local args=(--completion-values filters)
            if [[ -n $dir ]]; then
                _pavrenta_filter_cli_dequote "$dir" home
                args=(--dir "$REPLY" "${args[@]}")
            fi
            while IFS= read -r name; do
                [[ $name == "$cur"* ]] || continue
                # Typed after an opening quote, the name goes inside it; else it is quoted.
                case $typed in
                    \'*) quoted=$name ;;
                    \"*)
                        quoted=$name
                        for c in '\' '"' '$' '`'; do
                            quoted=${quoted//"$c"/\\$c}
                        done
                        ;;
                    *) printf -v quoted '%q' "$name" ;;
                esac
                COMPREPLY+=("$quoted")
            done < <("$program" "${args[@]}" 2> /dev/null)
            ;;
        *) mapfile -t COMPREPLY < <(compgen -W "${kind//,/ }" -- "$cur") ;;
    esac
    [[ -z $prefix ]] || COMPREPLY=("${COMPREPLY[@]/#/$prefix}")
}

_pavrenta_filter_cli() {
    local cur=${COMP_WORDS[COMP_CWORD]} command="" dir="" option="" prefix="" i words
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
            --dir)
                # "--dir=X" is three words where the shell breaks words at "=".
                [[ ${COMP_WORDS[i + 1]} == "=" ]] && ((i++))
                ((i + 1 < COMP_CWORD)) && dir=${COMP_WORDS[i + 1]}
                ((i++))
                ;;
            --dir=*) dir=${COMP_WORDS[i]#--dir=} ;;
            -*) ;;
            *) command=${COMP_WORDS[i]}; break ;;
        esac
    done
    # The option whose value is typed: "--name VALUE", or "--name=VALUE" as one word or three.
    if [[ $cur == "=" ]] && ((COMP_CWORD > 1)); then
        option=${COMP_WORDS[COMP_CWORD - 1]} cur=""
    elif ((COMP_CWORD > 2)) && [[ ${COMP_WORDS[COMP_CWORD - 1]} == "=" ]]; then
        option=${COMP_WORDS[COMP_CWORD - 2]}
    elif [[ $cur == --*=* ]]; then
        option=${cur%%=*} prefix=${cur%%=*}= cur=${cur#*=}
    elif ((COMP_CWORD > 1)); then
        option=${COMP_WORDS[COMP_CWORD - 1]}
    fi
    case $option in
        --*)
            if _pavrenta_filter_cli_values "$command" "$option"; then
                _pavrenta_filter_cli_value "$REPLY" "$cur" "$prefix" "$dir"
                return
            fi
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
    declare -A values=()
    while read -r command options; do
        if [ "$command" = "-" ]; then
            global=$options
            continue
        fi
        commands+=" $command"
        names=""
        for word in $options; do
            names+=" ${word%%=*}"
            # Options that take a value, grouped by what the value is.
            if [[ $word == *=* ]]; then
                key="$command ${word#*=}"
                values[$key]+="${values[$key]:+ | }${word%%=*}"
            fi
        done
        printf '        %s) words="%s" ;;\n' "$command" "${names# }"
    done <<< "$words"
    global_names=""
    global_values=()
    for word in $global; do
        global_names+=" ${word%%=*}"
        [[ $word == *=* ]] && global_values+=("${word%%=*}) REPLY='${word#*=}'; return ;;")
    done
    printf '        "") words="%s%s" ;;\n' "${global_names# }" "$commands"
    cat <<'MIDDLE'
        *) words="" ;;
    esac
    mapfile -t COMPREPLY < <(compgen -W "$words" -- "$cur")
}

# REPLY: what the value of option OPTION of command COMMAND is ("" for free text); fails when
# the option takes no value. The options before a command hold for every command.
_pavrenta_filter_cli_values() {
    case $2 in
MIDDLE
    for line in "${global_values[@]}"; do
        printf '        %s\n' "$line"
    done
    echo '    esac'
    echo '    case $1 in'
    for command in $commands; do
        printf '        %s)\n            case $2 in\n' "$command"
        # In a fixed order, so that a build makes the same file.
        while IFS= read -r key; do
            [[ $key == "$command "* ]] || continue
            printf "                %s) REPLY='%s' ;;\n" "${values[$key]}" "${key#"$command" }"
        done < <(printf '%s\n' "${!values[@]}" | LC_ALL=C sort)
        printf '                *) return 1 ;;\n            esac\n            ;;\n'
    done
    cat <<'TAIL'
        *) return 1 ;;
    esac
}

complete -F _pavrenta_filter_cli pavrenta.filter-cli
TAIL
} > "$out.tmp"
mv "$out.tmp" "$out"
