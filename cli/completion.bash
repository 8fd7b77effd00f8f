# SPDX-License-Identifier: MIT
# Bash completion of korvex, korvex-compare and korvex-fleet: their options, korvex's sweep
# and its kinds and its latency commands, the builds that korvex --build takes, the store
# widths of --vector, the pages and traffic of the latency commands, auto for --rounds, and
# file names where an option or argument is a file. Installed once per command
# (share/bash-completion/completions/<command>), so that bash-completion loads it for
# whichever is completed first.

# Splits the word being completed into the option whose value it is (_korvex_option, empty
# for none), what is typed of the value or word (_korvex_typed) and what a reply must keep in
# front (_korvex_keep). Bash breaks "--build=om" into "--build", "=", "om" when "=" is in
# COMP_WORDBREAKS, as it is by default; without it the word is whole.
_korvex_split() {
  local word=${COMP_WORDS[COMP_CWORD]} before= twice=
  ((COMP_CWORD > 0)) && before=${COMP_WORDS[COMP_CWORD - 1]}
  ((COMP_CWORD > 1)) && twice=${COMP_WORDS[COMP_CWORD - 2]}
  _korvex_keep=
  if [[ $word == = ]]; then
    _korvex_option=$before _korvex_typed=
  elif [[ $before == = ]]; then
    _korvex_option=$twice _korvex_typed=$word
  elif [[ $word == --*=* ]]; then
    _korvex_option=${word%%=*} _korvex_typed=${word#*=} _korvex_keep=${word%%=*}=
  else
    _korvex_option=$before _korvex_typed=$word
  fi
}

# Offers the words given that begin with what is typed.
_korvex_offer() {
  local IFS=$'\n' word
  COMPREPLY=()
  for word in $(compgen -W "$*" -- "$_korvex_typed"); do
    COMPREPLY+=("$_korvex_keep$word")
  done
}

# Offers the files and directories whose names begin with what is typed.
_korvex_offer_files() {
  local IFS=$'\n' name
  COMPREPLY=()
  for name in $(compgen -f -- "$_korvex_typed"); do
    COMPREPLY+=("$_korvex_keep$name")
  done
  compopt -o filenames 2>/dev/null
  return 0
}

_korvex() {
  _korvex_split
  # "korvex sweep threads|sizes ...", "korvex latency ...", "korvex loaded-latency ...": the
  # words after korvex.
  if ((COMP_CWORD == 1)) && [[ ${COMP_WORDS[1]} != -* ]]; then
    _korvex_offer sweep latency loaded-latency
    return 0
  fi
  if ((COMP_CWORD == 2)) && [[ ${COMP_WORDS[1]} == sweep ]]; then
    _korvex_offer threads sizes
    return 0
  fi
  case $_korvex_option in
    -b | --build) _korvex_offer omp64 omp32 single ;;
    --vector) _korvex_offer classic avx2 avx512 widest ;;
    --rounds) _korvex_offer auto ;;
    --pages) _korvex_offer huge 4k ;;
    --traffic) _korvex_offer read copy triad ;;
    --results | --csv | --plot) _korvex_offer_files ;;
    -t | --threads | -s | --stride | --max-rounds | --array-size | --sizes | --processor | \
      --pauses) COMPREPLY=() ;;
    *)
      COMPREPLY=()
      [[ $_korvex_typed == -* ]] &&
        _korvex_offer --threads --stride --build --vector --array-size --rounds --max-rounds \
          --check-size --verbose --results --sizes --processor --pages --traffic --pauses \
          --csv --plot --help --version
      ;;
  esac
  return 0
}

_korvex_compare() {
  _korvex_split
  if [[ $_korvex_option == --plot ]]; then
    _korvex_offer_files
  elif [[ $_korvex_typed == -* ]]; then
    _korvex_offer --plot --help --version
  else
    _korvex_offer_files
  fi
}

_korvex_fleet() {
  _korvex_split
  COMPREPLY=()
  [[ $_korvex_option == --phase-timeout ]] && return 0
  [[ $_korvex_typed == -* ]] && _korvex_offer --phase-timeout --help
  return 0
}

complete -F _korvex korvex
complete -F _korvex_compare korvex-compare
complete -F _korvex_fleet korvex-fleet
