#!/usr/bin/env bash
# Installs what is missing, then builds and runs the whole suite twice: a normal build and one
# with AddressSanitizer and UndefinedBehaviorSanitizer. Exits non-zero on any failure.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"

# The compiler cache outlives the throw-away home below and serves every checkout: paths are taken
# relative to the checkout and the build folder is not hashed, so a fresh clone of a commit that was
# built before (the CI run after a session) compiles little.
export CCACHE_DIR="${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/ccache}"
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true
mkdir -p "$CCACHE_DIR"
ccache_counts() {
    command -v ccache >/dev/null || { echo "0 0"; return; }
    ccache --print-stats 2>/dev/null | awk -F'\t' '
        $1 == "direct_cache_hit" || $1 == "preprocessed_cache_hit" { hit += $2 }
        $1 == "cache_miss" { miss += $2 }
        END { print hit + 0, miss + 0 }'
}
read -r hits_before misses_before < <(ccache_counts)
started=$SECONDS

# Tests never see the user's data: a throw-away home and data folder, no display.
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/run" MIREVO_DATA_DIR="$scratch/data"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$MIREVO_DATA_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export QT_QPA_PLATFORM=offscreen
jobs="$(nproc)"

echo "== normal build"
# Both builds fail on a compiler warning, so that the tree stays without one.
# Line tables (-g1) are enough for the backtraces of a failing test or a sanitizer report, and cost
# a fifth (normal) to a half (sanitizers) less to compile than full debug information.
# The library is shared so that the two builds with their two dozen test programs fit a small disk.
# The benchmarks are compiled (against the same shared library) but not run: they are run by hand
# (see the README), and a change that breaks one fails here.
# The library is optimised at -O1 here, a quarter less compile time than -O2; the engine, whose
# tests analyse real audio, keeps -O2.
"$root/scripts/build.sh" "$root/build-test" -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
    -DMIREVO_SHARED_CORE=ON -DMIREVO_BUILD_BENCH=ON -DMIREVO_CORE_OPTIMIZATION=-O1 -DMIREVO_WARNINGS_AS_ERRORS=ON
echo "== normal build done after $((SECONDS - started)) s"
ctest --test-dir "$root/build-test" -j "$jobs" --output-on-failure --no-tests=error
echo "== normal tests done after $((SECONDS - started)) s"

echo "== sanitizer build (address, undefined)"
# The library, whose sanitized compile took the longest of the whole run, is compiled without
# optimisation: a third less time to compile, and its tests' small inputs run fast enough. The
# engine, which analyses real audio in the tests, keeps -O1.
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# Clang compiles this build in well under half the time GCC takes (most of it is test code without
# optimisation, where GCC's code generation is slow), and its warnings add to GCC's in the normal
# build. Without clang, GCC builds it as well.
sanitizer_compilers=()
if command -v clang++ >/dev/null && command -v clang >/dev/null; then
    sanitizer_compilers=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
fi
# With clang this build also holds the fuzz targets (fuzz/, MIREVO_FUZZ): each runs as a test for
# MIREVO_FUZZ_SECONDS from its seed corpus, and a crash, leak or undefined behaviour fails it.
"$root/scripts/build.sh" "$root/build-asan" "${sanitizer_compilers[@]}" -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" -DMIREVO_SANITIZE=ON -DMIREVO_BUILD_BENCH=OFF \
    -DMIREVO_SHARED_CORE=ON -DMIREVO_CORE_OPTIMIZATION=-O0 -DMIREVO_WARNINGS_AS_ERRORS=ON
echo "== sanitizer build done after $((SECONDS - started)) s"
ctest --test-dir "$root/build-asan" -j "$jobs" --output-on-failure --no-tests=error

read -r hits_after misses_after < <(ccache_counts)
hits=$((hits_after - hits_before)) misses=$((misses_after - misses_before))
total=$((hits + misses))
echo "== done in $((SECONDS - started)) s on $jobs cores; compiler cache: $hits hits, $misses misses" \
     "($(( total > 0 ? 100 * hits / total : 0 ))% hits) in $CCACHE_DIR"
