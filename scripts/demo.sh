#!/bin/sh
# The main job on the built-in samples: show what is on two Macintosh volumes
# and read a file back, then make new volumes and write to them, through the
# quillfer command.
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

run() {
  printf '$ quillfer'
  for a in "$@"; do
    case "$a" in *' '*) printf ' "%s"' "$a" ;; *) printf ' %s' "$a" ;; esac
  done
  echo
  "$q" "$@"
  echo
}

run info --floppy "$work/hfs-floppy.img"
run ls -l --floppy "$work/hfs-floppy.img"
run info "$work/hfsplus-plain.img"
run ls "$work/hfsplus-plain.img"
f="/Folder One/size 65536.bin"
echo "\$ quillfer cat $work/hfsplus-plain.img \"$f\" | sha256sum"
"$q" cat "$work/hfsplus-plain.img" "$f" | sha256sum
echo "(the sample's manifest says: $(grep -o '"path": "Folder One/size 65536.bin"[^}]*' tests/data/manifests/hfsplus-plain.json | grep -o '"sha256": "[0-9a-f]*"' | head -n 1))"

# Writing: a new floppy and a new HFS Plus volume, files copied in, moved, read
# back and checked, by our own check and (where it is here) Apple's.
rm -f "$work/new-floppy.img" "$work/new-hfsplus.img"
run format --size 1440K --name "Demo Floppy" "$work/new-floppy.img"
run put "$work/new-floppy.img" README.md /
run mkdir "$work/new-floppy.img" /Scripts
run put -r "$work/new-floppy.img" scripts /Scripts
run ls -l -R "$work/new-floppy.img"
run format --size 32M --name "Demo Plus" "$work/new-hfsplus.img"
run put -r "$work/new-hfsplus.img" host/cli README.md /
run mv "$work/new-hfsplus.img" /README.md "/Read Me.md"
run ls -l "$work/new-hfsplus.img"
echo "\$ quillfer cat $work/new-hfsplus.img \"/Read Me.md\" | cmp - README.md"
"$q" cat "$work/new-hfsplus.img" "/Read Me.md" | cmp - README.md && echo "same bytes"
echo
run check "$work/new-floppy.img"
run check "$work/new-hfsplus.img"
fsck=../shared/tools/fsck_hfs
if [ -x "$fsck" ]; then
  for img in new-floppy new-hfsplus; do
    echo "\$ fsck_hfs -fn $work/$img.img"
    "$fsck" -fn "$work/$img.img"
  done
else
  echo "(../shared/tools/fsck_hfs is not here: Apple's checker skipped)"
fi
