#!/usr/bin/env bash
# Builds the loader fuzzer with clang in <build dir>/nn-fuzz and runs it for a bounded time.
# usage: run_fuzz.sh <source dir> <build dir> [seconds]
set -euo pipefail
src=$1
out=$2/nn-fuzz
seconds=${3:-60}

cmake -S "$src/tests/nn/fuzz" -B "$out/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_COMPILER=clang++ >"$out.configure.log" 2>&1 || { cat "$out.configure.log"; exit 1; }
cmake --build "$out/build" --target fuzz_loader -j 3 >"$out.build.log" 2>&1 || { tail -50 "$out.build.log"; exit 1; }

rm -rf "$out/corpus"
mkdir -p "$out/corpus" "$out/artifacts"
/usr/bin/python3 "$src/tests/nn/fuzz/make_seeds.py" "$out/corpus"
exec "$out/build/fuzz_loader" -max_total_time="$seconds" -max_len=8192 -rss_limit_mb=2048 \
  -artifact_prefix="$out/artifacts/" -print_final_stats=1 "$out/corpus"
