#!/usr/bin/env bash
# Runs every benchmark of a build once, briefly, so that none of them rots:
# each must end with status 0 and leave nothing in its scratch folder. The
# figures of this run mean nothing (HALVENOR_BENCH_SMOKE shrinks the tables,
# bench/bench_support.h); `make bench` measures.
#
#   scripts/bench-smoke.sh [BUILD_DIR]     (default: build)
set -uo pipefail
build=${1:-build}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/halvenor-bench-smoke-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# The benchmarks with a main of their own take no Google Benchmark flags.
own_main=" cold_start_bench history_bench server_load_bench stall_bench "

status=0
for bench in "$build"/bench/*_bench; do
  [ -x "$bench" ] || continue
  name=$(basename "$bench")
  flags=()
  [[ "$own_main" == *" $name "* ]] || flags=(--benchmark_min_time=0.001)
  start=$SECONDS
  if ! HALVENOR_BENCH_SMOKE=1 HALVENOR_BENCH_DIR="$scratch" QT_QPA_PLATFORM=offscreen \
      "$bench" "${flags[@]}" > "$scratch.$name.log" 2>&1; then
    echo "benchmark failed: $name (its output follows)" >&2
    tail -n 40 "$scratch.$name.log" >&2
    status=1
  elif [ -n "$(ls -A "$scratch")" ]; then
    echo "benchmark left files behind: $name: $(ls -A "$scratch" | head -n 5 | tr '\n' ' ')" >&2
    rm -rf "${scratch:?}"/*
    status=1
  else
    echo "benchmark ran: $name ($((SECONDS - start)) s)"
  fi
  rm -f "$scratch.$name.log"
done
exit $status
