#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Runs every benchmark of an optimised build and prints one table: each figure the median of
# several runs (ratios are taken within a run, then the median of those), with its goal and
# whether it is met; then the instruction counts that callgrind gives, the same every run.
# Usage: scripts/bench.sh BUILD_DIR [RUNS]   (the wave, time-line, window and wait benchmarks
# take real time: fewer runs)
set -eu
build=${1:?usage: scripts/bench.sh BUILD_DIR [RUNS]}
runs=${2:-5}
wave_runs=$(( runs > 3 ? 3 : runs ))
bench="$build/bench"
rows=$(mktemp)
trap 'rm -f "$rows" "$rows".cg "$rows".out' EXIT

# ROW lines of one program, run $1 times.
collect() {
  local times=$1; shift
  for _ in $(seq "$times"); do
    "$@" --rows | grep '^ROW' >>"$rows" || { echo "bench: $* failed" >&2; exit 1; }
  done
}

# Instructions callgrind counts where the program brackets them (CALLGRIND_TOGGLE_COLLECT);
# what the program printed stays in "$rows".out.
instructions() {
  valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file=/dev/null "$@" 2>"$rows".cg >"$rows".out \
    || { echo "bench: callgrind $* failed" >&2; cat "$rows".cg >&2; exit 1; }
  sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$rows".cg
}

row() { printf 'ROW\t%s\t%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$4" "$5" >>"$rows"; }

echo "Running the benchmarks ($runs runs each, $wave_runs of the wave playback, the window and the waits) ..." >&2
collect "$runs" "$bench/present_bench"
if [ -x "$bench/play_bench" ]; then collect "$runs" "$bench/play_bench"; fi
collect 1 "$bench/game_bench" --latency  # virtual time: the same every run
if [ -x "$bench/ending_bench" ]; then collect "$runs" "$bench/ending_bench"; fi
collect 1 "$bench/rewrite_bench"  # counts of 1000 kills: one run
collect 1 "$bench/start_bench" --rounds "$(( runs * 2 + 1 ))"  # its rounds already side by side
collect "$runs" "$bench/audio_bench"
collect "$wave_runs" "$bench/wave_bench"
collect "$wave_runs" "$bench/timeline_bench"
collect 1 "$bench/sound_bench"  # virtual time, and a private PulseAudio server for 80 s
collect "$wave_runs" "$bench/window_bench"
collect "$wave_runs" "$bench/wait_bench"
collect 1 "$bench/keys_bench"  # its slow-terminal figure is already ten runs
collect 1 "$bench/game_bench" --held  # virtual time: the same every run
# The browser build (WEB_BUILD, made by `make web`) in headless Chromium, when it is there.
if [ -n "${WEB_BUILD:-}" ] && [ -f "$WEB_BUILD/tolvane.wasm" ] && command -v node >/dev/null; then
  collect "$runs" node "$(dirname "$0")/../bench/web_bench.mjs" "$WEB_BUILD"
fi

echo "Counting instructions under callgrind ..." >&2
present_frames=2000 mix_buffers=1000 game_frames=600
mine=$(instructions "$bench/present_bench" --rows --frames $present_frames --count tolvane)
peer=$(instructions "$bench/present_bench" --rows --frames $present_frames --count ncurses)
row present.instr $((mine / present_frames)) instr "" "Presenting a frame: instructions per presentation, tolvane"
row present.instr.ncurses $((peer / present_frames)) instr "" "Presenting a frame: instructions per presentation, ncurses"
row present.instr_ratio "$(awk -v a="$mine" -v b="$peer" 'BEGIN { printf "%.4f", a / b }')" x "<=1" \
  "Presenting a frame: instructions, tolvane / ncurses"
mix=$(instructions "$bench/audio_bench" --count $mix_buffers)
row audio.instr $((mix / mix_buffers)) instr "" "Audio: instructions per mixed 512-frame buffer"
wave=$(instructions "$bench/wave_bench" --count)
row wave.instr "$(awk -v n="$wave" -v s="$(cat "$rows".out)" 'BEGIN { printf "%d", n / s }')" instr "" \
  "Wave playback: instructions per second of doe.wav, virtual host"
game=$(instructions "$bench/game_bench" --rows --frames $game_frames)
row game.instr $((game / game_frames)) instr "" "Playing: instructions per frame, scripted game on the virtual host"

# The median of a row's values so far.
median_of() {
  awk -F '\t' -v k="$1" '$1 == "ROW" && $2 == k { v[++n] = $3 }
    END { if (!n) exit; for (i = 2; i <= n; i++) for (j = i; j > 1 && v[j - 1] > v[j]; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
          print n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2 }' "$rows"
}
web_cpu=$(median_of web.cpu) term_cpu=$(median_of play.cpu)
if [ -n "$web_cpu" ] && [ -n "$term_cpu" ]; then
  row web.cpu_ratio "$(awk -v a="$web_cpu" -v b="$term_cpu" 'BEGIN { printf "%.2f", a / b }')" x "<=2" \
    "Browser: CPU per second of play, browser / terminal build"
fi

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
echo "Machine: $(nproc) CPUs, ${cpu:-unknown CPU}; $(uname -sr)"
# The table: grouped by the label's section (before ": "), rows in the order first seen,
# each value the median over its runs.
awk -F '\t' '
  function met(v, goal,   op, limit) {
    if (goal == "") return ""
    op = goal; sub(/[0-9.].*$/, "", op); limit = substr(goal, length(op) + 1) + 0
    if (op == "<")  return v <  limit ? "met" : "MISSED"
    if (op == "<=") return v <= limit ? "met" : "MISSED"
    if (op == ">")  return v >  limit ? "met" : "MISSED"
    if (op == ">=") return v >= limit ? "met" : "MISSED"
    return "?"
  }
  function median(key,   n, i, j, t, a) {
    n = count[key]
    for (i = 1; i <= n; i++) a[i] = value[key, i]
    for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  function rankOf(section) { return section in rank ? rank[section] : 99 }
  function shown(v) {
    if (v == int(v) && (v >= 1000 || v <= -1000)) return sprintf("%d", v)
    return v >= 100 ? sprintf("%.1f", v) : v >= 1 ? sprintf("%.2f", v) : sprintf("%.3f", v)
  }
  $1 == "ROW" {
    if (!($2 in count)) {
      section = $6; sub(/: .*/, "", section)
      if (!(section in rowsOf)) sections[++sectionCount] = section
      keyAt[section, ++rowsOf[section]] = $2
      unit[$2] = $4; goal[$2] = $5; label[$2] = substr($6, length(section) + 3)
    }
    value[$2, ++count[$2]] = $3
  }
  END {
    # The sections in a fixed order, any other after them.
    n = split("Presenting a frame|Playing|Waiting and pace|Audio|Wave playback|Start-up", fixed, "|")
    n = split("Presenting a frame|Playing|Audio|Wave playback|Sound time line|Sound quality|Sound device|Start-up", fixed, "|")
    for (i = 1; i <= n; i++) rank[fixed[i]] = i
    for (i = 2; i <= sectionCount; i++)
      for (j = i; j > 1 && rankOf(sections[j - 1]) > rankOf(sections[j]); j--) {
        t = sections[j]; sections[j] = sections[j - 1]; sections[j - 1] = t
      }
    printf "%-64s %11s %-5s %8s %-6s %4s\n", "figure", "median", "unit", "goal", "", "runs"
    for (s = 1; s <= sectionCount; s++) {
      section = sections[s]
      printf "%s\n", section
      for (k = 1; k <= rowsOf[section]; k++) {
        key = keyAt[section, k]; m = median(key)
        printf "  %-62s %11s %-5s %8s %-6s %4d\n", label[key], shown(m), unit[key], goal[key], met(m, goal[key]), count[key]
      }
    }
  }' "$rows"
