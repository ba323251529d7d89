#!/usr/bin/env bash
# Tests the packages as a new user meets them: builds the Debian package and
# the Windows ZIP with CPack, installs the .deb with apt-get, reads the man
# pages and the licence, checks that the installed programs link the C library
# alone, runs them from a fresh folder, unpacks the ZIP into
# a fresh folder and wine prefix and runs a transfer from there, and removes
# the package again. Every transfer runs in a network namespace of its own.
#
#   scripts/test-packages.sh [LINUX_BUILD_DIR [WINDOWS_BUILD_DIR]]
#
# The build directories default to build/linux-utf8 and build/windows, which
# test-all.sh has built: the Debian package is the UTF-8 build, for UTF-8
# terminals, and its programs must write UTF-8; the ZIP writes CP949. The
# Linux build has its tests built: its print_texts gives the console texts
# that the documents must show.
# Needs root (apt-get, unshare), wine, unzip, man-db.
# Installs the package moorage on this machine and removes it at the end.
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
linux_build=$(realpath "${1:-$root/build/linux-utf8}")
windows_build=$(realpath "${2:-$root/build/windows}")
version=$(sed -n 's/^project(moorage VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
programs=(moorage tugline regatta)
installed_files=(/usr/bin/moorage /usr/bin/tugline /usr/bin/regatta
                 /usr/share/man/man1/moorage.1.gz /usr/share/man/man1/tugline.1.gz
                 /usr/share/man/man1/regatta.1.gz
                 /usr/share/doc/moorage/copyright /usr/share/doc/moorage/changelog.gz
                 /usr/share/doc/moorage/ssh.md.gz)

if [[ $(id -u) -ne 0 ]]; then
  echo "test-packages: run as root (it installs a package and makes network namespaces)" >&2
  exit 1
fi
for tool in cpack dpkg-deb apt-get man unzip unshare ip iconv cmp wine wineboot wineserver \
            x86_64-w64-mingw32-objdump perl ldd zcat; do
  command -v "$tool" >/dev/null || { echo "test-packages: missing tool: $tool" >&2; exit 1; }
done
[[ -n $version ]] || { echo "test-packages: no project version in CMakeLists.txt" >&2; exit 1; }

# grep and cmp work on the programs' bytes, whatever their code page.
export LC_ALL=C
work=$(mktemp -d /tmp/test-packages.XXXXXX)
# apt-get reads the .deb as its unprivileged user.
chmod 755 "$work"

# A package that this script installed and did not remove yet ($work/installed)
# goes again when the script ends early.
cleanup() {
  if [[ -e $work/installed ]]; then
    apt-get remove -y -qq moorage >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# The console's code page of the Debian package (the Windows build writes CP949).
linux_charset=UTF-8
if ! grep -q '^MOORAGE_UTF8_OUTPUT:BOOL=ON' "$linux_build/CMakeCache.txt" 2>/dev/null; then
  echo "test-packages: the Debian package is the UTF-8 build (preset linux-utf8); $linux_build is not" >&2
  exit 1
fi

passed=0
failed=0
# run_case NAME: runs case_NAME in a subshell with errexit; its output goes to
# a log that is shown when it fails.
run_case() {
  local name=$1 rc
  (set -euo pipefail; "case_$name") >"$work/$name.log" 2>&1
  rc=$?
  if [[ $rc -eq 0 ]]; then
    passed=$((passed + 1))
    echo "ok    $name"
  else
    failed=$((failed + 1))
    echo "FAIL  $name (exit $rc):"
    tail -n 40 "$work/$name.log" | sed 's/^/      /'
  fi
}

fail() {
  echo "$*" >&2
  return 1
}

# A text of texts.h as the programs print it: text CHARSET UTF8-TEXT.
text() {
  printf '%s' "$2" | iconv -f UTF-8 -t "$1"
}

# Inside a namespace: waits until something listens on 127.0.0.1:9000.
wait_listen() {
  local i
  for ((i = 0; i < 600; i++)); do
    grep -q ' 0100007F:2328 00000000:0000 0A ' /proc/net/tcp && return 0
    sleep 0.05
  done
  fail "nothing listens on 127.0.0.1:9000"
}

# Waits until FILE, written in CHARSET, holds COUNT lines with TEXT:
# wait_lines FILE CHARSET TEXT COUNT.
wait_lines() {
  local i
  for ((i = 0; i < 600; i++)); do
    [[ $(grep -cF -- "$3" "$1" 2>/dev/null) -ge $4 ]] && return 0
    sleep 0.1
  done
  fail "$1 has not $4 lines with the expected text; it holds:" "$(iconv -f "$2" -t UTF-8 "$1" 2>&1)"
}

# Ends a process that this script started, by its pid, and reaps it.
stop() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

# A file of random bytes: random_file PATH BYTES.
random_file() {
  head -c "$2" /dev/urandom >"$1"
}

# Runs the function NAME in a network namespace of its own with lo up.
in_netns() {
  unshare -n bash -c 'set -euo pipefail; ip link set lo up; "$@"' netns "$@"
}

case_build_packages() {
  mkdir -p "$work/pkg"
  chmod 755 "$work/pkg"
  cpack --config "$linux_build/CPackConfig.cmake" -G DEB -B "$work/pkg"
  cpack --config "$windows_build/CPackConfig.cmake" -G ZIP -B "$work/pkg"
  arch=$(dpkg --print-architecture)
  [[ -f $work/pkg/moorage_${version}_$arch.deb ]] || fail "no moorage_${version}_$arch.deb"
  [[ -f $work/pkg/moorage-$version-win64.zip ]] || fail "no moorage-$version-win64.zip"
}

case_deb_metadata() {
  deb=$work/pkg/moorage_${version}_$(dpkg --print-architecture).deb
  [[ $(dpkg-deb -f "$deb" Package) == moorage ]] || fail "package name"
  [[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || fail "package version is not $version"
  [[ $(dpkg-deb -f "$deb" Architecture) == "$(dpkg --print-architecture)" ]] || fail "architecture"
  dpkg-deb -f "$deb" Depends | grep -q 'libc6' || fail "no dependency on the C library"
  maintainer=$(dpkg-deb -f "$deb" Maintainer)
  [[ $maintainer == *moorage* && $maintainer != *localhost* ]] ||
    fail "the maintainer does not name the project: $maintainer"
  dpkg-deb -f "$deb" Description | tr '\n' ' ' | grep -q 'in Korean, in UTF-8, for UTF-8 terminals' ||
    fail "the description does not say that the texts are UTF-8"
  # Exactly the programs, their man pages, the copyright file, the changelog
  # and the SSH guide, nothing else.
  dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\.||' | sort >"$work/deb-files"
  printf '%s\n' "${installed_files[@]}" | sort >"$work/expected-files"
  diff "$work/expected-files" "$work/deb-files" || fail "the package holds other files than expected"
}

case_install() {
  if dpkg-query -W -f='${db:Status-Status}' moorage 2>/dev/null | grep -qx installed; then
    echo "moorage was installed before this test; removing it first"
    apt-get remove -y -qq moorage
  fi
  for f in "${installed_files[@]}"; do [[ ! -e $f ]] || fail "$f is there before the install"; done
  cd "$work/pkg"
  echo yes >"$work/installed"
  DEBIAN_FRONTEND=noninteractive apt-get install -y ./moorage_*.deb
  for p in "${programs[@]}"; do
    [[ $(command -v "$p") == /usr/bin/$p ]] || fail "$p is not /usr/bin/$p on the PATH"
    [[ $(man -w "$p") == /usr/share/man/man1/$p.1.gz ]] || fail "man -w $p: $(man -w "$p" 2>&1)"
  done
}

# Reads a document on standard input and fails unless it shows every console
# text, as print_texts of the Linux build (the UTF-8 build: the documents' own
# code page) prints them; a printf conversion stands for one word in it:
# texts_shown WHERE.
texts_shown() {
  "$linux_build/bin/print_texts" >"$work/texts" ||
    fail "$linux_build/bin/print_texts does not run (it is built with the tests)"
  perl -CSD -e '
    my ($texts, $where) = @ARGV;
    local $/;
    my $pages = <STDIN>;
    $pages =~ s/\s+/ /g;
    open(my $h, "<:encoding(UTF-8)", $texts) or die "$texts: $!";
    my ($count, $missing) = (0, 0);
    for my $record (split /\0/, <$h>) {
      my ($name, $value) = split /\t/, $record, 2;
      $count++;
      for my $piece (split /\n/, $value) {
        $piece =~ s/^\s+|\s+$//g;
        $piece =~ s/\s+/ /g;
        next if $piece eq "";
        my @parts = split(/%[-+ #0]*\d*(?:\.\d+)?(?:hh|h|ll|l|j|z|t|L)?[diouxXeEfgGcs]/, $piece, -1);
        s/%%/%/g for @parts;
        my $pattern = join("\\S+", map { quotemeta } @parts);
        next if $pages =~ /$pattern/;
        print STDERR "$where shows no $name: \"$piece\"\n";
        $missing++;
      }
    }
    die "no texts found in $texts\n" if $count < 10;
    print "$count texts, all in $where\n" unless $missing;
    exit($missing ? 1 : 0);
  ' "$work/texts" "$1"
}

# The licence is the copyright file, and the changelog begins with this
# version.
case_documents() {
  cmp "$root/LICENSE" /usr/share/doc/moorage/copyright || fail "the copyright file is not LICENSE"
  grep -q '^MIT License' /usr/share/doc/moorage/copyright || fail "the copyright file is no MIT licence"
  [[ $(zcat /usr/share/doc/moorage/changelog.gz | head -n 1) == "moorage $version "* ]] ||
    fail "the changelog does not begin with version $version"
  zcat /usr/share/doc/moorage/ssh.md.gz | cmp - "$root/docs/ssh.md" || fail "ssh.md.gz is not docs/ssh.md"
}

# The installed programs load the C library and nothing else (beside the
# dynamic loader and the kernel's vDSO).
case_libraries() {
  for p in "${programs[@]}"; do
    ldd "/usr/bin/$p" >"$work/$p.ldd"
    cat "$work/$p.ldd"
    grep -q '^\s*libc\.so\.6 => ' "$work/$p.ldd" || fail "$p does not load the C library?"
    if grep -v -E '^\s*(linux-vdso\.so\.1|libc\.so\.6 =>|/lib(64)?/ld-linux[^ ]*\.so\.[0-9]+) ' \
         "$work/$p.ldd"; then
      fail "$p loads more than the C library (above)"
    fi
  done
}

# The man pages show the version and every console text (placeholders such
# as %d stand for one word in the page).
case_man_pages() {
  for p in "${programs[@]}"; do
    LC_ALL=C.UTF-8 MANWIDTH=1000 man -P cat "$p" >"$work/$p.txt" 2>"$work/$p.man-err"
    grep -q "^moorage $version " "$work/$p.txt" || fail "the man page of $p shows no version $version"
    grep -q '^EXIT STATUS' "$work/$p.txt" || fail "the man page of $p has no EXIT STATUS"
    grep -q "^${p^^}(1)" "$work/$p.txt" || fail "the man page of $p has no title"
    grep -q 'The Debian package moorage is built for UTF-8 terminals: its programs write UTF-8' \
      "$work/$p.txt" || fail "the man page of $p does not say that the package writes UTF-8"
  done
  cat "$work"/{moorage,tugline,regatta}.txt | texts_shown "the man pages"
}

# Inside the namespace: the installed programs from a fresh folder. (The pids
# are global: the EXIT trap that ends them runs after the function.)
linux_transfers() {
  local recv=$work/linux/recv send=$work/linux/send end_line done_line
  mkdir -p "$recv" "$send"
  cd "$send"
  random_file a.bin $((1048576 + 123))
  random_file b.bin 300000
  random_file c.bin 50000
  # The receiver holds the first part of c.bin, as after a broken transfer.
  head -c 10000 c.bin >"$recv/c.bin"
  (cd "$recv" && exec moorage) >"$recv/moorage.out" 2>"$recv/moorage.err" </dev/null &
  moorage_pid=$!
  trap 'stop $moorage_pid' EXIT
  wait_listen
  end_line=$(text "$linux_charset" "파일 받기 종료: IP 주소=127.0.0.1")
  done_line=$(text "$linux_charset" "파일을 모두 다운로드 하였음!")

  printf '127.0.0.1\n9000\na.bin\n' | tugline >tug-a.out || fail "tugline a.bin: exit $?"
  grep -qF "$(text "$linux_charset" "파일 전송 완료!: 1048699 바이트")" tug-a.out ||
    fail "tugline printed no completion line for 1048699 bytes"
  wait_lines "$recv/moorage.out" "$linux_charset" "$end_line" 1
  cmp a.bin "$recv/a.bin"

  printf '127.0.0.1 9000 b.bin\n' | regatta >reg-b.out || fail "regatta b.bin: exit $?"
  grep -qF "$(text "$linux_charset" "전송률 = 100%")" reg-b.out || fail "regatta showed no 100 %"
  grep -qF "$(text "$linux_charset" "전송 소요 시간:")" reg-b.out || fail "regatta showed no time"
  wait_lines "$recv/moorage.out" "$linux_charset" "$end_line" 2
  cmp b.bin "$recv/b.bin"

  # Resume: only the 40000 missing bytes go over.
  printf '127.0.0.1 9000 c.bin\n' | tugline >tug-c.out || fail "tugline c.bin: exit $?"
  grep -qF "$(text "$linux_charset" "파일 전송 완료!: 40000 바이트")" tug-c.out ||
    fail "tugline did not send just the missing 40000 bytes"
  wait_lines "$recv/moorage.out" "$linux_charset" "$end_line" 3
  cmp c.bin "$recv/c.bin"
  [[ $(grep -cF "$done_line" "$recv/moorage.out") -eq 3 ]] || fail "moorage did not report 3 successes"

  # A second run sends nothing: the file is already there.
  printf '127.0.0.1 9000 a.bin\n' | tugline >tug-a2.out || fail "tugline a.bin again: exit $?"
  grep -qF "$(text "$linux_charset" "서버에 이미 파일이 올라가 있습니다.")" tug-a2.out ||
    fail "tugline did not say that the file is already on the server"
  cmp a.bin "$recv/a.bin"
}

case_linux_end_to_end() {
  [[ -e $work/installed ]] || fail "the package is not installed"
  in_netns linux_transfers
}

case_zip_contents() {
  local unz=$work/win/unzipped dll
  mkdir -p "$unz"
  unzip -q "$work/pkg/moorage-$version-win64.zip" -d "$unz"
  dir=$unz/moorage-$version-win64
  (cd "$dir" && find . -type f | sort) >"$work/zip-files"
  printf './%s\n' LICENSE.txt README.txt SSH.txt moorage.exe regatta.exe tugline.exe >"$work/expected-zip"
  diff "$work/expected-zip" "$work/zip-files" || fail "the ZIP holds other files than expected"
  # README.txt, SSH.txt and LICENSE.txt: CRLF on every line; the version; the
  # licence; the SSH guide as docs/ssh.md has it, as plain text for Notepad.
  for f in README.txt SSH.txt LICENSE.txt; do
    [[ $(grep -c $'\r$' "$dir/$f") -eq $(wc -l <"$dir/$f") ]] || fail "$f has lines without CRLF"
  done
  tr -d '\r' <"$dir/LICENSE.txt" | cmp - "$root/LICENSE" || fail "LICENSE.txt is not LICENSE"
  # The same words as docs/ssh.md, in the same order, once the marks of both
  # are left out (Markdown's, the headings' underlines, the quotes around
  # commands); and no Markdown mark, nor a link to a file the ZIP lacks, left.
  words() { tr -d '\r`*#[]"' | grep -Ev '^[=-]+$' | tr -s ' \n' '\n\n' | sed '/^$/d'; }
  sed -E 's/\]\([^)]*\)/]/g' "$root/docs/ssh.md" | words >"$work/ssh-md-words"
  tail -c +4 "$dir/SSH.txt" | words >"$work/ssh-txt-words"
  diff "$work/ssh-md-words" "$work/ssh-txt-words" >/dev/null || fail "SSH.txt does not say what docs/ssh.md says"
  if tr -d '\r' <"$dir/SSH.txt" | grep -En '\]\(|`|\*\*|^#' >"$work/ssh-marks"; then
    fail "SSH.txt holds Markdown: $(head -1 "$work/ssh-marks")"
  fi
  # Windows shows the status 255 as -1, which the exit tables give.
  if tr -d '\r' <"$dir/README.txt" | grep -qx '  255'; then fail "README.txt lists 255, which Windows shows as -1"; fi
  [[ $(head -c 3 "$dir/SSH.txt" | od -An -tx1 | tr -d ' ') == efbbbf ]] || fail "SSH.txt has no byte order mark"
  grep -q "moorage $version" "$dir/README.txt" || fail "README.txt shows no version $version"
  # What a Windows user reads instead of the man pages: every message.
  texts_shown README.txt <"$dir/README.txt"
  # The .exe files run on their own: they import system DLLs only.
  for p in "${programs[@]}"; do
    x86_64-w64-mingw32-objdump -p "$dir/$p.exe" | sed -n 's/^\s*DLL Name: //p' >"$work/$p.dlls"
    [[ -s $work/$p.dlls ]] || fail "$p.exe imports nothing?"
    while read -r dll; do
      case ${dll,,} in
        kernel32.dll | msvcrt.dll | ucrtbase.dll | api-ms-win-*.dll | ws2_32.dll | user32.dll | advapi32.dll) ;;
        *) fail "$p.exe needs $dll, which Windows does not have" ;;
      esac
    done <"$work/$p.dlls"
  done
}

# Inside the namespace: a fresh wine prefix with its wineserver here (wine's
# sockets live in the wineserver's namespace); moorage.exe from the unzipped
# folder receives from the Linux tugline, and regatta.exe sends to the Linux
# moorage.
windows_transfers() {
  local dir=$work/win/unzipped/moorage-$version-win64 recv=$work/win/recv send=$work/win/send
  local end_line
  # Wine's server directory (wine-XXXXXX) goes in TMPDIR: in $work, removed at the end.
  export WINEPREFIX=$work/win/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" TMPDIR=$work/win/tmp
  unset DISPLAY
  mkdir -p "$WINEPREFIX" "$TMPDIR" "$recv" "$send"
  wineserver -f -p >"$work/win/wineserver.log" 2>&1 &
  server_pid=$!
  trap 'stop ${moorage_pid:-}; wineserver -k 2>/dev/null || true; stop $server_pid' EXIT
  timeout 300 wineboot -i >"$work/win/wineboot.log" 2>&1 || fail "wineboot -i failed"
  end_line=$(text CP949 "파일 받기 종료: IP 주소=127.0.0.1")

  cd "$send"
  random_file w.bin $((3 * 4096 + 77))
  (cd "$recv" && exec wine "$dir/moorage.exe") >"$recv/moorage.out" 2>"$recv/moorage.err" </dev/null &
  moorage_pid=$!
  wait_listen
  printf '127.0.0.1 9000 w.bin\n' | tugline >tug-w.out || fail "tugline to moorage.exe: exit $?"
  wait_lines "$recv/moorage.out" CP949 "$end_line" 1
  grep -qF "$(text CP949 "파일을 모두 다운로드 하였음!")" "$recv/moorage.out" ||
    fail "moorage.exe reported no success"
  cmp w.bin "$recv/w.bin"
  stop "$moorage_pid"

  random_file r.bin 200000
  (cd "$recv" && exec moorage) >"$recv/linux-moorage.out" 2>&1 </dev/null &
  moorage_pid=$!
  wait_listen
  printf '127.0.0.1 9000 r.bin\n' | timeout 120 wine "$dir/regatta.exe" >reg-r.out ||
    fail "regatta.exe: exit $?"
  grep -qF "$(text CP949 "파일 전송 완료!: 200000 바이트")" reg-r.out ||
    fail "regatta.exe printed no completion line"
  wait_lines "$recv/linux-moorage.out" "$linux_charset" "$(text "$linux_charset" "파일 받기 종료: IP 주소=127.0.0.1")" 1
  cmp r.bin "$recv/r.bin"
}

case_windows_zip_under_wine() {
  [[ -e $work/installed ]] || fail "the package is not installed (the Linux peers come from it)"
  in_netns windows_transfers
}

case_remove() {
  [[ -e $work/installed ]] || fail "the package was not installed"
  DEBIAN_FRONTEND=noninteractive apt-get remove -y moorage
  rm -f "$work/installed"
  for f in "${installed_files[@]}"; do [[ ! -e $f ]] || fail "$f is still there"; done
  status=$(dpkg-query -W -f='${db:Status-Status}' moorage 2>/dev/null || true)
  [[ $status == not-installed || -z $status ]] || fail "dpkg still knows moorage: $status"
  ! man -w moorage 2>/dev/null || fail "man still finds moorage"
}

export -f fail text wait_listen wait_lines stop random_file linux_transfers windows_transfers
export work version linux_charset

echo "packages: version $version, builds $linux_build and $windows_build"
run_case build_packages
run_case deb_metadata
run_case install
run_case documents
run_case libraries
run_case man_pages
run_case linux_end_to_end
run_case zip_contents
run_case windows_zip_under_wine
run_case remove
echo "packages: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
