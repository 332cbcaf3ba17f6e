#!/bin/sh
# Installs what building and testing need, from Debian's archive; does nothing
# when everything is already there.
set -eu
pkgs="build-essential cmake pkg-config xz-utils clang-format libgtest-dev libgmock-dev
libbenchmark-dev hfsutils 7zip libfshfs-utils xorriso libfuse3-dev fuse3 hyperfine
clang libclang-rt-14-dev unicode-data nlohmann-json3-dev
dosfstools hfsplus rsync qt6-base-dev fonts-dejavu-core ccache
qemu-system-x86 linux-image-amd64 busybox-static cpio python3"
missing=""
for p in $pkgs; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "installing:$missing"
if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
$sudo apt-get update -qq || true
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq $missing
