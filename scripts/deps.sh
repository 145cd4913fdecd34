#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Installs, when missing, the Debian packages one use of the tree needs:
#   scripts/deps.sh [play|check|bench|fuzz|deb|web|browser|npm]...   (no profile: play)
# play is what building and playing need; every other profile adds its own extras to it.
# To need one more package, add its name to the profile's line.
set -eu

play="cmake make g++ pkg-config libsdl2-dev libpulse-dev"
check="libgtest-dev libgmock-dev libvterm-dev dpkg-dev xvfb xkb-data x11-xkb-utils libx11-dev libxtst-dev libxfixes-dev weston libegl1 libgl1-mesa-dri appstream desktop-file-utils mandoc openbox"
bench="libncurses-dev valgrind libvterm-dev xvfb libx11-dev libxtst-dev libxfixes-dev moon-buggy pulseaudio"
fuzz="clang libclang-rt-14-dev"
deb="dpkg-dev"
web="emscripten"
browser="chromium nodejs"
npm="npm"

packages="$play"
for profile in "${@:-play}"; do
  case "$profile" in
    play) ;;
    check) packages="$packages $check" ;;
    bench) packages="$packages $bench" ;;
    fuzz) packages="$packages $fuzz" ;;
    deb) packages="$packages $deb" ;;
    web) packages="$packages $web" ;;
    browser) packages="$packages $browser" ;;
    npm) packages="$packages $npm" ;;
    *) echo "deps.sh: unknown profile '$profile' (play, check, bench, fuzz, deb, web, browser, npm)" >&2; exit 2 ;;
  esac
done

missing=""
for p in $packages; do
  case " $missing " in *" $p "*) continue ;; esac
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages:$missing"
  echo "Install them with: sudo apt-get install -y$missing"
  exit 1
fi
echo "Installing:$missing"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq $missing
