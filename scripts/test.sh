#!/usr/bin/env bash
# The one test command: installs what a fresh Debian machine lacks, then
# runs the tests in a plain, an ASan+UBSan and a TSan build, the fuzzers for
# a bounded time, and every benchmark once briefly.
#   KVPRINT_FUZZ_SECONDS  seconds per fuzzer (default 20)
#   KVPRINT_JOBS          parallel jobs (default: nproc)
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
JOBS="${KVPRINT_JOBS:-$(nproc)}"
FUZZ_SECONDS="${KVPRINT_FUZZ_SECONDS:-20}"
START=$SECONDS

step() { printf '\n==== %s\n' "$*"; }

# ---- toolchain -----------------------------------------------------------
install_missing() {
  local pkgs=(cmake ninja-build g++ clang libgtest-dev libgmock-dev libbenchmark-dev libpng-dev
              iproute2 pkg-config)
  local missing=()
  for p in "${pkgs[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
  done
  for c in cmake ninja g++ clang clang++; do
    command -v "$c" >/dev/null 2>&1 || { missing+=(cmake ninja-build g++ clang); break; }
  done
  if ((${#missing[@]} == 0)); then
    return
  fi
  step "installing: ${missing[*]}"
  local sudo=()
  if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update
  "${sudo[@]}" apt-get install -y --no-install-recommends "${pkgs[@]}"
}
install_missing

# The tests never touch the real $HOME/.Prnlog.
SCRATCH="$(mktemp -d "${TMPDIR:-/tmp}/kvprint-test.XXXXXX")"
trap 'rm -rf "$SCRATCH"' EXIT
export KVPRINT_PRNLOG_DIR="$SCRATCH/Prnlog"
export GTEST_COLOR=no

configure() {  # dir, cmake args...
  local dir=$1
  shift
  cmake -S "$ROOT" -B "$ROOT/$dir" -G Ninja "$@" >"$SCRATCH/configure-$dir.log" 2>&1 || {
    cat "$SCRATCH/configure-$dir.log"
    return 1
  }
}

build() { cmake --build "$ROOT/$1" -j "$JOBS"; }

run_ctest() {  # dir, ctest args...
  local dir=$1
  shift
  (cd "$ROOT/$dir" && ctest --output-on-failure -j "$JOBS" "$@")
}

# ---- (a) plain build -----------------------------------------------------
step "RelWithDebInfo build (build/)"
configure build -DCMAKE_BUILD_TYPE=RelWithDebInfo
build build
run_ctest build

# ---- (a2) the installed library, as a RIP project uses it ----------------
step "install check (build/ into a scratch prefix; library-only subproject build)"
PREFIX="$SCRATCH/prefix"
cmake --install "$ROOT/build" --prefix "$PREFIX" >"$SCRATCH/install.log"
libfile=$(find "$PREFIX" -name 'libKVPrintAPI.so.*.*.*' -type f | head -n 1)
[[ -n "$libfile" ]] || { echo "no libKVPrintAPI.so.X.Y.Z installed"; exit 1; }
libdir=$(dirname "$libfile")
[[ $(readlink "$libdir/libKVPrintAPI.so") == libKVPrintAPI.so.1 &&
   $(readlink "$libdir/libKVPrintAPI.so.1") == "$(basename "$libfile")" ]] ||
  { echo "soname links wrong in $libdir"; ls -l "$libdir"; exit 1; }
for f in include/printapi.h bin/kvprint bin/kvboard bin/kvctl; do
  [[ -e "$PREFIX/$f" ]] || { echo "not installed: $f"; exit 1; }
done
# Exactly the eleven exports, and no test fake anywhere in the library.
cmake -DLIB="$libdir/libKVPrintAPI.so.1" -DNM=nm -P "$ROOT/cmake/CheckExports.cmake"
# shellcheck disable=SC2046
cc -Wall -Werror -o "$SCRATCH/rip-pc" "$ROOT/tests/install/rip.c" \
  $(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs KVPrintAPI)
LD_LIBRARY_PATH="$libdir" "$SCRATCH/rip-pc"
cmake -S "$ROOT/tests/install" -B "$SCRATCH/rip-cmake" -G Ninja -DCMAKE_PREFIX_PATH="$PREFIX" \
  >"$SCRATCH/rip-cmake.log" 2>&1 || { cat "$SCRATCH/rip-cmake.log"; exit 1; }
cmake --build "$SCRATCH/rip-cmake" >/dev/null
"$SCRATCH/rip-cmake/rip"
# The library alone, inside a RIP's own project, on what a bare machine
# has: GoogleTest, libpng and Google Benchmark are hidden from CMake.
no_extras=(-DKVPRINT_TESTS=OFF -DKVPRINT_TOOLS=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
           -DCMAKE_DISABLE_FIND_PACKAGE_PNG=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON)
cmake -S "$ROOT/tests/subproject" -B "$ROOT/build-lib" -G Ninja -DKVPRINT_ROOT="$ROOT" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo "${no_extras[@]}" >"$SCRATCH/build-lib.log" 2>&1 ||
  { cat "$SCRATCH/build-lib.log"; exit 1; }
build build-lib >/dev/null
"$ROOT/build-lib/rip"
cmake -S "$ROOT" -B "$SCRATCH/lib-only" -G Ninja "${no_extras[@]}" >"$SCRATCH/lib-only.log" 2>&1 ||
  { cat "$SCRATCH/lib-only.log"; exit 1; }
echo "installed library, pkg-config, find_package and library-only builds: ok"

# ---- (b) AddressSanitizer + UndefinedBehaviorSanitizer --------------------
step "ASan+UBSan build (build-asan/)"
configure build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVPRINT_SANITIZE=ON -DKVPRINT_BENCH=OFF
build build-asan
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_ctest build-asan

# ---- (c) ThreadSanitizer over the threaded tests -------------------------
step "TSan build (build-tsan/), threaded tests"
configure build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVPRINT_TSAN=ON -DKVPRINT_BENCH=OFF
threaded_targets=$(cd "$ROOT/build-tsan" && ninja -t targets all | sed -n 's/^\(test_[A-Za-z0-9_]*_threaded\): .*/\1/p' | sort -u)
if [[ -z "$threaded_targets" ]]; then
  echo "no threaded tests yet: TSan stage skipped"
else
  # shellcheck disable=SC2086
  cmake --build "$ROOT/build-tsan" -j "$JOBS" --target $threaded_targets
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_ctest build-tsan -L threaded
fi

# ---- (d) fuzzers, bounded ------------------------------------------------
step "fuzz build (build-fuzz/)"
shopt -s nullglob
fuzz_sources=("$ROOT"/fuzz/*.cpp)
fuzz_ran=0
if ((${#fuzz_sources[@]} == 0)); then
  echo "no fuzz targets yet: fuzz stage skipped"
else
  CC=clang CXX=clang++ configure build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVPRINT_FUZZ=ON \
    -DKVPRINT_BENCH=OFF
  build build-fuzz
  for src in "${fuzz_sources[@]}"; do
    name="fuzz_$(basename "$src" .cpp)"
    corpus="$ROOT/build-fuzz/corpus/$name"
    mkdir -p "$corpus"
    seeds="$ROOT/fuzz/corpus/${name#fuzz_}"
    echo "-- $name for ${FUZZ_SECONDS}s"
    args=(-max_total_time="$FUZZ_SECONDS" -print_final_stats=1 "$corpus")
    [[ -d "$seeds" ]] && args+=("$seeds")
    (cd "$ROOT/build-fuzz" && "./fuzz/$name" "${args[@]}") >"$SCRATCH/$name.log" 2>&1 || {
      tail -n 60 "$SCRATCH/$name.log"
      echo "$name failed"
      exit 1
    }
    fuzz_ran=$((fuzz_ran + 1))
  done
fi

# ---- (e) benchmarks, once briefly (speed never fails the run) ------------
step "benchmarks (build/)"
bench_ran=0
for exe in "$ROOT"/build/bench/bench_*; do
  [[ -x "$exe" ]] || continue
  echo "-- $(basename "$exe")"
  "$exe" --benchmark_min_time=0.05
  bench_ran=$((bench_ran + 1))
done
((bench_ran > 0)) || echo "no benchmarks yet"

# ---- summary -------------------------------------------------------------
count_tests() { (cd "$ROOT/$1" && ctest -N "${@:2}" | sed -n 's/^Total Tests: //p'); }
plain=$(count_tests build)
asan=$(count_tests build-asan)
tsan=0
[[ -n "$threaded_targets" ]] && tsan=$(count_tests build-tsan -L threaded)
total=$((plain + asan + tsan))
printf '\n%s tests plain, %s ASan+UBSan, %s TSan; %d fuzzers, %d benchmarks; %ds\n' \
  "$plain" "$asan" "$tsan" "$fuzz_ran" "$bench_ran" $((SECONDS - START))
echo "SUMMARY: $total passed, 0 failed"
