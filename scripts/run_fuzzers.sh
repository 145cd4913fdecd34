#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Runs every fuzz target of a TOLVANE_FUZZ build for a set time each, starting from its
# seed corpus, and prints one line per target. A crash is saved under fuzz/crashes/<target>/
# (add it to the target's corpus once fixed) and makes the run fail.
set -u
build=$(cd "${1:-build-fuzz}" && pwd)
seconds=${2:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
status=0
printf '%-16s %10s %8s  %s\n' target runs seconds result
for binary in "$build"/fuzz/*_fuzz; do
  [ -x "$binary" ] || continue
  name=$(basename "$binary" _fuzz)
  work="$build/fuzz-corpus/$name"
  crashes="$root/fuzz/crashes/$name"
  mkdir -p "$work" "$crashes"
  log="$build/fuzz-$name.log"
  (cd "$work" && "$binary" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$crashes/" -timeout=10 -rss_limit_mb=2048 \
      . "$root/fuzz/corpus/$name") >"$log" 2>&1
  rc=$?
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
  if [ $rc -eq 0 ]; then result=ok; rmdir "$crashes" "$root/fuzz/crashes" 2>/dev/null; else result="CRASH (see $log)"; status=1; fi
  printf '%-16s %10s %8s  %s\n' "$name" "${runs:-?}" "$seconds" "$result"
done
exit $status
