#!/usr/bin/env bash
# The choice of console texts in scripts/receive.sh, for a table of locale
# settings: console-variant.sh SCRIPT.
set -uo pipefail
script=$1
failed=0
# Each row: the expected variant, then the settings; "VAR=" sets VAR empty,
# a variable not named is unset.
while read -r expected settings; do
  [[ -z $expected || $expected == "#"* ]] && continue
  # shellcheck disable=SC2086 # the settings are words on purpose
  got=$(env -u LC_ALL -u LC_CTYPE -u LANG $settings bash -c 'source "$1"; console_variant' x "$script")
  if [[ $got != "$expected" ]]; then
    echo "FAIL: ${settings:-(none set)}: $got, expected $expected"
    failed=1
  fi
done <<'TABLE'
cp949
utf8  LANG=C.UTF-8
utf8  LANG=ko_KR.UTF-8
utf8  LANG=en_US.utf8
utf8  LANG=KO_KR.Utf-8
utf8  LANG=C.UTF8
cp949 LANG=C
cp949 LANG=POSIX
cp949 LANG=ko_KR.EUC-KR
cp949 LANG=ko_KR.CP949
# LC_ALL comes first, then LC_CTYPE, then LANG.
cp949 LC_ALL=C LANG=C.UTF-8
utf8  LC_ALL=C.UTF-8 LC_CTYPE=C LANG=C
cp949 LC_CTYPE=C LANG=C.UTF-8
utf8  LC_CTYPE=ko_KR.UTF-8 LANG=C
# An empty variable counts as unset.
utf8  LC_ALL= LANG=C.UTF-8
utf8  LC_ALL= LC_CTYPE= LANG=ko_KR.UTF-8
cp949 LC_ALL= LC_CTYPE= LANG=
# Other categories do not choose the texts' code page.
cp949 LC_MESSAGES=C.UTF-8 LC_COLLATE=C.UTF-8
TABLE
exit $failed
