#!/usr/bin/env bash
# `delver ls -r --json` on an XFS v5 image against the same command on an ext4 image holding
# the same tree, side by side: wall time (median of alternating pairs), peak memory and
# memory per entry.
#
#   bench/families_ls.sh [DELVER_BINARY] [WORK_DIR]
#
# The tree: FOLDERS (default 2000) folders of FILES (default 100) files of 0 to 5,000 bytes.
# ext4 comes from mke2fs -d, XFS v5 from mkfs.xfs with a protofile naming the same files.
# Images are built once in WORK_DIR and reused; delete them to start over. PAIRS (default 9)
# alternating pairs. Needs mke2fs, mkfs.xfs, python3, /usr/bin/time.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
delver="${1:-$here/../build/release/delver}"
work="${2:-${TMPDIR:-/tmp}/delver-bench-families}"
folders="${FOLDERS:-2000}"
files="${FILES:-100}"
pairs="${PAIRS:-9}"
export PATH="$PATH:/usr/sbin:/sbin"

for tool in mke2fs mkfs.xfs python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 2; }
done
[ -x "$delver" ] || { echo "delver binary not found: $delver (pass it as the first argument)" >&2; exit 2; }
mkdir -p "$work"
# shellcheck source=bench/common.sh
source "$here/common.sh"
tag="${folders}x${files}"
ext="$work/ext4-$tag.img"
xfs="$work/xfs-v5-$tag.img"

if [ ! -f "$ext" ] || [ ! -f "$xfs" ]; then
  echo "building the tree: $folders folders x $files files" >&2
  rm -rf "$work/tree"
  python3 - "$work/tree" "$folders" "$files" "$work/proto" <<'EOF'
import os, random, sys
root, folders, files, proto = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
rnd = random.Random(7)
lines = ["/dev/null", "0 0", "d--755 0 0"]
for d in range(folders):
    name = "folder%05d" % d
    os.makedirs(os.path.join(root, name))
    lines.append("%s d--755 0 0" % name)
    for f in range(files):
        path = os.path.join(root, name, "f%03d.bin" % f)
        with open(path, "wb") as out:
            out.write(b"z" * rnd.randint(0, 5000))
        lines.append("f%03d.bin ---644 0 0 %s" % (f, os.path.abspath(path)))
    lines.append("$")
lines.append("$")
open(proto, "w").write("\n".join(lines) + "\n")
EOF
  echo "building the images" >&2
  mke2fs -F -q -t ext4 -N $((folders * files * 2)) -d "$work/tree" "$ext.tmp" 4G && mv "$ext.tmp" "$ext"
  rm -f "$xfs.tmp" && truncate -s 4G "$xfs.tmp"
  mkfs.xfs -q -f -m crc=1 -p "$work/proto" "$xfs.tmp" && mv "$xfs.tmp" "$xfs"
  rm -rf "$work/tree" "$work/proto"
fi

empty_rss=$(empty_run_rss "$delver")

cat "$ext" "$xfs" >/dev/null 2>&1 || true
: >"$work/pairs.txt"
for ((i = 0; i < pairs; i++)); do
  if ((i % 2 == 0)); then
    read -r xw xm < <(run_timed "$work/xfs.out" "$delver" ls "$xfs" -p 0 -r --json --quiet)
    read -r ew em < <(run_timed "$work/ext.out" "$delver" ls "$ext" -p 0 -r --json --quiet)
  else
    read -r ew em < <(run_timed "$work/ext.out" "$delver" ls "$ext" -p 0 -r --json --quiet)
    read -r xw xm < <(run_timed "$work/xfs.out" "$delver" ls "$xfs" -p 0 -r --json --quiet)
  fi
  echo "$xw $xm $ew $em" >>"$work/pairs.txt"
done
python3 - "$work/pairs.txt" "$work/xfs.out" "$work/ext.out" "$empty_rss" <<'EOF'
import statistics, sys
pairs = [list(map(float, l.split())) for l in open(sys.argv[1]) if l.strip()]
xfs_n = sum(1 for _ in open(sys.argv[2]))
ext_n = sum(1 for _ in open(sys.argv[3]))
empty = float(sys.argv[4])
xw = statistics.median(p[0] for p in pairs); ew = statistics.median(p[2] for p in pairs)
xm = max(p[1] for p in pairs); em = max(p[3] for p in pairs)
ratios = [p[0] / p[2] for p in pairs if p[2] > 0]
print(f"entries listed: xfs {xfs_n}, ext4 {ext_n}")
print(f"wall time, median of {len(pairs)} alternating pairs: xfs {xw:.3f} s, ext4 {ew:.3f} s; "
      f"ratio xfs / ext4 median {statistics.median(ratios):.3f} (range {min(ratios):.3f} to {max(ratios):.3f}; "
      f"target at most 1)")
print(f"peak memory: xfs {xm / 1024:.1f} MiB, ext4 {em / 1024:.1f} MiB")
print(f"memory per entry beyond the empty run ({empty / 1024:.1f} MiB): xfs {(xm - empty) * 1024 / xfs_n:.0f} bytes, "
      f"ext4 {(em - empty) * 1024 / ext_n:.0f} bytes (target: xfs no higher)")
EOF
