#!/usr/bin/env bash
# What the browser build needs, installed when missing: `build` the compiler (Debian's
# emscripten), `test` also the system's Chromium, Node.js with npm, and the test's npm
# packages (puppeteer-core, pinned in tests/web/package-lock.json) into tests/web.
# Commands are looked for rather than packages: a Node.js from elsewhere serves as well.
set -eu
cd "$(dirname "$0")/.."
profile="${1:-build}"
wanted=""
command -v emcc >/dev/null || wanted="$wanted emscripten"
if [ "$profile" = test ]; then
  command -v chromium >/dev/null || wanted="$wanted chromium"
  command -v node >/dev/null || wanted="$wanted nodejs"
  command -v npm >/dev/null || wanted="$wanted npm"
fi
[ -z "$wanted" ] || scripts/deps.sh $wanted
if [ "$profile" = test ]; then
  stamp=tests/web/node_modules/.package-lock.json
  if [ ! -f "$stamp" ] || [ tests/web/package-lock.json -nt "$stamp" ]; then
    echo "Installing the browser test's npm packages into tests/web/node_modules"
    npm ci --prefix tests/web --no-audit --no-fund --loglevel=error
  fi
fi
