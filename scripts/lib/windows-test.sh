#!/usr/bin/env bash
# The Windows build: cross-built with MinGW-w64 (cmake/mingw-w64.cmake), its
# unit tests and the end-to-end suite run under wine by ctest in the tree
# (the wrapper build/windows/wine-run gives the tree a wine prefix of its
# own), then the ZIP made. As root it installs what it needs; where it
# cannot run, it says why and is skipped.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib/deps.sh
packages=(g++-mingw-w64-x86-64-posix wine wine64 googletest mandoc)
skip() {
  echo "== windows build: SKIPPED: $*"
  exit 0
}
missing=()
for pkg in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
if [ ${#missing[@]} -gt 0 ]; then
  [ "$(id -u)" -eq 0 ] || skip "missing packages; install them with: sudo apt-get install -y --no-install-recommends ${missing[*]}"
  need_packages "${missing[@]}"
fi
[ -x /usr/lib/wine/wine64 ] || skip "no /usr/lib/wine/wine64 (package wine64)"

jobs=$(nproc)
tree=build/windows
echo "== windows build"
cmake -S . -B "$tree" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Debug -DSCHED_TESTS=ON \
      -DSCHED_STRICT=ON >/dev/null
cmake --build "$tree" -j"$jobs" >/dev/null
# A machine where wine cannot start programs (no 64-bit loader, a sandbox
# without the system calls it needs) skips the tests, saying so.
"$tree/wine-run" --start
if ! "$tree/wine-run" "$tree/sched.exe" --version >/dev/null 2>&1; then
  "$tree/wine-run" --stop
  skip "wine cannot run the Windows programs here ($tree/wine-run $tree/sched.exe --version fails)"
fi
"$tree/wine-run" --stop
(cd "$tree" && ctest -j"$jobs" --output-on-failure --timeout 300)
(cd "$tree" && cpack >/dev/null)
ls "$tree"/sched-*-windows-x86_64.zip
