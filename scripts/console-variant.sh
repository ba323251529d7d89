# Sourced by receive.sh: which console texts the user's terminal reads.
#
# console_variant prints "utf8" when the locale is UTF-8 and "cp949"
# otherwise. The locale is LC_ALL, else LC_CTYPE, else LANG, an empty
# variable counting as unset; it is UTF-8 when its name says so ("UTF-8" or
# "utf8", in any case), whether or not that locale is installed.
console_variant() {
  local locale=${LC_ALL:-${LC_CTYPE:-${LANG:-}}}
  case ${locale,,} in
  *utf-8* | *utf8*) echo utf8 ;;
  *) echo cp949 ;;
  esac
}
