#!/usr/bin/env bash
# Times `delver ls -r --json` and `delver carve --types all` on one ext4 disk read three ways:
# the raw image, an E01 evidence file set made from it by ewfacquire, and a QCOW2 made by
# qemu-img; prints each container's wall time against the raw image's (target at most 1.5)
# and checks that the listings are identical.
#
#   bench/containers_ls.sh [DELVER_BINARY] [WORK_DIR]
#
# SHAPE (default b) is an image shape of bench/ext_ls_vs_fls.sh; PAIRS (default 5) the number
# of alternating raw/container runs per container; EWF_COMPRESSION (default fast: deflate at
# its fast level, what an EnCase "good" acquisition holds; none is ewfacquire's own default and
# stores every chunk plain) the ewfacquire compression level;
# CARVE=0 skips the carve timing. Images are built once in WORK_DIR and reused. Needs mke2fs,
# ewfacquire (ewf-tools), qemu-img (qemu-utils), python3 and /usr/bin/time.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
delver="${1:-$here/../build/release/delver}"
work="${2:-${TMPDIR:-/tmp}/delver-bench-containers}"
shape="${SHAPE:-b}"
pairs="${PAIRS:-5}"
compression="${EWF_COMPRESSION:-fast}"
carve="${CARVE:-1}"

for tool in mke2fs ewfacquire qemu-img python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 2; }
done
[ -x "$delver" ] || { echo "delver binary not found: $delver (pass it as the first argument)" >&2; exit 2; }
mkdir -p "$work"
# shellcheck source=bench/common.sh
source "$here/common.sh"

raw="$work/ext4-shape-$shape.img"
[ -f "$raw" ] || build_image "$shape" "$raw"
ewf="$work/ext4-shape-$shape-$compression"
[ -f "$ewf.E01" ] || ewfacquire -u -q -c "deflate:$compression" -t "$ewf" "$raw" >/dev/null
qcow="$work/ext4-shape-$shape.qcow2"
[ -f "$qcow" ] || qemu-img convert -O qcow2 "$raw" "$qcow"

# Prints the median wall-time ratio of container to raw for one command, alternating the order.
compare() {  # label container command-args...
  local label=$1 container=$2
  shift 2
  : >"$work/pairs.txt"
  for ((i = 0; i < pairs; i++)); do
    if ((i % 2 == 0)); then
      read -r rw rm < <(run_timed "$work/raw.out" "$delver" "$@" "$raw")
      read -r cw cm < <(run_timed "$work/container.out" "$delver" "$@" "$container")
    else
      read -r cw cm < <(run_timed "$work/container.out" "$delver" "$@" "$container")
      read -r rw rm < <(run_timed "$work/raw.out" "$delver" "$@" "$raw")
    fi
    echo "$rw $rm $cw $cm" >>"$work/pairs.txt"
  done
  cmp -s "$work/raw.out" "$work/container.out" || { echo "$label: the output differs from the raw image's" >&2; exit 1; }
  python3 - "$label" "$work/pairs.txt" <<'PY'
import statistics, sys
label, pairs_file = sys.argv[1:3]
pairs = [list(map(float, l.split())) for l in open(pairs_file) if l.strip()]
ratios = [c / r for r, _, c, _ in pairs if r > 0]
print(f"{label}: raw {statistics.median(p[0] for p in pairs):.3f} s, container {statistics.median(p[2] for p in pairs):.3f} s, "
      f"ratio median {statistics.median(ratios):.3f} (range {min(ratios):.3f} to {max(ratios):.3f}; target at most 1.5); "
      f"peak memory raw {max(p[1] for p in pairs) / 1024:.1f} MiB, container {max(p[3] for p in pairs) / 1024:.1f} MiB")
PY
}

cat "$raw" "$ewf".E* "$qcow" >/dev/null 2>&1 || true  # every run starts with the files in the page cache
echo "shape $shape: raw $(du -h --apparent-size "$raw" | cut -f1), E01 ($compression) $(du -ch "$ewf".E* | tail -1 | cut -f1), QCOW2 $(du -h "$qcow" | cut -f1)"
compare "ls -r --json, E01" "$ewf.E01" ls -p 0 -r --json --quiet
compare "ls -r --json, QCOW2" "$qcow" ls -p 0 -r --json --quiet
if [ "$carve" != 0 ]; then
  compare "carve --types all, E01" "$ewf.E01" carve --types all --json --quiet
  compare "carve --types all, QCOW2" "$qcow" carve --types all --json --quiet
fi
