# Sourced by scripts/test.sh: the Windows machines a test run uses, each in a folder of its own under
# QX_MACHINES_ROOT with its Wine prefix, display, wineserver, stand-in service, HTTP proxy and display
# keeper, all ended by their pids. A test picks its machine with QX_MACHINE (tests/shared_things.cmake);
# scripts/wine-test-run.sh sources that machine's env file. Needs scripts/wine-env.sh.

# The machines: name, host locale (empty: the caller's) and user name (empty: the caller's).
# "zh" is where the users are: Chinese Windows (ANSI and OEM code page 936) and a Chinese user name with
# a space, so %APPDATA%, Temp and the Downloads folder hold non-ASCII text. "en" is a Western system
# (code page 1252) under the build machine's own user.
QX_TEST_MACHINES=(en zh)
qx_machine_locale() { case $1 in zh) echo zh_CN.UTF-8 ;; *) echo "" ;; esac; }
qx_machine_user() { case $1 in zh) echo "测试 用户" ;; *) echo "" ;; esac; }
qx_machine_codepage() { case $1 in zh) echo 936 ;; *) echo "" ;; esac; }

qx_free_port() { /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# Starts machine NAME and waits until its service, proxy and keeper are ready; false with the reason on
# stderr when one is not.
qx_machine_start() {  # NAME
  local name=$1 root=$QX_MACHINES_ROOT/$1 port
  mkdir -p "$root/service" "$root/proxy"
  ( qx_wine_boot "$root" "$(qx_machine_locale "$name")" "$(qx_machine_user "$name")" ) || return 1
  # A locale the host does not have leaves Wine on its default code page without a word: said here.
  local want got
  want=$(qx_machine_codepage "$name")
  if [ -n "$want" ]; then
    got=$(source "$root/env"; wine reg query 'HKLM\System\CurrentControlSet\Control\Nls\CodePage' /v ACP \
      </dev/null 2>/dev/null | tr -d '\r' | awk '$1 == "ACP" { print $3 }')
    if [ "$got" != "$want" ]; then
      echo "test: machine $name has code page ${got:-unknown}, not $want: is the locale $(qx_machine_locale "$name") generated (scripts/setup.sh)?" >&2
      return 1
    fi
  fi
  # One stand-in service for the machine on free loopback ports; the test programs find it through its
  # ready file and keep out of each other's way with paths of their own.
  ( source "$root/env"
    exec /usr/bin/python3 tools/maker_service/maker_service.py --cert-dir "$root/service/certs" \
      --ready-file "$root/service/ready.json" --journal "$root/service/journal.jsonl" \
      --upload-dir "$root/service/uploads" --sign-prefix QXcollect --sign-factor 7919 \
      </dev/null >/dev/null 2>"$root/service/stderr.txt" ) &
  echo $! > "$root/service.pid"
  # An HTTP proxy of its own on a free loopback port, for the tests that point the prefix's proxy setting
  # at it: it says what passed through it in its log and in the Via header it adds.
  port=$(qx_free_port)
  cat > "$root/proxy/tinyproxy.conf" <<EOF
Port $port
Listen 127.0.0.1
Allow 127.0.0.1
Timeout 60
MaxClients 64
LogFile "$root/proxy/proxy.log"
LogLevel Info
ViaProxyName "qxproxy"
EOF
  tinyproxy -d -c "$root/proxy/tinyproxy.conf" </dev/null >/dev/null 2>"$root/proxy/stderr.txt" &
  echo $! > "$root/proxy.pid"
  # Wine's desktop stays up for the whole run (tools/display_keeper.cpp): no test waits for a new one,
  # and tests that start together do not race to make it.
  ( source "$root/env"
    exec wine build/x86_64/tools/qx_display_keeper.exe "$(qx_win_path "$root/keeper.ready")" \
      </dev/null >/dev/null 2>&1 ) &
  echo $! > "$root/keeper.pid"
  for _ in $(seq 300); do
    [ -s "$root/service/ready.json" ] && [ -s "$root/keeper.ready" ] &&
      grep -qs 'Accepting connections' "$root/proxy/proxy.log" && break
    sleep 0.1
  done
  {
    printf 'export QX_TEST_SERVICE_READY=%q\n' "$(qx_win_path "$root/service/ready.json")"
    printf 'export QX_TEST_PROXY=%q QX_TEST_PROXY_LOG=%q\n' "127.0.0.1:$port" "$(qx_win_path "$root/proxy/proxy.log")"
  } >> "$root/env"
  if [ ! -s "$root/service/ready.json" ]; then
    echo "test: machine $name: the stand-in service did not start: $(cat "$root/service/stderr.txt")" >&2
    return 1
  fi
  if ! grep -qs 'Accepting connections' "$root/proxy/proxy.log"; then
    echo "test: machine $name: the proxy did not start: $(cat "$root/proxy/stderr.txt")" >&2
    return 1
  fi
  [ -s "$root/keeper.ready" ] || echo "test: machine $name: the display keeper did not start; tests may wait for Wine's desktop" >&2
  return 0
}

# The http base address of machine NAME's service (empty when it has none).
qx_machine_service_base() {  # NAME
  /usr/bin/python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["http_base"])' \
    "$QX_MACHINES_ROOT/$1/service/ready.json" 2>/dev/null || true
}

# Ends everything machine NAME runs, by pid, and its Wine machine.
qx_machine_stop() {  # NAME
  local root=$QX_MACHINES_ROOT/$1 file pid
  for file in keeper.pid service.pid proxy.pid; do
    [ -s "$root/$file" ] || continue
    pid=$(cat "$root/$file")
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  qx_wine_halt "$root"
}
