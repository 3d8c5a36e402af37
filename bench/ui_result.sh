#!/usr/bin/env bash
# The result window on big ext4 images: time from accepting the analysis options to the tree
# being published, the longest stall of a 10 ms timer on the user-interface thread during the
# analysis (target: under 100 ms), and the time to list a folder of 100,000 entries.
#
#   bench/ui_result.sh [BENCH_BINARY] [WORK_DIR]
#
# Images (built once in WORK_DIR, reused; delete them to start over):
#   ext4-FOLDERSxFILES.img   FOLDERS (default 2000) folders of FILES (default 100) files of 0 to
#                            5,000 bytes, the tree of the analysis benchmark (families_ls.sh)
#   xfs-flat-WIDE.img        one folder of WIDE (default 100000) empty files (XFS, see below)
# Runs under xvfb-run when it is installed (a real X server), else on the offscreen platform.
# Needs mke2fs, mkfs.xfs and python3.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
bench="${1:-$here/../build/release/bench/ui_result_bench}"
work="${2:-${TMPDIR:-/tmp}/delver-bench-ui}"
folders="${FOLDERS:-2000}"
files="${FILES:-100}"
wide="${WIDE:-100000}"
export PATH="$PATH:/usr/sbin:/sbin"
for tool in mke2fs mkfs.xfs python3; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 2; }
done
[ -x "$bench" ] || { echo "bench program not found: $bench (pass it as the first argument)" >&2; exit 2; }
mkdir -p "$work"

tree_img="$work/ext4-${folders}x${files}.img"
if [ ! -f "$tree_img" ]; then
  rm -rf "$work/tree"
  python3 - "$work/tree" "$folders" "$files" <<'PY'
import os, random, sys
root, folders, files = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rnd = random.Random(7)
for d in range(folders):
    path = os.path.join(root, "folder%05d" % d)
    os.makedirs(path)
    for f in range(files):
        with open(os.path.join(path, "f%03d.bin" % f), "wb") as out:
            out.write(b"z" * rnd.randint(0, 5000))
PY
  mke2fs -q -F -t ext4 -N $((folders * files + folders + 1000)) -d "$work/tree" "$tree_img" 1200M
  rm -rf "$work/tree"
fi

# mke2fs -d links each name with a walk over the whole folder, so one folder of 100,000 names
# takes it more than half an hour; mkfs.xfs fills the same folder from a protofile in seconds,
# and the listing does not depend on the family.
flat_img="$work/xfs-flat-$wide.img"
if [ ! -f "$flat_img" ]; then
  python3 - "$work/flat.proto" "$wide" <<'PY'
import sys
path, n = sys.argv[1], int(sys.argv[2])
lines = ["/dev/null", "0 0", "d--755 0 0", "wide d--755 0 0"]
lines += ["entry%06d.txt ---644 0 0 /dev/null" % i for i in range(n)]
lines += ["$", "$"]
open(path, "w").write("\n".join(lines) + "\n")
PY
  truncate -s 512M "$flat_img"
  mkfs.xfs -q -f -p "$work/flat.proto" "$flat_img"
  rm -f "$work/flat.proto"
fi

run() {
  if command -v xvfb-run >/dev/null; then
    xvfb-run -a -s "-screen 0 1280x1024x24" env QT_QPA_PLATFORM=xcb "$bench" "$@"
  else
    QT_QPA_PLATFORM=offscreen "$bench" "$@"
  fi
}

echo "== $((folders * files)) files in $folders folders: $(basename "$tree_img")"
run "$tree_img" --folder "Root/folder00000"
echo "== one folder of $wide entries: $(basename "$flat_img")"
run "$flat_img" --folder "Root/wide"
