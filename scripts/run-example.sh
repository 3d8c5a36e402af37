#!/usr/bin/env bash
# Installs what is needed, builds delver and runs it on the bundled example disk image:
# the partitions, the analysed tree of its Ext4 partition (deleted entries marked), and a
# recovery of everything into a fresh folder.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release --target delver -j"$(nproc 2>/dev/null || echo 2)"

work=build/example
mkdir -p "$work"
zstd -q -d -f examples/demo.img.zst -o "$work/demo.img"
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
