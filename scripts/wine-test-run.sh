#!/usr/bin/env bash
# Runs one Windows test program under Wine for CTest. Its output goes through a file: helpers that
# Wine starts for a child's console inherit the program's output and outlive it, and CTest would
# wait for them on its pipe until the test's time-out.
out=$(mktemp)
run() { wine "$@" >"$out" 2>&1 </dev/null; }
run "$@"
rc=$?
# A test program prints before anything else; a failure with no output at all is Wine failing to
# start it (seen once in a loaded run), so it gets one more start, said in the output. CTest shows a
# passing test's output only in its log, so the restart is also added to the file that
# QX_TEST_RESTARTS names, which the test script prints at the end of the run.
if [ $rc -ne 0 ] && [ ! -s "$out" ]; then
  first=$rc
  echo "wine-test-run: wine exited with $first before the program printed anything; starting it again"
  run "$@"
  rc=$?
  if [ -n "${QX_TEST_RESTARTS:-}" ]; then
    echo "$* : wine exited with $first before the program printed anything; started again, exit code $rc" \
      >>"$QX_TEST_RESTARTS"
  fi
fi
# Wine's own process killed by a signal (bash's codes above 128) after the program said its tests passed
# is Wine failing in the teardown of the process (seen once in a serial run, as "Segmentation fault"),
# not a test failing: it gets one more start too, said and recorded the same way.
if [ $rc -gt 128 ] && grep -q '^\[  PASSED  \]' "$out" && ! grep -q '^\[  FAILED  \]' "$out"; then
  first=$rc
  cat "$out"
  echo "wine-test-run: wine was killed by signal $((first - 128)) after the tests passed; starting it again"
  run "$@"
  rc=$?
  if [ -n "${QX_TEST_RESTARTS:-}" ]; then
    echo "$* : wine was killed by signal $((first - 128)) after the tests passed; started again, exit code $rc" \
      >>"$QX_TEST_RESTARTS"
  fi
fi
cat "$out"
rm -f "$out"
exit $rc
