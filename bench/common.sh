# Pieces the whole-process benchmarks share; sourced after `work` names their folder.

# Runs a command with its standard output to a file; prints "wall-seconds peak-RSS-KiB".
run_timed() {  # output-file command...
  local out=$1
  shift
  /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" >"$out"
  cat "$work/time.txt"
}

# The peak RSS (KiB) of `delver ls` on an empty file system: what every run pays before
# its first entry.
empty_run_rss() {  # delver-binary
  local empty="$work/empty.img" wall rss
  [ -f "$empty" ] || mke2fs -F -q -t ext4 "$empty" 8M >/dev/null
  read -r wall rss < <(run_timed /dev/null "$1" ls "$empty" -p 0 -r --json --quiet)
  echo "$rss"
}

# Builds the ext4 image of a benchmark shape with mke2fs -d (shapes: see ext_ls_vs_fls.sh).
build_image() {  # shape image
  local shape=$1 image=$2 inodes size
  case "$shape" in
    a) inodes=1000000; size=4G ;;
    b) inodes=1000000; size=4G ;;
    scale) inodes=10000000; size=16G ;;
    *) echo "unknown shape: $shape" >&2; exit 2 ;;
  esac
  echo "building the source tree of shape $shape" >&2
  rm -rf "$work/tree"
  python3 - "$work/tree" "$shape" <<'EOF'
import os, random, sys
root, shape = sys.argv[1], sys.argv[2]
if shape == "a":
    for d in range(200):
        path = os.path.join(root, "dir%04d" % d, "sub")
        os.makedirs(path)
        for f in range(1000):
            name = os.path.join(path if f % 2 else os.path.dirname(path), "file_%06d_%s.dat" % (f, "x" * (f % 23)))
            with open(name, "wb") as out:
                if f % 10:
                    out.write(b"%d:%d\n" % (d, f) * (1 + (f % 7) * (40 if f % 97 == 0 else 1)))
else:
    folders = 2000 if shape == "b" else 20000
    rnd = random.Random(7)
    for d in range(folders):
        path = os.path.join(root, "folder%05d" % d)
        os.makedirs(path)
        for f in range(100):
            with open(os.path.join(path, "f%03d.bin" % f), "wb") as out:
                out.write(b"z" * rnd.randint(0, 5000))
EOF
  echo "building the image: mke2fs -t ext4 -N $inodes, $size" >&2
  mke2fs -F -q -t ext4 -N "$inodes" -d "$work/tree" "$image.tmp" "$size"
  mv "$image.tmp" "$image"
  rm -rf "$work/tree"
}
