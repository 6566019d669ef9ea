#!/usr/bin/env bash
# Command-line figures (not tests): wall times of whole processes.
#   1. kelvo-cli clean (every step on) over COUNT enlarged 1024² ×4 images on
#      every core, against ImageMagick doing less work: `convert IN -sample 25%
#      OUT` once per file, as many processes at once as cores (xargs -P).
#   2. kelvo-cli batch --jobs N against --jobs 1 on the same folder.
#   3. Peak resident memory of batch for 10 and 1000 files.
# Usage: bench/cli/run_cli_bench.sh [BUILD_DIR] [COUNT]   (defaults: build 200)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
count=${2:-200}
cli="$build/kelvo-cli"
art="$build/bench/cli/kelvo-bench-art"
cores=$(nproc)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
[ -x "$cli" ] && [ -x "$art" ] || { echo "build kelvo-cli and kelvo-bench-art first" >&2; exit 2; }
command -v convert > /dev/null || { echo "ImageMagick's convert is needed" >&2; exit 2; }

wall() { # seconds taken by a command
  local start end
  start=$(date +%s.%N)
  "$@"
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
per_file_ms() { echo "scale=1; $1 * 1000 / $2" | bc -l; }

echo "generating $count enlarged 1024x1024 x4 images..."
"$art" "$work/in" "$count" 1024 4
sync

# Warm the page cache and the binaries once.
cat "$work"/in/*.png > /dev/null

mkdir -p "$work/im"
im=$(wall bash -c "ls '$work'/in/*.png | xargs -P $cores -I{} sh -c 'convert \"\$1\" -sample 25% \"$work/im/\$(basename \"\$1\")\"' _ {}")
kelvo=$(wall "$cli" clean "$work"/in/*.png --out-dir "$work/kelvo" --background -q)
ratio=$(echo "scale=2; $kelvo / $im" | bc -l)
echo
echo "clean, $count files, $cores cores:"
echo "  kelvo-cli clean (background, downscale, alpha, merge, outline): ${kelvo} s  ($(per_file_ms "$kelvo" "$count") ms/file)"
echo "  convert -sample 25% with xargs -P $cores:                       ${im} s  ($(per_file_ms "$im" "$count") ms/file)"
echo "  ratio kelvo / ImageMagick: $ratio (target <= 0.8)"

for jobs in 1 "$cores"; do
  rm -rf "$work/ws"
  cp -r "$work/in" "$work/ws"
  t=$(wall "$cli" batch "$work/ws" --downscale --background --jobs "$jobs" -q)
  eval "batch_$jobs=$t"
  echo "batch --jobs $jobs: $t s ($(per_file_ms "$t" "$count") ms/file)"
done
eval "b1=\$batch_1; bn=\$batch_$cores"
echo "  speed-up --jobs $cores over --jobs 1: $(echo "scale=2; $b1 / $bn" | bc -l) (target >= 1.8 on 2 cores)"

for n in 10 1000; do
  rm -rf "$work/rss"
  mkdir -p "$work/rss"
  i=0
  while [ "$i" -lt "$n" ]; do
    for f in "$work"/in/*.png; do
      [ "$i" -lt "$n" ] || break
      cp "$f" "$work/rss/$(printf 'f%05d.png' "$i")"
      i=$((i + 1))
    done
  done
  rss=$(/usr/bin/time -f %M "$cli" batch "$work/rss" --downscale --background -q 2>&1 >/dev/null | tail -n 1)
  echo "batch over $n files: peak RSS $((rss / 1024)) MiB"
done
