#!/bin/sh
# Whole-command figures for the quillfer command, with hyperfine:
#  1. `quillfer cat` of a 3 MB and of a 64 MB file from an HFS+ volume, against
#     `cat` of the same bytes from a plain file (the ratio is what matters; the
#     small file shows start-up: mount and set-up, which should stay within
#     1.5x of cat);
#  2. `quillfer ls` of the 2000-entry folder of the hfsplus-bigdir fixture,
#     against `hpls` (hfsplus) and `7zz l` on the same image.
# Usage: bench/cli_bench.sh [BIN_DIR]   (default build/default/bin)
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$root/build/default/bin}
quillfer=$bin/quillfer
[ -x "$quillfer" ] || { echo "cli_bench: no $quillfer (build first)" >&2; exit 1; }
command -v hyperfine >/dev/null || { echo "cli_bench: hyperfine is not installed" >&2; exit 1; }
command -v xorriso >/dev/null || { echo "cli_bench: xorriso is not installed" >&2; exit 1; }

work=$(mktemp -d /tmp/quillfer-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT INT TERM
export QUILLFER_WINDIR="$work/windir"
mkdir -p "$QUILLFER_WINDIR"

# An HFS+ volume holding one 64 MB file: xorriso's Apple hybrid image (an HFS+
# volume behind an Apple partition map of 512-byte entries), read as a hard
# disk. hfsutils cannot make HFS+, and Debian has no mkfs.hfsplus.
mkdir -p "$work/tree"
head -c 67108864 /dev/urandom >"$work/tree/big.bin"
head -c 3145728 /dev/urandom >"$work/tree/small.bin"
xorriso -as mkisofs -quiet -hfsplus -o "$work/big.img" "$work/tree" >/dev/null 2>&1
for f in big small; do
  "$quillfer" cat "$work/big.img" /$f.bin | cmp -s - "$work/tree/$f.bin" ||
    { echo "cli_bench: quillfer cat did not reproduce $f.bin" >&2; exit 1; }
done

echo "== cat of a 3 MB file"
hyperfine -N --warmup 5 --runs 50 --export-json "$work/small.json" \
  --command-name "cat (plain file)" "cat '$work/tree/small.bin'" \
  --command-name "quillfer cat" "'$quillfer' cat '$work/big.img' /small.bin"

echo "== cat of a 64 MB file"
hyperfine --warmup 2 --runs 10 --export-json "$work/cat.json" \
  --command-name "cat (plain file)" "cat '$work/tree/big.bin' >/dev/null" \
  --command-name "quillfer cat" "'$quillfer' cat '$work/big.img' /big.bin >/dev/null"

# The fixture, unpacked from the repository.
xz -dc "$root/tests/data/hfsplus-bigdir.img.xz" >"$work/bigdir.img"
entries=$("$quillfer" ls "$work/bigdir.img" "/Big Folder" | wc -l)
echo "== listing a folder of $entries entries"

# (`ls -l` opens every file for its type and creator, and each open walks the
# folder from its start: tens of seconds here, so it is left out.)
set -- --command-name "quillfer ls" "'$quillfer' ls '$work/bigdir.img' '/Big Folder' >/dev/null"
if command -v 7zz >/dev/null; then
  set -- "$@" --command-name "7zz l" "7zz l '$work/bigdir.img' >/dev/null"
fi
# hpls needs hpmount first; it refuses many current volumes (and may spin on
# this one), so it is given a few seconds to mount.
if command -v hpmount >/dev/null && command -v hpls >/dev/null; then
  if HOME="$work" timeout 10 hpmount "$work/bigdir.img" >/dev/null 2>&1 &&
    HOME="$work" timeout 10 hpls ":Big Folder" >/dev/null 2>&1; then
    set -- "$@" --command-name "hpls" "HOME='$work' hpls ':Big Folder' >/dev/null"
  else
    echo "(hpls skipped: hpmount/hpls could not read the volume within 10 s)"
  fi
else
  echo "(hpls skipped: package hfsplus not installed)"
fi
hyperfine --warmup 1 --runs 5 --export-json "$work/ls.json" "$@"

# The ratios of the cat figures.
python3 - "$work/small.json" "$work/cat.json" <<'EOF'
import json, sys
for path, mb in ((sys.argv[1], 3), (sys.argv[2], 64)):
    r = {x["command"]: x["mean"] for x in json.load(open(path))["results"]}
    plain, ours = r["cat (plain file)"], r["quillfer cat"]
    print(f"== {mb} MB: quillfer cat / cat = {ours / plain:.2f}x ({ours * 1000:.1f} ms vs {plain * 1000:.1f} ms; "
          f"{mb / ours:.0f} MB/s through the driver)")
EOF
