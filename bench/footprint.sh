#!/bin/bash
# SPDX-License-Identifier: GPL-2.0-or-later
# What a frame of play touches, as valgrind's lackey sees it: plays one scripted game of
# the built program in tmux (a private server) under lackey and prints frame_footprint's
# table (lines and pages of code and data a frame touches, medians of frames 100 to 500).
#
#   bench/footprint.sh [BUILD_DIR] [--sections FILE] [--places]
#
# BUILD_DIR is a benchmark build (default build-bench); with --sections, FILE gets the
# functions most frames run, in the order the optimised build links them
# (src/app/hot_sections.txt is made so); with --places the lines are also told by where
# they lie (functions, objects, libraries, stack, heap). Needs valgrind and tmux; takes
# about three minutes.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-bench
if [[ $# -gt 0 && $1 != --* ]]; then build=$1; shift; fi
sections=
places=
while (( $# )); do
  case $1 in
    --sections) sections=$(realpath -m "$2"); shift 2 ;;
    --places) places=1; shift ;;
    *) echo "footprint: unknown option $1" >&2; exit 2 ;;
  esac
done
binary=$(realpath "$build/tolvane")
tool=$(realpath "$build/bench/frame_footprint")
for need in valgrind tmux nm; do command -v $need >/dev/null || { echo "footprint: $need is needed" >&2; exit 2; }; done

dir=$(mktemp -d)
server="footprint-$$"
trap 'tmux -L "$server" kill-server 2>/dev/null || true; [[ -n ${FOOTPRINT_KEEP:-} ]] || rm -rf "$dir"' EXIT
cp data/tolvscor.dat data/doe.wav "$dir"
nm --defined-only -S "$binary" > "$dir/symbols"
offset=$(awk '$4 ~ /8Keyboard3popEv$/ {print $1; exit}' "$dir/symbols")
base=108000  # where valgrind loads a position-independent program on x86-64
marker=$(printf '%x' $((0x$base + 0x$offset)))
cat > "$dir/run" <<EOF
cd "$dir"
BLASTER="A220 I5 D1 H5 P330 T6" valgrind --tool=lackey --trace-mem=yes --log-fd=3 "$binary" \
  3> >("$tool" $marker $base symbols ${sections:+--sections "$sections"} ${places:+--places maps} > report 2> tool.err; echo \$? > done)
EOF
tmux -L "$server" new-session -d -x 80 -y 25 "bash $dir/run; sleep 600"

# Waits (up to $2 seconds) until the screen shows $1.
await() {
  for _ in $(seq 1 $((${2:-120} * 2))); do
    tmux -L "$server" capture-pane -p | grep -q "$1" && return 0
    sleep 0.5
  done
  echo "footprint: the screen never showed \"$1\"" >&2
  tmux -L "$server" capture-pane -p >&2
  exit 1
}
keys() { tmux -L "$server" send-keys "$@"; }

await "Welcome"
keys Enter
await "2)normal"
keys 1 Enter
await "\."   # the time survived: play has begun
if [[ -n $places ]]; then
  traced=$(pgrep -n -f "valgrind.* --tool=lackey" || true)
  [[ -n $traced ]] && cat "/proc/$traced/maps" > "$dir/maps"
fi
for _ in $(seq 1 35); do keys Left; sleep 0.3; keys Right; sleep 0.3; done
keys C-c
await "Hit any key"
# The wait takes keys only after a pause of its own, longer under valgrind: a key until it ends.
for i in $(seq 1 240); do
  [[ -s $dir/done ]] && break
  (( i % 6 == 1 )) && keys Enter
  sleep 0.5
done
cat "$dir/report"
[[ -s $dir/report ]] || { echo "footprint: no report (exit status $(cat "$dir/done" 2>/dev/null))" >&2; cat "$dir/tool.err" >&2; exit 1; }
