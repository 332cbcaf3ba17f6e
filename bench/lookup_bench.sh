#!/bin/sh
# Whole-command figures for name lookup, with hyperfine, as ratios in one run:
#  1. `quillfer ls -l` of the 2,000-entry folder of hfsplus-bigdir (it opens every
#     file for its type and creator) against `7zz l` of the whole image;
#  2. `quillfer get -r` of the whole volume against `7zz x` of the same image.
# Opening the 2,000th file against the first is in bench_lookup (BM_OpenByName).
# Usage: bench/lookup_bench.sh [BIN_DIR]   (default build/default/bin)
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$root/build/default/bin}
quillfer=$bin/quillfer
[ -x "$quillfer" ] || { echo "lookup_bench: no $quillfer (build first)" >&2; exit 1; }
command -v hyperfine >/dev/null || { echo "lookup_bench: hyperfine is not installed" >&2; exit 1; }
command -v 7zz >/dev/null || { echo "lookup_bench: 7zz is not installed" >&2; exit 1; }

work=$(mktemp -d /tmp/quillfer-lookup-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT INT TERM
export QUILLFER_WINDIR="$work/windir" HOME="$work"
mkdir -p "$QUILLFER_WINDIR"
xz -dc "$root/tests/data/hfsplus-bigdir.img.xz" >"$work/bigdir.img"
img="'$work/bigdir.img'"
q="'$quillfer'"

echo "== ls -l of a folder of $("$quillfer" ls "$work/bigdir.img" "/Big Folder" | wc -l) entries"
hyperfine --warmup 1 --runs 5 --export-json "$work/ls.json" \
  --command-name "7zz l" "7zz l $img >/dev/null" \
  --command-name "quillfer ls -l" "$q ls -l $img '/Big Folder' >/dev/null"

echo "== get -r of the whole volume"
hyperfine --warmup 1 --runs 5 --export-json "$work/get.json" \
  --prepare "rm -rf '$work/out' && mkdir '$work/out'" \
  -i --command-name "7zz x" "7zz x -y -o'$work/out' $img >/dev/null" \
  --command-name "quillfer get -r" "$q get -r $img / '$work/out' >/dev/null"

python3 - "$work/ls.json" "$work/get.json" <<'PY'
import json, sys
for path, ours, theirs, target in ((sys.argv[1], "quillfer ls -l", "7zz l", 1.0),
                                   (sys.argv[2], "quillfer get -r", "7zz x", 2.0)):
    r = {x["command"]: x["mean"] for x in json.load(open(path))["results"]}
    print(f"== {ours} / {theirs} = {r[ours] / r[theirs]:.2f}x "
          f"({r[ours] * 1000:.0f} ms vs {r[theirs] * 1000:.0f} ms; target at most {target:.0f}x)")
PY
