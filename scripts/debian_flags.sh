#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Runs a CMake configure with Debian's own build flags, all hardening on:
#   scripts/debian_flags.sh cmake -S . -B DIR ...
# The flags are given as cache entries, so a tree configured before takes them too. CMake
# ignores CPPFLAGS (_FORTIFY_SOURCE is there), so they go with the compiler flags.
set -euo pipefail
flags() { DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
cppflags=$(flags CPPFLAGS)
exec "$@" \
  -DCMAKE_C_FLAGS="$(flags CFLAGS) $cppflags" \
  -DCMAKE_CXX_FLAGS="$(flags CXXFLAGS) $cppflags" \
  -DCMAKE_EXE_LINKER_FLAGS="$(flags LDFLAGS)" \
  -DCMAKE_SHARED_LINKER_FLAGS="$(flags LDFLAGS)" \
  -DCMAKE_MODULE_LINKER_FLAGS="$(flags LDFLAGS)"
