#!/usr/bin/env bash
# run_fuzz.sh TARGET SCRATCH SEEDS SECONDS: fuzz for SECONDS; a crash fails.
set -euo pipefail
target="$1" scratch="$2" seeds="$3" seconds="$4"
mkdir -p "$scratch"
cd "$scratch"
exec "$target" -max_total_time="$seconds" -print_final_stats=1 -rss_limit_mb=2048 \
  -timeout=10 "$scratch" "$seeds"
