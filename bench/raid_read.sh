#!/usr/bin/env bash
# Sequential read of a RAID 5 virtual device (4 members, left-symmetric, 64 KiB blocks)
# against reading the original image directly, side by side, everything in the page cache:
# median wall time of the read loop over alternating runs, as ratios to the direct read; with
# all members present and with one member missing (a quarter of the blocks rebuilt by XOR).
# Both read through ReadDisk in CHUNK-byte requests (default 2 MiB, the analysers' piece).
#
#   bench/raid_read.sh [BUILD_DIR] [WORK_DIR]
#
# SIZE_MIB (default 768, a multiple of 3 x 64 KiB) of random bytes, striped once into
# WORK_DIR and reused; RUNS (default 7) alternating runs. Target: RAID read at most 1.5 x
# the direct read.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build/release}"
work="${2:-${TMPDIR:-/tmp}/delver-bench-raid}"
size="${SIZE_MIB:-768}"
runs="${RUNS:-7}"
chunk="${CHUNK:-2097152}"
bench="$build/bench/raid_read_bench"
[ -x "$bench" ] || { echo "raid_read_bench not found in $build/bench (build the project first)" >&2; exit 2; }
mkdir -p "$work"
image="$work/image-$size.img"
if [ ! -f "$image" ] || [ ! -f "$work/m3" ]; then
  echo "making $size MiB of random bytes and striping them" >&2
  head -c "$((size * 1048576))" /dev/urandom >"$image"
  "$bench" stripe "$image" "$work"
fi
m=("$work/m0" "$work/m1" "$work/m2" "$work/m3")
cat "$image" "${m[@]}" >/dev/null  # into the page cache

declare -a direct=() raid=() degraded=()
sums=""
for ((i = 0; i < runs; i++)); do
  read -r t bytes sum < <("$bench" image "$chunk" "$image"); direct+=("$t"); sums+="$sum "
  read -r t bytes sum < <("$bench" raid "$chunk" "${m[@]}"); raid+=("$t"); sums+="$sum "
  read -r t bytes sum < <("$bench" raid "$chunk" "${m[0]}" missing "${m[2]}" "${m[3]}"); degraded+=("$t"); sums+="$sum "
done
if [ "$(tr ' ' '\n' <<<"$sums" | sed '/^$/d' | sort -u | wc -l)" -ne 1 ]; then
  echo "the RAID reads differ from the image: $sums" >&2
  exit 1
fi
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
d=$(median "${direct[@]}"); r=$(median "${raid[@]}"); g=$(median "${degraded[@]}")
awk -v d="$d" -v r="$r" -v g="$g" -v size="$size" -v runs="$runs" -v chunk="$chunk" 'BEGIN {
  printf "%d MiB, %d-byte reads, median of %d runs\n", size, chunk, runs
  printf "direct image read:        %.3f s (%.0f MiB/s)\n", d, size / d
  printf "RAID 5, all members:      %.3f s (%.0f MiB/s)  ratio %.2f (target <= 1.5)\n", r, size / r, r / d
  printf "RAID 5, one member gone:  %.3f s (%.0f MiB/s)  ratio %.2f\n", g, size / g, g / d
}'
