#!/usr/bin/env bash
# The Debian package of a build: CPack makes it into a temporary folder, its name and
# fields are checked, its contents must hold the programs, both manual pages, the
# README, the copyright file and the examples; then it is unpacked into a temporary root
# (dpkg-deb -x) and the installed kestram --version and man -l on the installed pages
# must run. Takes a few seconds: CPack installs the build and strips two binaries.
# Usage: package_test.sh BUILD_DIR
set -euo pipefail
build=$1
for tool in cpack dpkg-deb dpkg-shlibdeps dpkg man; do
  command -v "$tool" >/dev/null || { echo "package test: $tool is missing (scripts/deps.sh test)"; exit 1; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
bad() { echo "package test: $*"; fail=1; }

cpack -B "$tmp/out" --config "$build/CPackConfig.cmake" >"$tmp/cpack.log" 2>&1 ||
  { cat "$tmp/cpack.log"; exit 1; }
version=$("$build/kestram" --version </dev/null | sed -n 's/^kestram //p')
arch=$(dpkg --print-architecture)
deb=$tmp/out/kestram_${version}_${arch}.deb
[ -f "$deb" ] || { bad "no $(basename "$deb"): $(ls "$tmp/out")"; exit 1; }

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = kestram ] || bad "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || bad "Version: $(field Version), the program says $version"
[ "$(field Section)" = hamradio ] || bad "Section: $(field Section)"
# The dependencies come from the shared libraries the programs link.
for lib in libc6 libstdc++6 libsdl2-2.0-0 libpng16-16; do
  field Depends | grep -q "$lib" || bad "Depends lacks $lib: $(field Depends)"
done

dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$tmp/contents"
doc=/usr/share/doc/kestram
want=(/usr/bin/kestram /usr/bin/kestram-naplps
  /usr/share/man/man1/kestram.1.gz /usr/share/man/man1/kestram-naplps.1.gz
  $doc/README.md $doc/copyright $doc/examples/README.md)
for charset in sjis utf8; do
  for f in config param clist dlist slist; do want+=("$doc/examples/$charset/$f.kst"); done
done
for f in "${want[@]}"; do grep -qx "$f" "$tmp/contents" || bad "the package lacks $f"; done

root=$tmp/root
dpkg-deb -x "$deb" "$root"
out=$("$root/usr/bin/kestram" --version </dev/null) || bad "installed kestram --version failed"
[ "$out" = "kestram $version" ] || bad "installed kestram --version says: $out"
out=$("$root/usr/bin/kestram-naplps" --version </dev/null) || bad "installed kestram-naplps --version failed"
[ "$out" = "kestram-naplps $version" ] || bad "installed kestram-naplps --version says: $out"
for page in kestram kestram-naplps; do
  title=$(echo "$page" | tr a-z A-Z)
  if ! MANWIDTH=80 LANG=C.UTF-8 man -l "$root/usr/share/man/man1/$page.1.gz" \
    >"$tmp/$page.txt" 2>"$tmp/$page.err"; then
    bad "man -l $page.1.gz failed: $(cat "$tmp/$page.err")"
  fi
  [ -s "$tmp/$page.err" ] && bad "man -l $page.1.gz said: $(cat "$tmp/$page.err")"
  head -n 1 "$tmp/$page.txt" | grep -q "^$title(1)" || bad "$page.1.gz: $(head -n 1 "$tmp/$page.txt")"
  # The page names the version it documents.
  tail -n 1 "$tmp/$page.txt" | grep -q "kestram $version" || bad "$page.1.gz is not of $version"
done
[ "$fail" -eq 0 ] && echo "package test: $(basename "$deb"), ${#want[@]} files checked"
exit "$fail"
