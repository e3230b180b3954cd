#!/usr/bin/env bash
# Runs the tests (all of them, or the CTest selection given as arguments): the x86_64 test programs under Wine through CTest, and the stand-in service tests.
set -euo pipefail
cd "$(dirname "$0")/.."
run_start=$(date +%s)
source scripts/wine-env.sh
source scripts/test-machines.sh
status=0
export QX_MACHINES_ROOT=$(mktemp -d /tmp/qx-test.XXXXXX)
# Test programs that Wine had to start twice pass quietly in CTest's summary: name them at the end.
export QX_TEST_RESTARTS=$QX_MACHINES_ROOT/restarts.txt
qx_report_restarts() {
  if [ -s "$QX_TEST_RESTARTS" ]; then
    echo "test: these test programs were started again (Wine failed to start them, or ended them after their tests passed):"
    cat "$QX_TEST_RESTARTS"
  fi
}
# The release executable is 32-bit. A machine that cannot run 32-bit code still runs the x86_64 twin's
# suite, but says so first and last, so that nobody reads the result as a run of what ships.
qx_no_32bit_notice() {
  [ "${QX_WINE_32BIT:-}" = yes ] && return 0
  echo "test: NOTE: this machine cannot start 32-bit programs (${QX_WINE_32BIT_ERROR:-});" \
    "the shipped i686 executable is not run here, only the x86_64 twin" >&2
}
qx_stop_machines() {
  local name
  for name in "${QX_TEST_MACHINES[@]}"; do qx_machine_stop "$name"; done
  rm -rf "$QX_MACHINES_ROOT"
}
trap 'qx_report_restarts; qx_no_32bit_notice; qx_stop_machines' EXIT
trap 'exit 130' INT TERM
# Loopback only: no proxy of the build machine may stand between the tests and the service.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY

# Both machines boot side by side; each test runs on its own machine (tests/shared_things.cmake), so
# that nothing of one (display, registry, files, service paths) is seen by a test on the other.
pids=()
for name in "${QX_TEST_MACHINES[@]}"; do
  qx_machine_start "$name" &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
[ $status -eq 0 ] || { echo "test: a test machine did not start" >&2; exit 1; }
# CTest itself (its test discovery) runs on the Western machine; every test sources its own machine.
source "$QX_MACHINES_ROOT/en/env"
qx_no_32bit_notice

# "--gtest FILTER [ARGS]" runs the test program itself on those tests, without CTest's time limit, on the
# users' machine: how the soak runs its long versions.
if [ "${1:-}" = --gtest ]; then
  filter=$2
  shift 2
  QX_MACHINE=zh scripts/wine-test-run.sh build/x86_64/tests/qx_tests.exe "--gtest_filter=$filter" "$@" || status=1
  exit $status
fi
# Arguments, when given, choose CTest's tests (for example -R Pipeline) and leave the Python suites out.
if [ $# -gt 0 ]; then
  ctest --test-dir build/x86_64 --output-on-failure --timeout 300 "$@" || status=1
  exit $status
fi
# As many at a time as there are processors, at most four: the tests wait on Wine's servers and on each
# other's locks more than on a processor.
jobs=$(nproc)
[ "$jobs" -gt 4 ] && jobs=4
junit=$QX_MACHINES_ROOT/ctest-junit.xml
ctest --test-dir build/x86_64 --output-on-failure -j "$jobs" --timeout 300 --output-junit "$junit" || status=1
# The stand-in service, the release binary as Windows will read it, and the test wrapper.
for suite in tests/service tests/release tests/harness; do
  /usr/bin/python3 -m unittest discover -s "$suite" || status=1
done
# What the run cost, while the services can still say what they sent.
services=()
for name in "${QX_TEST_MACHINES[@]}"; do
  base=$(qx_machine_service_base "$name")
  [ -z "$base" ] || services+=(--service "$base")
done
/usr/bin/python3 scripts/run_summary.py --junit "$junit" "${services[@]}" --started "${QX_RUN_START:-$run_start}" || true
exit $status
