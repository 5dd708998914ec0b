# bash completion for the Quarrowlight programs: quarrowlight, quarrowlight-cli,
# qlget, qlpack and qlrendezvous. Installed once under each program's name, so
# bash-completion finds it for whichever is typed first.

_quarrowlight_complete()
{
    local cur prev words cword
    _init_completion -s || return

    local options
    case $1 in
    qlget)
        case $prev in
        -o | --output | --state | --ca-certificate) _filedir; return ;;
        -d | --dir) _filedir -d; return ;;
        --torrent) _filedir torrent; return ;;
        --interface)
            COMPREPLY=($(compgen -W "$(ip -o -4 addr show 2>/dev/null | awk '{sub(/\/.*/, "", $4); print $4}')" \
                -- "$cur"))
            return ;;
        --limit | --upload-limit | --port | --tracker | --peer | --max-tries | --retry-wait | --connect-timeout | \
            --timeout) return ;;
        esac
        options='--output --remote-name --dir --quiet --json --torrent --no-web-seeds --tracker --state --limit
                 --upload-limit --force --peer --port --interface --seed --http-wrap --ca-certificate --insecure
                 --max-tries --retry-wait --connect-timeout --timeout --help --version' ;;
    quarrowlight-cli)
        case $prev in
        --save-dir) _filedir -d; return ;;
        --limit | --timeout) return ;;
        esac
        options='--save-dir --limit --shutdown-when-done --verify --install --timeout --help --version' ;;
    quarrowlight)
        [[ $prev == --save-dir ]] && { _filedir -d; return; }
        options='--save-dir --help --version' ;;
    qlpack)
        [[ $prev == --mktorrent ]] && { _filedir; return; }
        options='--show --mktorrent --help --version' ;;
    qlrendezvous)
        [[ $prev == --listen ]] && return
        options='--listen --help --version' ;;
    esac

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
    elif [[ $1 == qlpack ]]; then
        _filedir
    fi
}
complete -F _quarrowlight_complete quarrowlight quarrowlight-cli qlget qlpack qlrendezvous
