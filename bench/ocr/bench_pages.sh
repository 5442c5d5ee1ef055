#!/usr/bin/env bash
# Whole pages, ours against tesseract, fresh processes on the same two cores.
# Usage: bench/ocr/bench_pages.sh [build dir] [runs] [cores]
set -euo pipefail
build="${1:-build}"
runs="${2:-7}"
cores="${3:-2,3}"
need=()
command -v tesseract >/dev/null || need+=(tesseract-ocr)
for lang in eng chi-sim; do
  dpkg -s "tesseract-ocr-$lang" >/dev/null 2>&1 || need+=("tesseract-ocr-$lang")
done
if [ ${#need[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get install -y "${need[@]}"
fi
cmake --build "$build" --target bench_pages tavrel-ocr-recognize
exec "$build/bench/ocr/bench_pages" "$build/tests/ocr/tavrel-ocr-recognize" "$runs" "$cores"
