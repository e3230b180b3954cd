#!/usr/bin/env bash
# The installer's whole job under Wine, driven through its window by X input: stand-in services over
# https with their root trusted, clicks on the first page, download, signature, install, emulator start.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/wine-env.sh

out=${QX_DEMO_OUT:-$PWD/build/demo}
rm -rf "$out"
mkdir -p "$out"
say() { printf '\ndemo: %s\n' "$*"; }

qx_wine_start
work=$QX_WINE_ROOT/demo
drive_c=$WINEPREFIX/drive_c
mkdir -p "$work"
service_pid=
product_pid=
keep_records() {  # the prefix goes with qx_wine_stop: the records stay in the output folder
  local log
  log=$(appdata_log)
  [ -n "$log" ] && cp "$log" "$out/downloader.log"
  cp "$work/service.jsonl" "$drive_c/qxdemo/standins.jsonl" "$out/" 2>/dev/null || true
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
# user's machine: the registry store's entry is named by the SHA-1 thumbprint and holds the certificate
# as a serialized property (id 32, the encoded certificate).
read -r thumbprint blob < <(/usr/bin/python3 -c '
import hashlib, ssl, struct, sys
der = ssl.PEM_cert_to_DER_cert(open(sys.argv[1]).read())
print(hashlib.sha1(der).hexdigest().upper(), (struct.pack("<III", 32, 1, len(der)) + der).hex())' "$(service_value ca_cert)")
wine reg add "HKCU\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\$thumbprint" \
  /v Blob /t REG_BINARY /d "$blob" /f </dev/null >/dev/null 2>&1
say "trusted the stand-in's root certificate ($thumbprint) for the current user"

# The emulator's programs: the stand-in installer installs the stand-ins, records its command line and
# spreads its progress over four seconds so that the install page can be seen. They wait on C:, since
# the prefix's Z: drive goes next.
mkdir -p "$drive_c/qxdemo"
cp -r build/x86_64/standins "$drive_c/qxdemo/standins"
export QX_STANDIN_PAYLOAD='C:\qxdemo\standins'
export QX_STANDIN_JOURNAL='C:\qxdemo\standins.jsonl'
export QX_STANDIN_RUN_MS=4000

# A user's machine has its own drives and folders only: without Wine's Z: (this machine's whole file
# system) the installer proposes its default folder on C:, and with real folders in place of Wine's links
# to this machine's home, its shortcuts and downloads stay inside the prefix too.
rm "$WINEPREFIX/dosdevices/z:"
user=$(basename "$(find "$drive_c/users" -mindepth 1 -maxdepth 1 -type d ! -name Public | head -n 1)")
for folder in "$drive_c/users/$user"/*; do
  if [ -L "$folder" ]; then rm "$folder"; mkdir "$folder"; fi
done

appdata_log() { find "$WINEPREFIX/drive_c/users" -path '*AppData/Roaming/downloader/downloader.log' 2>/dev/null | head -n 1; }
wait_log() {  # $1 = text, $2 = seconds
  local log
  for _ in $(seq $(( $2 * 10 ))); do
    log=$(appdata_log)
    [ -n "$log" ] && grep -aq -- "$1" "$log" && return 0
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
click_at() {  # $1, $2 = offset from the window's top-left corner
  local X Y WIDTH HEIGHT SCREEN WINDOW
  eval "$(xdotool getwindowgeometry --shell "$window")"
  xdotool mousemove $((X + $1)) $((Y + $2)) click 1
}

name=qxplayer9_com.example.racing_1234567_89_1_a.exe
cp build/x86_64/QXDownloader.exe "$drive_c/users/$user/Downloads/$name"
say "starting $name from the Downloads folder, as a user who downloaded it"
wine "C:\\users\\$user\\Downloads\\$name" </dev/null >"$work/product.out" 2>&1 &
product_pid=$!

wait_log "player, create main window..." 60
wait_log "vt open status" 30
for _ in $(seq 100); do
  window=$(main_window) && [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || { echo "demo: the main window did not appear" >&2; exit 1; }
sleep 1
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
product_code=0
wait "$product_pid" || product_code=$?
product_pid=
echo "demo: the product exited with $product_code"
keep_records

say "timeline"
/usr/bin/python3 scripts/demo_timeline.py --log "$out/downloader.log" --service "$out/service.jsonl" \
  --standins "$out/standins.jsonl"

say "screenshots"
printf '  %s\n' "${shots[@]}"
echo "  records: $out/downloader.log $out/service.jsonl $out/standins.jsonl"

started=$(grep -c '"ruvarevo' "$out/standins.jsonl" 2>/dev/null || true)
if [ "$product_code" -ne 0 ] || [ "${started:-0}" -eq 0 ]; then
  echo "demo: the flow did not complete (exit code $product_code, emulator starts ${started:-0})" >&2
  exit 1
fi
say "done: downloaded, verified, installed and started the emulator"
