#!/bin/sh
# Whole-command figures for writing, with hyperfine: `quillfer put` of one 64 MB
# file and of 1,000 small files into a freshly formatted image, against hcopy
# (hfsutils, HFS only) and against cp of the same bytes to plain files. Each run
# starts from a new volume (hyperfine --prepare). The ratios are what matter.
# Usage: bench/put_bench.sh [BIN_DIR]   (default build/default/bin)
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$root/build/default/bin}
quillfer=$bin/quillfer
[ -x "$quillfer" ] || { echo "put_bench: no $quillfer (build first)" >&2; exit 1; }
command -v hyperfine >/dev/null || { echo "put_bench: hyperfine is not installed" >&2; exit 1; }

work=$(mktemp -d /tmp/quillfer-put-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT INT TERM
export QUILLFER_WINDIR="$work/windir" HOME="$work"
mkdir -p "$QUILLFER_WINDIR" "$work/small"
head -c 67108864 /dev/urandom >"$work/big.bin"
i=0
while [ $i -lt 1000 ]; do
  head -c $((512 + i * 7)) /dev/urandom >"$work/small/f$i.dat"
  i=$((i + 1))
done

q="'$quillfer'"
hfs_new="rm -f '$work/hfs.img' && $q format --hfs --size 100M '$work/hfs.img' >/dev/null"
plus_new="rm -f '$work/plus.img' && $q format --hfsplus --size 100M '$work/plus.img' >/dev/null"
hcopy_new="rm -f '$work/h.img' && truncate -s 100M '$work/h.img' && hformat '$work/h.img' >/dev/null && hmount '$work/h.img' >/dev/null"
plain_new="rm -rf '$work/out' && mkdir '$work/out'"

echo "== put of one 64 MB file"
set -- --prepare "$plain_new" --command-name "cp (plain file)" "cp '$work/big.bin' '$work/out/'" \
  --prepare "$hfs_new" --command-name "quillfer put (HFS)" "$q put '$work/hfs.img' '$work/big.bin' /" \
  --prepare "$plus_new" --command-name "quillfer put (HFS Plus)" "$q put '$work/plus.img' '$work/big.bin' /"
if command -v hcopy >/dev/null; then
  set -- "$@" --prepare "$hcopy_new" --command-name "hcopy (HFS)" "hcopy -r '$work/big.bin' :"
fi
hyperfine --warmup 1 --runs 5 --export-json "$work/big.json" "$@"

echo "== put of 1,000 small files"
set -- --prepare "$plain_new" --command-name "cp (plain file)" "cp -r '$work/small' '$work/out/'" \
  --prepare "$hfs_new" --command-name "quillfer put (HFS)" "$q put -r '$work/hfs.img' '$work/small' /" \
  --prepare "$plus_new" --command-name "quillfer put (HFS Plus)" "$q put -r '$work/plus.img' '$work/small' /"
if command -v hcopy >/dev/null; then
  set -- "$@" --prepare "$hcopy_new && hmkdir :small" --command-name "hcopy (HFS)" "hcopy -r '$work'/small/* :small:"
fi
hyperfine --warmup 1 --runs 5 --export-json "$work/small.json" "$@"

python3 - "$work/big.json" "$work/small.json" <<'PY'
import json, sys
for path, what in ((sys.argv[1], "one 64 MB file"), (sys.argv[2], "1,000 small files")):
    r = {x["command"]: x["mean"] for x in json.load(open(path))["results"]}
    plain = r["cp (plain file)"]
    line = ", ".join(f"{k} {v / plain:.2f}x" for k, v in r.items() if k != "cp (plain file)")
    print(f"== {what}, against cp to a plain file ({plain * 1000:.0f} ms): {line}")
    if "hcopy (HFS)" in r:
        print(f"   quillfer put (HFS) / hcopy = {r['quillfer put (HFS)'] / r['hcopy (HFS)']:.2f}x")
PY
