#!/usr/bin/env bash
# Installs what is missing, then builds and runs the whole suite twice: a normal build and one
# with AddressSanitizer and UndefinedBehaviorSanitizer. Exits non-zero on any failure.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"

# Tests never see the user's data: a throw-away home and data folder, no display.
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/run" MIREVO_DATA_DIR="$scratch/data"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$MIREVO_DATA_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export QT_QPA_PLATFORM=offscreen
jobs="$(nproc)"

echo "== normal build"
"$root/scripts/build.sh" "$root/build-test" -DCMAKE_BUILD_TYPE=RelWithDebInfo
ctest --test-dir "$root/build-test" -j "$jobs" --output-on-failure --no-tests=error

echo "== sanitizer build (address, undefined)"
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
"$root/scripts/build.sh" "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g" -DMIREVO_SANITIZE=ON -DMIREVO_BUILD_BENCH=OFF
ctest --test-dir "$root/build-asan" -j "$jobs" --output-on-failure --no-tests=error
