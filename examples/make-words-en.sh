#!/bin/sh
# SPDX-License-Identifier: MIT
# Makes examples/words-en.txt, the sample word list, from Debian's scowl
# package (SCOWL, whose notice is examples/words-en.COPYING):
#
#   sudo apt-get install scowl && sh examples/make-words-en.sh
#
# SCOWL keeps abbreviations, proper nouns and upper-case words in lists of
# their own; this takes its lists of plain English and American words at
# the two most common sizes (10 and 20), keeps the words of two or more
# lower-case letters a to z that hold a vowel (a, e, i, o, u or y), sorts
# them by byte and keeps every second one, less the one word there that ends
# in -cifications. From scowl 2020.12.07 that is 5,449 words.
set -eu
dict=${SCOWL_DIR:-/usr/share/dict/scowl}
out=$(dirname "$0")/words-en.txt
for size in 10 20; do
  for list in english-words american-words; do
    [ -f "$dict/$list.$size" ] || { echo "$dict/$list.$size is missing: install scowl" >&2; exit 1; }
  done
done
cat "$dict/english-words.10" "$dict/american-words.10" \
    "$dict/english-words.20" "$dict/american-words.20" |
  LC_ALL=C grep -x '[a-z][a-z]*' | LC_ALL=C grep '..' | LC_ALL=C grep '[aeiouy]' |
  LC_ALL=C sort -u | awk 'NR % 2 == 1' | LC_ALL=C grep -vx '[a-z]*cifications' > "$out.new"
mv "$out.new" "$out"
echo "$out: $(wc -l < "$out") words"
