#!/usr/bin/env bash
# Builds the skin archive from ui/skin: layouts and texts as they are, every SVG rendered to PNG (and,
# outside loading/, at double size under enlarge200/), PNG pixel rows stored plain where that packs
# smaller (scripts/png-raw.py), all packed as a solid LZMA2 7z.
# Usage: pack-skin.sh <skin source folder> <staging folder> <archive>
set -euo pipefail
src=$1 stage=$2 out=$3
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$stage"
mkdir -p "$stage"
cd "$src"
while IFS= read -r -d '' f; do
  f=${f#./}
  mkdir -p "$stage/$(dirname "$f")"
  case "$f" in
    *.svg)
      png=${f%.svg}.png
      rsvg-convert -o "$stage/$png" "$f"
      case "$f" in
        loading/*) ;;  # the animation is drawn at its own size
        *) mkdir -p "$stage/enlarge200/$(dirname "$f")"
           rsvg-convert -z 2 -o "$stage/enlarge200/$png" "$f" ;;
      esac ;;
    *) cp "$f" "$stage/$f" ;;
  esac
done < <(find . -type f -print0 | sort -z)
# Plain pixel rows where LZMA packs them far better than deflate did (see the script).
python3 "$here/png-raw.py" "$stage"
rm -f "$out"
# No time stamps: the same sources give the same archive. The most fast bytes (fb) find the long
# matches between plain pixel rows; they cost the encoder time only.
pack() { 7zz a -bso0 -bsp0 -t7z -m0=lzma2:fb=273 -mf=off -mx=9 -ms=on -mtm=off -mtc=off -mta=off "$@"; }
# The product decodes a solid block whole when it reads a file of it: the double-size pictures, which only a
# scaled interface reads, go into blocks of their own (added to the archive afterwards), so that an interface
# at 1.0 decodes the normal files alone.
(cd "$stage" && pack "$out" '-xr!enlarge200' -- * && pack "$out" -- enlarge200)
