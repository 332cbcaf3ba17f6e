#!/bin/sh
# Figures for the FUSE mount (quillfer mount), each against the same work on a
# plain file or folder in the same run: dd bs=1M of a 256 MB file written and
# read, ls -l of a 2,000-entry folder (cold: first listing after the mount;
# warm: the next), cp -r of a 1,000-file tree in. The ratios are what matter.
# The plain-file read comes from the page cache; the mount's first read passes
# through FUSE and the driver (the mount is made afresh before it), its second
# comes from the kernel's cache of the file, kept across opens.
# Usage: bench/mount_bench.sh [BIN_DIR]   (default build/default/bin)
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$root/build/default/bin}
quillfer=$bin/quillfer
[ -x "$quillfer" ] || { echo "mount_bench: no $quillfer (build first)" >&2; exit 1; }
if [ ! -e /dev/fuse ] || ! command -v fusermount3 >/dev/null; then
  echo "mount_bench: /dev/fuse or fusermount3 missing, skipped" >&2
  exit 0
fi

work=$(mktemp -d /tmp/quillfer-mount-bench-XXXXXX)
mnt=$work/mnt
cleanup() {
  if grep -q " $mnt fuse.quillfer " /proc/self/mounts 2>/dev/null; then "$quillfer" unmount "$mnt" || true; fi
  rm -rf "$work"
}
trap cleanup EXIT INT TERM
export QUILLFER_WINDIR="$work/windir" HOME="$work"
mkdir -p "$QUILLFER_WINDIR" "$mnt" "$work/plain" "$work/small" "$work/many"

now() { date +%s.%N; }
# Seconds a shell command takes.
timed() {
  start=$(now)
  sh -c "$1" >/dev/null 2>&1
  end=$(now)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }'
}
report() {  # label, mount seconds, plain seconds
  awk -v l="$1" -v m="$2" -v p="$3" 'BEGIN { printf "%-34s mount %8.3f s   plain %8.3f s   ratio %6.2f\n", l, m, p, m / p }'
}

i=0
while [ $i -lt 1000 ]; do
  head -c $((512 + i * 7)) /dev/urandom >"$work/small/f$i.dat"
  i=$((i + 1))
done
i=0
while [ $i -lt 2000 ]; do
  : >"$work/many/entry$i.txt"
  i=$((i + 1))
done

"$quillfer" format --hfsplus --size 700M "$work/plus.img" >/dev/null
"$quillfer" put -r "$work/plus.img" "$work/many" / >/dev/null
"$quillfer" mount "$work/plus.img" "$mnt"

w_mount=$(timed "dd if=/dev/zero of='$mnt/big' bs=1M count=256 conv=fsync")
w_plain=$(timed "dd if=/dev/zero of='$work/plain/big' bs=1M count=256 conv=fsync")
report "dd write 256 MB (bs=1M)" "$w_mount" "$w_plain"

"$quillfer" unmount "$mnt"
"$quillfer" mount "$work/plus.img" "$mnt"
r_mount=$(timed "dd if='$mnt/big' of=/dev/null bs=1M")
r_plain=$(timed "dd if='$work/plain/big' of=/dev/null bs=1M")
report "dd read 256 MB (bs=1M)" "$r_mount" "$r_plain"
# The same file read again: the kernel keeps what it cached of an unchanged file.
r_again=$(timed "dd if='$mnt/big' of=/dev/null bs=1M")
report "dd read 256 MB again (cached)" "$r_again" "$r_plain"

cold=$(timed "ls -l '$mnt/many'")
warm=$(timed "ls -l '$mnt/many'")
plain=$(timed "ls -l '$work/many'")
report "ls -l 2,000 entries, cold" "$cold" "$plain"
report "ls -l 2,000 entries, warm" "$warm" "$plain"

c_mount=$(timed "cp -r '$work/small' '$mnt/small'")
c_plain=$(timed "cp -r '$work/small' '$work/plain/small'")
report "cp -r 1,000 files in" "$c_mount" "$c_plain"
"$quillfer" unmount "$mnt"
