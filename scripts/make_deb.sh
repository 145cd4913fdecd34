#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Packs a built tree into tolvane_<version>_<arch>.deb in OUT-DIR:
#   scripts/make_deb.sh BUILD-DIR [OUT-DIR]
#   scripts/make_deb.sh --maintainer      (prints the Maintainer field, or refuses)
# BUILD-DIR must be configured for the package's places (make deb does it: prefix /usr,
# TOLVANE_GAMES_LAYOUT=ON). Whatever its install rules carry goes in, through
# `cmake --install` into a staging tree; the dependencies are what the program links, and
# SDL2, which it loads.
#
# The Maintainer is taken as Debian's own tools take it: DEBFULLNAME and DEBEMAIL (or a
# DEBEMAIL of the form "Name <address>"), then NAME and EMAIL, else git's user.name and
# user.email. Without a name and an address it refuses rather than invent one.
# Reproducible: every date is SOURCE_DATE_EPOCH, by default the last commit's time.
set -euo pipefail
source=$(cd "$(dirname "$0")/.." && pwd)

refuse() { echo "make_deb.sh: $*" >&2; exit 1; }

maintainer() {
  local name=${DEBFULLNAME:-} email=${DEBEMAIL:-${EMAIL:-}}
  if [[ $email =~ ^(.*[^[:space:]])[[:space:]]*\<([^\<\>]+)\>$ ]]; then
    name=${name:-${BASH_REMATCH[1]}}
    email=${BASH_REMATCH[2]}
  fi
  name=${name:-${NAME:-}}
  [ -n "$name" ] || name=$(git -C "$source" config user.name 2>/dev/null || true)
  [ -n "$email" ] || email=$(git -C "$source" config user.email 2>/dev/null || true)
  [ -n "$name" ] && [ -n "$email" ] ||
    refuse "no maintainer: set DEBFULLNAME and DEBEMAIL (or git's user.name and user.email)"
  [[ $email =~ ^[^@[:space:]]+@[^@[:space:]]+\.[^@[:space:]]+$ ]] || refuse "not a mail address: '$email'"
  case ${email##*@} in localhost | localhost.* | *.localdomain) refuse "not a mail host: '$email'" ;; esac
  printf '%s <%s>\n' "$name" "$email"
}

if [ "${1:-}" = --maintainer ]; then maintainer; exit 0; fi
[ $# -ge 1 ] || refuse "usage: make_deb.sh BUILD-DIR [OUT-DIR]"

build=$(cd "$1" && pwd)
out=$(mkdir -p "${2:-.}" && cd "${2:-.}" && pwd)
packager=$(maintainer)
grep -qxF 'CMAKE_INSTALL_PREFIX:PATH=/usr' "$build/CMakeCache.txt" &&
  grep -qxF 'TOLVANE_GAMES_LAYOUT:BOOL=ON' "$build/CMakeCache.txt" ||
  refuse "$build is not configured for the package (-DCMAKE_INSTALL_PREFIX=/usr -DTOLVANE_GAMES_LAYOUT=ON)"
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$source" log -1 --format=%ct 2>/dev/null || stat -c %Y "$source/NEWS")
fi
export SOURCE_DATE_EPOCH

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
stage="$work/stage"

DESTDIR="$stage" cmake --install "$build" >/dev/null
version=$("$build/tolvane" --version | awk 'NR == 1 { print $2 }')
arch=$(dpkg --print-architecture)
doc="$stage/usr/share/doc/tolvane"

# The changelog in Debian's form, one entry for each release in NEWS.
awk -v packager="$packager" '
  function close_entry() { if (open) { printf "\n -- %s  %s\n", packager, date; open = 0 } }
  /^tolvane [^ ]+ \([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]\)$/ {
    close_entry()
    if (entries++) print ""
    day = substr($3, 2, 10)
    cmd = "date -u -R -d " day; cmd | getline date; close(cmd)
    printf "tolvane (%s) unstable; urgency=medium\n\n", $2
    open = 1; body = 0; next
  }
  open && /^  / { print; body = 1; next }
  open && /^$/ && !body { next }
  END { close_entry() }
' "$source/NEWS" >"$doc/changelog"
newest=$(sed -n '1s/^tolvane (\([^)]*\)).*/\1/p' "$doc/changelog")
[ "$newest" = "$version" ] || refuse "NEWS's newest release is '$newest', the program is $version: add its entry"

# As Debian ships them: manuals and changelogs compressed, programs stripped, every file
# dated SOURCE_DATE_EPOCH and root's.
find "$stage/usr/share/man" -type f ! -name '*.gz' -exec gzip -9n {} +
gzip -9n "$doc/changelog" "$doc/NEWS"
programs=$(find "$stage" -type f -perm -u+x -exec sh -c 'head -c4 "$1" | grep -q ELF' _ {} \; -print | sort)
for program in $programs; do
  strip --strip-unneeded --remove-section=.comment --remove-section=.note "$program"
done

# dpkg-shlibdeps wants a source tree's control file to stand in.
mkdir -p "$work/src/debian"
printf 'Source: tolvane\n\nPackage: tolvane\nArchitecture: any\n' >"$work/src/debian/control"
depends=$(cd "$work/src" && dpkg-shlibdeps -O $programs 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
[ -n "$depends" ] || refuse "found no libraries the program needs"

# SDL2 is loaded at run time (src/host/sdl_library.cpp), so no link names it: its package is
# added at the version its symbols file gives for the newest function the program calls.
sdl_symbols=$(dpkg-query --control-path "libsdl2-2.0-0:$arch" symbols 2>/dev/null || true)
[ -f "$sdl_symbols" ] || refuse "libsdl2-2.0-0's symbols file not found"
sdl_version=0
for name in $(sed -n 's/^TOLVANE_SDL_FORWARD([^,]*, *\(SDL_[A-Za-z0-9_]*\),.*/\1/p' "$source/src/host/sdl_library.cpp"); do
  since=$(awk -v s="$name@Base" '$1 == s { print $2 }' "$sdl_symbols")
  [ -n "$since" ] || refuse "$name is not in $sdl_symbols"
  if dpkg --compare-versions "$since" gt "$sdl_version"; then sdl_version=$since; fi
done
depends="$depends, libsdl2-2.0-0 (>= $sdl_version)"

mkdir -p "$stage/DEBIAN"
cat >"$stage/DEBIAN/control" <<CONTROL
Package: tolvane
Version: $version
Architecture: $arch
Maintainer: $packager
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
(cd "$stage" && find . -type f ! -path './DEBIAN/*' -printf '%P\0' | LC_ALL=C sort -z | xargs -0 md5sum) \
  >"$stage/DEBIAN/md5sums"
chmod 0644 "$stage/DEBIAN/control" "$stage/DEBIAN/md5sums"
find "$stage" -exec touch --no-dereference --date="@$SOURCE_DATE_EPOCH" {} +

deb="$out/tolvane_${version}_${arch}.deb"
dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >/dev/null
echo "$deb"
