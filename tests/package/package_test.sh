#!/bin/sh
# The Debian packages as a packager and a host's packager see them: built
# by dpkg-buildpackage (scripts/build-debs, as `make package` does), clean
# under lintian, holding exactly the expected files, unpacked into a scratch
# root where the tool runs on the unpacked library (and holds no build path)
# and a host builds with
# the unpacked pkg-config file, and giving that host the dependency
# libdce-key1 through dpkg-shlibdeps. (That the tool's package is the same
# to the bit when built at another path is scripts/check-reproducible's
# check, in `make check`.) Nothing is installed on the system,
# and nothing is left in /tmp: the test runs in a private /tmp of its own
# (IN_PRIVATE_TMP), where no other process's files come and go, every tool
# it starts has a TMPDIR in its work directory, removed on every exit, and
# /tmp must hold the same entries after the test as before it.
# usage: package_test.sh BUILD_DIR SOURCE_DIR VERSION IN_PRIVATE_TMP
# A missing tool or private /tmp skips (exit 77) with the reason; in CI (CI
# set) it fails instead.
set -eu
build=$(cd "$1" && pwd)
src=$2
version=$3
work=$build/package-test  # outside /tmp, which the tool's demo hides

cannot_run() {
  echo "SKIP: $1"
  [ -z "${CI:-}" ] || { echo "CI: the package test must run here"; exit 1; }
  exit 77
}
fail() {
  echo "package test: $1"
  exit 1
}
# Each stage is named as it starts, so that a test stopped at its time
# limit shows where it was.
stage() {
  echo "== $1 ($(date -u +%H:%M:%S))"
}

if [ -z "${DCE_PACKAGE_TEST_IN_PRIVATE_TMP:-}" ]; then
  status=0
  DCE_PACKAGE_TEST_IN_PRIVATE_TMP=1 "$4" "$build" "$src" -- "$0" "$@" || status=$?
  [ $status -ne 77 ] || [ -z "${CI:-}" ] || { echo "CI: the package test must run here"; exit 1; }
  exit $status
fi

for tool in dpkg-buildpackage dh lintian dpkg-shlibdeps pkg-config cc; do
  command -v $tool >/dev/null || cannot_run "$tool is not installed (scripts/ensure-deps build installs it)"
done

rm -rf "$work"
mkdir -p "$work/tmp"
export TMPDIR="$work/tmp"
trap 'rm -rf "$TMPDIR"' EXIT
ls -A /tmp >"$work/tmp.before"
stage "building the packages (log: $work/debs/build.log)"
"$src/scripts/build-debs" "$work/debs" || fail "the packages did not build"
triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
lib=usr/lib/$triplet

stage "lintian"
lintian --fail-on error,warning --tag-display-limit 0 "$work/debs"/*.changes >"$work/lintian.out" 2>&1 ||
  { cat "$work/lintian.out"; fail "lintian reports errors or warnings"; }

# Every file and link of each package, nothing else (directories aside).
stage "the files of each package"
expect() {
  pkg=$1
  shift
  deb=$work/debs/${pkg}_${version}_$arch.deb
  [ -f "$deb" ] || fail "no $pkg package for version $version: $(ls "$work/debs")"
  dpkg-deb -c "$deb" | awk '$6 !~ /\/$/ { sub(/^\.\//, "", $6); print $6, $7, $8 }' | sed 's/ *$//' | sort >"$work/$pkg.files"
  printf '%s\n' "$@" "usr/share/doc/$pkg/changelog.gz" "usr/share/doc/$pkg/copyright" | sort >"$work/$pkg.expected"
  diff -u "$work/$pkg.expected" "$work/$pkg.files" || fail "$pkg holds other files than expected (- expected, + found)"
  # No maintainer scripts: the ldconfig trigger comes from debhelper.
  dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -E 'inst$|rm$' && fail "$pkg has maintainer scripts"
  dpkg-deb -x "$deb" "$work/root"
}
expect libdce-key1 "$lib/libdce_key.so.1 -> libdce_key.so.$version" "$lib/libdce_key.so.$version"
expect libdce-key-dev usr/include/dce_key.h "$lib/libdce_key.so -> libdce_key.so.1" \
  "$lib/pkgconfig/dce_key.pc" "$lib/cmake/dce_key/dce_keyConfig.cmake" \
  "$lib/cmake/dce_key/dce_keyConfigVersion.cmake" "$lib/cmake/dce_key/dce_keyTargets.cmake" \
  "$lib/cmake/dce_key/dce_keyTargets-none.cmake" usr/share/doc/libdce-key-dev/README.md.gz
expect dce-key-tools usr/bin/dce-key-sim usr/share/dce_key/config.ini usr/share/man/man1/dce-key-sim.1.gz \
  usr/share/doc/dce-key-tools/README.md.gz usr/share/doc/dce-key-tools/examples/dce-key-check@.service \
  usr/share/doc/dce-key-tools/examples/dce-key-check-day.timer \
  usr/share/doc/dce-key-tools/examples/dce-key-check-night.timer \
  usr/share/doc/dce-key-tools/examples/dce-key.rules.yml
dpkg-deb --ctrl-tarfile "$work/debs/libdce-key1_${version}_$arch.deb" | tar -xO ./triggers |
  grep -q '^activate-noawait ldconfig$' || fail "libdce-key1 has no ldconfig trigger"
grep -qx 'prefix=/usr' "$work/root/$lib/pkgconfig/dce_key.pc" || fail "dce_key.pc does not name /usr"

# The installed tool holds no path of the build, and finds the library as
# a host does, by its soname: here through LD_LIBRARY_PATH.
stage "the unpacked tool"
tool=$work/root/usr/bin/dce-key-sim
for path in "$work" "$build" "$src"; do
  ! strings "$tool" | grep -F -- "$path" || fail "the packaged tool holds the build path $path"
done
set +e
LD_LIBRARY_PATH="$work/root/$lib" "$tool" --demo --json >"$work/tool.out" 2>"$work/tool.err"
status=$?
set -e
[ $status -eq 2 ] && grep -q "no private /tmp" "$work/tool.err" && cannot_run "$(cat "$work/tool.err")"
[ $status -eq 0 ] || { cat "$work/tool.err"; fail "the unpacked tool exited $status"; }
grep -q "\"library\": \"$work/root/$lib/libdce_key.so.1\"" "$work/tool.out" ||
  { tail -n 40 "$work/tool.out"; fail "the unpacked tool did not load the unpacked library"; }
grep -q '"result": 0' "$work/tool.out" || fail "the unpacked library did not load the card"

# Without its library the tool still gives its version (and says why it
# knows no more), and a check is CRITICAL: the host's load would fail too.
set +e
"$tool" --version >"$work/version.out" 2>&1
status=$?
set -e
[ $status -eq 0 ] || { cat "$work/version.out"; fail "--version without the library exited $status"; }
grep -q "^dce-key-sim $version\$" "$work/version.out" || fail "--version without the library: $(cat "$work/version.out")"
grep -q "^library version: unknown (cannot load libdce_key.so.1: " "$work/version.out" ||
  fail "--version does not say why it knows no library: $(cat "$work/version.out")"
set +e
(cd "$work" && "$tool" --check >"$work/check.out" 2>&1)
status=$?
set -e
[ $status -eq 2 ] && grep -q "^DCE_KEY CRITICAL - cannot load libdce_key.so.1: " "$work/check.out" ||
  { cat "$work/check.out"; fail "a check without the library exited $status, not CRITICAL"; }

# A host packaged on its own: built with the unpacked dce_key.pc, run on the
# unpacked library, and its dependencies as dpkg-shlibdeps finds them.
stage "a host built and packaged against the unpacked packages"
mkdir -p "$work/host/debian/host/DEBIAN" "$work/host/debian/host/usr/bin"
cat >"$work/host/host.c" <<'EOF'
#include <dce_key.h>
int main(void) { return dce_key_init(0) == DCE_KEY_FAILED ? 0 : 1; }
EOF
printf 'Source: host\n\nPackage: host\nArchitecture: any\n' >"$work/host/debian/control"
cd "$work/host"
flags=$(PKG_CONFIG_SYSROOT_DIR="$work/root" PKG_CONFIG_LIBDIR="$work/root/$lib/pkgconfig" pkg-config --cflags --libs dce_key)
# pkg-config quotes a space within a flag (a checkout path may hold one)
# as the shell does: the shell splits the flags.
eval "set -- $flags"
bin=debian/host/usr/bin/host
cc -std=c99 -pedantic-errors -Wall -Wextra -Werror host.c "$@" -o $bin || fail "the host did not build with dce_key.pc"
LD_LIBRARY_PATH="$work/root/$lib" $bin >host.out 2>&1 || { cat host.out; fail "the host's call with no card did not return -1"; }
dpkg-deb -R "$work/debs/libdce-key1_${version}_$arch.deb" "$work/libdce-key1"
depends=$(dpkg-shlibdeps -O -S"$work/libdce-key1" $bin) || fail "dpkg-shlibdeps failed"
echo "$depends" | grep -q '^shlibs:Depends=.*libdce-key1 (>= [0-9.]*)' ||
  fail "dpkg-shlibdeps gives no libdce-key1 dependency: $depends"

ls -A /tmp >"$work/tmp.after"
diff -u "$work/tmp.before" "$work/tmp.after" || fail "/tmp holds other entries after the test than before (- before, + after)"

echo "package ok: $(cd "$work/debs" && ls -- *.deb | grep -v dbgsym | tr '\n' ' ')"
echo "lintian: no errors or warnings; the host's $depends"
