#!/usr/bin/env bash
# Builds the libFuzzer targets with clang 14 and runs each one from its seed
# corpus for a few seconds (or, with FUZZ_ARGS, as told: e.g.
# FUZZ_ARGS="-runs=10000000 -jobs=2 -workers=2"). New inputs go to a scratch
# folder, so fuzz/corpus only changes by hand.
#   scripts/fuzz.sh [seconds per target] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v clang++-14 >/dev/null; then
  echo "fuzz.sh: clang++-14 not found; fuzz runs skipped (scripts/install-deps.sh installs it)"
  exit 0
fi
seconds=${1:-5}
shift || true
jobs=$(nproc)

CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELMAR_FUZZ=ON -DVELMAR_TESTS=OFF -DVELMAR_BENCH=OFF >/dev/null
cmake --build build-fuzz -j "$jobs" --target velmar_fuzz

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for dir in fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi
# The targets that read JSON take inputs up to 1 MiB (libFuzzer would keep to
# its seeds' size, or 4096 bytes): deep nesting and long key paths only cost
# something in large texts. An input that takes 25 s is a failure there.
# Inputs are picked less often the longer they take, or the large ones would
# hold the rate at about 200 a second instead of 10,000.
target_args() {
  case $1 in
  signaling | identity | input | file | console)
    echo "-max_len=1048576 -timeout=25 -entropic_scale_per_exec_time=1" ;;
  esac
}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for t in "${targets[@]}"; do
  mkdir -p "$scratch/$t"
  echo "fuzz.sh: $t"
  # shellcheck disable=SC2086
  build-fuzz/fuzz/fuzz_"$t" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$scratch/$t-" $(target_args "$t") ${FUZZ_ARGS:-} "$scratch/$t" "fuzz/corpus/$t" \
    2>"$scratch/$t.log" || {
    cat "$scratch/$t.log" >&2
    mkdir -p build-fuzz/artifacts && cp "$scratch/$t"-* build-fuzz/artifacts/ 2>/dev/null || true
    echo "fuzz.sh: $t failed; the input is in build-fuzz/artifacts" >&2
    exit 1
  }
  grep -E "^stat::number_of_executed_units|^Done" "$scratch/$t.log" || true
done
