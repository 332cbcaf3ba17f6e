#!/bin/bash
# Makes the folder-link fixtures in tests/data: make.sh SHARED_TOOLS_DIR [VARIANT]
# (the folder holding newfs_hfs and kernel-oracle/). No tool makes folder
# links, so the kernel lays out files and folders (recipe.sh) and
# patch_links.py turns the marked files into links.
set -euo pipefail
tools=${1:?usage: make.sh SHARED_TOOLS_DIR}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
for variant in ${2:-clean hostile nostore}; do
  name=hfsplus-dirlinks; [ "$variant" = clean ] || name=hfsplus-dirlinks-$variant
  img=$work/$name.img
  truncate -s 4M "$img"
  "$tools/newfs_hfs" -v DirLinks "$img" >/dev/null
  KR_QUIET=1 "$tools/kernel-oracle/kernel-populate" "$img" "$here/recipe.sh" "$variant"
  python3 "$here/patch_links.py" "$img"
  if [ "$variant" = clean ]; then "$tools/fsck_hfs" -fn "$img" >/dev/null; fi
  xz -9e -c "$img" > "$here/../$name.img.xz"
done
