# bash completion for pocketsfx                                       -*- shell-script -*-
#
# Completes the command, then that command's options, the fixed values some options take, file
# names where a file is expected and folder names where a folder is. Uses bash-completion's
# helpers (_init_completion, _filedir), which are loaded whenever this file is.

# The options of each command, as `pocketsfx --help` lists them.
_pocketsfx_position_options='--offset --sfx'
_pocketsfx_options_of() {
    case $1 in
        pack)
            echo '-o --output --name --setup --stub --codepage --store --level' \
                 '--sign-cert --sign-key --sign-pass-file' ;;
        check) echo '--codepage --card --stub --json' ;;
        sign) echo '--cert --key --pass-file -o --output' ;;
        template) echo '-o --output' ;;
        list | test | extract | strings) echo "$_pocketsfx_position_options" ;;
        dry-run)
            echo '--device --card --codepage --select --cancel --close --ok --cancel-after' \
                 '--transcript --disk-full-after --registry-fails --start-fails --no-folder' \
                 '--remove-card --stub' ;;
        preview)
            echo '-o --output --install --prefix --timeout --stub --no-sandbox' \
                 '--allow-unknown-stub --screen --landscape --all-screens' ;;
    esac
}

# What the options that take a value expect: "file", "dir", a list of words, or "" for a value
# of the user's own (a number, a name) that cannot be offered.
_pocketsfx_value_of() {
    case $1 in
        -o | --output | --setup | --stub | --transcript | --sign-cert | --sign-key | \
            --sign-pass-file | --cert | --key | --pass-file)
            echo file ;;
        --device | --prefix) echo dir ;;
        --codepage) echo 'words 1252 874 1250 1251 1253 1254 1255 1256 1257 1258 932 936 949' \
                         '950 437 850 852 866' ;;
        --level) echo 'words 1 2 3 4 5 6 7 8 9' ;;
        --no-folder) echo 'words program-files programs' ;;
        --screen) echo 'words qvga vga wqvga wvga square square-vga' ;;
        --name | --card | --offset | --select | --cancel-after | --disk-full-after | \
            --remove-card | --timeout)
            echo none ;;
    esac
}

_pocketsfx() {
    local cur prev words cword
    _init_completion || return

    local commands='pack check sign template locate list test extract strings dry-run preview help'
    if ((cword == 1)); then
        COMPREPLY=($(compgen -W "$commands --help --version" -- "$cur"))
        return
    fi
    local command=${words[1]}

    # The value of the option before the cursor.
    local expects
    expects=$(_pocketsfx_value_of "$prev")
    case $expects in
        file) _filedir; return ;;
        dir) _filedir -d; return ;;
        words\ *) COMPREPLY=($(compgen -W "${expects#words }" -- "$cur")); return ;;
        none) return ;;
    esac

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$(_pocketsfx_options_of "$command") --help" -- "$cur"))
        return
    fi

    # A positional argument: the application folder for pack, the short name for template
    # (nothing to offer), a file for every other command.
    case $command in
        pack) _filedir -d ;;
        template | help) ;;
        *) _filedir ;;
    esac
} &&
    complete -F _pocketsfx pocketsfx

# ex: filetype=sh
