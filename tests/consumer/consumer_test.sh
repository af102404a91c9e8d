#!/bin/sh
# Builds and runs a host against libdce_key as a host's developers would.
#   consumer_test.sh install BUILD_DIR
#     installs the build into BUILD_DIR/consumer/prefix (cmake --install).
#   consumer_test.sh config|pkgconfig|subdirectory BUILD_DIR SOURCE_DIR RUNNER CARD_SIM_LIBRARY
#     builds tests/consumer against that install (find_package or
#     pkg-config) or the source tree (add_subdirectory), then runs each of
#     its hosts in a private /tmp (RUNNER, tests/in_private_tmp.cpp, as
#     the demo runs the library) and checks it loaded the card.
# Without a private /tmp the runs are skipped (exit 77) with the reason; in
# CI (CI set) they fail instead.
set -eu
via=$1
build=$(cd "$2" && pwd)
root=$build/consumer  # kept visible in the private /tmp of the runs
prefix=$root/prefix

if [ "$via" = install ]; then
  rm -rf "$prefix"
  cmake --install "$build" --prefix "$prefix" >"$root.install.log" 2>&1 || { cat "$root.install.log"; exit 1; }
  exit 0
fi

src=$3 runner=$4 simlib=$5
work=$root/$via
rm -rf "$work"
mkdir -p "$work/tmp"
# The compilers and CMake keep their temporary files here, not in /tmp.
export TMPDIR="$work/tmp"
trap 'rm -rf "$TMPDIR"' EXIT
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
# Only this install is visible: no other dce_key.pc or CMake package counts.
export PKG_CONFIG_LIBDIR="$prefix/$libdir/pkgconfig"
cmake -S "$src/tests/consumer" -B "$work" -G Ninja -DDCE_KEY_VIA="$via" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DDCE_KEY_SOURCE_DIR="$src" \
  -DCARD_SIM_INCLUDE_DIR="$src/card_sim/include" -DCARD_SIM_LIBRARY="$simlib" >"$work.log" 2>&1 &&
  cmake --build "$work" >>"$work.log" 2>&1 || { cat "$work.log"; exit 1; }
case $via in
  config) grep -q "^-- dce_key .* from $prefix/" "$work.log" ;;
  pkgconfig) grep -q "^-- dce_key .* from $prefix\$" "$work.log" ;;
  subdirectory) true ;;
esac || { echo "the consumer did not find the install in $prefix"; cat "$work.log"; exit 1; }

count=0
for app in "$work"/host_*; do
  if [ "$via" != subdirectory ]; then
    ldd "$app" | grep -q "libdce_key.so.1 => $prefix/$libdir/libdce_key.so.1 " ||
      { echo "$app does not load the installed library:"; ldd "$app"; exit 1; }
  fi
  set +e
  "$runner" --demo "$prefix/share/dce_key/config.ini" "$build" -- "$app" >"$app.out" 2>&1
  status=$?
  set -e
  if [ $status -eq 77 ]; then
    cat "$app.out"
    [ -z "${CI:-}" ] || { echo "CI: the consumer hosts must run here"; exit 1; }
    exit 77
  fi
  [ $status -eq 0 ] && grep -q "^host: libdce_key .* loaded the card" "$app.out" ||
    { echo "$(basename "$app") exited $status:"; tail -n 20 "$app.out"; exit 1; }
  count=$((count + 1))
done
[ $count -eq 6 ] || { echo "expected 6 hosts, built $count"; exit 1; }
echo "consumer ($via): $count hosts built and loaded the card"
