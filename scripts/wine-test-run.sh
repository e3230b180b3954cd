#!/usr/bin/env bash
# Runs one Windows test program under Wine for CTest. Its output goes through a file: helpers that
# Wine starts for a child's console inherit the program's output and outlive it, and CTest would
# wait for them on its pipe until the test's time-out.
# The test's machine (QX_MACHINE, set per test by tests/shared_things.cmake): its prefix, display,
# locale, user and stand-in service.
if [ -n "${QX_MACHINE:-}" ] && [ -n "${QX_MACHINES_ROOT:-}" ]; then
  source "$QX_MACHINES_ROOT/$QX_MACHINE/env"
fi
out=$(mktemp)
run() { wine "$@" >"$out" 2>&1 </dev/null; }
run "$@"
rc=$?
# One more start, said in the output. CTest shows a passing test's output only in its log, so the
# restart is also added to the file that QX_TEST_RESTARTS names, which the test script prints at the
# end of the run. $1 says why.
run_again() {
  local why=$1; shift
  echo "wine-test-run: $why; starting it again"
  run "$@"
  rc=$?
  if [ -n "${QX_TEST_RESTARTS:-}" ]; then
    echo "$* : $why; started again, exit code $rc" >>"$QX_TEST_RESTARTS"
  fi
}
# A test program prints before anything else: a failure with no output at all is Wine failing to
# start it (seen once in a loaded run). Wine's own process killed by a signal (bash's codes above 128)
# after the program said its tests passed is Wine failing in the teardown of the process (seen once in
# a serial run, as "Segmentation fault"), not a test failing. Either gets one more start.
if [ $rc -ne 0 ] && [ ! -s "$out" ]; then
  run_again "wine exited with $rc before the program printed anything" "$@"
elif [ $rc -gt 128 ] && grep -q '^\[  PASSED  \]' "$out" && ! grep -q '^\[  FAILED  \]' "$out"; then
  cat "$out"
  run_again "wine was killed by signal $((rc - 128)) after the tests passed" "$@"
fi
cat "$out"
rm -f "$out"
exit $rc
