#!/usr/bin/env bash
# The installer's whole job under Wine, driven through its window by X input: stand-in services over
# https with their root trusted, clicks on the first page, download, signature, install, emulator start;
# then a second run whose installer addresses all fail, the download-error box, and its retry.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/wine-env.sh

out=${QX_DEMO_OUT:-$PWD/build/demo}
rm -rf "$out"
mkdir -p "$out"
say() { printf '\ndemo: %s\n' "$*"; }

# Where the users are: a Chinese system (ANSI code page 936) whose user name is Chinese with a space, so
# that the Downloads folder and the application data hold both. QX_WINE_LOCALE and QX_WINE_USER set
# empty run it under the caller's own locale and user instead.
export QX_WINE_LOCALE=${QX_WINE_LOCALE-zh_CN.UTF-8} QX_WINE_USER=${QX_WINE_USER-测试 用户}
qx_wine_start
say "a machine with the locale ${QX_WINE_LOCALE:-of this shell} for the user ${QX_WINE_USER:-of this shell}"
work=$QX_WINE_ROOT/demo
drive_c=$WINEPREFIX/drive_c
mkdir -p "$work"
service_pid=
product_pid=
# Where the second run's records begin: the product's log and both journals are appended to by each run.
log_from=0
service_from=0
standins_from=0
keep_records() {  # the prefix goes with qx_wine_stop: the records stay in the output folder
  local log
  log=$(appdata_log)
  cp "$work/service.jsonl" "$drive_c/qxdemo/standins.jsonl" "$out/" 2>/dev/null || true
  [ -n "$log" ] || return 0
  if [ "$log_from" -eq 0 ]; then
    cp "$log" "$out/downloader.log"
  else
    head -c "$log_from" "$log" > "$out/downloader.log"
    tail -c +$((log_from + 1)) "$log" > "$out/downloader-2.log"
    tail -n +$((service_from + 1)) "$work/service.jsonl" > "$out/service-2.jsonl" 2>/dev/null || true
    tail -n +$((standins_from + 1)) "$drive_c/qxdemo/standins.jsonl" > "$out/standins-2.jsonl" 2>/dev/null || true
  fi
}
finish() {
  keep_records || true
  [ -n "$product_pid" ] && kill "$product_pid" 2>/dev/null || true
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null || true
  qx_wine_stop
}
trap finish EXIT

# The maker's services, on 127.0.0.1 only. The installer they serve is the stand-in, test-signed by the
# build and sent at 1 MiB/s per connection, so that the download stays on screen for a few seconds; the
# game named by the download's tag comes with a package to install.
mkdir -p "$work/docs/download/tolmira9"
cp build/x86_64/signing/qxinst_signed.exe "$work/docs/download/tolmira9/qxinst_9.2.3.2.exe"
mkdir -p "$work/docs/games"
head -c 2097152 /dev/urandom > "$work/docs/games/racing.apk"
cat > "$work/scenario.json" <<'EOF'
{"faults": {"/download/tolmira9/qxinst_9.2.3.2.exe": {"rate": 1048576}},
 "routes": {"POST /ruv/custom-game": {"body": {"code": 200, "msg": "ok", "data": {"id": 89, "icon": "",
   "gameName": "Racing", "appPackageName": "com.example.racing",
   "appDownloadUrl": "https://localhost:{{https_port}}/games/racing.apk"}}}}}
EOF
/usr/bin/python3 tools/maker_service/maker_service.py --cert-dir build/maker_certs \
  --ready-file "$work/service.json" --journal "$work/service.jsonl" --upload-dir "$work/uploads" \
  --docs "$work/docs" --scenario "$work/scenario.json" > "$work/service.out" 2>&1 &
service_pid=$!
for _ in $(seq 100); do [ -s "$work/service.json" ] && break; sleep 0.1; done
service_value() { /usr/bin/python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' "$work/service.json" "$1"; }
# By name: the certificate names 127.0.0.1 only as an address, which Wine's WinINet does not match.
export QX_SERVICE_BASE=https://localhost:$(service_value https_port)
say "stand-in services at $QX_SERVICE_BASE"

# The test root joins the current user's trusted roots, as a certificate authority's root is trusted on a
# user's machine.
thumbprint=$(qx_wine_trust_root "$(service_value ca_cert)")
say "trusted the stand-in's root certificate ($thumbprint) for the current user"

# The emulator's programs: the stand-in installer installs the stand-ins, records its command line and
# spreads its progress over four seconds so that the install page can be seen. They are the copies
# signed by the maker: the product starts the emulator and the console tool only when they are. They
# wait on C:, since the prefix's Z: drive goes next.
mkdir -p "$drive_c/qxdemo"
cp -r build/x86_64/signing/maker "$drive_c/qxdemo/standins"
export QX_STANDIN_PAYLOAD='C:\qxdemo\standins'
export QX_STANDIN_JOURNAL='C:\qxdemo\standins.jsonl'
export QX_STANDIN_RUN_MS=4000

# A user's machine has its own drives and folders only: without Wine's Z: (this machine's whole file
# system) the installer proposes its default folder on C:; the user's folders are the prefix's own
# (scripts/wine-env.sh), so its shortcuts and downloads stay inside the prefix too.
rm "$WINEPREFIX/dosdevices/z:"
user=$(basename "$(find "$drive_c/users" -mindepth 1 -maxdepth 1 -type d ! -name Public | head -n 1)")

appdata_log() { find "$WINEPREFIX/drive_c/users" -path '*AppData/Roaming/downloader/downloader.log' 2>/dev/null | head -n 1; }
run_log() {  # the current run's part of the product's log
  local log
  log=$(appdata_log)
  [ -n "$log" ] && tail -c +$((log_from + 1)) "$log"
}
wait_log() {  # $1 = text, $2 = seconds
  for _ in $(seq $(( $2 * 10 ))); do
    grep -aq -- "$1" <(run_log) && return 0
    sleep 0.1
  done
  echo "demo: gave up waiting for \"$1\"" >&2
  return 1
}
shot() {  # $1 = file name, $2 = what it shows
  import -window root "$out/$1.png"
  shots+=("$out/$1.png  ($2)")
}
shots=()
window=
main_window() {  # the main window by its title; its shadow is a larger untitled window
  local id
  for id in $(xdotool search --onlyvisible --name '^青槐模拟器$' 2>/dev/null); do
    [ "$(xdotool getwindowgeometry --shell "$id" | sed -n 's/^WIDTH=//p')" = 640 ] && echo "$id" && return 0
  done
  return 1
}
click_in() {  # $1 = window, $2, $3 = offset from its top-left corner
  local X Y WIDTH HEIGHT SCREEN WINDOW
  eval "$(xdotool getwindowgeometry --shell "$1")"
  xdotool mousemove $((X + $2)) $((Y + $3)) click 1
}
click_at() { click_in "$window" "$1" "$2"; }
error_box() {  # the download-error box by its title and its skin's width; the main window owns it
  local id
  for id in $(xdotool search --onlyvisible --name '^提示$' 2>/dev/null); do
    [ "$(xdotool getwindowgeometry --shell "$id" | sed -n 's/^WIDTH=//p')" = 436 ] && echo "$id" && return 0
  done
  return 1
}
# The stand-ins' journal from line $2 on: $1 = starts, how often the emulator started; running, the pids
# of the emulators still up (a start and no exit of the same process).
emulators() {
  /usr/bin/python3 - "$drive_c/qxdemo/standins.jsonl" "$1" "${2:-0}" <<'PY'
import json, sys
path, what, skip = sys.argv[1], sys.argv[2], int(sys.argv[3])
try:
    with open(path, encoding="utf-8") as journal:
        records = [json.loads(line) for line in journal.read().splitlines()[skip:] if line.strip()]
except FileNotFoundError:
    records = []
emulator = [r for r in records if r.get("program") == "ruvarevo.exe"]
started = [r["pid"] for r in emulator if r.get("event") == "start"]
ended = {r["pid"] for r in emulator if r.get("event") == "exit"}
print(len(started) if what == "starts" else " ".join(str(pid) for pid in started if pid not in ended))
PY
}
control() {  # $1 = method, $2 = faults or routes, $3 = JSON: the stand-in service's control endpoint
  curl -sS -f -X "$1" --data "${3:-}" "http://127.0.0.1:$(service_value http_port)/__control/$2" >/dev/null
}
start_product() {  # $1 = file for Wine's output
  wine "C:\\users\\$user\\Downloads\\$name" </dev/null >"$work/$1" 2>&1 &
  product_pid=$!
}
wait_main_window() {
  wait_log "player, create main window..." 60 && wait_log "vt open status" 30 || return 1
  for _ in $(seq 100); do
    window=$(main_window) && [ -n "$window" ] && break
    sleep 0.1
  done
  [ -n "$window" ] || { echo "demo: the main window did not appear" >&2; return 1; }
  sleep 1
}
wait_product() {  # $1 = seconds; sets product_code
  for _ in $(seq $(( $1 * 10 ))); do kill -0 "$product_pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$product_pid" 2>/dev/null; then
    echo "demo: the installer did not end within $1 s" >&2
    kill "$product_pid" 2>/dev/null || true
  fi
  product_code=0
  wait "$product_pid" || product_code=$?
  product_pid=
}

name=qxplayer9_com.example.racing_1234567_89_1_a.exe
cp build/x86_64/QXDownloader.exe "$drive_c/users/$user/Downloads/$name"
say "starting $name from the Downloads folder, as a user who downloaded it"
start_product product.out
wait_main_window
shot 1-first-page "first page"

say "opening the install-folder section and typing the folder"
click_at 555 373
sleep 1
# Wine's drives answer no hot-plug query, so the proposal falls back to the system drive; the user
# types a folder of their own through the section all the same.
click_at 275 417
xdotool key End shift+Home BackSpace
xdotool type --delay 20 'C:\Games\QXPlayer9\'
sleep 0.5
shot 2-folder-section "install-folder section, folder typed"
click_at 555 373
sleep 1

say "clicking install"
click_at 320 255
wait_log "progress [1-9]" 30
sleep 1
shot 3-downloading "downloading"
wait_log "install progress" 60
sleep 1
shot 4-installing "installing"
wait_log "install sucess" 30 || true
wait_log "apkPath" 20 && sleep 0.5 && shot 5-game-package "game package page, after the install"
# The window closes itself once the emulator starts: the last view kept is one taken while it was up.
shown() { xwininfo -id "$window" 2>/dev/null | grep -q 'Map State: IsViewable'; }
while shown; do
  import -window root "$out/last.png"
  shown && mv "$out/last.png" "$out/6-last-view.png"
  sleep 0.2
done
rm -f "$out/last.png"
[ -f "$out/6-last-view.png" ] && shots+=("$out/6-last-view.png  (last view before the window closed itself)")

say "waiting for the installer to end"
wait_product 60
first_code=$product_code
echo "demo: the product exited with $first_code"
keep_records
first_started=$(emulators starts)

say "timeline"
/usr/bin/python3 scripts/demo_timeline.py --log "$out/downloader.log" --service "$out/service.jsonl" \
  --standins "$out/standins.jsonl"

# A second run against a service that fails every installer address: the download-error box must show,
# and its retry must finish the job once the service is mended.
second_run() {
  local pid folder installer addresses box
  say "second run: ending the emulator the first run left running, by its pid"
  # Otherwise the product (rightly) asks about the running emulator first. Its hidden window takes the
  # close message and the journal records the exit; one that does not end is ended by force.
  for pid in $(emulators running); do
    wine taskkill /pid "$pid" </dev/null >>"$work/taskkill.out" 2>&1 || true
    for _ in $(seq 100); do [[ " $(emulators running) " == *" $pid "* ]] || break; sleep 0.1; done
    if [[ " $(emulators running) " == *" $pid "* ]]; then
      wine taskkill /f /pid "$pid" </dev/null >>"$work/taskkill.out" 2>&1 || true
      sleep 1
    fi
    echo "demo: emulator $pid ended"
  done

  # Wine answers as Windows 7, where the product keeps QXPlayer9 at 9.2.3.2 whatever the configuration
  # names, so no newer version can be published to it: the run downloads because the verified installer
  # the first run left in the install folder is gone, as after a user cleared the folder.
  folder="$drive_c/Games/QXPlayer9"
  for installer in "$folder"/qxinst_*.exe; do
    [ -e "$installer" ] && rm "$installer" && echo "demo: removed the cached $(basename "$installer")"
  done

  log_from=$(stat -c %s "$(appdata_log)")
  service_from=$(wc -l < "$work/service.jsonl")
  standins_from=$(wc -l < "$drive_c/qxdemo/standins.jsonl")
  second_began=$(date +%s)
  say "second run: starting $name again"
  start_product product-2.out
  wait_log "version:" 60 || return 1
  # Every address the product read for the installer answers 503 (faults are keyed by path), for
  # WinINet and libcurl alike, for the size probe and the segments alike.
  addresses=$(run_log | grep -a -m 1 -o 'version:.*' | /usr/bin/python3 -c '
import json, re, sys, urllib.parse
line = sys.stdin.read()
paths = {urllib.parse.urlsplit(u).path for u in re.findall(r"(?:url|spareurl):(\S+)", line)}
print(json.dumps({p: {"status": 503} for p in sorted(paths)}))')
  control POST faults "$addresses" || return 1
  echo "demo: the service fails $addresses"
  wait_main_window || return 1
  say "second run: clicking install, with every installer address failing"
  click_at 320 255
  # WinINet on the address and the spare, then libcurl on both: the box shows once all have failed.
  wait_log "download finished, success = 0" 300 || return 1
  for _ in $(seq 100); do box=$(error_box) && break; sleep 0.1; done
  [ -n "$box" ] || { echo "demo: the download-error box did not appear" >&2; return 1; }
  error_box_after=$(( $(date +%s) - second_began ))
  error_box_seen=1
  sleep 1
  shot 7-download-error "download-error box, every installer address failing"

  say "second run: mending the service and clicking retry"
  control DELETE faults || return 1
  # "tryBtn" in the skin (downloaderErrorBox.xml): 436x240 with an 18-pixel shadow at the sides, its
  # 52-pixel bottom bar ends 22 pixels above the bottom and centres two 88x32 buttons, retry on the left.
  click_in "$box" 164 188
  wait_log "download finished, success = 1" 120 || return 1
  wait_log "install sucess" 60 || return 1
  wait_product 60
  second_code=$product_code
  second_took=$(( $(date +%s) - second_began ))
  echo "demo: the product exited with $second_code after $second_took s (error box after $error_box_after s)"
}
second_code=
second_took=
error_box_seen=0
error_box_after=
second_run || echo "demo: the second run stopped early" >&2
keep_records
second_started=$(emulators starts "$standins_from")

say "timeline of the second run"
/usr/bin/python3 scripts/demo_timeline.py --log "$out/downloader-2.log" --service "$out/service-2.jsonl" \
  --standins "$out/standins-2.jsonl"

say "screenshots"
printf '  %s\n' "${shots[@]}"
echo "  records: $out/downloader.log $out/service.jsonl $out/standins.jsonl"
echo "  second run's records: $out/downloader-2.log $out/service-2.jsonl $out/standins-2.jsonl"

say "first run: exit code $first_code, emulator starts $first_started"
say "second run: error box seen ${error_box_seen}, exit code ${second_code:-none}, emulator starts $second_started"
if [ "$first_code" -ne 0 ] || [ "$first_started" -eq 0 ] || [ "$error_box_seen" -ne 1 ] ||
  [ "${second_code:-1}" -ne 0 ] || [ "$second_started" -eq 0 ]; then
  echo "demo: the flow did not complete" >&2
  exit 1
fi
say "done: downloaded, verified, installed and started the emulator; with every installer address failing, the error box, and after its retry the same again"
