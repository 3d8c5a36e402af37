#!/usr/bin/env bash
# Times `delver ls -r --json` against The Sleuth Kit's `fls -r -p` on one large ext4 image
# and reports the ratio of wall times and both peak memories.
#
#   bench/ext_ls_vs_fls.sh [DELVER_BINARY] [WORK_DIR]
#
# The image has at least 1,000,000 inodes and 200,000 files (FOLDERS x FILES_PER_FOLDER,
# overridable through the environment). It is built once in WORK_DIR and reused by later
# runs; delete WORK_DIR to start over. Needs mke2fs, fls (sleuthkit), python3, /usr/bin/time.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
delver="${1:-$here/../../build/delver}"
work="${2:-${TMPDIR:-/tmp}/delver-bench-ext}"
folders="${FOLDERS:-200}"
per_folder="${FILES_PER_FOLDER:-1000}"
inodes="${INODES:-1000000}"
size="${IMAGE_SIZE:-4G}"
runs="${RUNS:-3}"

for tool in mke2fs fls python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 2; }
done
[ -x "$delver" ] || { echo "delver binary not found: $delver (pass it as the first argument)" >&2; exit 2; }

mkdir -p "$work"
image="$work/ext4-${inodes}i-${folders}x${per_folder}.img"
if [ ! -f "$image" ]; then
  echo "building the source tree: $folders folders x $per_folder files" >&2
  rm -rf "$work/tree"
  python3 - "$work/tree" "$folders" "$per_folder" <<'EOF'
import os, sys
root, folders, per = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for d in range(folders):
    path = os.path.join(root, "dir%04d" % d, "sub")
    os.makedirs(path)
    for f in range(per):
        # Mostly small files, a few larger ones, some empty: names of varied length.
        name = os.path.join(path if f % 2 else os.path.dirname(path), "file_%06d_%s.dat" % (f, "x" * (f % 23)))
        with open(name, "wb") as out:
            if f % 10:
                out.write(b"%d:%d\n" % (d, f) * (1 + (f % 7) * (40 if f % 97 == 0 else 1)))
EOF
  echo "building the image: mke2fs -t ext4 -N $inodes, $size" >&2
  mke2fs -F -q -t ext4 -N "$inodes" -d "$work/tree" "$image.tmp" "$size"
  mv "$image.tmp" "$image"
  rm -rf "$work/tree"
fi

# Read the image once so that both tools start with it in the page cache.
cat "$image" >/dev/null

measure() {  # label, output file, command...
  local label="$1" out="$2"
  shift 2
  local best="" mem=""
  for ((i = 0; i < runs; i++)); do
    /usr/bin/time -v -o "$work/time.txt" "$@" >"$out"
    local wall rss
    wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, p, ":"); s = 0; for (k = 1; k <= n; k++) s = s * 60 + p[k]; print s}' "$work/time.txt")
    rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
    if [ -z "$best" ] || awk "BEGIN {exit !($wall < $best)}"; then best=$wall; mem=$rss; fi
  done
  echo "$label $best $mem"
}

part=0
read -r _ d_wall d_rss < <(measure delver "$work/delver.out" "$delver" ls "$image" -p "$part" -r --json --quiet)
read -r _ f_wall f_rss < <(measure fls "$work/fls.out" fls -r -p "$image")

d_lines=$(wc -l <"$work/delver.out")
f_lines=$(wc -l <"$work/fls.out")
d_files=$(grep -c '"kind": "file"' "$work/delver.out" || true)
img_bytes=$(stat -c %s "$image")
img_used=$(du -k "$image" | cut -f1)

printf 'image            %s (%s bytes, %s KiB allocated)\n' "$image" "$img_bytes" "$img_used"
printf 'inodes           %s; files listed by delver: %s\n' "$inodes" "$d_files"
printf '%-16s %12s %16s %14s\n' tool "wall (s)" "peak RSS (KiB)" "output lines"
printf '%-16s %12s %16s %14s\n' "delver ls -r" "$d_wall" "$d_rss" "$d_lines"
printf '%-16s %12s %16s %14s\n' "fls -r -p" "$f_wall" "$f_rss" "$f_lines"
awk -v d="$d_wall" -v f="$f_wall" -v dm="$d_rss" -v fm="$f_rss" 'BEGIN {
  printf "wall time ratio  delver / fls = %.3f (%s)\n", (f > 0 ? d / f : 0), (d < f ? "delver faster" : "delver NOT faster");
  printf "memory ratio     delver / fls = %.2f\n", (fm > 0 ? dm / fm : 0);
}'
