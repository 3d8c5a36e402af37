#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the examples need.
# Quick when everything is already there: it only asks apt when a package is missing.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  clang-14 libclang-rt-14-dev llvm-14
  libcli11-dev zlib1g-dev libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-base-dev-tools
  qt6-image-formats-plugins libmagick++-dev imagemagick
  e2fsprogs xfsprogs reiserfsprogs dosfstools ntfs-3g exfatprogs jfsutils fdisk
  sleuthkit zstd python3 time
  libewf-dev libdeflate-dev libvmdk-dev libvhdi-dev libqcow-dev qemu-utils ewf-tools
  dpkg-dev lintian desktop-file-utils man-db ccache
  fonts-wqy-microhei
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}" >&2
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
