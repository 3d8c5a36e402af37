#!/usr/bin/env python3
"""Writes busy.gif, the progress dialog's animated busy picture: a ring of twelve dots with a
bright head that turns, 32x32 pixels, 12 frames. Standard library only; rerun to regenerate."""
import math
import struct
import sys

SIZE, FRAMES, DOTS = 32, 12, 12
PALETTE = [(255, 255, 255), (214, 222, 235), (150, 175, 215), (42, 111, 214)]


def frame_pixels(step):
    pixels = [0] * (SIZE * SIZE)
    for d in range(DOTS):
        age = (step - d) % DOTS
        color = 3 if age == 0 else 2 if age < 3 else 1
        angle = 2 * math.pi * d / DOTS
        cx, cy = 16 + 11 * math.sin(angle), 16 - 11 * math.cos(angle)
        for y in range(SIZE):
            for x in range(SIZE):
                if (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2 <= 2.6 ** 2:
                    pixels[y * SIZE + x] = color
    return pixels


def lzw(pixels, min_code=2):
    # A clear code before every few symbols keeps the code width fixed: simple and valid.
    clear, end, width = 1 << min_code, (1 << min_code) + 1, min_code + 1
    codes = []
    for i, p in enumerate(pixels):
        if i % ((1 << width) - 4 - 2) == 0:
            codes.append(clear)
        codes.append(p)
    codes.append(end)
    out, acc, bits = bytearray(), 0, 0
    for c in codes:
        acc |= c << bits
        bits += width
        while bits >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            bits -= 8
    if bits:
        out.append(acc & 0xFF)
    blocks = bytearray([min_code])
    for i in range(0, len(out), 255):
        chunk = out[i:i + 255]
        blocks += bytes([len(chunk)]) + chunk
    return bytes(blocks + b"\x00")


def main(path):
    data = bytearray(b"GIF89a" + struct.pack("<HHBBB", SIZE, SIZE, 0xF1, 0, 0))
    for r, g, b in PALETTE:
        data += bytes([r, g, b])
    data += b"\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00"  # loop for ever
    for step in range(FRAMES):
        data += b"\x21\xF9\x04\x04" + struct.pack("<H", 8) + b"\x00\x00"  # 80 ms, keep
        data += b"\x2C" + struct.pack("<HHHHB", 0, 0, SIZE, SIZE, 0)
        data += lzw(frame_pixels(step))
    data += b"\x3B"
    with open(path, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "busy.gif")
