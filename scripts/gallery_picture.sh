#!/usr/bin/env bash
# Writes docs/gallery.png: the gallery ulvbatch makes of a few generated
# models, as headless Chromium shows it.
#   bash scripts/gallery_picture.sh [BUILD_DIR]        (default build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}

modules=$(bash scripts/browser.sh build/browser)
source scripts/need.sh
need "${build_packages[@]}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j 2 --target ulvtool ulvbatch >/dev/null
mkdir -p docs
node tests/gallery/screenshot.js "$modules" "$(command -v chromium)" "$build/ulvtool" "$build/ulvbatch" . \
    "$build/gallery_picture" docs/gallery.png
echo "docs/gallery.png written"
