# bash completion for tarnwick-cli: commands, their options, files for
# --catalogue and --log. Installed as
# share/bash-completion/completions/tarnwick-cli.
_tarnwick_cli() {
  local cur prev words cword
  _init_completion || return

  local common="--catalogue --log --json --wait --mac-prefixes --help"
  local commands="list contents update info ip force-ip doctor"

  case "$prev" in
    --catalogue | --log)
      _filedir
      return
      ;;
    --wait | --mac-prefixes | --parallel | --restart-wait | -d | --device)
      return
      ;;
  esac

  # The command (and the ip subcommand) typed so far, options skipped.
  local i command="" sub=""
  for ((i = 1; i < cword; i++)); do
    case "${words[i]}" in
      --catalogue | --log | --wait | --mac-prefixes | --parallel | --restart-wait | -d | --device)
        ((i++))
        ;;
      -*) ;;
      *)
        if [[ -z $command ]]; then
          command=${words[i]}
        elif [[ $command == ip && -z $sub ]]; then
          sub=${words[i]}
        fi
        ;;
    esac
  done

  local options
  case "$command" in
    "")
      COMPREPLY=($(compgen -W "$commands $common --version" -- "$cur"))
      return
      ;;
    update) options="$common --all --device --recovery --dry-run --parallel --restart-wait" ;;
    info) options="$common --recovery" ;;
    ip)
      if [[ -z $sub ]]; then
        COMPREPLY=($(compgen -W "get set --help" -- "$cur"))
        return
      fi
      options="$common"
      [[ $sub == set ]] && options="$options --dhcp --link-local"
      ;;
    *) options="$common" ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
  fi
}
complete -F _tarnwick_cli tarnwick-cli
