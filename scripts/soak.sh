#!/usr/bin/env bash
# The long soak: every cell of the fault matrix, twenty kill-and-resume rounds, thousands of hostile
# inputs and two dozen hostile product runs, chosen by QX_SOAK_SEED; then a table of what each ended in
# and one line per figure. The test run keeps a short version of each with the same seed.
set -euo pipefail
cd "$(dirname "$0")/.."
export QX_SOAK_FULL=1 QX_SOAK_SEED=${QX_SOAK_SEED:-20261214}
out=build/soak
mkdir -p "$out"
log=$out/soak.log
echo "soak: seed $QX_SOAK_SEED, output in $log"
status=0
scripts/test.sh --gtest 'Soak*' >"$log" 2>&1 || status=1
/usr/bin/python3 scripts/soak_table.py "$log" || status=1
[ $status -eq 0 ] && echo "soak: passed" || echo "soak: FAILED (see $log)" >&2
exit $status
