#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# What the browser build needs, installed when missing: `build` the compiler (Debian's
# emscripten), `test` also the system's Chromium, Node.js with npm, and the test's npm
# packages (puppeteer-core, pinned in tests/web/package-lock.json) into tests/web.
# Commands are looked for rather than packages: a Node.js from elsewhere serves as well.
set -eu
cd "$(dirname "$0")/.."
profile="${1:-build}"
# The browser build: the compiler (the web profile of deps.sh).
command -v emcc >/dev/null || scripts/deps.sh web
if [ "$profile" = test ]; then
  # A Node.js from elsewhere brings its own npm, which Debian's npm package would fight.
  if ! command -v chromium >/dev/null || ! command -v node >/dev/null; then scripts/deps.sh browser; fi
  command -v npm >/dev/null || scripts/deps.sh npm
fi
if [ "$profile" = test ]; then
  stamp=tests/web/node_modules/.package-lock.json
  if [ ! -f "$stamp" ] || [ tests/web/package-lock.json -nt "$stamp" ]; then
    echo "Installing the browser test's npm packages into tests/web/node_modules"
    npm ci --prefix tests/web --no-audit --no-fund --loglevel=error
  fi
fi
