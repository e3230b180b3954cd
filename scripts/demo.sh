#!/usr/bin/env bash
# The installer end to end on this machine: stand-in services on loopback, the product under a
# tagged download name in Wine, a second start, and the stand-in emulator installer reporting back.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/wine-env.sh
qx_wine_start

work=$QX_WINE_ROOT/demo
mkdir -p "$work/download"
say() { printf '\ndemo: %s\n' "$*"; }

# The maker's services, on 127.0.0.1 only; every service address of the product points here. The
# installer they serve is the stand-in, test-signed by the build, sent at 2 MiB/s per connection.
# A fresh prefix poses as Windows 7, where the configuration names the fixed Windows 7 installer.
for installer in download/release/qxinst9.0.exe download/tolmira9/qxinst_9.2.3.2.exe; do
  mkdir -p "$(dirname "$work/docs/$installer")"
  cp build/x86_64/signing/qxinst_signed.exe "$work/docs/$installer"
done
printf '{"faults": {"/download/release/qxinst9.0.exe": {"rate": 2097152}, "/download/tolmira9/qxinst_9.2.3.2.exe": {"rate": 2097152}}}\n' \
  > "$work/scenario.json"
/usr/bin/python3 tools/maker_service/maker_service.py --cert-dir build/maker_certs \
  --ready-file "$work/service.json" --journal "$work/service.jsonl" --upload-dir "$work/uploads" \
  --docs "$work/docs" --scenario "$work/scenario.json" > "$work/service.out" 2>&1 &
service_pid=$!
trap 'kill $service_pid 2>/dev/null || true; qx_wine_stop' EXIT
for _ in $(seq 100); do [ -s "$work/service.json" ] && break; sleep 0.1; done
https_base=$(/usr/bin/python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["https_base"])' "$work/service.json")
export QX_SERVICE_BASE=$https_base
export WINEDEBUG=-all
say "stand-in services at $https_base"

appdata_log() { find "$WINEPREFIX/drive_c/users" -path '*AppData/Roaming/downloader/downloader.log' 2>/dev/null | head -n 1; }
wait_log() {  # $1 = text, $2 = seconds
  for _ in $(seq $(( $2 * 10 ))); do
    log=$(appdata_log)
    [ -n "$log" ] && grep -aq -- "$1" "$log" && return 0
    sleep 0.1
  done
  echo "demo: gave up waiting for \"$1\"" >&2
  return 1
}

name=qxplayer9_com.example.racing_1234567_89_1_a.exe
cp build/x86_64/QXDownloader.exe "$work/download/$name"
say "starting $name as a user who downloaded it"
wine "$(qx_win_path "$work/download/$name")" \
  'name=Racing|package=com.example.racing|apkurl=https://127.0.0.1/racing.apk' </dev/null >/dev/null 2>&1 &
wait_log "player, create main window..." 60

say "starting it a second time: the first copy must come forward, the second must leave"
cp build/x86_64/QXDownloader.exe "$work/download/${name%.exe}(1).exe"
wine "$(qx_win_path "$work/download/${name%.exe}(1).exe")" </dev/null >/dev/null 2>&1 && echo "demo: second copy exited with 0"
wait_log "onHandleWindowIPC, msg = 11123" 20

say "running the stand-in emulator installer, which reports progress and success to the first copy"
export QX_STANDIN_JOURNAL="$(qx_win_path "$work/standins.jsonl")"
wine "$(qx_win_path "$PWD/build/x86_64/standins/qxinst_standin.exe")" -silence -downloader -openid=1234567 \
  '-path=C:\Program Files\QXPlayer9' </dev/null >/dev/null 2>&1 && echo "demo: the installer exited with 0"
wait_log "install sucess" 20

say "the installer's journal"
cat "$work/standins.jsonl"
say "registry values the installer left"
wine reg query 'HKCU\Software\tolmira\QXPlayer9' </dev/null 2>/dev/null | tr -d '\r' | grep -E 'InstallDir|Version' || true
say "the installer's log ($(appdata_log))"
sleep 1
cat "$(appdata_log)"
say "the player download, driven as the window will drive it (the window is not built yet)"
echo "demo: WinINet refuses the stand-in's test certificate here (its root is not trusted in this prefix),"
echo "demo: so both WinINet attempts fail and libcurl downloads the installer; the signature must name the maker."
# Through a file: Wine's helpers would keep a pipe open after the program ends.
wine "$(qx_win_path "$PWD/build/x86_64/tools/qx_pipeline_demo.exe")" 'C:\qxdemo\QXPlayer9\' </dev/null \
  >"$work/pipeline.out" 2>/dev/null || echo "demo: the download did not succeed"
tr -d '\r' < "$work/pipeline.out"
say "requests for the installer that reached the stand-in service"
/usr/bin/python3 - "$work/service.jsonl" <<'EOF'
import json, sys
for line in open(sys.argv[1]):
    r = json.loads(line)
    if r["path"].endswith(".exe"):
        host = next((v for n, v in r["headers"] if n.lower() == "host"), "")
        rng = next((v for n, v in r["headers"] if n.lower() == "range"), "")
        print(f"  {r['method']:4} {r['scheme']}://{host}{r['path']} {rng}")
EOF
say "done: the window and the emulator start join this run as they are built"
