#!/usr/bin/env bash
# Times the XFS analysis of one large v5 image and reports its wall time and peak memory.
#
#   bench/xfs_ls.sh [WORK_DIR]
#
# The image holds FOLDERS x FILES_PER_FOLDER files (default 200 x 1000 = 200,000), made by
# mkfs.xfs from a protofile, built once in WORK_DIR and reused by later runs (delete
# WORK_DIR to start over). A small driver linked against a release build of the engine
# (build/rel, made here when missing) opens the image as users do, runs AnalyseXfs and
# prints the entry count. Needs mkfs.xfs, cmake, g++, python3, /usr/bin/time.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$here/.."
work="${1:-${TMPDIR:-/tmp}/delver-bench-xfs}"
folders="${FOLDERS:-200}"
per_folder="${FILES_PER_FOLDER:-1000}"
size="${IMAGE_SIZE:-2G}"
runs="${RUNS:-3}"
export PATH="$PATH:/usr/sbin:/sbin"

for tool in mkfs.xfs cmake g++ python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 2; }
done

mkdir -p "$work"
image="$work/xfs-v5-${folders}x${per_folder}.img"
if [ ! -f "$image" ]; then
  echo "building the protofile: $folders folders x $per_folder files" >&2
  : >"$work/empty"
  printf 'hello, xfs\n' >"$work/small"
  python3 - "$work" "$folders" "$per_folder" >"$work/proto" <<'PY'
import sys
work, folders, per = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
out = ["/dev/null", "0 0", "d--755 0 0"]
for d in range(folders):
    out.append("dir%04d d--755 0 0" % d)
    for f in range(per):
        # Names of varied length; every tenth file has a few bytes.
        src = work + ("/small" if f % 10 == 0 else "/empty")
        out.append(" file_%06d_%s ---644 0 0 %s" % (f, "x" * (f % 23), src))
    out.append(" $")
out.append("$")
print("\n".join(out))
PY
  echo "making the image ($size)" >&2
  rm -f "$image.tmp" && truncate -s "$size" "$image.tmp"
  mkfs.xfs -q -f -p "$work/proto" "$image.tmp"
  mv "$image.tmp" "$image"
fi

engine="$root/build/rel/libdelver_engine.a"
if [ ! -f "$engine" ]; then
  echo "building the engine (release)" >&2
  cmake -S "$root" -B "$root/build/rel" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDELVER_BUILD_QT=OFF >/dev/null
  cmake --build "$root/build/rel" -j2 --target delver_engine >/dev/null
fi
cat >"$work/driver.cpp" <<'CPP'
#include <cstdio>
#include "analysis/xfs.h"
#include "storage/discovery.h"
using namespace delver;
int main(int argc, char** argv) {
  DeviceList list;
  if (argc < 2 || OpenImageFile(argv[1], list) != 1) return 2;
  DiskInfo& disk = list.back();
  for (PartInfo& part : disk.partitions) {
    if (part.fsType != "Xfs") continue;
    CollectingSink out;
    FsAnalysis analysis;
    analysis.disk = &disk;
    analysis.partition = &part;
    analysis.outputWindow = &out;
    AnalyseXfs(analysis);
    std::printf("%zu entries, %zu output lines\n", analysis.xfsEntries.size(), out.lines.size());
    return 0;
  }
  return 3;
}
CPP
g++ -O2 -std=c++20 -I"$root/src" "$work/driver.cpp" "$engine" -o "$work/driver" -lpthread

for ((i = 1; i <= runs; i++)); do
  /usr/bin/time -v "$work/driver" "$image" 2>"$work/time.txt"
  wall=$(grep 'Elapsed (wall clock)' "$work/time.txt" | awk '{print $NF}')
  rss=$(grep 'Maximum resident set size' "$work/time.txt" | awk '{print $NF}')
  echo "run $i: wall $wall, peak memory $((rss / 1024)) MiB"
done
