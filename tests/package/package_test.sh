#!/bin/sh
# Builds the Debian package, checks its file list, unpacks it into a
# scratch root and runs the unpacked tool against the unpacked library.
# usage: package_test.sh BUILD_DIR
set -eu
build=$1
work=$(mktemp -d "$build/package-test.XXXXXX")  # outside /tmp, which the demo hides
trap 'rm -rf "$work"' EXIT

(cd "$build" && cpack -G DEB -B "$work/pkg" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/pkg/*.deb)
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./||' | sort >"$work/files"

prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt" | sed 's|^/||')
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
for f in "bin/dce-key-sim" "include/dce_key.h" "$libdir/libdce_key.so" "$libdir/libdce_key.so.1" \
         "$libdir/libdce_key.so.1.1.1" "share/dce_key/config.ini" "share/doc/dce_key/README.md"; do
  grep -qx "$prefix/$f" "$work/files" || { echo "missing from the package: $prefix/$f"; cat "$work/files"; exit 1; }
done
if grep -E 'test|exanic_sim|\.a$' "$work/files"; then echo "the package carries build-only files"; exit 1; fi

dpkg-deb -x "$deb" "$work/root"
set +e
"$work/root/$prefix/bin/dce-key-sim" --demo --json >"$work/out" 2>"$work/err"
status=$?
set -e
if [ $status -eq 2 ] && grep -q "no private /tmp" "$work/err"; then
  echo "SKIP: $(cat "$work/err")"
  exit 77
fi
[ $status -eq 0 ] || { echo "installed tool exited $status"; cat "$work/err"; exit 1; }
grep -q "\"library\": \"$work/root/$prefix/$libdir/libdce_key.so.1\"" "$work/out" ||
  { echo "the installed tool did not load the installed library"; tail -n 40 "$work/out"; exit 1; }
grep -q '"result": 0' "$work/out" || { echo "the installed library failed"; exit 1; }
echo "package ok: $(basename "$deb")"
