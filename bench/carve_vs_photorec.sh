#!/usr/bin/env bash
# Carving against photorec: one raw image of the carving corpus (tests/fixtures/carve_corpus.py,
# with Qt's pictures when the make_pictures tool is built) repeated COPIES times, each file at a
# sector boundary after a gap of random bytes, some PNG and ZIP files in two pieces with random
# bytes or another file between. Runs `delver carve --types all -o` and photorec
# in its default (paranoid) mode over it and prints, for each, the files written, how many of
# the corpus files came back byte for byte (by SHA-256), and the wall time.
#
#   bench/carve_vs_photorec.sh [DELVER_BINARY] [WORK_DIR]
#
# COPIES (default 20) sets how many copies of the corpus the image holds. photorec comes with
# Debian's testdisk package; without it only delver is measured.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
delver="${1:-$here/../build/release/delver}"
work="${2:-${TMPDIR:-/tmp}/delver-bench-carve}"
copies="${COPIES:-20}"
[ -x "$delver" ] || { echo "delver binary not found: $delver (pass it as the first argument)" >&2; exit 2; }
command -v python3 >/dev/null || { echo "missing: python3" >&2; exit 2; }
rm -rf "$work"
mkdir -p "$work"
pictures=""
tool="$(dirname "$delver")/tests/make_pictures"
if [ -x "$tool" ]; then
  mkdir -p "$work/pictures"
  "$tool" "$work/pictures" && pictures="$work/pictures"
fi
python3 "$here/../tests/fixtures/carve_corpus.py" "$work/corpus" $pictures --copies "$copies"
image="$work/corpus/carve.img"
echo "image: $(stat -c %s "$image") bytes, $(wc -l <"$work/corpus/manifest.txt") files placed" \
  "($(grep -c ' 0 -$' "$work/corpus/manifest.txt") of them cut off, $(grep -vc ' -$' "$work/corpus/manifest.txt") in two pieces)"

score() {  # name start end folder
  python3 - "$work/corpus" "$4" "$1" "$2" "$3" <<'PY'
import hashlib, os, sys
corpus, out, name, t0, t1 = sys.argv[1:6]
secs = float(t1) - float(t0)
def digest(p):
    with open(p, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()
want = {}  # digest -> [(name, split)]
for line in open(os.path.join(corpus, "manifest.txt")):
    n, _, _, complete, gap = line.split()
    if complete == "1":
        want.setdefault(digest(os.path.join(corpus, "files", n)), []).append((n, gap != "-"))
got = {}
written = 0
for root, _, files in os.walk(out):
    for f in files:
        if f in ("report.xml",):
            continue
        written += 1
        d = digest(os.path.join(root, f))
        got[d] = got.get(d, 0) + 1
def count(split):
    exact = total = 0
    for d, v in want.items():
        mine = [x for x in v if x[1] == split]
        total += len(mine)
        exact += min(len(mine), max(0, got.get(d, 0) - len([x for x in v if x[1] != split])))
    return exact, total
whole, whole_total = count(False)
split, split_total = count(True)
missed = sorted({v[0][0].split("-", 1)[-1] if "-" in v[0][0] and v[0][0][0].isdigit() else v[0][0]
                 for d, v in want.items() if got.get(d, 0) < len(v)})
print("%-8s %6.2f s  files written %4d  byte-exact: contiguous %4d of %d, in two pieces %3d of %d%s" % (
      name, secs, written, whole, whole_total, split, split_total,
      ("\n         not all exact: " + ", ".join(missed)) if missed else ""))
PY
}

cat "$image" >/dev/null
start=$(date +%s.%N)
"$delver" carve "$image" -q --types all -o "$work/delver-out" >/dev/null
end=$(date +%s.%N)
score delver "$start" "$end" "$work/delver-out"

if command -v photorec >/dev/null; then
  start=$(date +%s.%N)
  # photorec writes its log into the current folder: run it in the work folder.
  (mkdir -p "$work/photorec-out" && cd "$work" && photorec /log /d "$work/photorec-out/f" /cmd "$image" partition_none,fileopt,everything,enable,search \
    >/dev/null 2>&1) || true
  end=$(date +%s.%N)
  score photorec "$start" "$end" "$work/photorec-out"
else
  echo "photorec not found (package testdisk): comparison skipped"
fi
