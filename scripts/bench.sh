#!/bin/sh
# Runs every benchmark of the plain build. Figures are ratios against plain file
# reads made in the same run, so they compare across machines.
set -eu
bin=build/default/bin
for b in "$bin"/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" --benchmark_counters_tabular=true
done
[ -x bench/cli_bench.sh ] && bench/cli_bench.sh "$bin"
[ -x bench/lookup_bench.sh ] && bench/lookup_bench.sh "$bin"
[ -x bench/put_bench.sh ] && bench/put_bench.sh "$bin"
[ -x bench/mount_bench.sh ] && bench/mount_bench.sh "$bin"
[ -x bench/journal_bench.sh ] && bench/journal_bench.sh "$bin"
exit 0
