#!/bin/sh
# Every include of the project's own headers runs down the layers: each
# folder below may include its own headers and those of the folders it
# names, and nothing else. So the file helpers see no contract, the
# contract no logger, the loader no reader and the tool none of the
# loader's code, and no two folders include each other. The tests, fuzz
# targets and benchmarks stand above all and are not checked. The build
# refuses an include of a library a folder's library does not link (the
# probes in CMakeLists.txt beside this file); no row here names such a
# folder, and a row may name fewer.
# usage: includes_test.sh SOURCE_DIR
set -eu
cd "$1"

# folder: the folders its files may include besides their own
layers='
public/file:
public/log/line:
public/config: public/file
src/contract: public/file public/log/line
src/readers: public/file public/log/line src/contract
public/string:
include: public/string
public/log: public/file public/log/line
public/reg: public/file public/log/line public/log
src: include public/string public/file public/log/line public/config src/contract public/log public/reg
card_sim/include/exanic:
card_sim: card_sim/include/exanic
sandbox: public/file src/contract
tools/dce-key-sim: include public/file public/log/line public/config src/contract src/readers sandbox card_sim
'

status=0
folders=$(printf '%s\n' "$layers" | sed -n 's/:.*//p' | tr '\n' ' ')
for folder in $folders; do
  allowed="$folder $(printf '%s\n' "$layers" | sed -n "s#^$folder:##p")"
  for file in $(find "$folder" -maxdepth 1 -type f \( -name '*.cpp' -o -name '*.h' \) | sort); do
    sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file" > "${TMPDIR:-/tmp}/includes.$$"
    while read -r header; do
      case $header in */*) ;; *) continue ;; esac  # beside the file itself
      ok=0
      for dir in $allowed; do [ "${header%/*}" = "$dir" ] && ok=1; done
      if [ $ok = 0 ]; then
        echo "$file includes $header, which its layer ($folder) may not see"
        status=1
      fi
    done < "${TMPDIR:-/tmp}/includes.$$"
  done
done
rm -f "${TMPDIR:-/tmp}/includes.$$"
# A folder that holds code but no row would go unchecked.
for dir in $(find public src include card_sim sandbox tools -type f \( -name '*.cpp' -o -name '*.h' \) -exec dirname {} \; | sort -u); do
  case " $folders" in *" $dir "*) ;; *) echo "$dir has no row in the layer table"; status=1 ;; esac
done
exit $status
