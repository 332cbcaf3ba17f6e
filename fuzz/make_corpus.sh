#!/bin/sh
# Rebuilds the seed corpus (fuzz/corpus/*.img.xz) from the fixture images and
# one small hfsutils volume. Seeds are prefixes of the fixtures, cut where the
# volume still mounts; they are kept xz-compressed and unpacked by the build
# (target fuzz_seeds) or by the replay test.
#   fuzz/make_corpus.sh build/h-catalog/testdata
set -eu
fixtures=${1:?usage: make_corpus.sh UNPACKED_FIXTURE_DIR}
out=$(dirname "$0")/corpus
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

prefix() {  # image kilobytes seed-name
  head -c "$(($2 * 1024))" "$fixtures/$1" > "$work/$3"
  xz -9 -c "$work/$3" > "$out/$3.xz"
}
prefix hfs-floppy.img 64 hfs-floppy-64k.img
prefix hfs-floppy.img 448 hfs-floppy-448k.img
prefix hfs-apm-hd.img 512 hfs-apm-hd-512k.img
prefix hfsplus-fragmented.img 832 hfsplus-fragmented-832k.img
prefix hfsplus-wrapper.img 960 hfsplus-wrapper-960k.img

# A small HFS volume with nested folders, typed files and a multi-leaf folder.
export HOME="$work"
img="$work/hformat-800k.img"
truncate -s 819200 "$img"
hformat -l "Seed" "$img" >/dev/null
hmount "$img" >/dev/null
hmkdir :A
hmkdir :A:B
i=0
for size in 0 1 511 512 513 1025 5000; do
  head -c "$size" /dev/zero | tr '\0' 'q' > "$work/f"
  hcopy -r "$work/f" ":A:size $size"
done
while [ $i -lt 40 ]; do
  printf 'entry %s' "$i" > "$work/f"
  hcopy -r "$work/f" ":A:B:e$i"
  i=$((i + 1))
done
hattrib -t TEXT -c ttxt ":A:size 1"
humount >/dev/null
xz -9 -c "$img" > "$out/hformat-800k.img.xz"
ls -l "$out"
