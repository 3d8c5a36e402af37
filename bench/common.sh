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
