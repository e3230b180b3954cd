#!/usr/bin/env bash
# The release executable's checks, run where its service host names already point at this machine's
# loopback (a network namespace, or the emulated machine): its start, window and close, then whole jobs.
# Usage: scripts/shipcheck-job.sh OUT PREFIX [JOBS]. PREFIX is a prefix made by scripts/shipcheck.sh,
# never written: each run works on an overlay of it. Writes OUT/checks.txt (one line per check),
# OUT/steps.txt (seconds per step) and OUT/exit-codes.txt (one whole-job exit code a line).
set -uo pipefail
cd "$(dirname "$0")/.."
out=$1 base=$2 jobs=${3:-1}
# Waits are scaled for the emulated machine, where one Wine process can take a minute to start.
slow=${QX_SHIPCHECK_SLOW:-1}
source scripts/wine-env.sh
source scripts/test-machines.sh
# The users' system, as the prefix was made (scripts/shipcheck-prefix.sh).
locale=$(qx_machine_locale zh) wine_user=$(qx_machine_user zh)
[ -z "$locale" ] || export LANG=$locale LC_ALL=$locale
[ -z "$wine_user" ] || export USER=$wine_user LOGNAME=$wine_user
mkdir -p "$out"
: > "$out/checks.txt"; : > "$out/steps.txt"; : > "$out/exit-codes.txt"; : > "$out/waits.txt"
exe=build/i686/QXDownloader.exe
name=qxplayer9_com.example.racing_1234567_89_1_a.exe
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.0f", b - a }'; }
check() {  # $1 = check, $2 = ok or FAILED, rest = what was seen
  local line="shipcheck: $1: $2 - ${*:3}"
  echo "$line" | tee -a "$out/checks.txt"
}
step() { echo "$1 $(since "$2")" >> "$out/steps.txt"; }

# ---- what the release build asks for, and whether it reaches us ----
mapfile -t services < <(/usr/bin/python3 scripts/release_hosts.py --source net/ServiceAddresses.cpp \
  --cache build/i686/CMakeCache.txt)
names=() host_args=() https_port= http_port= cdn_host=
for row in "${services[@]}"; do
  read -r setting scheme host port <<<"$row"
  names+=("$host")
  [ "$setting" = QX_HOST_CDN ] && cdn_host=$host
  host_args+=(--host "$scheme:$host")
  if [ "$scheme" = https ]; then https_port=${https_port:-$port}; [ "$port" = "$https_port" ] || https_port=mixed
  else http_port=${http_port:-$port}; [ "$port" = "$http_port" ] || http_port=mixed; fi
done
[ ${#services[@]} -gt 0 ] || { check "host names" FAILED "the release build's host names could not be read"; exit 1; }
unresolved=()
for host in "${names[@]}"; do
  [ "$(getent ahostsv4 "$host" | awk 'NR == 1 { print $1 }')" = 127.0.0.1 ] || unresolved+=("$host")
done
if [ ${#unresolved[@]} -gt 0 ] || [ "$https_port" = mixed ] || [ "$http_port" = mixed ]; then
  check "host names" FAILED "not all of ${names[*]} point at 127.0.0.1 here (${unresolved[*]}), or their ports differ"
  exit 1
fi

# ---- the stand-in services under those names, over TLS; ended by pid ----
work=$(mktemp -d /tmp/qx-shipcheck-job.XXXXXX)
service_pid= product_pid= keeper_pid= mounted= xvfb_pid=
finish() {
  [ -n "$product_pid" ] && kill "$product_pid" 2>/dev/null
  [ -n "$mounted" ] && end_prefix
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null
  rm -rf "$work"
}
trap finish EXIT
trap 'exit 130' INT TERM
mkdir -p "$work/docs/download/tolmira9" "$work/docs/games"
cp build/x86_64/signing/qxinst_signed.exe "$work/docs/download/tolmira9/qxinst_9.2.3.2.exe"
head -c 1048576 /dev/urandom > "$work/docs/games/racing.apk"
# The game named by the download's tag comes with a package, served under a release host name too.
cat > "$work/scenario.json" <<EOF
{"routes": {"POST /ruv/custom-game": {"body": {"code": 200, "msg": "ok", "data": {"id": 89, "icon": "",
   "gameName": "Racing", "appPackageName": "com.example.racing",
   "appDownloadUrl": "https://${cdn_host:-${names[0]}}/games/racing.apk"}}}}}
EOF
began=$(now)
# The certificates are kept with the prefix, which trusts their root (scripts/shipcheck.sh made both).
/usr/bin/python3 tools/maker_service/maker_service.py --cert-dir "$QX_SHIPCHECK_CERTS" \
  --server-names "$(IFS=,; echo "${names[*]}")" --https-port "${https_port:-443}" --http-port "${http_port:-80}" \
  --ready-file "$work/service.json" --journal "$out/service.jsonl" --upload-dir "$work/uploads" \
  --docs "$work/docs" --scenario "$work/scenario.json" > "$work/service.out" 2>&1 &
service_pid=$!
for _ in $(seq $((300 * slow))); do [ -s "$work/service.json" ] && break; sleep 0.1; done
if [ ! -s "$work/service.json" ]; then
  check "stand-in service" FAILED "did not start: $(tail -n 3 "$work/service.out")"
  exit 1
fi
step service "$began"

# ---- a prefix for a run: an overlay of the kept one, so that every run starts as the first ----
# A display of its own, whose number Xvfb chooses and says; ended by pid.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq $((100 * slow))); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n 1 "$work/display")"
run_prefix() {  # $1 = run number; sets WINEPREFIX, starts its server and the desktop's keeper
  local dir=$work/run$1
  mkdir -p "$dir/upper" "$dir/scratch" "$dir/prefix"
  mount -t overlay overlay -o "lowerdir=$base,upperdir=$dir/upper,workdir=$dir/scratch" "$dir/prefix" || return 1
  mounted=$dir/prefix
  export WINEPREFIX=$dir/prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  QX_WINE_ROOT=$dir/wine
  mkdir -p "$QX_WINE_ROOT"
  qx_wine_pick_loader
  wineserver -p
  drive_c=$WINEPREFIX/drive_c
  user=$(basename "$(find "$drive_c/users" -mindepth 1 -maxdepth 1 -type d ! -name Public | head -n 1)")
  # The emulator's programs, signed by the maker (the product starts only those), on C:.
  mkdir -p "$drive_c/qxdemo"
  cp -r build/x86_64/signing/maker "$drive_c/qxdemo/standins"
  export QX_STANDIN_PAYLOAD='C:\qxdemo\standins' QX_STANDIN_JOURNAL='C:\qxdemo\standins.jsonl' QX_STANDIN_RUN_MS=1000
  # Wine's desktop stays up for the run: the second window program would otherwise wait for a new one.
  # (From C:, with its ready file, since the prefix has no Z:.)
  cp build/x86_64/tools/qx_display_keeper.exe "$drive_c/qxdemo/"
  wine 'C:\qxdemo\qx_display_keeper.exe' 'C:\qxdemo\keeper.ready' </dev/null >/dev/null 2>&1 &
  keeper_pid=$!
  for _ in $(seq $((300 * slow))); do [ -s "$drive_c/qxdemo/keeper.ready" ] && break; sleep 0.1; done
  log_from=0
}
end_prefix() {  # ends every program of the run's prefix with its server, then the overlay
  [ -n "$keeper_pid" ] && kill "$keeper_pid" 2>/dev/null && wait "$keeper_pid" 2>/dev/null
  keeper_pid=
  wineserver -k >/dev/null 2>&1; wineserver -w >/dev/null 2>&1
  umount "$mounted" && mounted=
  rm -rf "$QX_WINE_ROOT"
}

appdata_log() { find "$drive_c/users" -path '*AppData/Roaming/downloader/downloader.log' 2>/dev/null | head -n 1; }
run_log() { local log; log=$(appdata_log); [ -n "$log" ] && tail -c +$((log_from + 1)) "$log"; }
# What it waits for, in OUT/waits.txt, and on the emulated machine's console (QX_SHIPCHECK_NOTES=1),
# where a wait can take minutes.
note() {
  echo "shipcheck-job: $(date +%T) $*" >> "$out/waits.txt"
  [ "${QX_SHIPCHECK_NOTES:-}" != 1 ] || echo "shipcheck-job: $(date +%T) $*" >&2
}
wait_log() {  # $1 = text, $2 = seconds (scaled)
  note "waiting for the log line \"$1\""
  for _ in $(seq $(( $2 * slow * 10 ))); do
    grep -aq -- "$1" <(run_log) && return 0
    sleep 0.1
  done
  return 1
}
find_window() {  # $1 = title, $2 = width, $3 = height: a visible window of that title and size
  local id WIDTH HEIGHT X Y SCREEN WINDOW
  for id in $(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null); do
    eval "$(xdotool getwindowgeometry --shell "$id")"
    [ "$WIDTH" = "$2" ] && [ "$HEIGHT" = "$3" ] && echo "$id" && return 0
  done
  return 1
}
wait_window() {  # as find_window, waiting up to $4 seconds (scaled)
  local id
  note "waiting for the $2 x $3 window \"$1\""
  for _ in $(seq $(( $4 * slow * 10 ))); do
    id=$(find_window "$1" "$2" "$3") && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}
click_in() {  # $1 = window, $2, $3 = offset from its top-left corner
  local X Y WIDTH HEIGHT SCREEN WINDOW
  eval "$(xdotool getwindowgeometry --shell "$1")"
  xdotool mousemove $((X + $2)) $((Y + $3)) click 1
}
start_product() {  # copies the release executable into the user's downloads under the tagged name
  local downloads=$drive_c/users/$user/Downloads
  mkdir -p "$downloads"
  cp "$exe" "$downloads/$name"
  log_from=$(stat -c %s "$(appdata_log)" 2>/dev/null || echo 0)
  wine "C:\\users\\$user\\Downloads\\$name" </dev/null >>"$work/product.out" 2>&1 &
  product_pid=$!
}
wait_product() {  # $1 = seconds (scaled); sets code (-1: still running, then ended)
  note "waiting for the product to end"
  for _ in $(seq $(( $1 * slow * 10 ))); do kill -0 "$product_pid" 2>/dev/null || break; sleep 0.1; done
  code=0
  if kill -0 "$product_pid" 2>/dev/null; then
    kill "$product_pid" 2>/dev/null
    wait "$product_pid" 2>/dev/null
    code=-1
  else
    wait "$product_pid" || code=$?
  fi
  product_pid=
}

release_sha=$(sha256sum "$exe" | cut -c1-16)

# ---- check 1: start, version, window, close ----
first_run() {
  local t window version shown
  t=$(now)
  run_prefix 1 || { check start FAILED "no overlay of the prefix $base"; return 1; }
  step wine "$t"
  t=$(now)
  start_product
  if ! wait_log "downloader start. version is : " 120; then
    check start FAILED "$name logged no version line ($(run_log | tail -n 2 | tr -d '\r'))"
    return 1
  fi
  version=$(run_log | grep -a -o 'downloader start. version is : [0-9.]*' | head -n 1 | sed 's/.*: //')
  local exe_copy=$drive_c/users/$user/Downloads/$name
  check start ok "$name (sha256 $release_sha..., $( [ "$(sha256sum < "$exe_copy")" = "$(sha256sum < "$exe")" ] && echo "byte-for-byte build/i686/QXDownloader.exe" || echo "NOT the release bytes")) logged version $version and \"$(run_log | grep -a -o 'WJDownloaderModel::exe filename= [^[:cntrl:]]*' | head -n 1)\""
  step start "$t"
  t=$(now)
  if ! window=$(wait_window '青槐模拟器' 640 400 120); then
    check window FAILED "no visible 640 x 400 window titled 青槐模拟器"
    return 1
  fi
  wait_log "vt open status" 60 || true
  sleep $((2 * slow))
  import -window root "$out/first-page.png"
  check window ok "640 x 400, titled 青槐模拟器; screenshot $out/first-page.png"
  step window "$t"
  t=$(now)
  # The title bar's close button, then the quit box's "确定" (the left button of the 436 x 220 box).
  click_in "$window" 619 20
  local box
  if ! box=$(wait_window '提示' 436 220 60); then
    check close FAILED "the close button brought no quit box"
    return 1
  fi
  sleep $((1 * slow))
  import -window root "$out/quit-box.png"
  click_in "$box" 164 168
  wait_product 60
  shown=$code
  if [ "$shown" = 0 ] && run_log | grep -aq 'clear end'; then
    check close ok "closed through its close button and the quit box: exit code 0"
  else
    check close FAILED "exit code $shown after the close button and the quit box"
  fi
  step close "$t"
}

# ---- check 2: the whole job; $1 = run number ----
whole_job() {
  local t window journal_from
  t=$(now)
  [ "$1" -gt 1 ] && { run_prefix "$1" || { check job FAILED "no overlay of the prefix"; return 1; }; }
  journal_from=$(wc -l < "$out/service.jsonl" 2>/dev/null || echo 0)
  start_product
  if ! window=$(wait_window '青槐模拟器' 640 400 120) || ! wait_log "vt open status" 60; then
    check "job $1" FAILED "the window did not open"
    echo none >> "$out/exit-codes.txt"
    return 1
  fi
  sleep $((1 * slow))
  note "clicking install"
  click_in "$window" 320 255
  sleep 2
  [ "$1" = 1 ] && import -window root "$out/after-install-click.png"
  # Pictures of the pages the job passes, where it stays on one long enough to be caught.
  wait_log "progress [1-9]\|download finished" 120 && [ "$1" = 1 ] && import -window root "$out/downloading.png"
  wait_log "install progress\|install error\|download finished, success = 0" 120 && [ "$1" = 1 ] &&
    import -window root "$out/installing.png"
  wait_product 300
  echo "$code" >> "$out/exit-codes.txt"
  step "job$1" "$t"
  [ "$1" = 1 ] || { check "job $1" "$([ "$code" = 0 ] && echo ok || echo FAILED)" "exit code $code"; return 0; }

  # What each side recorded: the service's journal, the product's log, the stand-ins' journal.
  local seen_hosts wrong_requests wrong_count installer_requests installer_runs installer_cmdline emulator_starts
  eval "$(/usr/bin/python3 scripts/shipcheck_records.py --service "$out/service.jsonl" --service-from "$journal_from" \
    --standins "$drive_c/qxdemo/standins.jsonl" "${host_args[@]}")"
  if [ -n "$seen_hosts" ] && [ "$wrong_count" = 0 ]; then
    check "names over TLS" ok "every request came under a release host name and its scheme: $seen_hosts"
  else
    check "names over TLS" FAILED "requests: ${seen_hosts:-none}; $wrong_count under other names or schemes: $wrong_requests"
  fi
  if run_log | grep -aq 'download finished, success = 1'; then
    check download ok "$installer_requests requests for /download/tolmira9/qxinst_9.2.3.2.exe; \"download finished, success = 1\""
  else
    check download FAILED "$installer_requests installer requests; $(run_log | grep -a 'download finished' | tail -n 1 | tr -d '\r')"
  fi
  if run_log | grep -aq 'sign verify failed\|signer not allowed\|signer not readable'; then
    check verified FAILED "$(run_log | grep -a 'sign verify failed\|signer not' | head -n 1 | tr -d '\r')"
  elif run_log | grep -aq 'download finished, success = 1'; then
    check verified ok "its Authenticode signature and publisher were accepted before it ran"
  else
    check verified FAILED "nothing was downloaded to verify"
  fi
  if [ "$installer_runs" -gt 0 ] && run_log | grep -aq 'install sucess'; then
    check installer ok "ran as: $installer_cmdline; it reported success (\"install sucess\")"
  else
    check installer FAILED "$installer_runs installer starts; $(run_log | grep -a 'install' | tail -n 1 | tr -d '\r')"
  fi
  check emulator "$([ "$emulator_starts" -gt 0 ] && echo ok || echo FAILED)" "the emulator stand-in started $emulator_starts time(s)"
  check "job exit" "$([ "$code" = 0 ] && echo ok || echo FAILED)" "the whole job ended with exit code $code"
}

# A run that stopped half-way leaves no product for the next one to meet.
end_product() { [ -n "$product_pid" ] && kill "$product_pid" 2>/dev/null && wait "$product_pid" 2>/dev/null; product_pid=; }
first_run || end_product
whole_job 1 || end_product
cp "$(appdata_log)" "$out/downloader.log" 2>/dev/null
cp "$drive_c/qxdemo/standins.jsonl" "$out/" 2>/dev/null
end_prefix
for i in $(seq 2 "$jobs"); do
  whole_job "$i" || end_product
  end_prefix
done
! grep -q ': FAILED - ' "$out/checks.txt"
