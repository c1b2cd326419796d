#!/usr/bin/env bash
# The manual pages: groff formats them without a warning, man -l shows them in any
# locale without a word on standard error, and kestram(1) covers every option, keyword,
# device form and exit status of the program.
# Usage: manpages_test.sh CHECKOUT
set -euo pipefail
man=$1/man
fail=0
bad() { echo "manual pages: $*"; fail=1; }
for page in "$man"/kestram.1 "$man"/kestram-naplps.1; do
  warnings=$(groff -k -ww -z -man -Tutf8 "$page" 2>&1) || bad "groff failed on $page"
  [ -z "$warnings" ] || bad "groff on $(basename "$page"): $warnings"
  for locale in C C.UTF-8; do
    said=$(MANWIDTH=80 LANG=$locale man -l "$page" 2>&1 >/dev/null) || bad "man -l $page failed"
    [ -z "$said" ] || bad "man -l $(basename "$page") in $locale: $said"
  done
done

text=$(MANWIDTH=200 LANG=C.UTF-8 man -l "$man/kestram.1" 2>/dev/null)
has() { grep -qF -- "$1" <<<"$text" || bad "kestram(1) does not mention $1"; }
for o in "-a params" "-b speed" "-c colour" "-f file" "-m format" --help --version DEVICE; do has "$o"; done
for k in TNC ECHO DEVICE0 DEVICE4 RTSCTS PROLOGUE0 PROLOGUE4 EPILOGUE0 EPILOGUE4 PARAM CLIST \
  DLIST SLIST DOWNLOAD UPLOAD SIGNATURE EOFSTR TXWAIT EDITOR SCROLLSTEP USERCMD; do
  has "$k="
done
for d in kst19 kst21 pc98611 pc98612 nul tcp:HOST:PORT telnet:HOST:PORT rfc2217:HOST:PORT \
  "agw:HOST:PORT[:CHANNEL]"; do
  has "$d"
done
for e in KESTRAM_KST19 KESTRAM_PC98611 KESTRAM_MEMSW KESTRAM_CHARSET KESTRAM_FILE_CHARSET \
  KESTRAM_DRIVES KESTRAM_LOCKDIR KESTRAM_PRINTER KESTRAM_NAPLPS "EXIT STATUS" "F1, ESC U" \
  "F10, ESC A" "Shift+F10, ESC Q"; do
  has "$e"
done
[ "$fail" -eq 0 ] && echo "manual pages: both clean"
exit "$fail"
