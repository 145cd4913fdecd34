#!/usr/bin/env bash
# Installs the Debian packages that building, testing and playing need, when missing (or
# only the packages named as arguments).
set -eu
packages="${*:-cmake make g++ pkg-config libgtest-dev libgmock-dev libsdl2-dev libvterm-dev tmux clang libclang-rt-14-dev libncurses-dev valgrind}"
missing=""
for p in $packages; do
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
