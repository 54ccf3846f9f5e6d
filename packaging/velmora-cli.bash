# bash completion for velmora-cli. The words come from the program itself
# (a hidden --list), so they are always the commands, options, board types
# and ports the installed velmora-cli knows.

_velmora_cli_words()
{
    "${1:-velmora-cli}" --list "${@:2}" 2>/dev/null
}

_velmora_cli()
{
    local cur prev words cword
    _init_completion || return

    local program=${words[0]}
    if ((cword == 1)); then
        COMPREPLY=($(compgen -W "$(_velmora_cli_words "$program" commands) --help --version" -- "$cur"))
        return
    fi
    local command=${words[1]}
    if [[ $command == pool ]]; then
        if ((cword == 2)); then
            COMPREPLY=($(compgen -W "$(_velmora_cli_words "$program" commands pool)" -- "$cur"))
            return
        fi
        command="pool ${words[2]}"
    fi

    case $prev in
    --board)
        # Board type names hold blanks and brackets: one candidate a line,
        # quoted for the command line.
        local IFS=$'\n' name typed
        typed=$(dequote "$cur") || typed=$cur
        local -a names=($(_velmora_cli_words "$program" boards))
        COMPREPLY=()
        for name in "${names[@]}"; do
            [[ $name == "$typed"* ]] && COMPREPLY+=("$(printf '%q' "$name")")
        done
        return
        ;;
    --port)
        if [[ $cur == /* ]]; then
            _filedir
        else
            COMPREPLY=($(compgen -W "$(_velmora_cli_words "$program" ports)" -- "$cur"))
        fi
        return
        ;;
    --uboot | --kernel | --logo | --rootfs)
        _filedir
        return
        ;;
    --baud)
        COMPREPLY=($(compgen -W "$(_velmora_cli_words "$program" bauds)" -- "$cur"))
        return
        ;;
    --server-ip | --board-ip | --tftp-port | --pool | --database)
        return
        ;;
    esac

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$(_velmora_cli_words "$program" options $command)" -- "$cur"))
    elif [[ $command == help ]]; then
        COMPREPLY=($(compgen -W "$(_velmora_cli_words "$program" commands)" -- "$cur"))
    fi
} &&
    complete -F _velmora_cli velmora-cli
