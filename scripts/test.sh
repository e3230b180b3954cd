#!/usr/bin/env bash
# Runs all tests: the x86_64 test programs under Wine through CTest, and the stand-in service tests.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/wine-env.sh
qx_wine_start
status=0
ctest --test-dir build/x86_64 --output-on-failure -j 2 --timeout 300 || status=1
if [ -d tests/service ]; then
  /usr/bin/python3 -m unittest discover -s tests/service || status=1
fi
[ -f build/i686/QXDownloader.exe ] || { echo "test: the i686 release binary is missing" >&2; status=1; }
exit $status
