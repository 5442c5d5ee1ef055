#!/usr/bin/env bash
# Builds the fuzz targets with clang in <build dir>/nn-fuzz, or runs one of them for a bounded time.
# usage: run_fuzz.sh build <source dir> <build dir>
#        run_fuzz.sh run <source dir> <build dir> <fuzz_loader|fuzz_forward> [seconds] [model dir]
set -euo pipefail
mode=$1
src=$2
out=$3/nn-fuzz

if [ "$mode" = build ]; then
  mkdir -p "$out"
  cmake -S "$src/tests/nn/fuzz" -B "$out/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_COMPILER=clang++ >"$out/configure.log" 2>&1 || { cat "$out/configure.log"; exit 1; }
  cmake --build "$out/build" -j 3 >"$out/build.log" 2>&1 || { tail -50 "$out/build.log"; exit 1; }
  exit 0
fi

target=$4
seconds=${5:-60}
models=${6:-}
corpus=$out/corpus-$target
rm -rf "$corpus"
mkdir -p "$corpus" "$out/artifacts"
/usr/bin/python3 "$src/tests/nn/fuzz/make_seeds.py" "$corpus" $models
# Inputs that once found a fault run first, every time.
cp "$src/tests/nn/fuzz/regressions/"* "$corpus/"
# A forward pass over the largest blobs the fuzzing build allows takes well under a second; a
# slower input is a finding.
exec "$out/build/$target" -max_total_time="$seconds" -max_len=8192 -rss_limit_mb=2048 -timeout=20 \
  -artifact_prefix="$out/artifacts/$target-" -print_final_stats=1 "$corpus"
