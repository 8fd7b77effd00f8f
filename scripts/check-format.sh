#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the sources' format and licence line: clang-format on the C and C++ sources and the
# loops they include (settings in .clang-format), black on the Python (pyproject.toml),
# flake8's and shellcheck's lint (.flake8), and the SPDX line that opens every source. Exits
# non-zero on any difference or finding.
#   scripts/check-format.sh         report what differs, change nothing
#   scripts/check-format.sh --fix   format the files in place and add the missing licence
#                                   lines; flake8's findings are left for a hand to fix
# Only files that git tracks count, so build trees are never looked at; the tests' golden
# files, fixtures and fuzz corpus, and the saved bench results, are data and stay as they are.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1

fix=0
case "${1:-}" in
  "") ;;
  --fix) fix=1 ;;
  *) echo "usage: $0 [--fix]" >&2; exit 2 ;;
esac

bash scripts/install-deps.sh native >/dev/null || exit 1
# Each clang-format release formats a little differently: the settings are those of 14.
clang_format=clang-format-14
command -v "$clang_format" >/dev/null || clang_format=clang-format

data='^(tests/e2e/golden/|tests/fuzz/corpus/|bench/results/)|/fixtures/'
mapfile -t tracked < <(git ls-files | grep -Ev "$data")

c_sources=()
python_sources=()
for f in "${tracked[@]}"; do
  [ -f "$f" ] || continue  # deleted in the work tree but not yet in the index
  case "${f##*/}" in
    *.c | *.cpp | *.h | *.inc) c_sources+=("$f") ;;
    *.py) python_sources+=("$f") ;;
    *.*) ;;
    *) head -n 1 "$f" | grep -q '^#!.*python' && python_sources+=("$f") ;;
  esac
done

failed=0
drifted_files=0
drifted_lines=0
note_drift() {  # file, lines changed
  drifted_files=$((drifted_files + 1))
  drifted_lines=$((drifted_lines + $2))
  echo "format: $1: $2 lines differ"
}

# C and C++.
for f in "${c_sources[@]}"; do
  if [ $fix -eq 1 ]; then
    # One pass can leave what a second one changes again (a trailing comment inside a
    # braced list, say): apply it until the file stays as it is.
    for _ in 1 2 3; do
      "$clang_format" --style=file "$f" | cmp -s "$f" - && break
      "$clang_format" -i --style=file "$f" || failed=1
    done
  else
    lines=$("$clang_format" --style=file "$f" | diff "$f" - | grep -c '^<')
    [ "$lines" -gt 0 ] && note_drift "$f" "$lines"
  fi
done

# Python.
if [ $fix -eq 1 ]; then
  black -q "${python_sources[@]}" || failed=1
else
  while IFS=' ' read -r f lines; do
    note_drift "$f" "$lines"
  done < <(black -q --diff "${python_sources[@]}" 2>/dev/null |
           awk '/^\+\+\+ / { f = $2; next } /^--- / { next }
                /^[-+]/ { n[f]++ } END { for (f in n) print f, n[f] }' |
           sort)
fi
if [ $drifted_files -gt 0 ]; then
  echo "format: $drifted_files files, $drifted_lines lines differ from the format;" \
       "scripts/check-format.sh --fix rewrites them"
  failed=1
fi

# The shell scripts' lint, by shellcheck: its findings are code to change, like flake8's.
mapfile -t shell_sources < <(printf '%s\n' "${tracked[@]}" | grep -E '(\.sh|^\.ci/run)$')
if ! shellcheck -x "${shell_sources[@]}"; then
  echo "lint: shellcheck found the above"
  failed=1
fi

# flake8: its findings are code to change, not layout.
if ! flake8 "${python_sources[@]}"; then
  echo "lint: flake8 found the above"
  failed=1
fi

# The licence line, in the comment form of the file's kind. It opens the file, after a #! line
# or an XML declaration, which must come first.
licence_comment() {  # file; prints the line, nothing for files that are not sources
  local f=$1 base=${1##*/}
  case "$f" in
    *.c | *.cpp | *.h | *.rc) echo '// SPDX-License-Identifier: MIT' ;;
    *.1) echo '.\" SPDX-License-Identifier: MIT' ;;
    *.manifest) echo '<!-- SPDX-License-Identifier: MIT -->' ;;
    *.py | *.sh | *.sh.in | *.bash | *.cmake | *.toml | launcher/icon/*.txt)
      echo '# SPDX-License-Identifier: MIT' ;;
    *)
      case "$base" in
        CMakeLists.txt | .clang-format | .flake8)
          echo '# SPDX-License-Identifier: MIT' ;;
        *.*) ;;
        *) head -n 1 "$f" | grep -q '^#!' && echo '# SPDX-License-Identifier: MIT' ;;
      esac ;;
  esac
}
missing=0
for f in "${tracked[@]}"; do
  [ -f "$f" ] || continue
  line=$(licence_comment "$f")
  [ -n "$line" ] || continue
  at=1
  head -n 1 "$f" | grep -Eq '^(#!|<\?xml )' && at=2
  found=$(sed -n "${at}p" "$f")
  [ "$found" = "$line" ] && continue
  # C sources may keep C's own comment form.
  case "$f" in *.c) [ "$found" = '/* SPDX-License-Identifier: MIT */' ] && continue ;; esac
  if [ $fix -eq 1 ]; then
    if [ $at -eq 1 ]; then
      { printf '%s\n' "$line"; cat "$f"; } >"$f.licence" && cat "$f.licence" >"$f"
    else
      { head -n 1 "$f"; printf '%s\n' "$line"; tail -n +2 "$f"; } >"$f.licence" &&
        cat "$f.licence" >"$f"
    fi
    rm -f "$f.licence"
  else
    echo "licence: $f: line $at is not \"$line\""
    missing=$((missing + 1))
  fi
done
if [ $missing -gt 0 ]; then
  echo "licence: $missing files lack the licence line; scripts/check-format.sh --fix adds it"
  failed=1
fi

[ $failed -eq 0 ] && echo "Format, lint and licence lines are as they should be."
exit $failed
