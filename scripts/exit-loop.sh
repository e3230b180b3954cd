#!/usr/bin/env bash
# Runs the installer's whole job (download, install, emulator start, the window closing by itself) N
# times in a row and says how each run's product process ended: any exit code but 0, and a signal of
# Wine's process (codes above 128), is printed. Not part of ./qx test. Usage, after ./qx build:
#   scripts/exit-loop.sh [N]             the demo (the x86_64 twin), about a minute a run; N default 50
#   scripts/exit-loop.sh --release [N]   the release executable (build/i686), natively under WOW64
#   scripts/exit-loop.sh --emulated [N]  the release executable in the emulated machine (./qx shipcheck's),
#                                        all N in one boot of it
set -uo pipefail
cd "$(dirname "$0")/.."
way=demo
case "${1:-}" in --release) way=release; shift ;; --emulated) way=emulated; shift ;; esac
runs=${1:-50}
work=$(mktemp -d /tmp/qx-exit-loop.XXXXXX)
clean=0
# The release executable's whole jobs: scripts/shipcheck.sh runs its checks once, then N whole jobs,
# each on a fresh overlay of its prefix, and writes one exit code a line (none: the job got no window).
if [ "$way" != demo ]; then
  args=(--jobs "$runs")
  [ "$way" = emulated ] && args+=(--emulated)
  QX_SHIPCHECK_OUT=$work/shipcheck scripts/shipcheck.sh "${args[@]}" >"$work/shipcheck.txt" 2>&1
  i=0
  while read -r code; do
    i=$((i + 1))
    if [ "$code" = 0 ]; then
      clean=$((clean + 1))
    elif [ "$code" = none ]; then
      echo "exit-loop: run $i: the job did not get as far as the product's end ($work/shipcheck.txt)"
    else
      why=""
      [ "$code" -gt 128 ] 2>/dev/null && why=" (Wine's process killed by signal $((code - 128)))"
      echo "exit-loop: run $i: the release executable exited with $code$why ($work/shipcheck.txt)"
    fi
  done < "$work/shipcheck/exit-codes.txt"
  echo "exit-loop: the release executable's exit codes, $way: $(tr '\n' ' ' < "$work/shipcheck/exit-codes.txt")"
  echo "exit-loop: $clean of $runs whole-job runs of the release executable ($way) ended with exit code 0 (records in $work)"
  [ "$clean" -eq "$runs" ]
  exit
fi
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
