#!/usr/bin/env bash
# Runs one Windows test program under Wine for CTest. Its output goes through a file: helpers that
# Wine starts for a child's console inherit the program's output and outlive it, and CTest would
# wait for them on its pipe until the test's time-out.
out=$(mktemp)
wine "$@" >"$out" 2>&1 </dev/null
rc=$?
cat "$out"
rm -f "$out"
exit $rc
