#!/usr/bin/env bash
# Builds the product for x86_64 (with the tests, run under Wine) and i686 (the release binary).
# Only the x86_64 twin carries the test facilities (the loopback service-address override).
set -euo pipefail
cd "$(dirname "$0")/.."
# Compiled objects are kept in the machine's compiler cache, outside the work tree; with the clone's
# root as the base folder, paths are made relative, so another clone of the same sources hits too.
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR=$PWD CCACHE_DIR=${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/ccache}
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
for arch in x86_64 i686; do
  tests=OFF
  [ "$arch" = x86_64 ] && tests=ON
  if [ ! -f "build/$arch/CMakeCache.txt" ] ||
     { [ ${#launcher[@]} -gt 0 ] && ! grep -q '^CMAKE_CXX_COMPILER_LAUNCHER' "build/$arch/CMakeCache.txt"; }; then
    cmake -S . -B "build/$arch" -G "Unix Makefiles" -DCMAKE_TOOLCHAIN_FILE="cmake/toolchain-$arch.cmake" \
      -DCMAKE_BUILD_TYPE=Release -DQX_BUILD_TESTS=$tests -DQX_SERVICE_OVERRIDE=$tests -DQX_WERROR=ON \
      "${launcher[@]}" > /dev/null
  fi
  cmake --build "build/$arch" -j "$(nproc)" -- --no-print-directory
done
# Where this machine runs 32-bit code, the test program is built for i686 too (with the loopback
# override, like the x86_64 twin): scripts/test.sh runs the product-level flow tests on it under WOW64.
# Elsewhere it could not be run, so it is not built.
if /usr/lib/wine/wine --version >/dev/null 2>&1; then
  if [ ! -f build/i686-tests/CMakeCache.txt ] ||
     { [ ${#launcher[@]} -gt 0 ] && ! grep -q '^CMAKE_CXX_COMPILER_LAUNCHER' build/i686-tests/CMakeCache.txt; }; then
    cmake -S . -B build/i686-tests -G "Unix Makefiles" -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686.cmake \
      -DCMAKE_BUILD_TYPE=Release -DQX_BUILD_TESTS=ON -DQX_SERVICE_OVERRIDE=ON -DQX_WERROR=ON \
      "${launcher[@]}" > /dev/null
  fi
  cmake --build build/i686-tests --target qx_tests -j "$(nproc)" -- --no-print-directory
  echo "build: build/i686-tests/tests/qx_tests.exe (the product-level flow tests under WOW64)"
fi
echo "build: build/i686/QXDownloader.exe (release), build/x86_64/QXDownloader.exe (tested under Wine)"
# The release executable's size, skin included, in MiB (1048576 bytes).
LC_ALL=C awk -v bytes="$(stat -c %s build/i686/QXDownloader.exe)" 'BEGIN { printf "P4 exe_mib=%.2f\n", bytes / 1048576 }'
