#!/usr/bin/env bash
# Peak resident memory while loading env files of 1 MiB and 1 GiB of short
# comment lines. The loader reads through a bounded buffer, so both figures
# should be about the same.
# Usage: bench/envfile_memory.sh [binary]   (default: build/bin/orvanta-trigger)
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:-build/bin/orvanta-trigger}
[[ -x $bin ]] || { echo "no binary at $bin; build first" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time is needed (Debian package: time)" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

for size in 1M 1G; do
  file=$tmp/comments-$size.env
  bytes=$(numfmt --from=iec "$size")
  # 20-byte lines; the last one may be cut short, which leaves it a comment.
  # yes ends on SIGPIPE once head has enough, so the pipeline's status is
  # not checked; the file's size is.
  { yes '# short comment ...' || true; } | head -c "$bytes" > "$file"
  [[ $(stat -c %s "$file") == "$bytes" ]] || { echo "could not write $file" >&2; exit 1; }
  /usr/bin/time -v -o "$tmp/time.txt" "$bin" --env "$file" help 2> /dev/null
  rss=$(sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): //p' "$tmp/time.txt")
  elapsed=$(sed -n 's/^[[:space:]]*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$tmp/time.txt")
  printf '%s env file (%s bytes): peak resident set size %s KiB, elapsed %s\n' \
    "$size" "$bytes" "$rss" "$elapsed"
  rm -f "$file"
done
