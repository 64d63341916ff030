#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test; then builds the unit
# tests with AddressSanitizer and UndefinedBehaviorSanitizer and runs them,
# then with ThreadSanitizer, and runs every fuzz target for a few seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
(cd build && ctest --output-on-failure -j "$jobs" --timeout 600)

cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMAR_SANITIZE=ON -DVELMAR_BENCH=OFF
cmake --build build-sanitize -j "$jobs" --target velmar_tests velmar_gui_tests velmar
(cd build-sanitize && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j "$jobs" -L unit --timeout 900)

# ThreadSanitizer: the same unit and loopback tests. Reports from inside
# GStreamer, GLib and X11 are suppressed in tsan.supp, each with its reason.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMAR_TSAN=ON -DVELMAR_BENCH=OFF
cmake --build build-tsan -j "$jobs" --target velmar_tests velmar_gui_tests velmar
(cd build-tsan && TSAN_OPTIONS="suppressions=$PWD/../tsan.supp second_deadlock_stack=1" \
  ctest --output-on-failure -j "$jobs" -L unit --timeout 900)

# Every parser of outside input, fuzzed for a few seconds from its seeds.
bash scripts/fuzz.sh 5
