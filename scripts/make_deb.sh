#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Packs a built tree into tolvane_<version>_<arch>.deb in OUT-DIR:
#   scripts/make_deb.sh BUILD-DIR [OUT-DIR]
# BUILD-DIR must be configured for the package's places (make deb does it: prefix /usr,
# TOLVANE_GAMES_LAYOUT=ON). Whatever its install rules carry goes in, through
# `cmake --install` into a staging tree; the dependencies are what the program links, and
# SDL2, which it loads.
set -euo pipefail
build=$(cd "$1" && pwd)
out=$(mkdir -p "${2:-.}" && cd "${2:-.}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
stage="$work/stage"

DESTDIR="$stage" cmake --install "$build" >/dev/null
version=$("$build/tolvane" --version | awk 'NR == 1 { print $2 }')
arch=$(dpkg --print-architecture)

# As Debian ships them: manuals compressed, programs stripped, everything root's.
find "$stage/usr/share/man" -type f ! -name '*.gz' -exec gzip -9n {} +
programs=$(find "$stage" -type f -perm -u+x -exec sh -c 'head -c4 "$1" | grep -q ELF' _ {} \; -print)
for program in $programs; do
  strip --strip-unneeded --remove-section=.comment --remove-section=.note "$program"
done

# dpkg-shlibdeps wants a source tree's control file to stand in.
mkdir -p "$work/src/debian"
printf 'Source: tolvane\n\nPackage: tolvane\nArchitecture: any\n' >"$work/src/debian/control"
depends=$(cd "$work/src" && dpkg-shlibdeps -O $programs 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
[ -n "$depends" ] || { echo "make_deb.sh: found no libraries the program needs" >&2; exit 1; }

# SDL2 is loaded at run time (src/host/sdl_library.cpp), so no link names it: its package is
# added at the version its symbols file gives for the newest function the program calls.
source=$(cd "$(dirname "$0")/.." && pwd)
sdl_symbols=$(dpkg-query --control-path "libsdl2-2.0-0:$arch" symbols 2>/dev/null || true)
[ -f "$sdl_symbols" ] || { echo "make_deb.sh: libsdl2-2.0-0's symbols file not found" >&2; exit 1; }
sdl_version=0
for name in $(sed -n 's/^TOLVANE_SDL_FORWARD([^,]*, *\(SDL_[A-Za-z0-9_]*\),.*/\1/p' "$source/src/host/sdl_library.cpp"); do
  since=$(awk -v s="$name@Base" '$1 == s { print $2 }' "$sdl_symbols")
  [ -n "$since" ] || { echo "make_deb.sh: $name is not in $sdl_symbols" >&2; exit 1; }
  if dpkg --compare-versions "$since" gt "$sdl_version"; then sdl_version=$since; fi
done
depends="$depends, libsdl2-2.0-0 (>= $sdl_version)"

mkdir -p "$stage/DEBIAN"
cat >"$stage/DEBIAN/control" <<CONTROL
Package: tolvane
Version: $version
Architecture: $arch
Maintainer: Tolvane developers <tolvane@localhost>
Installed-Size: $(du -sk --exclude=DEBIAN "$stage" | cut -f1)
Depends: $depends
Section: games
Priority: optional
Description: dodge four chasers on an 80x25 text screen
 A real-time dodging game for the text terminal: steer with the arrow keys,
 keep away from four chasers and see how long you last. Music on the PC
 speaker while you run, a wave played through a simulated sound card when
 you are caught, and a high-score file that players can share.
CONTROL

deb="$out/tolvane_${version}_${arch}.deb"
dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >/dev/null
echo "$deb"
