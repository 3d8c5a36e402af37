#!/usr/bin/env bash
# Makes the seed corpora of the fuzz targets with the real tools:
#   make_seeds.sh DIR
# fills DIR/ext (whole Ext file systems, each at most 256 KiB) and DIR/detection (the same
# file systems plus MBR, extended-chain and GPT disks made with sfdisk). Nothing made here
# is checked in; the fuzz script makes the seeds afresh every run.
set -euo pipefail

out=${1:?usage: make_seeds.sh DIR}
export PATH="$PATH:/usr/sbin:/sbin"
for tool in mke2fs debugfs sfdisk; do
  command -v "$tool" >/dev/null || { echo "make_seeds.sh: $tool is missing (e2fsprogs, fdisk)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out/ext" "$out/detection"
# Same bytes on every run: fixed time, UUID and hash seed.
export E2FSPROGS_FAKE_TIME=1700000000
uuid=6b1e5f4e-0c1d-4c2a-9f3e-2a8d7c6b5a40

# A few files for debugfs to copy in: small ones (inline data when the feature is on), one
# spanning direct and indirect blocks, and a sparse one.
printf 'hello from a small file\n' >"$work/small.txt"
head -c 300 /dev/zero | tr '\0' 'a' >"$work/inline.txt"
seq 1 4000 >"$work/medium.txt"   # about 19 KiB: past the 12 direct 1 KiB blocks
truncate -s 40K "$work/sparse.bin"
printf 'tail' | dd of="$work/sparse.bin" bs=1 seek=36864 conv=notrunc status=none
long_target=$(printf 'target-%.0s' {1..12})   # 84 bytes: a slow symlink with a data block

populate() {  # image: files, a folder, fast and slow symlinks, a deleted file
  local img=$1
  debugfs -w "$img" >/dev/null 2>&1 <<CMDS || true
write $work/small.txt small.txt
write $work/inline.txt inline.txt
write $work/medium.txt medium.txt
write $work/sparse.bin sparse.bin
mkdir folder
cd folder
write $work/small.txt inner.txt
write $work/medium.txt gone.txt
symlink fast-link ../small.txt
symlink slow-link $long_target
cd /
write $work/medium.txt deleted.txt
rm deleted.txt
rm folder/gone.txt
mkdir folder/empty
CMDS
}

# make_ext NAME KIB MKE2FS-ARGS...: a file system made and populated, or nothing when
# mke2fs refuses that combination at that size.
make_ext() {
  local name=$1 kib=$2; shift 2
  local img="$work/$name.img"
  rm -f "$img"
  truncate -s "${kib}K" "$img"
  if ! mke2fs -q -F -U "$uuid" -E hash_seed="$uuid" -L "$name" "$@" "$img" >/dev/null 2>&1; then
    echo "make_seeds.sh: mke2fs $* refused at ${kib} KiB; seed $name skipped" >&2
    rm -f "$img"
    return 0
  fi
  populate "$img"
  cp "$img" "$out/ext/$name"
  cp "$img" "$out/detection/$name"
}

make_ext ext4-default 128 -t ext4 -N 64
make_ext ext4-4k 256 -t ext4 -b 4096 -N 64
make_ext ext4-no64bit 128 -t ext4 -O ^64bit,^metadata_csum -N 64
make_ext ext2-nofiletype 128 -t ext2 -O ^filetype -N 64
make_ext ext2-128inode 64 -t ext2 -I 128 -N 32
make_ext ext3-1k 128 -t ext3 -N 64
make_ext ext4-inline 128 -t ext4 -O inline_data -N 64
make_ext ext4-inline-4k 256 -t ext4 -b 4096 -O inline_data -N 64
make_ext ext4-metabg 128 -t ext4 -O meta_bg,^resize_inode -N 64
make_ext ext4-64bit-metabg 256 -t ext4 -O 64bit,meta_bg,^resize_inode -g 256 -N 64
make_ext ext4-bigalloc 256 -t ext4 -O bigalloc -C 4096 -N 64
make_ext ext4-manygroups 256 -t ext4 -g 256 -N 128
make_ext ext2-manygroups 256 -t ext2 -g 256 -N 128

# Too small for a journal, so the journalled seeds only carry the feature flag: enough for
# detection to call them Ext3 and Ext4.
for name in ext3-1k ext4-default; do
  if [ -f "$out/ext/$name" ]; then
    cp "$out/ext/$name" "$work/j.img"
    debugfs -w -R "feature has_journal" "$work/j.img" >/dev/null 2>&1 || true
    cp "$work/j.img" "$out/ext/$name-journalflag"
    cp "$work/j.img" "$out/detection/$name-journalflag"
  fi
done

# Seeds holding a real jbd2 log: the first log blocks of the kernel-written journals of the
# journal tests (tests/fixtures/ext4-journal-*.img.zst: descriptors, revokes, commits and
# the data blocks they log, a wrapped log in the 1 KiB one), placed in a small file system as
# a file that the superblock then names as its journal. Their tags name blocks of the big
# fixture; the fuzzer bends them into this one.
fixtures="$(cd "$(dirname "$0")/.." && pwd)/tests/fixtures"
journal_seed() {  # name fixture kib log-blocks mke2fs-args...
  local name=$1 fixture=$2 kib=$3 blocks=$4; shift 4
  [ -f "$fixtures/$fixture.img.zst" ] && command -v zstd >/dev/null || return 0
  local img="$work/$name.img" big="$work/fixture-$fixture.img"
  [ -f "$big" ] || zstd -q -d -f "$fixtures/$fixture.img.zst" -o "$big"
  local bs
  bs=$(dumpe2fs -h "$big" 2>/dev/null | sed -n 's/^Block size: *//p')
  debugfs -R "cat <8>" "$big" >"$work/whole-log.bin" 2>/dev/null
  head -c $((bs * blocks)) "$work/whole-log.bin" >"$work/log.bin"
  # The log's own bounds: it ends where the copied blocks do.
  printf "$(printf '\\x%02x' $((blocks >> 24 & 255)) $((blocks >> 16 & 255)) $((blocks >> 8 & 255)) $((blocks & 255)))" |
    dd of="$work/log.bin" bs=1 seek=16 conv=notrunc status=none
  rm -f "$img"
  truncate -s "${kib}K" "$img"
  mke2fs -q -F -U "$uuid" -E hash_seed="$uuid" -L "$name" -O ^has_journal "$@" "$img" >/dev/null 2>&1 || return 0
  populate "$img"
  debugfs -w "$img" >/dev/null 2>&1 <<CMDS || true
write $work/log.bin journal
feature has_journal
CMDS
  local ino
  ino=$(debugfs -R "stat journal" "$img" 2>/dev/null | sed -n 's/^Inode: \([0-9]*\).*/\1/p')
  [ -n "$ino" ] || return 0
  debugfs -w -R "ssv journal_inum $ino" "$img" >/dev/null 2>&1 || true
  cp "$img" "$out/ext/$name"
}
journal_seed ext4-journal-1k ext4-journal-1k 200 96 -t ext4 -b 1024 -N 32
journal_seed ext4-journal-4k ext4-journal-4k 256 28 -t ext4 -b 4096 -N 32

# An ext2 of 64 KiB to place inside partitions.
inner="$work/inner.img"
truncate -s 64K "$inner"
mke2fs -q -F -U "$uuid" -t ext2 -N 16 -L inner "$inner" >/dev/null 2>&1
debugfs -w "$inner" >/dev/null 2>&1 <<CMDS || true
write $work/small.txt small.txt
mkdir folder
symlink folder/link ../small.txt
CMDS

# make_disk NAME KIB SFDISK-SCRIPT [SECTOR IMAGE]...: a partitioned disk, with images
# copied in at the given sectors.
make_disk() {
  local name=$1 kib=$2 script=$3; shift 3
  local img="$work/$name.disk"
  rm -f "$img"
  truncate -s "${kib}K" "$img"
  if ! printf '%s\n' "$script" | sfdisk --no-reread --no-tell-kernel -q "$img" >/dev/null 2>&1; then
    echo "make_seeds.sh: sfdisk refused the layout of $name; seed skipped" >&2
    return 0
  fi
  while [ $# -ge 2 ]; do
    dd if="$2" of="$img" bs=512 seek="$1" conv=notrunc status=none
    shift 2
  done
  cp "$img" "$out/detection/$name"
}

make_disk mbr-primary 256 "label: dos
label-id: 0x1234abcd
start=8, size=128, type=83
start=136, size=64, type=7
start=200, size=100, type=b
start=300, size=200, type=c" 8 "$inner"

make_disk mbr-extended 256 "label: dos
label-id: 0x1234abce
start=4, size=130, type=83
start=140, size=360, type=5
start=144, size=130, type=83
start=280, size=60, type=82
start=344, size=60, type=7
start=408, size=80, type=83" 4 "$inner" 144 "$inner"

make_disk gpt 256 "label: gpt
label-id: 5E2F3A10-1C2B-4D3E-8F40-516273849506
first-lba: 34
start=34, size=130, type=0FC63DAF-8483-4772-8E79-3D69D8477DE4, name=linux
start=164, size=100, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7, name=basic
start=264, size=100, type=0657FD6D-A4AB-43C4-84E5-0933C84B4F4F, name=swap" 34 "$inner"

# A UnixWare partition and an MBR with an entry starting past the end of the disk.
make_disk mbr-unixware 128 "label: dos
start=16, size=200, type=63" 16 "$inner"
make_disk mbr-beyond 64 "label: dos
start=8, size=100, type=83"

# The boot-sector file systems, when their tools are there. Their smallest volumes are
# larger than a seed may be, so each is cut to its first 256 KiB: the boot sector, the
# start of the FAT and (FAT16, exFAT) the root folder with the label stay in.
fat_seed() {  # name MiB command...
  local name=$1 mib=$2; shift 2
  local img="$work/$name.img"
  truncate -s "${mib}M" "$img"
  if "$@" "$img" >/dev/null 2>&1; then
    truncate -s 256K "$img"
    cp "$img" "$out/detection/$name"
  fi
}
command -v mkfs.fat >/dev/null && fat_seed fat16 3 mkfs.fat -F 16 -s 1 -i 12345678 -n FUZZ16
command -v mkfs.fat >/dev/null && fat_seed fat32 40 mkfs.fat -F 32 -s 1 -i 12345679 -n FUZZ32
command -v mkfs.exfat >/dev/null && fat_seed exfat 2 mkfs.exfat -b 64K -L FUZZEX

count_ext=$(find "$out/ext" -type f | wc -l)
count_det=$(find "$out/detection" -type f | wc -l)
echo "make_seeds.sh: $count_ext Ext seeds, $count_det detection seeds in $out"
