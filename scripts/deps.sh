#!/usr/bin/env bash
# Makes sure the Debian packages a task needs are installed: as root it installs what
# is missing with apt-get; otherwise it names them and fails.
# Usage: scripts/deps.sh build|test|bench|package
set -euo pipefail

# libsdl2 and libpng: the NAPLPS decoder's window and pictures; libtelnet: the telnet
# protocol of the network lines.
build=(cmake ninja-build g++ pkg-config libsdl2-dev libpng-dev libtelnet-dev)
# clang with its runtimes (libclang-rt) builds the fuzz targets and the sanitizer runs.
# ser2net and direwolf: the peers of the network lines' tests; strace shows what ser2net
# does to its serial port. picocom and minicom: the serial programs whose locks the
# terminal's must meet.
test=(libgtest-dev libvterm-dev clang clang-format libclang-rt-14-dev git ser2net direwolf strace
  picocom minicom)
bench=(libbenchmark-dev tmux)
# dpkg-dev: dpkg-shlibdeps, which gives the package its dependencies; man-db: man -l on
# the manual pages (groff with it).
package=(dpkg-dev man-db)

case "${1:-build}" in
build) want=("${build[@]}") ;;
test) want=("${build[@]}" "${test[@]}" "${package[@]}") ;;
bench) want=("${build[@]}" "${test[@]}" "${package[@]}" "${bench[@]}") ;;
package) want=("${build[@]}" "${package[@]}") ;;
*) echo "usage: $0 build|test|bench|package" >&2; exit 2 ;;
esac

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
else
  echo "These packages are needed: ${missing[*]}" >&2
  echo "Install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
