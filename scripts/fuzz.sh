#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/), makes their seeds with the real tools and runs each
# target in turn:
#   scripts/fuzz.sh [SECONDS] [RUNS]
# SECONDS per target (default 60); RUNS caps the executions per target as well (default:
# no cap). Corpora grow in build/fuzz/corpus and are reused by later runs; a crash, leak,
# timeout or out-of-memory input is written to build/fuzz/findings/TARGET/ and makes the
# script exit 1 after every target has run.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
runs=${2:--1}

# The compiler, libFuzzer's runtime, the symbolizer for readable stacks and the tools the
# seeds are made with are in the project's package list.
bash scripts/deps.sh

build=build/fuzz
jobs=$(nproc 2>/dev/null || echo 2)
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR="$PWD"
  # Without this the working directory is hashed too (for debug info), and a clone elsewhere misses
  # every entry; a test build does not care which checkout its debug info names.
  export CCACHE_NOHASHDIR=1
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
CXX=clang++-14 cmake -S fuzz -B "$build" -G Ninja "${launcher[@]}" >/dev/null
cmake --build "$build" -j"$jobs"

rm -rf "$build/seeds"
bash fuzz/make_seeds.sh "$build/seeds"

# ReiserFS seeds (fuzz_reiser: byte 0 = control, block 1 = root node, see the target): the
# root node and up to 60 of its leaves from each kernel-written fixture image, renumbered
# into one small input, once per route; and the lone root leaf of an empty mkreiserfs volume.
mkdir -p "$build/seeds/reiser"
reiser_work=$(mktemp -d)
for n in 36 35; do zstd -q -d -f "tests/fixtures/reiserfs-$n.img.zst" -o "$reiser_work/r$n.img"; done
truncate -s 40M "$reiser_work/empty.img" && mkreiserfs -q -f "$reiser_work/empty.img" >/dev/null 2>&1
python3 - "$reiser_work" "$build/seeds/reiser" <<'PY'
import struct, sys
work, out = sys.argv[1], sys.argv[2]
BS = 4096
def seed(name, blocks, journal=4):
    for origin in (0, 1, 2):
        control = bytes([0x30 | origin, journal]) + bytes(BS - 2)
        open(f"{out}/{name}-o{origin}", "wb").write(control + b"".join(blocks))
for name in ("r36", "r35", "empty"):
    img = open(f"{work}/{name}.img", "rb").read()
    root = struct.unpack_from("<I", img, 65536 + 8)[0]
    node = img[root * BS:(root + 1) * BS]
    level, count = struct.unpack_from("<HH", node, 0)
    if level == 1:
        seed(name, [node])
        continue
    keep = min(count, 60)  # keys kept; keep + 1 children
    children = [struct.unpack_from("<I", node, 24 + count * 16 + i * 8)[0] for i in range(keep + 1)]
    new = bytearray(BS)
    new[0:24] = node[0:24]
    struct.pack_into("<H", new, 2, keep)
    new[24:24 + keep * 16] = node[24:24 + keep * 16]
    for i, child in enumerate(children):
        at = 24 + keep * 16 + i * 8
        new[at:at + 8] = node[24 + count * 16 + i * 8:24 + count * 16 + i * 8 + 8]
        struct.pack_into("<I", new, at, 2 + i)
    seed(name, [bytes(new)] + [img[c * BS:(c + 1) * BS] for c in children])
PY
rm -rf "$reiser_work"
# Values the ReiserFS analyser compares against.
printf '%s\n' 'leaf="\x01\x00"' 'internal="\x02\x00"' 'dir_uniq="\xF4\x01\x00\x00"' \
  'direct_uniq="\xFF\xFF\xFF\xFF"' 'indirect_uniq="\xFE\xFF\xFF\xFF"' 'type_direct="\x00\x00\x00\x20"' \
  'type_indirect="\x00\x00\x00\x10"' 'type_dir="\x00\x00\x00\x30"' 'key_v2="\x01\x00"' 'dot_dot=".."' \
  'mode_dir="\xED\x41"' 'mode_file="\xA4\x81"' 'mode_link="\xFF\xA1"' 'root_oid="\x02\x00\x00\x00"' \
  >"$build/reiser.dict"
# XFS seeds: mkfs.xfs populates 320 MiB images (its smallest) of 1 KiB blocks from a
# protofile; the first 256 KiB hold the superblock, the root inode chunk, the folders and
# the small files, which is what the analyser reads first.
make_xfs_seeds() {
  local out=$1 work
  work=$(mktemp -d)
  mkdir -p "$out"
  printf 'hello\n' >"$work/small"
  seq 1 3000 >"$work/medium"
  {
    printf '/dev/null\n0 0\nd--755 0 0\n'
    printf 'small ---644 0 0 %s\nmedium ---644 0 0 %s\n' "$work/small" "$work/medium"
    printf 'link l--777 0 0 small\nnull c--666 0 0 1 3\netc d--755 0 0\n a ---644 0 0 %s\n $\n' "$work/small"
    printf 'inbox d--755 0 0\n'
    for i in $(seq 1 40); do printf ' letter-%02d ---644 0 0 %s\n' "$i" "$work/small"; done
    printf ' $\n$\n'
  } >"$work/proto"
  local name opts
  while read -r name opts; do
    rm -f "$work/img" && truncate -s 320m "$work/img"
    # shellcheck disable=SC2086
    if mkfs.xfs -q -f -b size=1024 $opts -p "$work/proto" "$work/img" >/dev/null 2>&1; then
      head -c 262144 "$work/img" >"$out/$name"
    else
      echo "fuzz.sh: mkfs.xfs $opts refused; seed $name skipped" >&2
    fi
  done <<'SEEDS'
xfs-v4 -m crc=0 -n ftype=0
xfs-v4-ftype -m crc=0 -n ftype=1
xfs-v5 -m crc=1
SEEDS
  rm -rf "$work"
  printf '"XFSB"\n"IN"\n"XD2B"\n"XD2D"\n"XDB3"\n"XDD3"\n"BMAP"\n"BMA3"\n"XSLM"\n"\\xFF\\xFF"\n"\\x41\\xED"\n"\\x81\\xA4"\n' >"$build/xfs.dict"
}
make_xfs_seeds "$build/seeds/xfs"

# Seeds of the EWF chunk map: small evidence files in the layouts ewfacquire writes, each after
# its chunk count and chunk size (as the fuzz target reads them).
make_ewf_seeds() {
  local out=$1 work
  mkdir -p "$out"
  command -v ewfacquire >/dev/null || { echo "fuzz.sh: ewfacquire missing; no EWF seeds" >&2; return 0; }
  work=$(mktemp -d)
  { head -c 40000 /dev/zero; seq 1 20000; head -c 30000 /dev/zero; } | head -c 196608 >"$work/disk.img"
  local name opts
  while read -r name opts; do
    (cd "$work" && rm -f ev.* && ewfacquire -u -q $opts -t ev disk.img >/dev/null 2>&1) || continue
    local seg
    seg=$(ls "$work"/ev.* 2>/dev/null | head -1)
    [ -n "$seg" ] || continue
    local chunk=32768
    [[ "$opts" == *"-b 16"* ]] && chunk=8192
    python3 -c 'import struct,sys; sys.stdout.buffer.write(struct.pack("<II", (196608 + int(sys.argv[1]) - 1) // int(sys.argv[1]), int(sys.argv[1])))' "$chunk" >"$out/$name"
    cat "$seg" >>"$out/$name"
  done <<'SEEDS'
encase6-none -c none
encase6-fast -c deflate:fast
small-chunks -c deflate:best -b 16
encase1 -c none -f encase1
smart -f smart
SEEDS
  rm -rf "$work"
}
make_ewf_seeds "$build/seeds/ewf_map"

# Seeds of the file readers, written here in each format: scan information files (two
# control bytes for the device, then the file), DVL layouts, devices holding files of the
# types the signature matcher knows (one per type, and all in one), and the language packs
# the window ships.
python3 - "$build/seeds" <<'PY'
import io, os, struct, sys, wave, zipfile
out = sys.argv[1]
for d in ("scan_info", "dvl", "signatures", "language_pack"):
    os.makedirs(f"{out}/{d}", exist_ok=True)

def scan_info(text, key=77):
    head = f"ENY;{key};DNE"
    data = b"".join(bytes([ord(c) ^ 0xA7, 0xA7]) for c in head)
    return data + bytes(b ^ key for b in text.encode("utf-16-le"))
part = "img;Partition{n};lab%3Bel;{t};0;{o};256;4096;12;512;15;128;{s};{z};3;20480;"
records = {
    "empty": "EOD;DNEEIR;DNEROD;DNEXOD;DNEXIR;DNETYP;DNETAP;DNE",
    "runs": "EOD;1048576;8;2097152;16;DNEEIR;4096;1;DNEROD;65536;1;DNEXOD;65536;2;66560;1;DNEXIR;8192;1;DNE"
            "TYP;4096;5;5000;8192;0;0;DNETAP;DNE",
    "parts": "EOD;DNEEIR;DNEROD;DNEXOD;DNEXIR;DNETYP;DNETAP;" +
             "".join(part.format(n=i, t=t, o=o, s=i * 1048576, z=16777216)
                     for i, (t, o) in enumerate((("Ext4", 1), ("Xfs", 8), ("ReiserFs", 1), ("FILETYPE", 16)))) + "DNE",
}
for name, text in records.items():
    open(f"{out}/scan_info/{name}", "wb").write(bytes([28, 0]) + scan_info(text))

def dvl(text):
    return text.encode("utf-16-le")
dvls = {
    "raid5": "4\t2\t3\t9\t1048576\t16\t;P\t0\t1\t2\t;D\tP\t4\t5\t;6\t7\tP\t8\t;9\t10\t11\tP\t;",
    "raid6": "5\t3\t0\t7\t0\t16\t;0\t1\t2\tP\tQ\t;3\t4\tP\tQ\t5\t;6\tP\tQ\t7\t8\t;P\tQ\t9\t10\t11\t;Q\t12\t13\t14\tP\t;",
    "delayed": "3\t4\t0\t7\t0\t2\t;0\t1\tP\t;2\t3\tP\t;4\tP\t5\t;6\tP\t7\t;",
    "cut": "4\t2\t0;0\t1\t2\tP\t;",
}
for name, text in dvls.items():
    open(f"{out}/dvl/{name}", "wb").write(dvl(text))

pixels = bytes(range(256)) * 47
bmp = b"BM" + struct.pack("<IIIIiiHHIIiiII", 54 + 12000, 0, 54, 40, 100, 40, 1, 24, 0, 12000, 0, 0, 0, 0) + pixels[:12000]
buf = io.BytesIO()
with wave.open(buf, "wb") as w:
    w.setnchannels(1); w.setsampwidth(2); w.setframerate(8000); w.writeframes(pixels[:4000])
wav = buf.getvalue()
buf = io.BytesIO()
with zipfile.ZipFile(buf, "w") as z:
    z.writestr("a.txt", "zip member\n" * 20)
zipped = buf.getvalue()
buf = io.BytesIO()
with zipfile.ZipFile(buf, "w") as z:
    z.writestr("[Content_Types].xml", "<Types/>")
docx = buf.getvalue()
files = {
    "jpg": bytes([0xFF, 0xD8, 0xFF, 0xE0, 0, 16]) + b"JFIF\0" + pixels[:3000] + b"\xFF\xD9",
    "png": b"\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR" + pixels[:2000],
    "gif": b"GIF89a" + pixels[:1500],
    "bmp": bmp,
    "avi": b"RIFF" + struct.pack("<I", 4000) + b"AVI LIST" + struct.pack("<I", 200) + b"hdrlavih" + pixels[:4000],
    "wav": wav,
    "mp4": struct.pack(">I", 24) + b"ftypmp42\0\0\0\0mp42isom" + pixels[:3000],
    "pdf": b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n" + b"1 0 obj << >> endobj\n" * 50 + b"%%EOF\n",
    "zip": zipped,
    "docx": docx,
    "asf": bytes([0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C]) +
           struct.pack("<Q", 200) + bytes([0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11, 0x8E, 0xE4, 0x00, 0xC0,
                                           0x0C, 0x20, 0x53, 0x65]) + bytes(24) + struct.pack("<Q", 6000) + pixels[:2000],
    "iso": bytes(32768) + b"\x01CD001\x01" + bytes(73) + struct.pack("<I", 40) + bytes(44) + struct.pack("<H", 2048),
}
def device(parts):
    data = b""
    for p in parts:
        data += b"\0" * (-len(data) % 512) + p
    return b"\0" + data + b"\0" * (-len(data) % 512)
for name, body in files.items():
    open(f"{out}/signatures/{name}", "wb").write(device([bytes(511), body]))
open(f"{out}/signatures/all", "wb").write(device(list(files.values())))
PY
cp src/ui/lang/*.lang "$build/seeds/language_pack/"

export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-14/bin/llvm-symbolizer
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=0:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# The largest seed is 256 KiB; mutations may grow an input by a little.
max_len=$((256 * 1024 + 4096))
failed=0
run_target() {
  local target=$1 seeds=$2 dict=$3
  local corpus="$build/corpus/$target" findings="$build/findings/$target"
  local log="$build/$target.log"
  mkdir -p "$corpus" "$findings"
  echo "== $target: ${seconds}s" >&2
  local status=0
  "$build/$target" "$corpus" "$seeds" -dict="$dict" -max_len="$max_len" -rss_limit_mb=2048 -timeout=10 \
    -max_total_time="$seconds" -runs="$runs" -print_final_stats=1 -artifact_prefix="$findings/" \
    >"$log" 2>&1 || status=$?
  grep -E '^stat::(number_of_executed_units|average_exec_per_sec|new_units_added|peak_rss_mb)' "$log" >&2 || true
  if [ "$status" -ne 0 ]; then
    failed=1
    echo "== $target FOUND A FAULT (exit $status); log: $log" >&2
    grep -E 'ERROR: |SUMMARY: |runtime error|ALARM|out-of-memory' "$log" | head -5 >&2 || true
    echo "== reproducer: $(ls -t "$findings"/* 2>/dev/null | head -1)" >&2
    echo "   rerun with: $build/$target REPRODUCER" >&2
  fi
}

run_target fuzz_detection "$build/seeds/detection" fuzz/detection.dict
run_target fuzz_ext "$build/seeds/ext" fuzz/ext.dict
run_target fuzz_reiser "$build/seeds/reiser" "$build/reiser.dict"
run_target fuzz_xfs "$build/seeds/xfs" "$build/xfs.dict"
run_target fuzz_scan_info "$build/seeds/scan_info" fuzz/scan_info.dict
run_target fuzz_dvl "$build/seeds/dvl" fuzz/dvl.dict
run_target fuzz_signatures "$build/seeds/signatures" fuzz/signatures.dict
run_target fuzz_language_pack "$build/seeds/language_pack" fuzz/language_pack.dict
run_target fuzz_ewf_map "$build/seeds/ewf_map" fuzz/ewf_map.dict
exit "$failed"
