#!/usr/bin/env bash
# The scans against a bare read: on one 4 GiB ext4 image held in the page cache, times
# `cat IMAGE > /dev/null` and, side by side in alternating rounds, `delver scan` (the partition
# scan, without and with every file type), `delver quickscan` and `delver carve --types all`,
# and prints each median as a ratio to cat's. Scanning is I/O-bound work: target <= 1.25.
# With photorec (package testdisk) installed, also times `photorec` against `delver carve -o`
# on the same image, both writing every file they find.
#
#   bench/scan_speed.sh [DELVER_BINARY] [WORK_DIR]
#
# ROUNDS (default 5) sets the alternating rounds. Needs mke2fs, python3, /usr/bin/time and
# about 12 GiB free in WORK_DIR (the image, and the files the carvers write).
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
delver="${1:-$here/../build/release/delver}"
work="${2:-${TMPDIR:-/tmp}/delver-bench-scan}"
rounds="${ROUNDS:-5}"
for tool in mke2fs python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 2; }
done
[ -x "$delver" ] || { echo "delver binary not found: $delver (pass it as the first argument)" >&2; exit 2; }
mkdir -p "$work"
image="$work/scan-4g.img"

if [ ! -f "$image" ]; then
  echo "building the source tree (3.3 GiB of file data, 20,000 small files)" >&2
  rm -rf "$work/tree"
  python3 - "$work/tree" <<'PY'
import os, random, sys
root = sys.argv[1]
rnd = random.Random(11)
heads = [b"\xff\xd8\xff\xe0\x00\x10JFIF\x00", b"\x89PNG\r\n\x1a\n", b"%PDF-1.5\n", b"PK\x03\x04\x14\x00\x06\x00",
         b"GIF89a", b"RIFF\x00\x00\x01\x00WAVEfmt "]
block = os.urandom(1 << 20)
for d in range(40):
    path = os.path.join(root, "big%02d" % d)
    os.makedirs(path)
    for f in range(40):  # 1,600 files of 2 MiB + a little: most of the image is file data
        with open(os.path.join(path, "f%03d.bin" % f), "wb") as out:
            if f % 4 == 0:
                out.write(heads[(d + f) % len(heads)])
            out.write(block[: (d * 40 + f) % 4096])
            out.write(block)
            out.write(block)
for d in range(200):
    path = os.path.join(root, "small%03d" % d)
    os.makedirs(path)
    for f in range(100):
        with open(os.path.join(path, "s%03d.txt" % f), "wb") as out:
            out.write(b"%d/%d " % (d, f) * rnd.randint(1, 400))
PY
  echo "building the image: mke2fs -t ext4 -d, 4 GiB" >&2
  mke2fs -F -q -t ext4 -d "$work/tree" "$image.tmp" 4G
  # No holes: every byte of the image is read from the page cache, as from a disk.
  python3 - "$image.tmp" <<'PY'
import os, sys
fd = os.open(sys.argv[1], os.O_RDWR)
size = os.fstat(fd).st_size
zero = bytes(1 << 20)
off = 0
while off < size:
    data = os.pread(fd, 1 << 20, off)
    if data == zero:
        os.pwrite(fd, zero, off)
    off += 1 << 20
os.close(fd)
PY
  mv "$image.tmp" "$image"
  rm -rf "$work/tree"
fi

echo "warming the page cache" >&2
cat "$image" >/dev/null
cat "$image" >/dev/null

timed() {  # name command...
  local name=$1
  shift
  /usr/bin/time -f "%e" -o "$work/t.txt" "$@" >/dev/null 2>"$work/err.txt" || {
    echo "$name failed:" >&2
    cat "$work/err.txt" >&2
    exit 1
  }
  echo "$name $(cat "$work/t.txt")" >>"$work/times.txt"
}
: >"$work/times.txt"
for ((r = 0; r < rounds; r++)); do
  echo "round $((r + 1)) of $rounds" >&2
  timed cat cat "$image"
  timed scan "$delver" scan "$image" -p 0 -q
  timed scan-types "$delver" scan "$image" -p 0 -q --types all
  timed quickscan "$delver" quickscan "$image" -q
  timed carve "$delver" carve "$image" -q --types all
done

python3 - "$work/times.txt" <<'PY'
import statistics, sys
times = {}
for line in open(sys.argv[1]):
    name, t = line.split()
    times.setdefault(name, []).append(float(t))
base = statistics.median(times["cat"])
print("median wall seconds over %d rounds (ratio to cat IMAGE > /dev/null):" % len(times["cat"]))
for name in ["cat", "scan", "scan-types", "quickscan", "carve"]:
    m = statistics.median(times[name])
    print("  %-11s %7.2f s  ratio %.2f  (range %.2f-%.2f s)" % (name, m, m / base, min(times[name]), max(times[name])))
PY

if command -v photorec >/dev/null; then
  echo "photorec against delver carve -o, both writing every file found" >&2
  rm -rf "$work/photorec-out"* "$work/carve-out"
  # photorec writes its log into the current folder: run it in the work folder.
  (cd "$work" && /usr/bin/time -f "%e" -o "$work/t.txt" photorec /log /d "$work/photorec-out" /cmd "$image" \
    partition_none,options,paranoid_no,fileopt,everything,enable,search >/dev/null 2>&1) || true
  p=$(cat "$work/t.txt")
  pfiles=$(find "$work"/photorec-out* -type f 2>/dev/null | wc -l)
  /usr/bin/time -f "%e" -o "$work/t.txt" "$delver" carve "$image" -q --types all -o "$work/carve-out" >/dev/null 2>&1 || true
  c=$(cat "$work/t.txt")
  cfiles=$(find "$work/carve-out" -type f | wc -l)
  echo "photorec: $p s, $pfiles files; delver carve -o: $c s, $cfiles files"
  rm -rf "$work/photorec-out"* "$work/carve-out"
else
  echo "photorec not found (package testdisk): comparison skipped"
fi
