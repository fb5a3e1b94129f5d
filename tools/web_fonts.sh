#!/usr/bin/env bash
# Turns the two npm variable fonts into the files the web UI serves (run once, output is
# committed): the WOFF2 files as they are, which browsers load, and WOFF files beside them for
# those without WOFF2 (WOFF2 -> TTF with woff2_decompress, TTF -> WOFF with fontTools).
# Needs: Debian woff2 and python3-fonttools, and `npm ci` in tests/web.
set -euo pipefail
cd "$(dirname "$0")/.."
src=tests/web/node_modules/@fontsource-variable
out=web/fonts
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
convert() { # package, woff2 file, output name
  cp "$src/$1/files/$2" "$tmp/$3.woff2"
  cp "$src/$1/files/$2" "$out/$3.woff2"
  woff2_decompress "$tmp/$3.woff2"
  /usr/bin/python3 - "$tmp/$3.ttf" "$out/$3.woff" <<'PY'
import sys
from fontTools.ttLib import TTFont
f = TTFont(sys.argv[1])
f.flavor = "woff"
f.save(sys.argv[2])
PY
}
mkdir -p "$out"
convert archivo archivo-latin-wdth-normal.woff2 archivo
convert montserrat montserrat-latin-wght-normal.woff2 montserrat
cp "$src/archivo/LICENSE" "$out/OFL-Archivo.txt"
cp "$src/montserrat/LICENSE" "$out/OFL-Montserrat.txt"
