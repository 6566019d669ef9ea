#!/usr/bin/env bash
# Byte-for-byte check of a speed-up: runs two kelvo-cli binaries (the one
# before a change and the one after) over the same images with the commands
# the benchmarks time, and reports every output that differs. A speed-up is
# kept only when this prints no difference.
#   bench/cli/compare_outputs.sh OLD_CLI NEW_CLI IMAGE_OR_FOLDER...
# Folders are searched for *.png and *.jpg. Exit status 1 when any output differs.
set -euo pipefail
if (($# < 3)); then
  echo "usage: $0 OLD_CLI NEW_CLI IMAGE_OR_FOLDER..." >&2
  exit 2
fi
old=$(realpath "$1")
new=$(realpath "$2")
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

images=()
for a in "$@"; do
  if [ -d "$a" ]; then
    while IFS= read -r f; do images+=("$f"); done < <(find "$a" -type f \( -name '*.png' -o -name '*.jpg' \) | sort)
  else
    images+=("$a")
  fi
done

# Each variant: a name and the arguments after the input (OUT stands for the output path).
variants=(
  "clean|clean IN -o OUT --force -q"
  "clean-rule|clean IN -o OUT --force -q --rule"
  "clean-flat|clean IN -o OUT --force -q --background=30"
  "clean-merge|clean IN -o OUT --force -q --no-downscale --no-background --no-outline"
  "clean-alpha|clean IN -o OUT --force -q --no-downscale --no-background --no-outline --no-merge"
  "downscale|invoke downscale_image_command {\"inputPath\":\"IN\",\"outputPath\":\"OUT\",\"settings\":{\"auto_trim\":true,\"pad_canvas\":false,\"canvas_multiple\":1}}"
)

run_variant() {  # CLI VARIANT_ARGS IN OUT
  local cli=$1 command=$2 in=$3 out=$4 args=()
  read -r -a args <<< "$command"
  for i in "${!args[@]}"; do
    args[i]=${args[i]//IN/$in}
    args[i]=${args[i]//OUT/$out}
  done
  "$cli" "${args[@]}" > /dev/null 2>&1 || echo "exit $?" > "$out.status"
}

differ=0 compared=0
for img in "${images[@]}"; do
  for v in "${variants[@]}"; do
    name=${v%%|*}
    command=${v#*|}
    run_variant "$old" "$command" "$img" "$work/old.png"
    run_variant "$new" "$command" "$img" "$work/new.png"
    compared=$((compared + 1))
    if ! cmp -s "$work/old.png" "$work/new.png" ||
      [ "$(cat "$work/old.png.status" 2> /dev/null)" != "$(cat "$work/new.png.status" 2> /dev/null)" ]; then
      echo "DIFFERS: $name $img"
      differ=$((differ + 1))
    fi
    rm -f "$work"/old.png* "$work"/new.png*
  done
done

# A bulk run on every image, once per binary and with one and two jobs: all
# four folders must end byte-identical.
mkdir -p "$work/in"
n=0
for img in "${images[@]}"; do
  n=$((n + 1))
  cp "$img" "$work/in/$(printf 'f%05d' "$n").${img##*.}"
done
for cli in old new; do
  for jobs in 1 2; do
    rm -rf "$work/batch-$cli-$jobs"
    cp -r "$work/in" "$work/batch-$cli-$jobs"
    bin=$old
    [ "$cli" = new ] && bin=$new
    "$bin" batch "$work/batch-$cli-$jobs" --downscale --background=auto --jobs "$jobs" -q > /dev/null 2>&1 || true
    rm -rf "$work/batch-$cli-$jobs/.kelvo"
  done
done
for other in old-2 new-1 new-2; do
  compared=$((compared + 1))
  if ! diff -r -q "$work/batch-old-1" "$work/batch-$other" > "$work/batch.diff"; then
    echo "DIFFERS: batch old --jobs 1 against $other"
    head -n 5 "$work/batch.diff"
    differ=$((differ + 1))
  fi
done

echo "${#images[@]} images, $compared comparisons, $differ differ"
((differ == 0))
