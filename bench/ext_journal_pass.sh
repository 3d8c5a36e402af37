#!/usr/bin/env bash
# What reading the jbd2 journal adds to `delver ls -r --json`: the analysis benchmark image
# (shape b of ext_ls_vs_fls.sh, 4 GiB, 1,000,000 inodes) after the running kernel filled its
# journal with real transactions (files written, folders deleted with rm -r, one sync each),
# timed against a copy whose journal superblock is blanked, where the pass stops at its first
# block. Everything else the two runs do is the same.
#
#   bench/ext_journal_pass.sh [DELVER_BINARY] [WORK_DIR]
#
# ROUNDS (default 1500) sets the number of committed transactions; PAIRS (default 7) the
# alternating timed pairs. Needs root (a loop mount of the bench image), mke2fs, python3 and
# /usr/bin/time. Target: the journal pass adds at most a fifth to the wall time.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
delver="${1:-$here/../build/release/delver}"
work="${2:-${TMPDIR:-/tmp}/delver-bench-ext}"
rounds="${ROUNDS:-1500}"
pairs="${PAIRS:-7}"

for tool in mke2fs python3 /usr/bin/time mount; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 2; }
done
[ -x "$delver" ] || { echo "delver binary not found: $delver (pass it as the first argument)" >&2; exit 2; }
mkdir -p "$work"
# shellcheck source=bench/common.sh
source "$here/common.sh"

image="$work/ext4-journal-b.img"
blank="$work/ext4-journal-b-blank.img"
if [ ! -f "$image" ]; then
  [ -f "$work/ext4-shape-b.img" ] || build_image b "$work/ext4-shape-b.img"
  cp --sparse=always "$work/ext4-shape-b.img" "$image.tmp"
  mnt="$work/mnt"
  mkdir -p "$mnt"
  mount -o loop "$image.tmp" "$mnt"
  echo "filling the journal: $rounds committed transactions" >&2
  for ((i = 0; i < rounds; i++)); do
    d="$mnt/folder$(printf %05d $((i % 2000)))"
    head -c $((1000 + i % 3000)) /dev/urandom >"$d/new$i.bin"
    if ((i % 50 == 49)); then rm -r "$mnt/folder$(printf %05d $((1999 - i / 50)))"; fi
    sync -f "$mnt"
  done
  umount "$mnt"
  mv "$image.tmp" "$image"
fi
if [ ! -f "$blank" ]; then
  cp --sparse=always "$image" "$blank"
  # The journal superblock is the first block of inode 8's data: find it with the listing.
  python3 - "$blank" <<'EOF'
import struct, sys
path = sys.argv[1]
with open(path, "r+b") as f:
    f.seek(1024)
    sb = f.read(1024)
    bs = 1024 << struct.unpack_from("<I", sb, 24)[0]
    isz = struct.unpack_from("<H", sb, 88)[0]
    desc = struct.unpack_from("<H", sb, 254)[0] if struct.unpack_from("<I", sb, 96)[0] & 0x80 else 32
    gdt = (1 if bs == 1024 else 0) + 1
    f.seek(gdt * bs)
    gd = f.read(max(desc, 64))
    itable = struct.unpack_from("<I", gd, 8)[0] | (struct.unpack_from("<I", gd, 0x28)[0] << 32 if desc >= 64 else 0)
    f.seek(itable * bs + 7 * isz)
    inode = f.read(isz)
    area = inode[40:100]
    assert struct.unpack_from("<H", area, 0)[0] == 0xF30A, "journal inode without extents"
    depth = struct.unpack_from("<H", area, 6)[0]
    assert depth == 0, "journal extent tree deeper than the inode"
    start = struct.unpack_from("<H", area, 12 + 6)[0] << 32 | struct.unpack_from("<I", area, 12 + 8)[0]
    f.seek(start * bs)
    assert f.read(4) == b"\xc0\x3b\x39\x98", "no journal superblock where inode 8 begins"
    f.seek(start * bs)
    f.write(b"\0\0\0\0")
EOF
fi
cat "$image" "$blank" >/dev/null 2>&1 || true

: >"$work/journal-pairs.txt"
for ((i = 0; i < pairs; i++)); do
  if ((i % 2 == 0)); then
    read -r jw jm < <(run_timed "$work/journal.out" "$delver" ls "$image" -p 0 -r --json --quiet)
    read -r bw bm < <(run_timed "$work/blank.out" "$delver" ls "$blank" -p 0 -r --json --quiet)
  else
    read -r bw bm < <(run_timed "$work/blank.out" "$delver" ls "$blank" -p 0 -r --json --quiet)
    read -r jw jm < <(run_timed "$work/journal.out" "$delver" ls "$image" -p 0 -r --json --quiet)
  fi
  echo "$jw $jm $bw $bm" >>"$work/journal-pairs.txt"
done
python3 - "$work/journal-pairs.txt" "$work/journal.out" "$work/blank.out" <<'EOF'
import statistics, sys
pairs = [list(map(float, l.split())) for l in open(sys.argv[1]) if l.strip()]
restored = sum(1 for l in open(sys.argv[2], errors="replace") if '"source": "journal"' in l)
entries = sum(1 for _ in open(sys.argv[3], errors="replace"))
ratios = [j / b for j, _, b, _ in pairs if b > 0]
print(f"entries listed: {entries}; restored from the journal: {restored}")
print(f"wall time, median of {len(pairs)} alternating pairs: with the journal {statistics.median(p[0] for p in pairs):.3f} s, "
      f"journal blanked {statistics.median(p[2] for p in pairs):.3f} s")
print(f"journal pass share: median {statistics.median(ratios) - 1:+.1%} "
      f"(range {min(ratios) - 1:+.1%} to {max(ratios) - 1:+.1%}; target at most +20%)")
print(f"peak memory: with the journal {max(p[1] for p in pairs) / 1024:.1f} MiB, "
      f"blanked {max(p[3] for p in pairs) / 1024:.1f} MiB")
EOF
