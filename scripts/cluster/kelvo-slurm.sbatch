#!/usr/bin/env bash
# A bulk run as a Slurm array job: each task of the array runs one shard,
# `kelvo-cli batch DIR --files-from LIST --shard K/N`, on the cores Slurm gave
# it. DIR and LIST must be on a file system every node mounts at the same path
# (with working file locks); `kelvo-cli revert DIR` undoes every shard together.
#
# Usage:
#   (cd DIR && find . -path ./.kelvo -prune -o -type f -iname '*.png' -print | sed 's|^\./||' | sort) > LIST
#   sbatch --array=1-16 scripts/cluster/kelvo-slurm.sbatch DIR LIST [BATCH OPTIONS...]
# LIST holds paths relative to DIR, one a line. Task K of an array 1-N runs
# shard K/N. Failed shards can be run again alone, naming the count, since a
# shard replaces only its own manifest:
#   KELVO_SHARDS=16 sbatch --array=5,9 scripts/cluster/kelvo-slurm.sbatch DIR LIST [BATCH OPTIONS...]
#SBATCH --job-name=kelvo-batch
#SBATCH --cpus-per-task=4
#SBATCH --mem-per-cpu=512M
#SBATCH --output=kelvo-batch-%A_%a.log
set -euo pipefail

if [ $# -lt 2 ]; then
  echo "usage: sbatch --array=1-N kelvo-slurm.sbatch DIR LIST [BATCH OPTIONS...]" >&2
  exit 2
fi
: "${SLURM_ARRAY_TASK_ID:?run this through sbatch --array}"
dir=$1
list=$2
shift 2
shard=$SLURM_ARRAY_TASK_ID
count=${KELVO_SHARDS:-${SLURM_ARRAY_TASK_MAX:?run this through sbatch --array}}
if [ "$shard" -lt 1 ] || [ "$shard" -gt "$count" ]; then
  echo "kelvo-slurm: array task $shard is not one of the shards 1-$count (use --array=1-N)" >&2
  exit 2
fi
exec "${KELVO_CLI:-kelvo-cli}" batch "$dir" --files-from "$list" --shard "$shard/$count" \
  --jobs "${SLURM_CPUS_PER_TASK:-1}" -q "$@"
