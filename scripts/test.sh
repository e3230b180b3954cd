#!/usr/bin/env bash
# Runs the tests (all of them, or the CTest selection given as arguments): the x86_64 test programs under Wine through CTest, and the stand-in service tests.
set -euo pipefail
cd "$(dirname "$0")/.."
run_start=$(date +%s)
source scripts/wine-env.sh
qx_wine_start
status=0
# The release executable is 32-bit. A machine that cannot run 32-bit code still runs the x86_64 twin's
# suite, but says so first and last, so that nobody reads the result as a run of what ships.
qx_no_32bit_notice() {
  [ "$QX_WINE_32BIT" = yes ] && return 0
  echo "test: NOTE: this machine cannot start 32-bit programs ($QX_WINE_32BIT_ERROR);" \
    "the shipped i686 executable is not run here, only the x86_64 twin" >&2
}
qx_no_32bit_notice

# One stand-in service for the whole run on free loopback ports; the test programs find it through its
# ready file and keep out of each other's way with paths of their own. Stopped by its pid on exit.
service=$QX_WINE_ROOT/service
mkdir -p "$service"
/usr/bin/python3 tools/maker_service/maker_service.py --cert-dir "$service/certs" \
  --ready-file "$service/ready.json" --journal "$service/journal.jsonl" --upload-dir "$service/uploads" \
  --sign-prefix QXcollect --sign-factor 7919 \
  </dev/null >/dev/null 2>"$service/stderr.txt" &
service_pid=$!
# An HTTP proxy of its own on a free loopback port, for the tests that point the prefix's proxy setting
# at it: it says what passed through it in its log and in the Via header it adds. Stopped by its pid.
proxy=$QX_WINE_ROOT/proxy
mkdir -p "$proxy"
proxy_port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat > "$proxy/tinyproxy.conf" <<EOF
Port $proxy_port
Listen 127.0.0.1
Allow 127.0.0.1
Timeout 60
MaxClients 64
LogFile "$proxy/proxy.log"
LogLevel Info
ViaProxyName "qxproxy"
EOF
tinyproxy -d -c "$proxy/tinyproxy.conf" </dev/null >/dev/null 2>"$proxy/stderr.txt" &
proxy_pid=$!
# Wine's desktop stays up for the whole run (tools/display_keeper.cpp): no test waits for a new one, and
# tests that start together do not race to make it. Stopped by its pid.
keeper_ready=$QX_WINE_ROOT/keeper.ready
wine build/x86_64/tools/qx_display_keeper.exe "$(qx_win_path "$keeper_ready")" </dev/null >/dev/null 2>&1 &
keeper_pid=$!
qx_service_stop() {
  kill "$service_pid" "$proxy_pid" "$keeper_pid" 2>/dev/null || true
  wait "$service_pid" "$proxy_pid" "$keeper_pid" 2>/dev/null || true
}
# Test programs that Wine had to start twice pass quietly in CTest's summary: name them at the end.
export QX_TEST_RESTARTS=$QX_WINE_ROOT/restarts.txt
qx_report_restarts() {
  if [ -s "$QX_TEST_RESTARTS" ]; then
    echo "test: these test programs were started again (Wine failed to start them, or ended them after their tests passed):"
    cat "$QX_TEST_RESTARTS"
  fi
}
trap 'qx_report_restarts; qx_no_32bit_notice; qx_service_stop; qx_wine_stop' EXIT
for _ in $(seq 300); do [ -s "$service/ready.json" ] && [ -s "$keeper_ready" ] && break; sleep 0.1; done
[ -s "$keeper_ready" ] || echo "test: the display keeper did not start; tests may wait for Wine's desktop" >&2
if [ ! -s "$service/ready.json" ]; then
  echo "test: the stand-in service did not start: $(cat "$service/stderr.txt")" >&2
  status=1
fi
export QX_TEST_SERVICE_READY=$(qx_win_path "$service/ready.json")
for _ in $(seq 100); do grep -qs 'Accepting connections' "$proxy/proxy.log" && break; sleep 0.1; done
if ! grep -qs 'Accepting connections' "$proxy/proxy.log"; then
  echo "test: the proxy did not start: $(cat "$proxy/stderr.txt")" >&2
  status=1
fi
export QX_TEST_PROXY=127.0.0.1:$proxy_port QX_TEST_PROXY_LOG=$(qx_win_path "$proxy/proxy.log")
# Loopback only: no proxy of the build machine may stand between the tests and the service.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY

# "--gtest FILTER [ARGS]" runs the test program itself on those tests, without CTest's time limit: how
# the soak runs its long versions.
if [ "${1:-}" = --gtest ]; then
  filter=$2
  shift 2
  scripts/wine-test-run.sh build/x86_64/tests/qx_tests.exe "--gtest_filter=$filter" "$@" || status=1
  exit $status
fi
# Arguments, when given, choose CTest's tests (for example -R Pipeline) and leave the Python suites out.
if [ $# -gt 0 ]; then
  ctest --test-dir build/x86_64 --output-on-failure --timeout 300 "$@" || status=1
  exit $status
fi
# As many at a time as there are processors, at most four: the tests wait on Wine's server and on each
# other's locks (tests/shared_things.cmake) more than on a processor.
jobs=$(nproc)
[ "$jobs" -gt 4 ] && jobs=4
junit=$QX_WINE_ROOT/ctest-junit.xml
ctest --test-dir build/x86_64 --output-on-failure -j "$jobs" --timeout 300 --output-junit "$junit" || status=1
# The stand-in service, the release binary as Windows will read it, and the test wrapper.
for suite in tests/service tests/release tests/harness; do
  /usr/bin/python3 -m unittest discover -s "$suite" || status=1
done
# What the run cost, while the service can still say what it sent.
service_base=$(/usr/bin/python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["http_base"])' \
  "$service/ready.json" 2>/dev/null || true)
/usr/bin/python3 scripts/run_summary.py --junit "$junit" ${service_base:+--service "$service_base"} \
  --started "${QX_RUN_START:-$run_start}" || true
exit $status
