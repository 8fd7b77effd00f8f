# SPDX-License-Identifier: MIT
# Bash completion of korvex, korvex-compare and korvex-fleet: the options, long and short,
# that each command line takes (a single run, each kind of korvex sweep, korvex ab and the
# latency commands take different ones and refuse the others'), korvex's sweep and its kinds,
# ab and the latency commands, the builds that --build takes, the store widths of --vector,
# the pages and traffic of the latency commands, auto for --rounds, file names where an
# option is a file, and records (*.jsonl) and directories for korvex-compare's files.
# Installed once per command (share/bash-completion/completions/<command>), so that
# bash-completion loads it for whichever is completed first.

# The options of each of korvex's command lines, as korvex_options.cpp takes them.
_korvex_run_options='--threads --stride --build --vector --array-size --rounds --max-rounds
  --check-size --verbose --quiet --results --help --version -t -s -b -v -q -h -V'
_korvex_sweep_threads_options='--threads --stride --build --vector --array-size --rounds
  --max-rounds --results --csv --plot --quiet --help --version -t -s -b -q -h -V'
_korvex_sweep_sizes_options='--threads --stride --vector --sizes --rounds --max-rounds
  --results --csv --plot --quiet --help --version -t -s -q -h -V'
_korvex_ab_options='--a --b --a-env --b-env --a-wrap --b-wrap --threads --stride --build
  --vector --array-size --rounds --max-rounds --verbose --quiet --results --help --version
  -t -s -b -v -q -h -V'
_korvex_latency_options='--processor --sizes --pages --rounds --max-rounds --results --csv
  --plot --help --version -h -V'
_korvex_loaded_latency_options='--processor --threads --stride --traffic --pauses --pages
  --rounds --max-rounds --results --csv --plot --help --version -t -s -h -V'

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

# Offers the files and directories whose names begin with what is typed; with an argument,
# only the files whose names end in it, and every directory.
_korvex_offer_files() {
  local IFS=$'\n' name
  COMPREPLY=()
  if (($#)); then
    for name in $(compgen -d -- "$_korvex_typed") $(compgen -f -X "!*$1" -- "$_korvex_typed"); do
      COMPREPLY+=("$_korvex_keep$name")
    done
  else
    for name in $(compgen -f -- "$_korvex_typed"); do
      COMPREPLY+=("$_korvex_keep$name")
    done
  fi
  compopt -o filenames 2>/dev/null
  return 0
}

_korvex() {
  _korvex_split
  # "korvex sweep threads|sizes ...", "korvex ab ...", "korvex latency ...", "korvex
  # loaded-latency ...": the words after korvex.
  if ((COMP_CWORD == 1)) && [[ ${COMP_WORDS[1]} != -* ]]; then
    _korvex_offer ab sweep latency loaded-latency
    return 0
  fi
  if ((COMP_CWORD == 2)) && [[ ${COMP_WORDS[1]} == sweep ]]; then
    # korvex sweep --help answers in the kind's place.
    if [[ $_korvex_typed == -* ]]; then
      _korvex_offer --help --version -h -V
    else
      _korvex_offer threads sizes
    fi
    return 0
  fi
  # The options of the command line and the builds its --build takes: a sweep of team sizes
  # runs the team builds, a sweep of array sizes the 64-bit team build only.
  local options=$_korvex_run_options builds='omp64 omp32 single'
  case ${COMP_WORDS[1]}:${COMP_WORDS[2]} in
    ab:*) options=$_korvex_ab_options ;;
    latency:*) options=$_korvex_latency_options ;;
    loaded-latency:*) options=$_korvex_loaded_latency_options ;;
    sweep:sizes) options=$_korvex_sweep_sizes_options builds=omp64 ;;
    sweep:*) options=$_korvex_sweep_threads_options builds='omp64 omp32' ;;
  esac
  # $options and $builds unquoted: split into their words.
  # shellcheck disable=SC2086
  case $_korvex_option in
    -b | --build) _korvex_offer $builds ;;
    --vector) _korvex_offer classic avx2 avx512 widest fastest ;;
    --rounds) _korvex_offer auto ;;
    --pages) _korvex_offer huge 4k ;;
    --traffic) _korvex_offer read copy triad ;;
    --results | --csv | --plot) _korvex_offer_files ;;
    -t | --threads | -s | --stride | --max-rounds | --array-size | --sizes | --processor | \
      --pauses) COMPREPLY=() ;;
    # A side's options, variables and wrapper are free text.
    --a | --b | --a-env | --b-env | --a-wrap | --b-wrap) COMPREPLY=() ;;
    *)
      COMPREPLY=()
      [[ $_korvex_typed == -* ]] && _korvex_offer $options
      ;;
  esac
  return 0
}

_korvex_compare() {
  _korvex_split
  if [[ $_korvex_option == --plot ]]; then
    _korvex_offer_files
  elif [[ $_korvex_typed == -* ]]; then
    _korvex_offer --plot --json --csv --help --version -h -V
  else
    _korvex_offer_files .jsonl
  fi
}

_korvex_fleet() {
  _korvex_split
  COMPREPLY=()
  [[ $_korvex_option == --phase-timeout ]] && return 0
  [[ $_korvex_typed == -* ]] && _korvex_offer --phase-timeout --help --version -h -V
  return 0
}

complete -F _korvex korvex
complete -F _korvex_compare korvex-compare
complete -F _korvex_fleet korvex-fleet
