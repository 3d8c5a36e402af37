#!/usr/bin/env bash
# Makes the screenshots of the manual under a virtual X display: the main window with the
# bundled example image, a result window of its Ext4 partition, the progress dialog, the hex
# view of a file, the preview of a picture, the device view of a partition, a virtual RAID
# built from four members striped from the image and the logic volume dialog.
# Needs xvfb (apt-get install xvfb). Usage: bash docs/manual/shoot.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/release}
cmake --build "$build" --target manual_shots -j2
work=$(mktemp -d "${TMPDIR:-/tmp}/delver-shots-XXXXXX")
trap 'rm -rf "$work"' EXIT
zstd -q -d -f examples/demo.img.zst -o "$work/demo.img"
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x800x24" \
  "$build/tests/ui/manual_shots" src/ui/lang "$work/demo.img" docs/manual
ls -l docs/manual/*.png
