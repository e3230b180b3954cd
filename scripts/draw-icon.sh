#!/usr/bin/env bash
# Redraws the program icon (app/res/QXDownloader.ico) with ImageMagick: a play mark on a rounded tile.
set -euo pipefail
cd "$(dirname "$0")/.."
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
for s in 256 48 32 16; do
  convert -size ${s}x${s} xc:none -fill '#1f8a70' \
    -draw "roundrectangle 0,0 $((s-1)),$((s-1)) $((s/5)),$((s/5))" -fill white \
    -draw "polygon $((s*36/100)),$((s*26/100)) $((s*36/100)),$((s*74/100)) $((s*76/100)),$((s*50/100))" \
    "$tmp/icon$s.png"
done
convert "$tmp"/icon{256,48,32,16}.png app/res/QXDownloader.ico
