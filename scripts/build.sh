#!/usr/bin/env bash
# build.sh DIR [cmake options...]: configures (once) and builds into DIR.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="$1"; shift
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S "$root" -B "$dir" -G Ninja "$@"
fi
# No load limit: the load average counts the whole machine, so a build pinned to a few cores of a
# busy machine would run one job at a time.
cmake --build "$dir" --parallel "$(nproc)"
