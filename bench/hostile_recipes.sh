#!/usr/bin/env bash
# The hostile-input recipes of the second review, each a small crafted image or file that once
# cost unbounded time or memory, timed with their peak memory:
#
#   journal      64 MiB ext4 whose journal inode maps 11.1 million log blocks onto 8,192
#                device blocks, each a descriptor of 255 tags; ls -r
#   xfs-overlap  XFS root folder of 25 extents starting one block apart over 8,192 folder
#                blocks of 254 names each; ls -r
#   xfs-btree    400 XFS files whose btree roots lead into one tree of 16,321 nodes; recover
#   deep         1,000 nested ext4 folders with 254-byte names; ls -r and recover
#   flood        128 MiB of one XFS superblock, AGF and AGI repeated every 1,536 bytes; quickscan
#   scan-info    scan information files: an XFS inode run of 2^32-1 sectors, 100,000
#                partition records; ls --scan-info
#   carve        1 MiB of BMP headers claiming 4 GiB each; carve -o
#   lv           a logic volume piece of 1 TiB on a 64 MiB image; quickscan --lv
#
#   bench/hostile_recipes.sh [DELVER_BINARY] [WORK_DIR]
#
# Prints "recipe: wall-seconds peak-RSS-KiB" per run. Target: each at most a few seconds and
# a few hundred MB (the lines flagged "OVER" miss it). Needs mke2fs, debugfs, mkfs.xfs, python3
# and /usr/bin/time; about 1.5 GB of scratch space.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
delver="${1:-$here/../build/release/delver}"
work="${2:-${TMPDIR:-/tmp}/delver-bench-hostile}"
for tool in mke2fs debugfs mkfs.xfs python3 /usr/bin/time timeout; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 2; }
done
[ -x "$delver" ] || { echo "delver binary not found: $delver (pass it as the first argument)" >&2; exit 2; }
mkdir -p "$work"
# A run of a recipe: at most 300 s; over 5 s or 400 MB is flagged.
recipe() {  # name command...
  local name=$1 wall rss
  shift
  # Refusals and warnings end some recipes with status 1: only the time counts here.
  /usr/bin/time -f "%e %M" -o "$work/time.txt" timeout 300 "$@" >"$work/$name.out" 2>/dev/null || true
  read -r wall rss < <(tail -n 1 "$work/time.txt")
  local flag=""
  awk -v w="$wall" -v r="$rss" 'BEGIN { exit !(w > 5 || r > 409600) }' && flag="  OVER"
  echo "$name: $wall s $rss KiB$flag"
}

python3 - "$work" <<'PY'
import struct, subprocess, sys
work = sys.argv[1]

def sh(cmd):
    subprocess.run(cmd, shell=True, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

# journal: the inode's one-level tree of 4 leaves, 340 extents each, every one mapping 8,192
# log blocks onto the same device blocks (a copy of the journal superblock, then descriptors).
img = f"{work}/journal.img"
sh(f"rm -f {img} && truncate -s 64M {img} && mkfs.ext4 -q -F -b 4096 -O 64bit,metadata_csum -J size=4 {img}")
with open(img, "r+b") as f:
    f.seek(1024); sb = f.read(1024)
    journal = struct.unpack_from("<I", sb, 0x10C + 20)[0]
    N, P = 8192, 4096
    f.seek(journal * 4096); jsb = bytearray(f.read(4096))
    seq = struct.unpack_from(">I", jsb, 0x18)[0]
    struct.pack_into(">I", jsb, 0x10, 0xFFFFFFFF)
    f.seek(P * 4096); f.write(bytes(jsb))
    d = bytearray(4096)
    struct.pack_into(">III", d, 0, 0xC03B3998, 1, seq)
    for i in range(255):
        struct.pack_into(">IIII", d, 12 + i * 16, 100 + i, 0x2, 0, 0)
    f.write(bytes(d) * (N - 1))
    for leaf in range(4):
        b = bytearray(4096)
        struct.pack_into("<HHHHI", b, 0, 0xF30A, 340, 340, 0, 0)
        for i in range(340):
            struct.pack_into("<IHHI", b, 12 + i * 12, (leaf * 340 + i) * N, N, 0, P)
        f.seek((P + N + leaf) * 4096); f.write(bytes(b))
words = [0xF30A | (4 << 16), 4 | (1 << 16), 0]
for leaf in range(4):
    words += [leaf * 340 * N, P + N + leaf, 0]
with open(f"{work}/journal.cmds", "w") as c:
    c.write("".join(f"sif <8> block[{i}] {w}\n" for i, w in enumerate(words)))
    c.write(f"sif <8> size {1360 * N * 4096}\n")
sh(f"debugfs -w -f {work}/journal.cmds {img}")

def xfs(img):
    sh(f"rm -f {img} && truncate -s 320m {img} && mkfs.xfs -q -f -m crc=0 -n ftype=1 -i size=1024 {img}")
    f = open(img, "r+b")
    f.seek(0); sb = f.read(512)
    g = dict(bs=struct.unpack_from(">I", sb, 4)[0], root=struct.unpack_from(">Q", sb, 56)[0],
             isz=struct.unpack_from(">H", sb, 104)[0], inopblog=sb[123], agblklog=sb[124],
             agblocks=struct.unpack_from(">I", sb, 84)[0])
    def ipos(ino):
        ag = ino >> (g["agblklog"] + g["inopblog"])
        rest = ino & ((1 << (g["agblklog"] + g["inopblog"])) - 1)
        return (ag * g["agblocks"] + (rest >> g["inopblog"])) * g["bs"] + (rest & ((1 << g["inopblog"]) - 1)) * g["isz"]
    return f, g, ipos

def inode(isz, mode, fmt, size, nextents=0):
    c = bytearray(isz); c[0:2] = b"IN"
    struct.pack_into(">HBB", c, 2, mode, 2, fmt); struct.pack_into(">I", c, 16, 1)
    struct.pack_into(">Q", c, 56, size); struct.pack_into(">I", c, 76, nextents)
    return c

def extent(c, at, off, block, count):
    struct.pack_into(">QQ", c, at, (off << 9) | (block >> 43), (block << 21) | count)

def dir_blocks(bs, entries):
    blocks, cur, off = [], bytearray(bs), 16
    cur[0:4] = b"XD2D"
    for ino, name in entries:
        ln = (8 + 1 + len(name) + 1 + 2 + 7) & ~7
        if off + ln > bs:
            blocks.append(cur); cur = bytearray(bs); cur[0:4] = b"XD2D"; off = 16
        struct.pack_into(">QB", cur, off, ino, len(name)); cur[off + 9:off + 9 + len(name)] = name
        cur[off + 9 + len(name)] = 1; struct.pack_into(">H", cur, off + ln - 2, off)
        off += ln
    blocks.append(cur)
    return [bytes(b) for b in blocks]

# xfs-overlap
f, g, ipos = xfs(f"{work}/xfs-overlap.img")
bs, isz, root = g["bs"], g["isz"], g["root"]
child = root + 3
f.seek(ipos(child)); f.write(bytes(inode(isz, 0o100644, 2, 0)))
S, N = 4096, 8192
r = inode(isz, 0o40755, 2, N * bs, 25)
for i in range(25):
    extent(r, 100 + i * 16, i, S + i, N)
f.seek(ipos(root)); f.write(bytes(r))
block = dir_blocks(bs, [(child, b"f%03d" % k) for k in range(254)])[0]
f.seek(S * bs); f.write(block * (N + 25))
f.close()

# xfs-btree: root level 3 -> one level-2 node -> 64 level-1 nodes -> 16,256 empty leaves
f, g, ipos = xfs(f"{work}/xfs-btree.img")
bs, isz, root = g["bs"], g["isz"], g["root"]
area = (bs - 24) // 16
def node(level, ptrs):
    b = bytearray(bs); b[0:4] = b"BMAP"
    struct.pack_into(">HHQQ", b, 4, level, len(ptrs), 2**64 - 1, 2**64 - 1)
    for i, p in enumerate(ptrs):
        struct.pack_into(">Q", b, 24 + i * 8, i * 1000); struct.pack_into(">Q", b, 24 + area * 8 + i * 8, p)
    return bytes(b)
A, n1 = 2000, 64
L1, LEAF = A + 1, A + 1 + n1
f.seek(A * bs); f.write(node(2, [L1 + i for i in range(n1)]))
for i in range(n1):
    f.write(node(1, [LEAF + i * area + j for j in range(area)]))
f.write(node(0, []) * (n1 * area))
inos = []
for k in range(400):
    ino = ((1000 + k // (bs // isz)) << g["inopblog"]) | (k % (bs // isz)); inos.append(ino)
    c = inode(isz, 0o100644, 3, n1 * area * bs)
    rarea = (isz - 100 - 4) // 16
    struct.pack_into(">HH", c, 100, 3, 1); struct.pack_into(">Q", c, 104 + rarea * 8, A)
    f.seek(ipos(ino)); f.write(bytes(c))
blocks = dir_blocks(bs, [(ino, b"f%03d" % k) for k, ino in enumerate(inos)])
f.seek(1500 * bs); f.write(b"".join(blocks))
r = inode(isz, 0o40755, 2, len(blocks) * bs, 1); extent(r, 100, 0, 1500, len(blocks))
f.seek(ipos(root)); f.write(bytes(r))
f.close()

# deep
img = f"{work}/deep.img"
sh(f"rm -f {img} && truncate -s 64M {img} && mke2fs -q -F -t ext4 -N 4096 {img}")
with open(f"{work}/deep.cmds", "w") as c:
    for i in range(1000):
        c.write("mkdir %s%04d\ncd %s%04d\n" % ("d" * 250, i, "d" * 250, i))
sh(f"debugfs -w -f {work}/deep.cmds {img}")

# flood
sh(f"rm -f {work}/x.img && truncate -s 320m {work}/x.img && mkfs.xfs -q -f {work}/x.img")
unit = open(f"{work}/x.img", "rb").read(1536)
n = (128 << 20) // 1536
open(f"{work}/flood.img", "wb").write(unit * n + bytes((128 << 20) - n * 1536))

# scan-info, on an empty 320 MiB XFS (its scan copy as Partition1)
def scan_info(path, text, key=77):
    head = f"ENY;{key};DNE"
    data = b"".join(bytes([ord(ch) ^ 0xA7, 0xA7]) for ch in head)
    open(path, "wb").write(data + bytes(b ^ key for b in text.encode("utf-16-le")))
part = "{img};P{n};;Xfs;0;1;512;4096;4096;512;15;128;{start};335544320;3;20480;"
xs = f"{work}/x.img"
scan_info(f"{work}/run.dvscn", "EOD;DNEEIR;DNEROD;DNEXOD;65536;4294967295;DNEXIR;DNETYP;DNETAP;" +
          part.format(img=xs, n=1, start=0) + "DNE")
scan_info(f"{work}/many.dvscn", "EOD;DNEEIR;DNEROD;DNEXOD;DNEXIR;DNETYP;DNETAP;" +
          "".join(part.format(img=xs, n=i, start=i * 512) for i in range(100000)) + "DNE")

# carve
h = b"BM" + struct.pack("<IIII", 0xFFFFFFFF, 0, 54, 40) + struct.pack("<iiHHI", 16, 16, 1, 24, 0)
open(f"{work}/bmp.img", "wb").write((h + bytes(512 - len(h))) * 2048)

# lv
sh(f"rm -f {work}/e4.img && truncate -s 64M {work}/e4.img && mke2fs -q -F -t ext4 {work}/e4.img")
PY

recipe journal "$delver" ls "$work/journal.img" -p 0 -r -q
recipe xfs-overlap "$delver" ls "$work/xfs-overlap.img" -p 0 -r -q
rm -rf "$work/out"
recipe xfs-btree "$delver" recover "$work/xfs-btree.img" -p 0 -o "$work/out" -q
rm -rf "$work/out"
recipe deep-ls "$delver" ls "$work/deep.img" -p 0 -r -q
recipe deep-recover "$delver" recover "$work/deep.img" -p 0 -o "$work/out" -q
rm -rf "$work/out"
recipe flood "$delver" quickscan "$work/flood.img" -q
recipe scan-info-run "$delver" ls "$work/x.img" --scan-info "$work/run.dvscn" -p 1 -q
recipe scan-info-many "$delver" ls "$work/x.img" --scan-info "$work/many.dvscn" -p 0 -q
recipe carve "$delver" carve "$work/bmp.img" -q -o "$work/out"
du -s --apparent-size --block-size=1 "$work/out" | awk '{ print "carve: " $1 " bytes written" }'
rm -rf "$work/out"
recipe lv "$delver" quickscan --lv "$work/e4.img:0:1099511627776" -q
