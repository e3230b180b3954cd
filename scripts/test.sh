#!/usr/bin/env bash
# Runs all tests: the x86_64 test programs under Wine through CTest, and the stand-in service tests.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/wine-env.sh
qx_wine_start
status=0
ctest --test-dir build/x86_64 --output-on-failure -j 2 --timeout 300 || status=1
# The stand-in service, and the release binary as Windows will read it.
for suite in tests/service tests/release; do
  /usr/bin/python3 -m unittest discover -s "$suite" || status=1
done
exit $status
