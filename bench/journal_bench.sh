#!/bin/sh
# What the journal costs, with hyperfine: three writing workloads, each on a
# freshly made volume every run (hyperfine --prepare), on HFS Plus without a
# journal, journaled HFS Plus and classic HFS:
#   put -r   `quillfer put -r` of 1,000 small files (1-8 KB, 10 folders of 100)
#   put 64M  `quillfer put` of one 64 MB file
#   mount    `cp -a` of the same 1,000-file tree into `quillfer mount`, then
#            `quillfer unmount` (the flush is part of the work; the mount is not)
# With every change committed through the journal (fdatasync at each commit)
# these may take at most 1.3x the times measured before it, kept in `before`
# below; the last column divides by them. They come from one machine, so the
# ratio means something only there; elsewhere, run this script on a build from
# before the journal for the figures to compare with.
# Both HFS Plus kinds come from newfs_hfs (../shared/tools) when it is there, so
# the journal is their only difference; else from quillfer format (--journaled).
# Usage: bench/journal_bench.sh [BIN_DIR]   (default build/default/bin)
#        NEWFS_HFS=PATH where newfs_hfs is, when not in ../shared/tools
#        RUNS=N timed runs of each (10; the machine's other work shows in ±)
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$root/build/default/bin}
quillfer=$bin/quillfer
runs=${RUNS:-10}
[ -x "$quillfer" ] || { echo "journal_bench: no $quillfer (build first)" >&2; exit 1; }
command -v hyperfine >/dev/null || { echo "journal_bench: hyperfine is not installed" >&2; exit 1; }
mount_ok=1
if [ ! -e /dev/fuse ] || ! command -v fusermount3 >/dev/null; then
  echo "journal_bench: /dev/fuse or fusermount3 missing, the mount workload is skipped" >&2
  mount_ok=0
fi

# Mean seconds before the journal, and where they were measured.
before_from="commit 3fd0d3c, 2026-12-15, 2 cores shared with builds (load 5-7), mean of 3 runs"
before="
put-r plus 0.259
put-r jplus 0.248
put-r hfs 0.218
put64 plus 0.157
put64 jplus 0.140
put64 hfs 0.138
mount plus 2.162
mount jplus 2.291
mount hfs 2.142
"

work=$(mktemp -d /tmp/quillfer-journal-bench-XXXXXX)
mnt=$work/mnt
cleanup() {
  if grep -q " $mnt fuse.quillfer " /proc/self/mounts 2>/dev/null; then "$quillfer" unmount "$mnt" || true; fi
  rm -rf "$work"
}
trap cleanup EXIT INT TERM
export QUILLFER_WINDIR="$work/windir" HOME="$work"
mkdir -p "$QUILLFER_WINDIR" "$mnt"

head -c 67108864 /dev/urandom >"$work/big.bin"
python3 - "$work/tree" <<'PY'
import os, sys
for i in range(1000):
    folder = os.path.join(sys.argv[1], f"d{i // 100}")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, f"f{i}.dat"), "wb") as f:
        f.write(os.urandom(1024 + (i * 2731) % 7169))
PY

q="'$quillfer'"
newfs=${NEWFS_HFS:-$root/../shared/tools/newfs_hfs}
img=$work/vol.img
if [ -x "$newfs" ]; then
  maker="newfs_hfs"
  plus_new="rm -f '$img'* && truncate -s 100M '$img' && '$newfs' -v Vol '$img' >/dev/null"
  jplus_new="rm -f '$img'* && truncate -s 100M '$img' && '$newfs' -J -v Vol '$img' >/dev/null"
else
  maker="quillfer format"
  plus_new="rm -f '$img'* && $q format --hfsplus --size 100M '$img' >/dev/null"
  jplus_new="rm -f '$img'* && $q format --hfsplus --journaled --size 100M '$img' >/dev/null"
fi
hfs_new="rm -f '$img'* && $q format --hfs --size 100M '$img' >/dev/null"

# Each kind is what it claims to be (a maker's default may change).
for kind in plus jplus; do
  eval "new=\$${kind}_new"
  sh -c "$new"
  journal=$("$quillfer" info "$img" | sed -n 's/^Journal: *//p')
  case $kind:$journal in
    plus:yes*) echo "journal_bench: $maker made a journal where none was asked for" >&2; exit 1 ;;
    jplus:yes*) ;;
    jplus:*) echo "journal_bench: $maker made no journal (info says: $journal)" >&2; exit 1 ;;
  esac
done

echo "== journal cost: HFS Plus volumes by $maker, $runs runs each; before the journal: $before_from"
unmounted="if grep -q ' $mnt fuse.quillfer ' /proc/self/mounts; then $q unmount '$mnt'; fi"
for kind in plus jplus hfs; do
  eval "new=\$${kind}_new"
  echo "-- $kind" >&2
  hyperfine --warmup 1 --runs "$runs" --export-json "$work/put-r-$kind.json" \
    --prepare "$new" --command-name "put-r $kind" "$q put -r '$img' '$work/tree' /" \
    >"$work/put-r-$kind.log"
  hyperfine --warmup 1 --runs "$runs" --export-json "$work/put64-$kind.json" \
    --prepare "$new" --command-name "put64 $kind" "$q put '$img' '$work/big.bin' /" \
    >"$work/put64-$kind.log"
  if [ $mount_ok = 1 ]; then
    hyperfine --warmup 1 --runs "$runs" --export-json "$work/mount-$kind.json" \
      --prepare "$unmounted; $new && $q mount '$img' '$mnt'" --cleanup "$unmounted" \
      --command-name "mount $kind" "cp -a '$work/tree' '$mnt/tree' && $q unmount '$mnt'" \
      >"$work/mount-$kind.log"
  fi
done

python3 - "$work" "$before" <<'PY'
import json, os, sys
work, before = sys.argv[1], {}
for line in sys.argv[2].strip().splitlines():
    what, kind, secs = line.split()
    before[(what, kind)] = float(secs)
kinds = (("plus", "HFS Plus"), ("jplus", "journaled HFS Plus"), ("hfs", "HFS"))
works = (("put-r", "put -r 1,000 files"), ("put64", "put 64 MB file"), ("mount", "mount: cp -a 1,000 files"))
print(f"{'workload':26} {'volume':20} {'mean s':>8} {'± s':>7} {'min s':>7} {'before s':>9} {'x before':>9}")
for what, wlabel in works:
    for kind, klabel in kinds:
        path = os.path.join(work, f"{what}-{kind}.json")
        if not os.path.exists(path):
            continue
        r = json.load(open(path))["results"][0]
        was = before.get((what, kind), 0.0)
        ratio = f"{r['mean'] / was:8.2f}x" if was > 0 else f"{'-':>9}"
        base = f"{was:9.3f}" if was > 0 else f"{'-':>9}"
        print(f"{wlabel:26} {klabel:20} {r['mean']:8.3f} {r['stddev'] or 0:7.3f} {r['min']:7.3f} {base} {ratio}")
PY
