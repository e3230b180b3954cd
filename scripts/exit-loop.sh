#!/usr/bin/env bash
# Runs the installer's whole job (the demo: download, install, emulator start, the window closing by
# itself) N times in a row and says how each run's product process ended: any exit code but 0, and a
# signal of Wine's process (codes above 128), is printed. Not part of ./qx test: it takes about a
# minute a run. Usage: scripts/exit-loop.sh [N, default 50]; run after ./qx build.
set -uo pipefail
cd "$(dirname "$0")/.."
runs=${1:-50}
work=$(mktemp -d /tmp/qx-exit-loop.XXXXXX)
clean=0
for i in $(seq "$runs"); do
  QX_DEMO_OUT=$work/run$i scripts/demo.sh >"$work/run$i.txt" 2>&1
  demo=$?
  code=$(sed -n 's/^demo: the product exited with \([0-9]*\)$/\1/p' "$work/run$i.txt")
  if [ "$code" = 0 ] && [ "$demo" = 0 ]; then
    clean=$((clean + 1))
  elif [ -z "$code" ]; then
    echo "exit-loop: run $i: the job did not get as far as the product's end (demo status $demo; $work/run$i.txt)"
  else
    why=""
    [ "$code" -gt 128 ] && why=" (Wine's process killed by signal $((code - 128)))"
    echo "exit-loop: run $i: the product exited with $code$why; demo status $demo ($work/run$i.txt)"
  fi
done
echo "exit-loop: $clean of $runs whole-job runs ended with exit code 0 (records in $work)"
[ "$clean" -eq "$runs" ]
