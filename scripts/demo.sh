#!/bin/sh
# The main job on the built-in samples: show what is on two Macintosh volumes
# and read a file back, through the quillfer command.
set -eu
bin=${1:-build/default/bin}
work=build/demo
mkdir -p "$work"
for img in hfs-floppy hfsplus-plain; do
  [ -f "$work/$img.img" ] || xz -dc "tests/data/$img.img.xz" > "$work/$img.img"
done
export QUILLFER_WINDIR="$PWD/$work/config"
mkdir -p "$QUILLFER_WINDIR"
q="$bin/quillfer"

run() { echo "\$ quillfer $*"; "$q" "$@"; echo; }

run info --floppy "$work/hfs-floppy.img"
run ls -l --floppy "$work/hfs-floppy.img"
run info "$work/hfsplus-plain.img"
run ls "$work/hfsplus-plain.img"
f="/Folder One/size 65536.bin"
echo "\$ quillfer cat $work/hfsplus-plain.img \"$f\" | sha256sum"
"$q" cat "$work/hfsplus-plain.img" "$f" | sha256sum
echo "(the sample's manifest says: $(grep -o '"path": "Folder One/size 65536.bin"[^}]*' tests/data/manifests/hfsplus-plain.json | grep -o '"sha256": "[0-9a-f]*"' | head -n 1))"
