# bash completion for orvanta-trigger                      -*- shell-script -*-
#
# Plain bash (compgen, compopt): it needs nothing from the bash-completion
# package, and works when that package loads it from
# /usr/share/bash-completion/completions as well as when it is sourced.
#
# Global options (--profile, --env, -h/--help) come before the command word,
# the options of publish (--manifest, --base-url, --timeout, --dry-run) after
# it. -name and --name are the same option; a text or duration option takes
# its value after "=" or as the next word, whatever that word looks like; a
# boolean takes a value only after "=".

# The command line up to the cursor as the program will see it: bash splits
# words at the characters of COMP_WORDBREAKS too (so "--manifest=a.json" and
# "http://h" arrive in pieces); pieces that no blank separates are joined
# again. Sets _orvanta_trigger_words; its last element is the word under the
# cursor, cut at the cursor.
_orvanta_trigger_join_words() {
    local line=${COMP_LINE:0:COMP_POINT} pos=0 i word blanks
    _orvanta_trigger_words=()
    for ((i = 0; i <= COMP_CWORD; i++)); do
        blanks=${line:pos}
        blanks=${blanks%%[![:space:]]*}
        pos=$((pos + ${#blanks}))
        word=${COMP_WORDS[i]}
        if ((i == COMP_CWORD)); then
            word=${line:pos}
        fi
        if ((i > 0 && ${#blanks} == 0)); then
            _orvanta_trigger_words[-1]+=$word
        else
            _orvanta_trigger_words+=("$word")
        fi
        pos=$((pos + ${#word}))
    done
}

# Candidates for the value of option $1 that begin with $2, one a line. Files
# for --env; .json files, then directories, for --manifest; a few common forms
# for --timeout; the boolean words for --dry-run=; nothing for the others.
_orvanta_trigger_values() {
    case $1 in
    env)
        compgen -f -- "$2" | LC_ALL=C sort
        ;;
    manifest)
        compgen -f -X '!*.json' -- "$2" | LC_ALL=C sort
        compgen -d -- "$2" | LC_ALL=C sort
        ;;
    timeout) compgen -W '15s 30s 1m' -- "$2" ;;
    dry-run) compgen -W 'true false' -- "$2" ;;
    esac
}

# Candidates for the word $2 (not a value) in state $1, one a line. Options
# are offered with two dashes, or with one when the word begins with one dash
# and a letter; -h keeps its single dash.
_orvanta_trigger_words_for() {
    local double single
    case $1 in
    global)
        if [[ $2 != -* ]]; then
            compgen -W 'publish help' -- "$2"
            return
        fi
        double='--profile --env -h --help'
        single='-profile -env -h -help'
        ;;
    command)
        compgen -W 'publish help -h --help' -- "$2"
        return
        ;;
    publish)
        double='--manifest --base-url --timeout --dry-run'
        single='-manifest -base-url -timeout -dry-run'
        ;;
    *) return ;;
    esac
    if [[ $2 == -[!-]* ]]; then
        compgen -W "$single" -- "$2"
    else
        compgen -W "$double" -- "$2"
    fi
}

# Walks the words before the cursor as the program parses them. Prints the
# state ("global", "command" after "--", "publish" or "done" when nothing
# more can follow) and, if the word under the cursor is the value of an
# option written without "=", that option's name.
_orvanta_trigger_state() {
    local state=global expect= word name
    for word in "$@"; do
        if [[ -n $expect ]]; then
            expect=
            continue
        fi
        if [[ $state == global && $word == -- ]]; then
            state=command
        elif [[ $state == publish && $word == -- ]]; then
            state=done
        elif [[ $state != command && ${#word} -ge 2 && $word == -* ]]; then
            name=${word#-}
            name=${name#-}
            case $state:${name%%=*} in
            global:profile | global:env | publish:manifest | publish:base-url | publish:timeout)
                [[ $name == *=* ]] || expect=${name%%=*}
                ;;
            publish:dry-run) ;;
            *) state=done ;; # a help request, an unknown option or bad syntax
            esac
        elif [[ $state == global || $state == command ]]; then
            [[ $word == publish ]] && state=publish || state=done
        else
            state=done
        fi
        [[ $state == done ]] && break
    done
    printf '%s %s\n' "$state" "$expect"
}

_orvanta_trigger() {
    local -a words candidates
    local cur state expect name= prefix i
    _orvanta_trigger_join_words
    words=("${_orvanta_trigger_words[@]}")
    cur=${words[-1]}
    read -r state expect < <(_orvanta_trigger_state "${words[@]:1:${#words[@]}-2}")

    if [[ -n $expect ]]; then
        name=$expect
        mapfile -t candidates < <(_orvanta_trigger_values "$expect" "$cur")
    elif [[ ($state == global || $state == publish) && $cur == -?*=* ]]; then
        name=${cur%%=*}
        name=${name#-}
        name=${name#-}
        case $state:$name in
        global:profile | global:env | publish:manifest | publish:base-url | publish:timeout | publish:dry-run)
            mapfile -t candidates < <(_orvanta_trigger_values "$name" "${cur#*=}")
            candidates=("${candidates[@]/#/${cur%%=*}=}")
            ;;
        *) name= ;;
        esac
    else
        mapfile -t candidates < <(_orvanta_trigger_words_for "$state" "$cur")
    fi

    # File names: readline marks directories with "/" and quotes what needs it.
    if [[ $name == env || $name == manifest ]]; then
        compopt -o filenames 2>/dev/null
    fi

    # Readline replaces only the text after the last word-break character
    # (such as "=" or ":") of the word under the cursor.
    for ((i = ${#cur}; i > 0; i--)); do
        [[ $COMP_WORDBREAKS == *"${cur:i-1:1}"* ]] && break
    done
    prefix=${cur:0:i}
    COMPREPLY=("${candidates[@]#"$prefix"}")
}

complete -F _orvanta_trigger orvanta-trigger
