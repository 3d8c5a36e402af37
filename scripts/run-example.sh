#!/usr/bin/env bash
# Installs what is needed, builds and runs DelverLinux on the bundled example disk image.
# With a display (DISPLAY or WAYLAND_DISPLAY set) the window opens with the image in its
# device list: double-click its Ext4 partition to browse the tree, deleted entries in red.
# Without one, delver prints the partitions, the analysed tree of the Ext4 partition (deleted
# entries marked) and recovers everything into a fresh folder.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

work=build/example
mkdir -p "$work"
zstd -q -d -f examples/demo.img.zst -o "$work/demo.img"

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  cmake --build build/release --target delverlinux -j"$(nproc 2>/dev/null || echo 2)"
  exec build/release/delverlinux "$work/demo.img"
fi

cmake --build build/release --target delver -j"$(nproc 2>/dev/null || echo 2)"
delver=build/release/delver

echo "== delver parts $work/demo.img"
"$delver" parts "$work/demo.img"
echo
echo "== delver ls -r -p Partition0"
"$delver" ls "$work/demo.img" -p Partition0 -r
out=$(mktemp -d "${TMPDIR:-/tmp}/delver-example-XXXXXX")
echo
echo "== delver recover -p Partition0 --deleted -o $out"
"$delver" recover "$work/demo.img" -p Partition0 --deleted -o "$out"
