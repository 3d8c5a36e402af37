#!/usr/bin/env python3
"""Fails when a source folder includes a folder above it.

The engine is layered so that each folder builds only on the ones below it; an include that
runs upward (or a cycle between folders) is named with its file and line.
"""
import pathlib
import re
import sys

ORDER = ["common", "report", "storage", "formats", "detection", "analysis", "persist", "scan", "tasks",
         "cli", "ui"]
RANK = {name: i for i, name in enumerate(ORDER)}
RANK["ui"] = RANK["cli"]  # the two front ends sit side by side at the top; neither builds on the other
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/')


def main(src: pathlib.Path) -> int:
    wrong = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp") or not path.is_file():
            continue
        folder = path.relative_to(src).parts[0]
        if folder not in RANK:
            continue
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            m = INCLUDE.match(line)
            target = m.group(1) if m else None
            if target in RANK and target != folder and RANK[target] >= RANK[folder]:
                wrong.append(f"{path.relative_to(src)}:{number}: {folder} includes {m.group(1)}, which sits above it")
    for w in wrong:
        print(w)
    if not wrong:
        print("every include runs downward: " + " -> ".join(ORDER[:-2]) + " -> cli, ui")
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main(pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "src")))
