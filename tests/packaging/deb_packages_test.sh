#!/usr/bin/env bash
# Makes the Debian packages from the release build tree given, unpacks them
# into a scratch root as dpkg would, and checks what a user and Debian's tools
# see: every program answers --version from there, the programs are stripped
# with their debug information in the -dbgsym packages, the dependencies are
# declared, and the desktop file, man pages, completion and unit are sound.
set -euo pipefail
build=$1
version=$2
scratch=$(mktemp -d /tmp/ql-packages.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log" >&2; exit 1; }

declare -A programs=([quarrowlight]="quarrowlight quarrowlight-cli" [quarrowlight-publisher]="qlpack qlrendezvous"
                     [qlget]="qlget")
root=$scratch/root
for package in "${!programs[@]}"; do
  deb=$scratch/out/${package}_${version}_amd64.deb
  [ -f "$deb" ] || { fail "$package: no $deb"; continue; }
  dpkg-deb -x "$deb" "$root"
  depends=$(dpkg-deb -f "$deb" Depends)
  [[ $depends == *libc6* && $depends == *libstdc++6* ]] || fail "$package: library dependencies missing: $depends"
  dbgsym=$(ls "$scratch/out/${package}-dbgsym_${version}_amd64."*deb 2>/dev/null || true)
  [ -n "$dbgsym" ] || { fail "$package: no -dbgsym package"; continue; }
  dpkg-deb -x "$dbgsym" "$root"
  for program in ${programs[$package]}; do
    binary=$root/usr/bin/$program
    [ -x "$binary" ] || { fail "$program: not in $package"; continue; }
    first=$("$binary" --version | head -1) || fail "$program --version failed"
    [ "$first" = "$program $version" ] || fail "$program --version says '$first'"
    readelf -S "$binary" | grep -q '\.debug_info' && fail "$program is not stripped"
    id=$(readelf -n "$binary" | awk '/Build ID/ { print $3 }')
    [ -f "$root/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug" ] || fail "$program: no debug file for build $id"
    page=$root/usr/share/man/man1/$program.1
    [ -f "$page" ] || page=$page.gz
    warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || fail "$program: man -l failed"
    [ -z "$warnings" ] || fail "$program's man page: $warnings"
    [ -f "$root/usr/share/bash-completion/completions/$program" ] || fail "$program: no bash completion"
  done
done

player_depends=$(dpkg-deb -f "$scratch/out/quarrowlight_${version}_amd64.deb" Depends)
[[ $player_depends == *libqt6widgets6* && $player_depends == *libcurl4* ]] ||
  fail "the player does not depend on Qt and libcurl: $player_depends"
desktop-file-validate "$root/usr/share/applications/quarrowlight.desktop" || fail "desktop file"
icon=$root/usr/share/icons/hicolor/scalable/apps/quarrowlight.svg
grep -q '<svg' "$icon" || fail "no icon"
# The completion loads and offers the options of the program typed.
words=$(bash -c '_init_completion() { cur=${COMP_WORDS[COMP_CWORD]}; prev=${COMP_WORDS[COMP_CWORD-1]}; }
                 _filedir() { :; }
                 source "$1"; COMP_WORDS=(qlget --li); COMP_CWORD=1
                 _quarrowlight_complete qlget; echo "${COMPREPLY[*]}"' _ "$root/usr/share/bash-completion/completions/qlget")
[ "$words" = "--limit" ] || fail "completion of 'qlget --li' gave '$words'"
unit=$root/usr/lib/systemd/system/qlrendezvous.service
grep -qx 'ExecStart=/usr/bin/qlrendezvous' "$unit" || fail "the unit does not start /usr/bin/qlrendezvous"
# systemd's own reading of the unit (every key known, the program there),
# pointed at the unpacked program.
if command -v systemd-analyze >/dev/null; then
  sed "s|^ExecStart=/usr/bin/|ExecStart=$root/usr/bin/|" "$unit" >"$scratch/qlrendezvous.service"
  verify=$(systemd-analyze verify --man=no "$scratch/qlrendezvous.service" 2>&1) || fail "systemd-analyze: $verify"
  [ -z "$verify" ] || fail "systemd-analyze: $verify"
fi

[ $failures -eq 0 ] || exit 1
echo "packages: $(cd "$scratch/out" && ls ./*deb | tr '\n' ' ')"
