#!/usr/bin/env bash
# Command-line figures (not tests): wall times of whole processes, each given
# as a ratio measured within this run (absolute times move between runs on a
# shared machine; the ratios much less).
#   1. One file, one process: `kelvo-cli clean` (the default chain, grid
#      finder) and `kelvo-cli invoke downscale_image_command` against
#      ImageMagick's `convert IN -sample 1/S OUT` (which only samples, told the
#      factor) on enlarged 1024² and 2048² sprites at ×4 and ×8. The three
#      commands run back to back on each file, round after round; the ratio is
#      that of the medians.
#   2. The colour merge: `clean --no-downscale --no-background --no-outline`
#      (alpha and merge) against the same run with --no-merge (alpha only) on
#      noisy enlarged 1024² sprites (tens of thousands of colours), paired.
#   3. kelvo-cli batch --jobs N against --jobs 1 over COUNT files of 1024²,
#      wall time and CPU time.
#   4. Peak resident memory of batch over 10 and RSS_COUNT small files.
# A speed-up keeps its outputs: bench/cli/compare_outputs.sh OLD_CLI NEW_CLI IMAGES...
# runs two builds over the same images and reports every output that differs.
# Usage: bench/cli/run_cli_bench.sh [BUILD_DIR] [COUNT] [ROUNDS]   (defaults: build 200 7)
# Environment: CONVERT (default: convert on the PATH), RSS_COUNT (default 10000),
# SKIP=clean,merge,batch,rss to leave parts out.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
count=${2:-200}
rounds=${3:-7}
rss_count=${RSS_COUNT:-10000}
skip=${SKIP:-}
cli="$build/kelvo-cli"
art="$build/bench/cli/kelvo-bench-art"
convert=${CONVERT:-$(command -v convert || true)}
cores=$(nproc)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ ! -x "$cli" ] || [ ! -x "$art" ]; then
  echo "build kelvo-cli and kelvo-bench-art first" >&2
  exit 2
fi
[ -n "$convert" ] || { echo "ImageMagick's convert is needed (apt-get install imagemagick)" >&2; exit 2; }

now() { echo "$EPOCHREALTIME"; }
# Milliseconds a command takes, its output discarded.
ms() {
  local start end
  start=$(now)
  "$@" > /dev/null 2>&1
  end=$(now)
  echo "($end - $start) * 1000" | bc -l
}
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { echo "scale=3; $1 / $2" | bc -l; }

if [[ $skip != *clean* ]]; then
  echo "one file, one process; medians of $rounds rounds over 3 files each (ms); ImageMagick: $convert"
  printf '%-12s %10s %10s %10s %8s %8s\n' "image" "sample" "clean" "downscale" "clean/s" "down/s"
  for size in 1024 2048; do
    for scale in 4 8; do
      dir="$work/one_${size}_$scale"
      "$art" "$dir" 3 "$size" "$scale"
      cat "$dir"/*.png > /dev/null
      : > "$work/t_sample"
      : > "$work/t_clean"
      : > "$work/t_down"
      for _ in $(seq "$rounds"); do
        for f in "$dir"/art*.png; do
          ms "$convert" "$f" -sample "$((100 / scale))%" "$work/im.png" >> "$work/t_sample"
          ms "$cli" clean "$f" -o "$work/clean.png" --force -q >> "$work/t_clean"
          ms "$cli" invoke downscale_image_command \
            "{\"inputPath\":\"$f\",\"outputPath\":\"$work/down.png\",\"settings\":{\"auto_trim\":true,\"pad_canvas\":false,\"canvas_multiple\":1}}" \
            >> "$work/t_down"
        done
      done
      s=$(median < "$work/t_sample")
      c=$(median < "$work/t_clean")
      d=$(median < "$work/t_down")
      printf '%-12s %10.1f %10.1f %10.1f %8s %8s\n' "${size}² ×$scale" "$s" "$c" "$d" "$(ratio "$c" "$s")" "$(ratio "$d" "$s")"
    done
  done
  echo "targets: clean/sample <= 0.3, downscale/sample <= 0.45"
  echo
fi

if [[ $skip != *merge* ]]; then
  dir="$work/merge"
  "$art" "$dir" 3 1024 4
  : > "$work/t_merge"
  : > "$work/t_alpha"
  only=(--no-downscale --no-background --no-outline -q)
  for _ in $(seq "$rounds"); do
    for f in "$dir"/art*.png; do
      ms "$cli" clean "$f" -o "$work/merge.png" --force "${only[@]}" >> "$work/t_merge"
      ms "$cli" clean "$f" -o "$work/alpha.png" --force "${only[@]}" --no-merge >> "$work/t_alpha"
    done
  done
  m=$(median < "$work/t_merge")
  a=$(median < "$work/t_alpha")
  printf 'colour merge, 1024² x4 noisy: alpha+merge %.1f ms, alpha only %.1f ms, ratio %s (target <= 1.2)\n\n' \
    "$m" "$a" "$(ratio "$m" "$a")"
fi

if [[ $skip != *batch* ]]; then
  echo "generating $count enlarged 1024x1024 x4 images..."
  "$art" "$work/in" "$count" 1024 4
  cat "$work"/in/*.png > /dev/null
  declare -A took cpu
  for jobs in 1 "$cores"; do
    rm -rf "$work/ws"
    cp -r "$work/in" "$work/ws"
    # Wall time, and the CPU time the run used: on a machine other work
    # loads, the CPU ratio shows what running in parallel costs by itself.
    read -r wall user sys < <(/usr/bin/time -f '%e %U %S' "$cli" batch "$work/ws" --downscale --background \
      --jobs "$jobs" -q 2>&1 > /dev/null | tail -n 1)
    took[$jobs]=$(echo "$wall * 1000" | bc -l)
    cpu[$jobs]=$(echo "($user + $sys) * 1000" | bc -l)
    echo "batch --jobs $jobs: $(printf %.0f "${took[$jobs]}") ms ($(echo "scale=1; ${took[$jobs]} / $count" | bc -l) ms/file), CPU $(printf %.0f "${cpu[$jobs]}") ms"
  done
  echo "  speed-up --jobs $cores over --jobs 1: $(ratio "${took[1]}" "${took[$cores]}") (target >= 1.8 on 2 cores)"
  echo "  CPU time --jobs $cores over --jobs 1: $(ratio "${cpu[$cores]}" "${cpu[1]}") (1.0: running in parallel costs nothing)"
  echo
fi

if [[ $skip != *rss* ]]; then
  "$art" "$work/small" 20 256 4
  for n in 10 "$rss_count"; do
    rm -rf "$work/rss"
    mkdir -p "$work/rss"
    small=("$work"/small/*.png)
    for ((i = 0; i < n; i++)); do
      cp "${small[i % ${#small[@]}]}" "$work/rss/$(printf 'f%05d.png' "$i")"
    done
    rss=$(/usr/bin/time -f %M "$cli" batch "$work/rss" --downscale --background -q 2>&1 > /dev/null | tail -n 1)
    echo "batch over $n files of 256²: peak RSS $((rss / 1024)) MiB"
  done
fi
