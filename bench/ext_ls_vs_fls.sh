#!/usr/bin/env bash
# Times `delver ls -r --json` against The Sleuth Kit's `fls -r -p` on large ext4 images and
# reports, per image shape, the ratio of wall times (median of alternating pairs), both peak
# memories and their ratio, and delver's memory per entry beyond the names.
#
#   bench/ext_ls_vs_fls.sh [DELVER_BINARY] [WORK_DIR]
#
# Shapes (SHAPES, default "a b"):
#   a      4 GiB, 1,000,000 inodes, 200 folders each with a subfolder, 200,000 files with
#          names of 16 to 38 bytes, mostly small
#   b      4 GiB, 1,000,000 inodes, 2,000 folders of 100 files of 0 to 5,000 bytes
#   scale  16 GiB (sparse), 10,000,000 inodes, 20,000 folders of 100 files of 0 to 5,000
#          bytes; its figures against those of b show how time and memory grow
# Images are built once in WORK_DIR with mke2fs -d and reused; delete them to start over.
# PAIRS (default 9) sets the number of alternating delver/fls pairs. Needs mke2fs, fls
# (sleuthkit), python3 and /usr/bin/time. Run it on a quiet machine: the ratios are measured
# side by side, the absolute times depend on the machine.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
delver="${1:-$here/../build/release/delver}"
work="${2:-${TMPDIR:-/tmp}/delver-bench-ext}"
shapes="${SHAPES:-a b}"
pairs="${PAIRS:-9}"

for tool in mke2fs fls python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 2; }
done
[ -x "$delver" ] || { echo "delver binary not found: $delver (pass it as the first argument)" >&2; exit 2; }
mkdir -p "$work"
# shellcheck source=bench/common.sh
source "$here/common.sh"

empty_rss=$(empty_run_rss "$delver")

for shape in $shapes; do
  image="$work/ext4-shape-$shape.img"
  [ -f "$image" ] || build_image "$shape" "$image"
  cat "$image" >/dev/null 2>&1 || true  # both tools start with the image in the page cache
  : >"$work/pairs.txt"
  for ((i = 0; i < pairs; i++)); do
    # Alternate which tool goes first, so that neither always meets a warmer machine.
    if ((i % 2 == 0)); then
      read -r dw dm < <(run_timed "$work/delver.out" "$delver" ls "$image" -p 0 -r --json --quiet)
      read -r fw fm < <(run_timed "$work/fls.out" fls -r -p "$image")
    else
      read -r fw fm < <(run_timed "$work/fls.out" fls -r -p "$image")
      read -r dw dm < <(run_timed "$work/delver.out" "$delver" ls "$image" -p 0 -r --json --quiet)
    fi
    echo "$dw $dm $fw $fm" >>"$work/pairs.txt"
  done
  python3 - "$shape" "$image" "$work/pairs.txt" "$work/delver.out" "$work/fls.out" "$empty_rss" <<'EOF'
import json, statistics, sys
shape, image, pairs_file, delver_out, fls_out, empty_rss = sys.argv[1:7]
pairs = [list(map(float, l.split())) for l in open(pairs_file) if l.strip()]
ratios = [d / f for d, _, f, _ in pairs if f > 0]
d_wall = statistics.median(p[0] for p in pairs)
f_wall = statistics.median(p[2] for p in pairs)
d_rss = max(p[1] for p in pairs)
f_rss = max(p[3] for p in pairs)
entries = 0
name_heap = 0
for line in open(delver_out, encoding="utf-8", errors="replace"):
    entries += 1
    name = json.loads(line)["name"]
    n = len(name.encode("utf-8"))
    if n > 15:  # longer names leave the string's own storage: one heap chunk each
        name_heap += max(32, (n + 1 + 8 + 15) // 16 * 16)
fls_lines = sum(1 for _ in open(fls_out, encoding="utf-8", errors="replace"))
beyond = ((d_rss - float(empty_rss)) * 1024 - name_heap) / entries if entries else 0
print(f"shape {shape}: {image}")
print(f"  entries listed: delver {entries}, fls {fls_lines}")
print(f"  wall time, median of {len(pairs)} alternating pairs: delver {d_wall:.3f} s, fls {f_wall:.3f} s")
print(f"  wall time ratio delver / fls: median {statistics.median(ratios):.3f} "
      f"(range {min(ratios):.3f} to {max(ratios):.3f}; target at most 0.5)")
print(f"  peak memory: delver {d_rss / 1024:.1f} MiB, fls {f_rss / 1024:.1f} MiB, "
      f"ratio {d_rss / f_rss:.2f} (target at most 2.5)")
print(f"  delver memory per entry beyond the names: {beyond:.0f} bytes "
      f"(peak minus the empty run's {float(empty_rss) / 1024:.1f} MiB, minus {name_heap / 1048576:.1f} MiB of "
      f"long names; target at most 150)")
EOF
done
