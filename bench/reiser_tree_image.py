#!/usr/bin/env python3
"""Writes a folder tree into an empty ReiserFS 3.6 image made by mkreiserfs (4 KiB blocks).

    reiser_tree_image.py IMAGE TREE_DIR

For benchmarks where no kernel can fill the image (the families_ls.sh bench falls back to it
when the virtual machine is not available). The tree is laid out as a balanced tree the way
the format defines it (stat data, folder items, direct items for files up to 3,000 bytes,
indirect items and unformatted blocks above), leaves filled in key order; it is our own
writer, not the kernel's placement, so it shows what the analysis costs per entry, not how
a kernel spreads a tree (reiserfsck would fault its name hashes and object-id map,
which the analysis does not read). The superblock (root, height, free blocks) and the bitmaps are
updated; the journal stays as mkreiserfs left it.
"""
import os
import struct
import sys

BS = 4096
BITS = BS * 8


def main(image, tree):
    f = open(image, "r+b")
    f.seek(65536)
    sb = bytearray(f.read(204))
    block_count, free_blocks, root_block = struct.unpack_from("<III", sb, 0)
    assert struct.unpack_from("<H", sb, 44)[0] == BS and sb[52:61] == b"ReIsEr2Fs", "needs a 4 KiB ReiserFS 3.6 image"
    bitmap_count = (block_count + BITS - 1) // BITS
    bitmaps = []
    for i in range(bitmap_count):
        f.seek((17 if i == 0 else i * BITS) * BS)
        bitmaps.append(bytearray(f.read(BS)))

    def used(b):
        return bitmaps[b // BITS][(b % BITS) // 8] >> (b % 8) & 1

    def mark(b):
        bitmaps[b // BITS][(b % BITS) // 8] |= 1 << (b % 8)

    # The empty root leaf mkreiserfs wrote is replaced: free it.
    bitmaps[root_block // BITS][(root_block % BITS) // 8] &= ~(1 << (root_block % 8)) & 0xFF
    next_free = [root_block]

    def allocate():
        b = next_free[0]
        while used(b):
            b += 1
        mark(b)
        next_free[0] = b + 1
        return b

    def key(dir_id, obj_id, offset, typ):
        return struct.pack("<IIQ", dir_id, obj_id, offset | (typ << 60))

    def stat(mode, size, links):
        blocks = (size + 511) // 512
        return struct.pack("<HHIQIIIIIII", mode, 0, links, size, 0, 0, 1700000000, 1700000000, 1700000000, blocks, 0)

    items = []  # (sort key, header key bytes, entry count, body)
    oid = [100]

    def new_oid():
        oid[0] += 1
        return oid[0]

    def add_dir(dir_id, obj_id, parent_dir, parent_obj, names):
        # names: [(name, dir_id, obj_id)]; entries "." and ".." first, then hash-ordered offsets.
        entries = [(".", dir_id, obj_id, 1), ("..", parent_dir, parent_obj, 2)]
        entries += [(n, d, o, (i + 1) << 7) for i, (n, d, o) in enumerate(names)]
        items.append(((dir_id, obj_id, 0, 0), key(dir_id, obj_id, 0, 0), 0, stat(0o40755, 48 + 16 * len(names), 2)))
        chunk = []
        size = 0
        for e in entries + [None]:
            padded = 0 if e is None else (len(e[0].encode()) + 7) & ~7
            if e is None or size + 16 + padded > 3000:
                heads = b""
                names_part = b""
                loc = sum(16 for _ in chunk) + sum((len(c[0].encode()) + 7) & ~7 for c in chunk)
                for n, d, o, off in chunk:
                    nb = n.encode()
                    nb += b"\0" * (((len(nb) + 7) & ~7) - len(nb))
                    loc -= len(nb)
                    heads += struct.pack("<IIIHH", off, d, o, loc, 4)
                    names_part = nb + names_part
                body = heads + names_part
                items.append(((dir_id, obj_id, chunk[0][3], 3), key(dir_id, obj_id, chunk[0][3], 3), len(chunk), body))
                chunk, size = [], 0
            if e is not None:
                chunk.append(e)
                size += 16 + padded

    def add_file(dir_id, obj_id, path):
        data = open(path, "rb").read()
        items.append(((dir_id, obj_id, 0, 0), key(dir_id, obj_id, 0, 0), 0, stat(0o100644, len(data), 1)))
        if not data:
            return
        if len(data) <= 3000:
            body = data + b"\0" * (((len(data) + 7) & ~7) - len(data))
            items.append(((dir_id, obj_id, 1, 2), key(dir_id, obj_id, 1, 2), 0xFFFF, body))
            return
        pointers = b""
        for at in range(0, len(data), BS):
            b = allocate()
            f.seek(b * BS)
            f.write(data[at:at + BS].ljust(BS, b"\0"))
            pointers += struct.pack("<I", b)
        items.append(((dir_id, obj_id, 1, 1), key(dir_id, obj_id, 1, 1), 0, pointers))

    def walk(path, dir_id, obj_id, parent_dir, parent_obj):
        names = []
        children = []
        for name in sorted(os.listdir(path)):
            child = new_oid()
            names.append((name, obj_id, child))
            children.append((name, child))
        add_dir(dir_id, obj_id, parent_dir, parent_obj, names)
        for name, child in children:
            full = os.path.join(path, name)
            if os.path.isdir(full):
                walk(full, obj_id, child, dir_id, obj_id)
            else:
                add_file(obj_id, child, full)

    walk(tree, 1, 2, 0, 1)
    items.sort(key=lambda it: it[0])

    # Leaves, filled in key order.
    level = []  # (first key bytes, block)
    leaf_items = []
    used_bytes = 24

    def flush_leaf():
        nonlocal leaf_items, used_bytes
        block = bytearray(BS)
        loc = BS
        for i, (sk, kb, count, body) in enumerate(leaf_items):
            loc -= len(body)
            block[loc:loc + len(body)] = body
            struct.pack_into("<16sHHHH", block, 24 + 24 * i, kb, count, len(body), loc, 1)
        struct.pack_into("<HHHH", block, 0, 1, len(leaf_items), loc - 24 - 24 * len(leaf_items), 0)
        b = allocate()
        f.seek(b * BS)
        f.write(block)
        level.append((leaf_items[0][1], b))
        leaf_items, used_bytes = [], 24

    for it in items:
        need = 24 + len(it[3])
        if used_bytes + need > BS:
            flush_leaf()
        leaf_items.append(it)
        used_bytes += need
    if leaf_items:
        flush_leaf()

    # Internal nodes up to one root.
    height = 1
    per_node = (BS - 24 + 16) // 24
    while len(level) > 1:
        height += 1
        upper = []
        for at in range(0, len(level), per_node):
            group = level[at:at + per_node]
            block = bytearray(BS)
            struct.pack_into("<HHHH", block, 0, height, len(group) - 1, 0, 0)
            for i, (kb, _) in enumerate(group[1:]):
                block[24 + 16 * i:40 + 16 * i] = kb
            base = 24 + 16 * (len(group) - 1)
            for i, (_, child) in enumerate(group):
                struct.pack_into("<IHH", block, base + 8 * i, child, BS, 0)
            struct.pack_into("<H", block, 4, BS - base - 8 * len(group))
            b = allocate()
            f.seek(b * BS)
            f.write(block)
            upper.append((group[0][0], b))
        level = upper

    free = sum(1 for b in range(block_count) if not used(b))
    struct.pack_into("<III", sb, 0, block_count, free, level[0][1])
    struct.pack_into("<H", sb, 68, height + 1)  # the format counts one above the root's level
    f.seek(65536)
    f.write(sb)
    for i, bits in enumerate(bitmaps):
        f.seek((17 if i == 0 else i * BITS) * BS)
        f.write(bits)
    f.close()
    print(f"{len(items)} items, tree height {height}, root block {level[0][1]}, {free} blocks free", file=sys.stderr)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
