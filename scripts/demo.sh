#!/usr/bin/env bash
# Runs the installer under Wine with a tagged file name and shows what it read from its name.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/wine-env.sh
qx_wine_start
name=qxplayer9_com.example.racing_1234567_89_1_a.exe
stage=$QX_WINE_ROOT/download
mkdir -p "$stage"
cp build/x86_64/QXDownloader.exe "$stage/$name"
echo "demo: running $name under Wine"
wine "$(qx_win_path "$stage/$name")" '"name=Racing|package=com.example.racing|apkurl=http://127.0.0.1:9/racing.apk"' \
  </dev/null >/dev/null 2>&1 && code=0 || code=$?
echo "demo: exit code $code"
log=$(find "$WINEPREFIX/drive_c/users" -path '*AppData/Roaming/downloader/downloader.log' | head -n 1)
echo "demo: log $log"
cat "$log"
