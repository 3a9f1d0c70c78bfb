#!/usr/bin/env bash
# Installs what the gallery's browser test drives: Debian's Chromium, and
# puppeteer-core (npm, pinned; it fetches no browser of its own) under a
# build folder. Prints that folder's node_modules.
#   bash scripts/browser.sh [FOLDER]        (default build/browser)
set -euo pipefail
cd "$(dirname "$0")/.."
folder=${1:-build/browser}
version=25.16.0

source scripts/need.sh
need chromium >&2
if ! command -v npm >/dev/null; then
    need nodejs npm >&2
fi

if [ "$(node -p "require('./$folder/node_modules/puppeteer-core/package.json').version" 2>/dev/null)" != "$version" ]; then
    mkdir -p "$folder"
    npm install --silent --no-audit --no-fund --prefix "$folder" "puppeteer-core@$version" >&2
fi
echo "$PWD/$folder/node_modules"
