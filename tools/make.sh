#!/usr/bin/env bash
# One entry point for a developer and for CI:
#   tools/make.sh run [IMAGE]   install, build, prepare the models, start the program
#   tools/make.sh test          install, build, prepare the models, run every test
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-}
shift || true

build=build
model_dir=/usr/share/tavrel-ocr/model/

bash tools/install-deps.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" --parallel "$(nproc)"
if [ -x tools/prepare-models.sh ]; then
  bash tools/prepare-models.sh "$model_dir" "$build/cache"
fi

case "$mode" in
  run)  exec "$build/app/tavrel-ocr" "$@" ;;
  test) cd "$build" && ctest --output-on-failure --parallel "$(nproc)" "$@" ;;
  *)    echo "usage: tools/make.sh run [IMAGE] | tools/make.sh test" >&2; exit 2 ;;
esac
